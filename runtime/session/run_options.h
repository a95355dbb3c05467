#pragma once
// What the game layer tells the reusable session driver: the game's title and digests, the limits of
// its picture geometry, assist and menu defaults, and optional per-game callbacks. The front end
// value-initialises the record and fills it; `run_game` only reads it. An empty callback switches its
// feature off completely: no hook is installed and nothing is allocated for it.

#include <cstddef>
#include <cstdint>
#include <memory>

struct RecompRuntimeUiItem;

namespace corvex {

struct HostOverlay;
struct TouchFrameInfo;
struct GbaNetplayBoot;

// Handed to `on_frame_start`, built on the stack for each call; pointers are valid only during it.
struct FrameStartInfo {
    uint64_t frame = 0;  // the picture unit's frame counter since boot, restored by state loads
    uint32_t view_width = 240;
    uint32_t margin_left = 0;
    uint32_t margin_right = 0;
    uint32_t view_height = 160;
    uint32_t margin_top = 0;
    uint32_t margin_bottom = 0;
    const uint8_t* io = nullptr;  // the 1 KiB I/O register block
    uint64_t io_size = 1024;
    uint64_t state_epoch = 0;  // g_runtime_state_epoch: grows with every state load and rewind
};

// An optional netplay host. The session reads only these two members; nothing in this program
// creates one.
struct NetplayHost {
    virtual ~NetplayHost() = default;
    bool netplay_requested = false;
    virtual int run_session(const GbaNetplayBoot* boot) = 0;
};

// The view policy's answer, both flags start false.
struct ViewPolicy {
    bool native_view = false;
    bool anchor_top = false;
};

using AppendFn = void (*)(void* user, const char* text, size_t length);

struct RunOptions {
    std::shared_ptr<NetplayHost> netplay_host{};
    const char* title = nullptr;              // display title; the window falls back to "corvex"
    const char* expected_rom_sha1 = nullptr;  // 40 hexadecimal digits, any letter case
    uint32_t expected_rom_crc32 = 0;          // 0: no CRC check
    uint16_t max_view_width = 0;
    uint16_t max_resize_view_width = 0;
    uint16_t max_view_height = 0;
    bool resize_view_opt_in = false;
    bool view_density_default = false;
    float mm_per_guest_pixel = 0.0f;
    void (*view_policy)(ViewPolicy* policy, int reserved) = nullptr;
    bool resume_suspend_state = false;
    bool window_resizable = false;
    bool fps_readout = false;
    bool assist_menu = false;
    bool assist_tools_default = false;
    uint8_t fast_forward_multiplier = 0;
    uint8_t save_state_slots = 0;  // 0 means 9; at most 10
    uint8_t rewind_seconds = 0;
    uint8_t rewind_interval_frames = 0;  // 0 counts as 1
    void (*on_extended_view)(uint32_t left, uint32_t right) = nullptr;
    void (*on_frame_start)(const FrameStartInfo* info) = nullptr;
    uint16_t (*on_input_frame)(const TouchFrameInfo* info) = nullptr;  // active-low, low 10 bits used
    uint32_t touch_claims = 0;
    int32_t touch_pad_default = 0;
    void (*draw_overlay)(HostOverlay* overlay) = nullptr;
    bool (*tcp_game_command)(const char* line, AppendFn append, void* user) = nullptr;
    void (*diagnostics_json)(AppendFn append, void* user) = nullptr;
    bool light_sensor = false;
    uint8_t (*light_level)() = nullptr;
    const RecompRuntimeUiItem* menu_items = nullptr;
    size_t menu_item_count = 0;
    bool (*menu_get)(const char* key, int* value) = nullptr;
    bool (*menu_set)(const char* key, int value) = nullptr;
    bool (*menu_action)(const char* key) = nullptr;
    bool (*menu_enabled)(const char* key) = nullptr;
    bool (*menu_get_text)(const char* key, char* buffer, size_t size) = nullptr;
    bool (*menu_set_text)(const char* key, const char* text) = nullptr;
    bool full_display_settings = false;
    bool hold_guest_in_menu = false;
    const char* menu_title = nullptr;  // null shows `title`
    const char* menu_subtitle = nullptr;
    bool touch_menu = false;
    float gyro_calibration = 0.0f;  // not finite or not above 0 counts as 1.0
    // The five names below are filled by the entry point and read by nothing.
    const char* region = nullptr;
    const char* config_file_name = nullptr;
    const char* keybinds_file_name = nullptr;
    const char* rom_path_file_name = nullptr;
    const char* bios_path_file_name = nullptr;
    bool offer_fixed_wide_view = false;  // only when max_view_width is above 240
    bool offer_adaptive_view = false;    // only with resize_view_opt_in and max_resize_view_width > 240
    bool gyro_menu_item = false;
};

}  // namespace corvex
