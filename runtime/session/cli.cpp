/*
 * Builds the session's options in layers over one Args record: starting values, then command-line
 * arguments from left to right, then environment variables. Each layer overwrites what it finds,
 * so the order in which the functions are called decides which source wins. The configuration path
 * is found by a separate pass over the same arguments, which stores nothing in the record. Both
 * passes rely on the shared table of value flags to agree on which arguments are values and which
 * stand alone.
 */
#include "runtime/session/cli.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "runtime/session/run_options.h"
#include "runtime/session/text.h"

namespace corvex {

namespace {

bool is_value_flag(std::string_view arg) {
    return std::find(kCliValueFlags.begin(), kCliValueFlags.end(), arg) != kCliValueFlags.end();
}

// A floating-point number over the whole text (decimal or hexadecimal notation).
bool parse_float_whole(const char* text, float* out) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // Rejects text with no number, trailing characters such as "1.5x", and "inf" or "nan", which
    // strtod would otherwise accept.
    if (end == text || *end != '\0' || !std::isfinite(value)) return false;
    *out = static_cast<float>(value);
    return true;
}

// Returns false in every case, so a caller can report and leave in one statement.
bool fail(std::string* error, std::string message) {
    if (error != nullptr) *error = std::move(message);
    return false;
}

}  // namespace

Args initial_args(const RunOptions& options, const std::string& builtin_bios_sha1) {
    Args args;
    args.bios_sha1 = builtin_bios_sha1;
    if (options.title != nullptr && options.title[0] != '\0') args.short_name = options.title;
    if (options.expected_rom_sha1 != nullptr && options.expected_rom_sha1[0] != '\0') {
        args.rom_sha1 = lower_ascii(options.expected_rom_sha1);
    }
    // Zero means no CRC is expected, so the record keeps its initial value.
    if (options.expected_rom_crc32 != 0) args.rom_crc32 = options.expected_rom_crc32;
    return args;
}

// Unlike the main parser, this pass reports no errors. The last match wins: "a.toml --config
// b.toml c.toml" gives c.toml.
std::string prescan_config_path(int argc, const char* const* argv, const std::string& fallback) {
    std::string path = fallback;
    for (int i = 1; i < argc;) {
        const std::string_view arg = argv[i];
        if (arg == "--config" && i + 1 < argc) {
            path = argv[i + 1];
            i += 2;
        } else if (is_value_flag(arg)) {
            // Stepping over the value keeps "--rom game.gba" from making game.gba the
            // configuration path. A value flag in last place has nothing to skip, and this
            // includes a "--config" without its value.
            i += (i + 1 < argc) ? 2 : 1;
        } else {
            if (!arg.empty() && arg[0] != '-') path = std::string(arg);
            ++i;
        }
    }
    return path;
}

// Each branch sets `ok` and, on failure, `message`; the end of the loop body turns that into the
// return value. Repeating a flag is allowed, and the later value replaces the earlier one.
bool parse_cli(int argc, const char* const* argv, Args* args, std::string* error) {
    int i = 1;
    std::string message;
    // Moves `i` onto the value, and the loop's own increment then steps past it. The next argument
    // is taken even when it starts with '-', which is how negative numbers get through.
    auto take_value = [&](std::string_view flag) -> const char* {
        // Catches a flag handled below but absent from the table; the pre-scan would then mistake
        // its value for a configuration path.
        if (!is_value_flag(flag)) {
            message = "internal: value flag " + std::string(flag) + " is missing from kCliValueFlags";
            return nullptr;
        }
        if (i + 1 < argc) return argv[++i];
        message = "missing value for " + std::string(flag);
        return nullptr;
    };
    // Reads an integer value; `check` limits its range. Messages name the flag as the table says.
    auto int_value = [&](std::string_view flag, int32_t* out, const std::string& invalid,
                         auto check) -> bool {
        const char* value = take_value(flag);
        // The message about the missing value is already set, so it must not be replaced by
        // `invalid`.
        if (value == nullptr) return false;
        int32_t parsed = 0;
        if (!parse_int(value, &parsed) || !check(parsed)) {
            message = invalid;
            return false;
        }
        *out = parsed;
        return true;
    };
    auto any = [](int32_t) { return true; };
    // A negative limit is no limit the user could mean; it used to run without the headless hook.
    auto count = [](int32_t v) { return v >= 0; };
    auto bit = [](int32_t v) { return v == 0 || v == 1; };

    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        bool ok = true;
        if (arg == "--config") {
            // The value is consumed but not stored, because finding the configuration path is the
            // pre-scan's work.
            ok = take_value(arg) != nullptr;
        } else if (arg == "--bios" || arg == "--rom" || arg == "--dump-bmp" || arg == "--dump-png" ||
                   arg == "--load-state" || arg == "--save" || arg == "--save-path" || arg == "--screen") {
            const char* value = take_value(arg);
            ok = value != nullptr;
            if (ok) {
                std::string* field = arg == "--bios"         ? &args->bios_path
                                     : arg == "--rom"        ? &args->rom_path
                                     : arg == "--dump-bmp"   ? &args->dump_bmp
                                     : arg == "--dump-png"   ? &args->dump_png
                                     : arg == "--load-state" ? &args->load_state
                                     : arg == "--screen"     ? &args->screen
                                                             : &args->save_path;
                *field = value;
            }
        } else if (arg == "--bios-sha1" || arg == "--rom-sha1") {
            const char* value = take_value(arg);
            ok = value != nullptr;
            if (ok) (arg == "--bios-sha1" ? args->bios_sha1 : args->rom_sha1) = lower_ascii(value);
        } else if (arg == "--rom-crc32") {
            const char* value = take_value(arg);
            ok = value != nullptr;
            if (ok) args->rom_crc32 = parse_hex_u32(value);
        } else if (arg == "--steps") {
            ok = int_value(arg, &args->steps, "invalid --steps value", count);
            // The field starts at 16, so its value alone cannot tell whether the flag was given.
            if (ok) args->steps_given = true;
        } else if (arg == "--frames") {
            ok = int_value(arg, &args->frames, "invalid --frames value", count);
            if (ok) args->frames_given = true;
        } else if (arg == "--scale") {
            ok = int_value(arg, &args->scale, "invalid --scale value", any);
        } else if (arg == "--tcp") {
            // A port above 65535 would bind another port than the one asked for.
            ok = int_value(arg, &args->tcp_port, "invalid --tcp value", [](int32_t v) { return v <= 65535; });
            if (ok) args->quiet = true;
        } else if (arg == "--view-width") {
            ok = int_value(arg, &args->view_width, "invalid --view-width value (expected >= 240)",
                           [](int32_t v) { return v >= 240; });
        } else if (arg == "--tcp-observe") {
            ok = int_value(arg, &args->tcp_observe_port, "invalid --tcp-observe port",
                           [](int32_t v) { return v >= 1 && v <= 65535; });
        } else if (arg == "--widescreen") {
            int32_t extra = 0;
            // The extra columns count twice: 40 gives a width of 240 + 80 = 320. At the upper
            // limit the width is 2147483646, and one more would overflow the signed 32-bit field.
            // This shares its field with --view-width, so the later of the two flags decides.
            ok = int_value(arg, &extra, "invalid --widescreen value (expected >= 0)",
                           [](int32_t v) { return v >= 0 && v <= kMaxWidescreenExtra; });
            if (ok) args->view_width = 240 + 2 * extra;
        } else if (arg == "--volume") {
            ok = int_value(arg, &args->volume, "invalid --volume value (expected 0..100)",
                           [](int32_t v) { return v >= 0 && v <= 100; });
        } else if (arg == "--linear-filter" || arg == "--sharp-filter" || arg == "--affine-filter") {
            int32_t v = 0;
            ok = int_value(arg, &v, "invalid " + std::string(arg) + " value (expected 0 or 1)", bit);
            if (ok) {
                (arg == "--linear-filter"  ? args->linear_filter
                 : arg == "--sharp-filter" ? args->sharp_filter
                                           : args->affine_filter) = v == 1;
            }
        } else if (arg == "--gyro-sensitivity") {
            const char* value = take_value(arg);
            float parsed = 0.0f;
            ok = value != nullptr;
            // The null check comes first because the number parser reads through the pointer. Both
            // bounds are accepted, and the field is written only after the range test passes.
            if (ok && (!parse_float_whole(value, &parsed) || parsed < 0.25f || parsed > 4.0f)) {
                message = "invalid --gyro-sensitivity value (expected 0.25..4.00)";
                ok = false;
            }
            if (ok) args->gyro_sensitivity = parsed;
        } else if (arg == "--quiet") {
            args->quiet = true;
        } else if (arg == "--bios-hle" || arg == "--no-bios-hle") {
            args->bios_hle = arg == "--bios-hle";
        } else if (arg == "--bios-hle-keep-intro") {
            args->bios_hle_keep_intro = true;
        } else if (arg == "--bios-skip-intro" || arg == "--no-bios-skip-intro") {
            // Either spelling replaces the initial -1, which keeps an explicit "no" distinct from
            // no request at all.
            args->bios_skip_intro = arg == "--bios-skip-intro" ? 1 : 0;
        } else if (arg == "--resize-view") {
            args->resize_view = true;
        } else if (arg == "--touch-emulation") {
            args->touch_emulation = true;
        } else if (arg == "--view-density") {
            args->view_density = true;
        } else if (arg == "--fullscreen") {
            args->fullscreen = 1;
        } else if (arg.substr(0, 13) == "--fullscreen=") {
            int32_t mode = 0;
            if (!parse_int(arg.substr(13), &mode)) {
                message = "invalid --fullscreen value (expected 0..2)";
                ok = false;
            } else {
                // A number outside the range is pulled to the nearest bound instead of being
                // refused: 7 becomes 2 and -1 becomes 0.
                args->fullscreen = std::clamp(mode, 0, 2);
            }
        } else if (arg == "--window" || arg == "--no-window") {
            args->window = arg == "--window";
            args->window_given = true;
            // Only turning the window on implies quiet; --no-window leaves an earlier quiet
            // setting in place.
            if (args->window) args->quiet = true;
        } else if (arg == "--help" || arg == "-h") {
            // answered by the entry point before the session
        } else if (arg.empty() || arg[0] == '-') {
            message = "unknown argument " + clip_echo(arg);
            ok = false;
        }
        if (!ok) return fail(error, message);
    }
    return true;
}

// A variable that is set can also switch an option off, so calling this after the command line has
// been parsed lets the environment override it in both directions.
void apply_environment_mirrors(Args* args) {
    bool set = false;
    bool on = env_flag("CORVEX_BIOS_HLE", &set);
    // `set` separates a variable that is absent from one that says off; without it, an absent
    // variable would clear the option.
    if (set) args->bios_hle = on;
    on = env_flag("CORVEX_BIOS_HLE_KEEP_INTRO", &set);
    if (set) args->bios_hle_keep_intro = on;
    on = env_flag("CORVEX_BIOS_SKIP_INTRO", &set);
    if (set) args->bios_skip_intro = on ? 1 : 0;
    on = env_flag("CORVEX_RESIZE_VIEW", &set);
    if (set) args->resize_view = on;
    on = env_flag("CORVEX_TOUCH_EMULATION", &set);
    if (set) args->touch_emulation = on;
    on = env_flag("CORVEX_VIEW_DENSITY", &set);
    if (set) args->view_density = on;
    if (const char* port = std::getenv("CORVEX_TCP_OBSERVE")) {
        const long value = std::strtol(port, nullptr, 10);
        // Text that does not start with a number converts to 0, falls outside the range and leaves
        // the port unchanged without a message.
        if (value >= 1 && value <= 65535) args->tcp_observe_port = static_cast<int32_t>(value);
    }
    if (const char* zoom = std::getenv("CORVEX_VIEW_ZOOM")) {
        const double value = std::strtod(zoom, nullptr);
        // The range test also drops NaN, for which both comparisons are false. No command-line
        // flag sets the zoom, so otherwise the record's existing value stays.
        if (value >= 0.25 && value <= 4.0) args->view_zoom = static_cast<float>(value);
    }
}

}  // namespace corvex
