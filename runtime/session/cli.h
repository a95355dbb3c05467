#pragma once
// The session's parsed options and the command-line grammar: 24 value flags that take the next
// argument, switches, and the pre-scan that finds the game configuration path first.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gba/cart/rom_header.h"

namespace corvex {

struct RunOptions;

struct Args {
    std::string config_path = "game.toml";
    std::string short_name;
    std::string bios_path;
    std::string bios_sha1;  // starts as the built-in expected BIOS digest
    uint32_t bios_crc32 = 0;
    std::string rom_path;
    std::string rom_sha1;  // lower case
    uint32_t rom_crc32 = 0;
    std::string save_path;  // empty: the game image's path with ".sav"
    std::optional<gba::SaveType> save_type;
    uint64_t save_size = 0;  // 0: the type's default size
    int32_t steps = 16;      // read only when steps_given
    int32_t frames = -1;
    int32_t scale = 3;
    int32_t tcp_port = 0;
    bool steps_given = false;
    bool frames_given = false;
    bool window_given = false;
    bool quiet = false;
    bool window = false;
    std::string dump_bmp;
    std::string dump_png;
    std::string load_state;
    std::string screen;
    int32_t fullscreen = 0;
    int32_t volume = 100;
    bool linear_filter = false;
    bool sharp_filter = false;
    bool affine_filter = false;
    float gyro_sensitivity = 0.25f;  // the lower bound of the accepted range
    bool audio_shadow = false;
    bool bios_hle = false;
    bool bios_hle_keep_intro = false;
    int32_t bios_skip_intro = -1;  // -1 not requested either way, else 0 or 1
    int32_t view_width = 240;
    bool resize_view = false;
    bool touch_emulation = false;
    bool view_density = false;
    float view_zoom = 1.0f;
    int32_t tcp_observe_port = 0;
};

// The single list of options that take their value from the next argument, in a fixed order.
inline constexpr std::array<std::string_view, 24> kCliValueFlags = {
    "--config",
    "--bios",
    "--rom",
    "--bios-sha1",
    "--rom-sha1",
    "--rom-crc32",
    "--steps",
    "--frames",
    "--scale",
    "--tcp",
    "--tcp-observe",
    "--dump-bmp",
    "--dump-png",
    "--load-state",
    "--view-width",
    "--widescreen",
    "--save",
    "--save-path",
    "--gyro-sensitivity",
    "--sharp-filter",
    "--linear-filter",
    "--affine-filter",
    "--screen",
    "--volume",
};

// Upper bound of --widescreen N, so 240 + 2N still fits a 32-bit signed width.
inline constexpr int32_t kMaxWidescreenExtra = 1073741703;

// The initial record: the table's initial values, `bios_sha1` = `builtin_bios_sha1`, then the
// options' title, expected game-image SHA-1 (lower-cased) and CRC-32 when they are set.
Args initial_args(const RunOptions& options, const std::string& builtin_bios_sha1);

// The configuration path from the arguments: the value of the last "--config" with a value, or the
// last bare word (not starting with '-'); value flags skip their value. `fallback` when none.
std::string prescan_config_path(int argc, const char* const* argv, const std::string& fallback);

// Applies every argument from index 1 on to `args`. True when all were accepted (also when argc < 2).
// On the first bad argument writes the message to `error` (when not null), e.g. "missing value for
// --rom", "invalid --tcp value", "unknown argument -x", and returns false, keeping the fields set so far.
bool parse_cli(int argc, const char* const* argv, Args* args, std::string* error);

// The environment mirrors, each applied only when its variable is set: CORVEX_BIOS_HLE,
// CORVEX_BIOS_HLE_KEEP_INTRO, CORVEX_BIOS_SKIP_INTRO, CORVEX_RESIZE_VIEW, CORVEX_TOUCH_EMULATION,
// CORVEX_VIEW_DENSITY (on by the usual rule), CORVEX_TCP_OBSERVE (1..65535) and CORVEX_VIEW_ZOOM
// (0.25..4.0).
void apply_environment_mirrors(Args* args);

}  // namespace corvex
