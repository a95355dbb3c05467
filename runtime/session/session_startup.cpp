// Session start-up: options, both images, the console, the core and the boot state, up to the run
// mode.
//
// [SECTION] Files and small helpers
// [SECTION] Options and images
// [SECTION] View, save chip and console

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "gba/ppu/wide_view.h"
#include "gba/sha1.h"
#include "platform/file_dialog.h"
#include "platform/read_file.h"
#include "runtime/bios_hle.h"
#include "runtime/cpu_state.h"
#include "runtime/dispatch.h"
#include "runtime/guest_time.h"
#include "runtime/interp_bridge.h"
#include "runtime/memory_bridge.h"
#include "runtime/overlay_loader.h"
#include "runtime/self_heal.h"
#include "runtime/session/asset_resolver.h"
#include "runtime/session/battery_save.h"
#include "runtime/session/game_config.h"
#include "runtime/session/run_game.h"
#include "runtime/session/session.h"
#include "runtime/session/text.h"
#include "runtime/trace_ring.h"
#include "runtime/translated_code_api.h"

namespace corvex {

namespace {

namespace fs = std::filesystem;

// Both limits are inclusive. load_images tests them before parse_rom, so the header parser is not
// handed a shorter buffer.
constexpr uint64_t kMinRomBytes = 192;
// Used twice: in the game's spec for the resolver, and again in load_images on the bytes that came
// back. An image of exactly 67,108,864 bytes still passes.
constexpr uint64_t kMaxRomBytes = 64ull * 1024 * 1024;

// [SECTION] Files and small helpers

const char* env_text(const char* name) {
    // Null when the variable is unset, so a caller tests the pointer before parsing. The text
    // belongs to the environment and is not freed.
    return std::getenv(name);
}

// The format must hold exactly one %s. The result is 1, an exit-status style failure, so the
// functions here that return bool write `fail(...) == 0` to print the message and return false in
// one statement.
int fail(const char* format, const std::string& text) {
    std::fprintf(stderr, format, text.c_str());
    return 1;
}

// [SECTION] Options and images

// Steps 1 to 4: hooks of an earlier session, options, gyro calibration, affine filter.
bool gather_options(Session& s, int argc, char** argv) {
    // These are process-wide globals that outlast a Session. Without the reset, a second session
    // in the same process would start with the hooks and view geometry of the first. It has to
    // come before decide_view, which fills the margins and width again, and before the game's own
    // callbacks run.
    g_runtime_fn_entry_hook = nullptr;
    g_runtime_bus_read_override = nullptr;
    g_runtime_thumb_alu_imm_override = nullptr;
    g_ws_tilemap_provider = nullptr;
    g_ws_bg_xy_provider = nullptr;
    g_ws_bg_x_provider = nullptr;
    g_ws_bg_xy_provider_layers = 15;
    g_ws_bg_x_provider_layers = 15;
    g_ws_affine_filter_provider = nullptr;
    g_ws_obj_attr_x_provider = nullptr;
    g_ws_obj_x_provider = nullptr;
    g_ws_obj_margin_provider = nullptr;
    g_ws_obj_native_clip = 0;
    g_ws_pillarbox = 0;
    g_ws_view_width = 240;
    g_ws_extra_left = g_ws_extra_right = g_ws_extra = g_ws_active = 0;

    s.args = initial_args(s.options, builtin_bios_sha1());
    // The configuration path is picked out of the command line first because the file has to be
    // loaded before the other options are parsed. parse_cli then works on the same Args after
    // load_config, so an option given on the command line is applied over the file's value.
    s.args.config_path = prescan_config_path(argc, argv, s.args.config_path);
    std::string error;
    if (!load_config(&s.args, &error)) {
        std::error_code ec;
        // A failed load ends start-up only when the file is really there. A missing file, or one
        // whose status cannot be read, is passed over and the command line is parsed next.
        if (fs::exists(fs::status(s.args.config_path, ec)) && !ec) {
            fail("[corvex:runtime] %s\n", error);
            return false;
        }
    }
    if (!parse_cli(argc, argv, &s.args, &error)) {
        fail("[corvex:runtime] %s\n", error);
        return false;
    }
    const float raw = s.options.gyro_calibration;
    // NaN, infinity, zero and negative values all become 1, which also silences the message below.
    // The product is only printed here: with a user value of 1.50 and a calibration of 0.80 it
    // shows 1.20, while args.gyro_sensitivity stays 1.50.
    const float calibration = (std::isfinite(raw) && raw > 0.0f) ? raw : 1.0f;
    if (s.options.gyro_menu_item && calibration != 1.0f) {
        std::fprintf(stderr, "gyro_sensitivity: user=%.2fx calibration=%.2f effective=%.2fx\n",
                     s.args.gyro_sensitivity, calibration, s.args.gyro_sensitivity * calibration);
    }
    g_ws_affine_filter_enabled = s.args.affine_filter ? 1 : 0;
    return true;
}

// Automated runs never block on a chooser, and neither does a machine without a display.
bool dialog_allowed(const Args& a) {
    // A window setting counts as automated only when it was given and is off. A plain start with
    // no window option may still open a chooser.
    const bool automated = a.steps_given || a.frames_given || (a.window_given && !a.window) || a.tcp_port > 0;
    return !automated && platform::desktop_display_available();
}

// Steps 5 to 12: both images found, read and checked; the run mode chosen.
bool load_images(Session& s, const std::string& program) {
    Args& a = s.args;
    // What the resolver does not take is freed when the images are loaded.
    gba::ImagesRead already_read = std::move(s.already_read);
    // Each filter is a list of label and pattern pairs separated by NUL characters. The explicit
    // last NUL and the one the literal adds form the double NUL that ends the list, so these must
    // stay literals or buffers with a known length; copying one as an ordinary C string would cut
    // it after the first label.
    static const char kBiosFilter[] = "GBA BIOS (*.bin;*.BIN)\0*.bin;*.BIN\0All Files (*.*)\0*.*\0";
    static const char kRomFilter[] = "GBA ROM (*.gba;*.GBA)\0*.gba;*.GBA\0All Files (*.*)\0*.*\0";
    // Kept in a named string because the spec below receives its c_str(); a temporary would be
    // gone before the resolver runs. rom_name further down is named for the same reason.
    const std::string bios_sha1 = a.bios_sha1.empty() ? builtin_bios_sha1() : a.bios_sha1;
    AssetSpec bios_spec{"GBA BIOS",   kBiosFilter, "Select your GBA BIOS dump (gba_bios.bin)",
                        "bios.cfg",   16384,       bios_sha1.c_str(),
                        a.bios_crc32, false,       true};
    // Decided once, before the run mode is chosen. The one-frame fallback further down sets
    // frames_given itself, and asking after that would make a plain start look automated and
    // suppress the chooser.
    const bool dialog = dialog_allowed(a);
    AssetResult bios = resolve_asset(a.bios_path, bios_spec, program, dialog, &already_read.bios);
    if (!bios.ok) return fail("[corvex:runtime] BIOS resolution failed: %s\n", bios.error) == 0;
    if (!bios.warning.empty()) std::fprintf(stderr, "[corvex:runtime] %s\n", bios.warning.c_str());
    a.bios_path = bios.path;

    // The expected hash is what identifies the game, so without one the start ends before any
    // image is searched for or a chooser is shown.
    if (a.rom_sha1.empty()) {
        std::fprintf(stderr,
                     "[corvex:runtime] missing expected ROM SHA-1; refusing to launch (per-game TOML "
                     "must set [rom].sha1)\n");
        return false;
    }
    // The name heads every message about the image; it comes from the configuration.
    const std::string rom_name = a.short_name.empty() ? "game ROM" : clip_echo(a.short_name);
    AssetSpec rom_spec{rom_name.c_str(), kRomFilter, "Select the game ROM (.gba)",
                       "rom.cfg",        0,          a.rom_sha1.c_str(),
                       a.rom_crc32,      false,      true,
                       kMaxRomBytes};
    AssetResult rom = resolve_asset(a.rom_path, rom_spec, program, dialog, &already_read.game);
    if (!rom.ok) return fail("[corvex:runtime] ROM resolution failed: %s\n", rom.error) == 0;
    if (!rom.warning.empty()) std::fprintf(stderr, "[corvex:runtime] %s\n", rom.warning.c_str());
    a.rom_path = rom.path;
    // The resolver has read the image whole already; it is not read a second time.
    s.rom = std::move(rom.bytes);
    s.rom_sha1 = rom.sha1;

    // An explicit step count, frame count or debugger port leaves the mode as it is. Otherwise an
    // unstated window option becomes a quiet window session if a window can be had. When that does
    // not apply and the window is off, the session runs a single frame and ends, rather than
    // running headless without a limit. An explicit request for a window matches neither branch.
    if (!a.steps_given && !a.frames_given && a.tcp_port <= 0) {
        if (!a.window_given && s.window.is_available()) {
            a.window = true;
            a.quiet = true;
        } else if (!a.window) {
            a.frames = 1;
            a.frames_given = true;
        }
    }

    std::string error;
    // The BIOS is loaded from the bytes the resolver read and hashed, not read from its file again.
    if (!s.bios.load_image(bios.bytes, bios.sha1, &error)) return fail("[corvex:runtime] %s\n", error) == 0;
    if (s.rom.size() < kMinRomBytes || s.rom.size() > kMaxRomBytes) {
        std::fprintf(stderr, "[corvex:runtime] invalid ROM size: %zu bytes\n", s.rom.size());
        return false;
    }
    // Only the configured hash is lowered, so a configuration may write it in upper case. The
    // computed one is compared as the resolver gave it and is also what the translated tables are
    // checked against later.
    if (s.rom_sha1 != lower_ascii(a.rom_sha1)) {
        std::fprintf(stderr, "[corvex:runtime] ROM SHA-1 mismatch: got %s expected %s\n", s.rom_sha1.c_str(),
                     a.rom_sha1.c_str());
        return false;
    }
    s.header = gba::parse_rom(s.rom.data(), s.rom.size());
    if (!s.header.valid) return fail("[corvex:runtime] invalid ROM header: %s\n", s.header.error) == 0;
    if (!a.quiet) {
        std::printf("bios_loaded sha1=%s size=%zu\n", s.bios.sha1_hex.c_str(), size_t{16384});
        std::printf("rom_loaded sha1=%s size=%zu title=\"%s\" code=%s entry=0x%08x save=%s signature=%s\n",
                    s.rom_sha1.c_str(), s.rom.size(), s.header.title.c_str(), s.header.game_code.c_str(),
                    s.header.entry_target, gba::save_type_name(s.header.save_type),
                    s.header.save_signature.c_str());
    }
    return true;
}

// Step 19: the view this game allows. With a validated maximum of 240 the view stays native.
// [SECTION] View, save chip and console

void decide_view(Session& s) {
    Args& a = s.args;
    const RunOptions& o = s.options;
    // Both the opt-in and a maximum above 240 are needed: a game that opts in with a maximum of
    // 240 has nothing to widen to.
    const bool capable = o.resize_view_opt_in && o.max_resize_view_width > 240;
    // Reads a.window, so load_images must already have settled the run mode.
    s.resize_driven_view = a.resize_view && capable && a.window;
    if (a.resize_view && !a.quiet) {
        std::fprintf(stderr, "[corvex:runtime] resize-driven request: capability=%s window=%s max=%u enabled=%s\n",
                     capable ? "yes" : "no", a.window ? "yes" : "no", unsigned{o.max_resize_view_width},
                     s.resize_driven_view ? "yes" : "no");
        if (!capable) {
            std::fprintf(stderr, "[corvex:runtime] resize-driven view requested, but this game has not opted in; "
                                 "rendering faithful/fixed view\n");
        } else if (!a.window) {
            std::fprintf(stderr, "[corvex:runtime] resize-driven view requires a host window; rendering the "
                                 "configured fixed view\n");
        }
    }
    s.density_view = a.view_density || o.view_density_default;
    const bool wip = env_flag("CORVEX_WS_WIP");
    // A full-screen resize-driven view starts native; view sizing widens it once the window exists.
    int64_t requested = s.resize_driven_view && a.fullscreen != 0 ? 240 : a.view_width;
    // Tells a valid CORVEX_VIEW_WIDTH from a rejected one. A valid width wins over
    // CORVEX_WIDESCREEN, which wins over the width from the arguments. With a width of 288 and a
    // widescreen value of 40 the request is 288; if the width is unreadable or below 240, the
    // request is 240 + 2 x 40 = 320.
    bool from_width = false;
    if (const char* width = env_text("CORVEX_VIEW_WIDTH")) {
        int32_t value = 0;
        if (parse_int(width, &value) && value >= 240) {
            requested = value;
            from_width = true;
        } else if (!a.quiet) {
            std::fprintf(stderr,
                         "[corvex:runtime] ignoring invalid CORVEX_VIEW_WIDTH='%s' (expected >= 240)\n",
                         clip_echo(width).c_str());
        }
    }
    if (!from_width) {
        int32_t extra = 0;
        const char* widescreen = env_text("CORVEX_WIDESCREEN");
        if (widescreen != nullptr && parse_int(widescreen, &extra) && extra >= 0 &&
            extra <= kMaxWidescreenExtra) {
            requested = 240 + 2 * int64_t{extra};
        }
    }
    requested = std::max<int64_t>(requested, 240);
    // The game's maximum is itself forced into 240..576, so 0 means native only and 1000 means
    // 576. A request of 320 against a maximum of 288 gives 288. CORVEX_WS_WIP ignores the game's
    // maximum and allows the full 576.
    const int64_t cap = wip ? 576 : std::clamp<int64_t>(s.options.max_view_width, 240, 576);
    const int64_t effective = std::min(requested, cap);
    if (!a.quiet && effective < requested) {
        // Separates a game that allows no widening at all from one whose limit is merely lower
        // than the request.
        if (effective == 240 && s.options.max_view_width <= 240 && !wip) {
            std::fprintf(stderr,
                         "[corvex:runtime] extended view requested at %dx160, but this game has not opted "
                         "in; rendering faithful 240x160\n",
                         static_cast<int>(requested));
        } else {
            std::fprintf(stderr,
                         "[corvex:runtime] requested view %dx160 exceeds this game's validated maximum; "
                         "clamping to %ux160\n",
                         static_cast<int>(requested), static_cast<unsigned>(effective));
        }
    }
    const uint32_t extra = static_cast<uint32_t>(effective - 240);
    // An odd surplus puts the extra pixel on the right: an effective width of 289 leaves 49, split
    // into 24 and 25. The globals below are read back from the picture unit instead of from this
    // split, so they agree with what it holds. For the same example g_ws_extra, the larger side,
    // is 25 and the view width is 24 + 240 + 25 = 289.
    s.ppu->set_view_margins(extra / 2, extra - extra / 2, 0, 0);
    g_ws_extra_left = static_cast<int>(s.ppu->margin_left);
    g_ws_extra_right = static_cast<int>(s.ppu->margin_right);
    g_ws_extra = std::max(g_ws_extra_left, g_ws_extra_right);
    g_ws_view_width = g_ws_extra_left + 240 + g_ws_extra_right;
    // From here on the argument holds the effective width, no longer the requested one.
    a.view_width = g_ws_view_width;
    g_ws_active = extra != 0 ? 1 : 0;
    if (extra != 0) {
        if (s.options.on_extended_view != nullptr) {
            // Called after the picture unit and the globals have the new margins, so the game
            // layer can read either. A native view is not announced, and the flag stays false when
            // there is no callback.
            s.options.on_extended_view(s.ppu->margin_left, s.ppu->margin_right);
            s.extended_view_announced = true;
        }
        if (!a.quiet) {
            std::fprintf(stderr,
                         "[corvex:runtime] extended view ON: requested=%dx160 effective=%ux%u margins=%u/%u; "
                         "set --view-width 240 for the faithful view\n",
                         static_cast<int>(requested), static_cast<unsigned>(g_ws_view_width), 160u,
                         s.ppu->margin_left, s.ppu->margin_right);
        }
    }
}

// Steps 22 and 23: the save chip and the battery save.
bool configure_save(Session& s) {
    Args& a = s.args;
    std::string error;
    // Null tells the resolver that the configuration names no type, which differs from naming one
    // that has no chip.
    const gba::SaveType* configured = a.save_type ? &*a.save_type : nullptr;
    if (!resolve_save_configuration(s.header.save_type, configured, a.save_size, env_text("CORVEX_SAVE_TYPE"),
                                    &s.save, &error)) {
        return fail("[corvex:runtime] %s\n", error) == 0;
    }
    if (s.save.source != SaveTypeSource::RomSignature) {
        std::printf("save_config source=%s type=%s size=%zu (detected=%s signature=\"%s\" @ 0x%06X)\n",
                    save_type_source_name(s.save.source), gba::save_type_name(s.save.type),
                    static_cast<size_t>(s.save.size), gba::save_type_name(s.header.save_type),
                    s.header.save_signature.c_str(), s.header.save_signature_offset);
    }
    // Overwritten only after the message above, which still prints the detected type. Later
    // readers of the header see the resolved one.
    s.header.save_type = s.save.type;
    a.save_size = s.save.size;

    gba::GbaSave& chip = s.bus->save;
    const char* kind = nullptr;
    const char* load_kind = nullptr;
    // Read back from the chip after it is configured, so the file limit below is the chip's own
    // size rather than the requested one.
    uint64_t chip_size = 0;
    switch (s.save.type) {
        case gba::SaveType::Sram:
            chip.configure_sram(s.save.size);
            kind = "SRAM", load_kind = "SRAM", chip_size = chip.sram_size;
            break;
        case gba::SaveType::Eeprom:
            chip.configure_eeprom(s.save.size);
            kind = "EEPROM", load_kind = "EEPROM", chip_size = chip.eeprom_size;
            break;
        case gba::SaveType::Flash64K:
        case gba::SaveType::Flash128K:
            chip.configure_flash(s.save.size);
            kind = "flash", load_kind = "flash", chip_size = chip.flash_size;
            break;
        // A type without a chip leaves `kind` null, and the function then returns before looking
        // for a save file.
        default:
            break;
    }
    // For example, "games/a.gba" gives "games/a.sav". The path is filled in even when no file
    // exists yet or the game has no chip.
    if (a.save_path.empty()) a.save_path = replace_extension(a.rom_path, ".sav");
    std::error_code ec;
    // No file is the normal first start: the chip stays as configured and start-up goes on. A path
    // whose status cannot be read is treated the same way.
    if (kind == nullptr || !fs::exists(fs::status(a.save_path, ec)) || ec) return true;
    // Refused by its size before it is read; a folder or a pipe is never opened.
    ReadFileInfo info;
    const std::vector<uint8_t> bytes = read_file(a.save_path, nullptr, chip_size, &info);
    switch (info.failure) {
        case ReadFileFailure::None:
            break;
        case ReadFileFailure::NotRegular:
            return fail("[corvex:runtime] battery save: not a regular file: %s\n", clip_echo(a.save_path)) ==
                   0;
        case ReadFileFailure::TooLarge:
            std::fprintf(stderr, "[corvex:runtime] save file too large: %s (%zu bytes, %s is %zu bytes)\n",
                         clip_echo(a.save_path).c_str(), static_cast<size_t>(info.size), kind,
                         static_cast<size_t>(chip_size));
            return false;
        case ReadFileFailure::OpenFailed:
            return fail("[corvex:runtime] could not open %s\n", clip_echo(a.save_path)) == 0;
        case ReadFileFailure::ShortRead:
            return fail("[corvex:runtime] could not read %s\n", clip_echo(a.save_path)) == 0;
    }
    // The null `kind` test above has already returned for other types, so the last branch is
    // reached only by the two flash types.
    const bool loaded = s.save.type == gba::SaveType::Sram ? chip.load_sram_bytes(bytes.data(), bytes.size())
                        : s.save.type == gba::SaveType::Eeprom
                            ? chip.load_eeprom_bytes(bytes.data(), bytes.size())
                            : chip.load_flash_bytes(bytes.data(), bytes.size());
    if (!loaded) {
        std::fprintf(stderr, "[corvex:runtime] failed to load %s save %s\n", load_kind,
                     clip_echo(a.save_path).c_str());
        return false;
    }
    if (!a.quiet) {
        std::printf("save_loaded path=\"%s\" size=%zu/%zu\n", clip_echo(a.save_path).c_str(), bytes.size(),
                    static_cast<size_t>(chip_size));
    }
    return true;
}

// A translation runs only over the images it was made from: running one image's translated functions
// over another image's bytes gives wrong results, so those rows go and the code is missed instead.
void install_tables_for_images(Session& s) {
    // Taken before set_dispatch_tables below, after which the session's own tables are the
    // installed ones. Both messages also need this original set for the hashes the translation was
    // made from.
    s.installed_tables = &dispatch_tables();
    const DispatchTables& translated = *s.installed_tables;
    const TablesForImages valid = tables_for_images(translated, s.rom_sha1.c_str(), s.bios.sha1_hex.c_str());
    if (!valid.game_matches) {
        std::printf(
            "static_translation=OFF game image sha1=%s differs from the translated image sha1=%s; cartridge "
            "code runs through the dispatch-miss path\n",
            s.rom_sha1.c_str(), translated.game_sha1);
    }
    if (!valid.bios_matches) {
        std::printf(
            "static_translation=OFF bios sha1=%s differs from the translated BIOS sha1=%s; BIOS code runs "
            "through the dispatch-miss path\n",
            s.bios.sha1_hex.c_str(), translated.bios_sha1);
    }
    s.session_tables = valid.tables;
    // The address of a Session member is handed over, not that of a local, so the tables live as
    // long as the session does.
    set_dispatch_tables(&s.session_tables);
}

void write_reset_registers() {
    // Replaces the whole register file, so it must run before the boot skip and not after it. CPSR
    // 0xD3 is supervisor mode in ARM state with IRQ and FIQ masked. R13 and sp_bank[3] get the
    // same address, keeping the live stack pointer and its banked copy in step.
    g_cpu = ArmCpuState{};
    g_cpu.cpsr = 0xD3;
    g_cpu.R[13] = 0x03007FE0;
    g_cpu.sp_bank[0] = 0x03007F00;
    g_cpu.sp_bank[2] = 0x03007FA0;
    g_cpu.sp_bank[3] = 0x03007FE0;
}

// Steps 15 to 29, up to the run mode.
bool build_console(Session& s) {
    Args& a = s.args;
    s.bus = std::make_unique<gba::GbaBus>();
    s.ppu = std::make_unique<gba::GbaPpu>();
    // The links set here are plain pointers between parts of one Session, which owns them all. The
    // bus and its I/O block need them before anything runs on the machine.
    s.bus->bios = &s.bios;
    s.bus->io.bus = s.bus.get();
    s.bus->io.ppu = s.ppu.get();
    s.bus->shadow_mixer = a.audio_shadow;

    apply_environment_mirrors(&a);
    gba::bios_hle_set_mode(a.bios_hle ? gba::BiosHleMode::Hle : gba::BiosHleMode::Lle);
    if (!a.quiet) std::printf("bios_backend=%s\n", gba::bios_hle_mode_name(gba::bios_hle_mode()));

    // Assigned in both cases, so a value forced by an earlier session does not carry over.
    g_force_interp = env_flag("CORVEX_FORCE_INTERP") ? 1 : 0;
    std::printf("cpu_backend=%s\n",
                g_force_interp ? "interpreter (CORVEX_FORCE_INTERP)" : "static-recompiled");
    // Strict static mode forbids the interpreter, so asking for both ends the start instead of
    // letting one setting win.
    if (g_force_interp && env_flag("CORVEX_STRICT_STATIC")) {
        std::fprintf(stderr,
                     "force_interp=REJECTED strict static mode requires the generated native backend\n");
        return false;
    }
    // The translated BIOS is the code of one BIOS file; another file's code runs in the interpreter,
    // which strict static mode forbids.
    if (s.bios.sha1_hex != builtin_bios_sha1()) {
        if (env_flag("CORVEX_STRICT_STATIC")) {
            std::fprintf(stderr,
                         "[corvex:runtime] the translated BIOS does not match the BIOS file %s (SHA-1 %s, "
                         "translated from %s); strict static mode cannot run it (CORVEX_STRICT_STATIC=0 "
                         "runs its code in the interpreter)\n",
                         clip_echo(a.bios_path).c_str(), s.bios.sha1_hex.c_str(), builtin_bios_sha1());
            return false;
        }
        // Interpreting only the BIOS would leave translated game code returning into interpreted BIOS
        // code through the bridge; the whole guest runs in the interpreter instead.
        g_force_interp = 1;
        std::fprintf(stderr,
                     "[corvex:runtime] the BIOS file is not the translated BIOS; the guest runs in "
                     "the interpreter\n");
    }
    if (!a.quiet) {
        std::printf("force_interp=%s\n", g_force_interp ? "ENABLED" : "DISABLED");
        if (g_force_interp)
            std::printf("force-interp: main-thread instructions interpreted (recomp backend disabled)\n");
    }

    // Needs the picture unit created above and the run mode from load_images. It also has to
    // precede the first frame-start call at the end, which reports the view.
    decide_view(s);
    s.bus->solar_enabled = s.options.light_sensor || env_flag("CORVEX_SOLAR");
    s.bus->set_rom(s.rom.data(), s.rom.size());
    if (s.bus->matrix.active && !a.quiet) {
        std::printf("matrix_mapper=active physical_size=%zu aperture=%zu page_size=%zu\n", s.rom.size(),
                    size_t{8192}, size_t{512});
    }
    // Without a window there is no host light override: the game's own source, else darkness.
    if (s.bus->solar_enabled) s.bus->solar.provider = s.options.light_level;
    // A bad save setting or file ends start-up here, before the bus and picture unit are made the
    // active ones.
    if (!configure_save(s)) return false;

    install_tables_for_images(s);
    set_active_bus(s.bus.get());
    set_active_ppu(s.ppu.get());
    runtime_init(s.bus.get());
    // Set only after the bus and the picture unit are active and the runtime is initialised. Each
    // failure return above leaves it false, which tells a half-built session from a wired one.
    s.core_wired = true;
    runtime_trace_reset();
    g_runtime_cycles = 0;
    // The VBlank count itself is not cleared. Bringing the yielded mark level with it keeps
    // VBlanks counted before this session from looking new.
    g_runtime_yielded_vblank_start = g_runtime_vblank_starts;
    g_pending_cycles = 0;
    g_event_budget = 0;
    note_outermost_dispatch();
    write_reset_registers();
    self_heal_reset();

    // A setting of 1 always skips and 0 never does; any other value leaves it to the backend,
    // where HLE skips unless it was told to keep the intro. So with nothing set, HLE skips and LLE
    // plays the real intro, while 1 skips under LLE as well.
    const bool skip =
        a.bios_skip_intro == 1 || (a.bios_hle && !a.bios_hle_keep_intro && a.bios_skip_intro != 0);
    // With a start state the boot skip and its line are left to the state.
    if (a.load_state.empty()) {
        // 0x08000000 is where cartridge ROM begins in the GBA's address space.
        if (skip) gba::bios_hle_boot_skip(0x08000000);
        if (!a.quiet)
            std::printf("bios_boot=%s (%s)\n", a.bios_hle ? "HLE" : "LLE",
                        skip ? "intro skipped" : "real intro");
    }

    self_heal_set_program_identity(s.header.title.c_str(), s.header.game_code.c_str(), s.rom_sha1.c_str());
    overlay_loader_init("recomp_cache", s.rom_sha1, &s.bios);
    arm_widescreen_probes();

    if (s.options.on_frame_start != nullptr) {
        Session* session = &s;
        // Captures a pointer to the session, so the hook must not be called once the session is
        // gone. The information is built anew at each call and therefore follows later changes of
        // the view; the game gets a pointer to a local, valid only during the call.
        auto hook = [session] {
            const FrameStartInfo info = frame_start_info(*session);
            session->options.on_frame_start(&info);
        };
        runtime_set_frame_start_hook(hook);
        // The first frame has begun without passing through the runtime's hook, so the game is
        // told about it directly before any guest step.
        hook();
    }
    install_touch_frame_hook(s);
    return true;
}

}  // namespace

// The three stages run strictly in this order and the first failure stops the rest: the images
// need the parsed options, and the console needs the images and the run mode. Each stage prints
// its own reason, so a caller only has to act on false.
bool start_session(Session& s, int argc, char** argv) {
    s.program = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    return gather_options(s, argc, argv) && load_images(s, s.program) && build_console(s);
}

}  // namespace corvex
