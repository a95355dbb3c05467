// Session start-up, the guest step, the headless step loop and shutdown.
//
// [SECTION] Files and small helpers
// [SECTION] Start-up
// [SECTION] Start state
// [SECTION] Guest step and step loop
// [SECTION] Shutdown, dumps and reports
// [SECTION] run_game

#include "runtime/session/run_game.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gba/bios.h"
#include "gba/bus.h"
#include "gba/cart/rom_header.h"
#include "gba/memory_map.h"
#include "gba/mmio_capture.h"
#include "gba/ppu/ppu.h"
#include "gba/ppu/wide_view.h"
#include "gba/sha1.h"
#include "host/host_window.h"
#include "platform/file_dialog.h"
#include "platform/read_file.h"
#include "platform/stop_signal.h"
#include "platform/thread.h"
#include "runtime/bios_hle.h"
#include "runtime/cpu_state.h"
#include "runtime/dispatch.h"
#include "runtime/guest_time.h"
#include "runtime/interp_bridge.h"
#include "runtime/interrupts.h"
#include "runtime/memory_bridge.h"
#include "runtime/overlay_loader.h"
#include "runtime/self_heal.h"
#include "runtime/self_heal_report.h"
#include "runtime/session/asset_resolver.h"
#include "runtime/session/battery_save.h"
#include "runtime/session/cli.h"
#include "runtime/session/developer_aids.h"
#include "runtime/session/game_config.h"
#include "runtime/session/image_writers.h"
#include "runtime/session/save_config.h"
#include "runtime/session/save_state.h"
#include "runtime/session/session_diagnostics.h"
#include "runtime/session/state_load.h"
#include "runtime/session/text.h"
#include "runtime/trace_ring.h"
#include "runtime/translated_code_api.h"

namespace corvex {

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kFrameCycles = 280896;
constexpr uint64_t kMinRomBytes = 192;
constexpr uint64_t kMaxRomBytes = 64ull * 1024 * 1024;
constexpr uint64_t kUnlimitedSteps = std::numeric_limits<uint64_t>::max();

// [SECTION] Files and small helpers

const char* env_text(const char* name) {
    return std::getenv(name);
}

// Everything a session owns; the core points into `bus` and `ppu` while it is wired.
struct Session {
    explicit Session(const RunOptions& o) : options(o) {}

    const RunOptions& options;
    Args args;
    gba::GbaBios bios;
    std::vector<uint8_t> rom;
    gba::RomHeader header;
    std::string rom_sha1;
    SaveConfiguration save;
    std::unique_ptr<gba::GbaBus> bus;
    std::unique_ptr<gba::GbaPpu> ppu;
    HostWindow window;
    DeveloperAids aids;

    uint64_t steps = 0;
    uint64_t halt_steps = 0;
    uint64_t cycles_elapsed = 0;
    uint32_t last_step_cycles = 0;
    uint64_t sync_frames = 0;
    int frames_presented = 0;
    bool quit = false;
    uint64_t last_presented_frame = 0;
    bool core_wired = false;

    // The tables installed when the session started, and the part of them valid over its images.
    const DispatchTables* installed_tables = nullptr;
    DispatchTables session_tables;
};

// Leaving run_game by any path (return or exception) unpublishes the console and clears the core's
// hooks, so nothing in the core points at the session's objects after it.
class CoreRelease {
  public:
    explicit CoreRelease(Session& s) : s_(s) {}
    CoreRelease(const CoreRelease&) = delete;
    CoreRelease& operator=(const CoreRelease&) = delete;
    ~CoreRelease() {
        runtime_set_frame_present_hook(nullptr);
        runtime_set_host_service_hook(nullptr);
        runtime_set_frame_start_hook(nullptr);
        runtime_set_vblank_input_hook(nullptr);
        // The compile worker reads the game image: it stops before the console goes away.
        overlay_loader_shutdown();
        if (s_.core_wired) runtime_shutdown();
        if (s_.installed_tables != nullptr) set_dispatch_tables(s_.installed_tables);
        set_active_bus(nullptr);
        set_active_ppu(nullptr);
        g_runtime_ram_dispatch_hook = nullptr;
        g_runtime_force_interp_hook = nullptr;
        g_force_interp = 0;
    }

  private:
    Session& s_;
};

// The machine as the save-state container sees it.
debug::SnapshotContext snapshot_context(Session& s) {
    debug::SnapshotContext context;
    context.bus = s.bus.get();
    context.ppu = s.ppu.get();
    context.rom_sha1 = s.rom_sha1.c_str();
    context.step_count = &s.steps;
    context.halt_cycles = &s.cycles_elapsed;
    context.sync_frames = &s.sync_frames;
    context.mods = &debug::global_mod_state_registry();
    return context;
}

int fail(const char* format, const std::string& text) {
    std::fprintf(stderr, format, text.c_str());
    return 1;
}

// [SECTION] Start-up

// Steps 1 to 4: hooks of an earlier session, options, gyro calibration, affine filter.
bool gather_options(Session& s, int argc, char** argv) {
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
    s.args.config_path = prescan_config_path(argc, argv, s.args.config_path);
    std::string error;
    if (!load_config(&s.args, &error)) {
        std::error_code ec;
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
    const bool automated = a.steps_given || a.frames_given || (a.window_given && !a.window) || a.tcp_port > 0;
    return !automated && platform::desktop_display_available();
}

// Steps 5 to 12: both images found, read and checked; the run mode chosen.
bool load_images(Session& s, const std::string& program) {
    Args& a = s.args;
    static const char kBiosFilter[] = "GBA BIOS (*.bin;*.BIN)\0*.bin;*.BIN\0All Files (*.*)\0*.*\0";
    static const char kRomFilter[] = "GBA ROM (*.gba;*.GBA)\0*.gba;*.GBA\0All Files (*.*)\0*.*\0";
    const std::string bios_sha1 = a.bios_sha1.empty() ? builtin_bios_sha1() : a.bios_sha1;
    AssetSpec bios_spec{"GBA BIOS",   kBiosFilter, "Select your GBA BIOS dump (gba_bios.bin)",
                        "bios.cfg",   16384,       bios_sha1.c_str(),
                        a.bios_crc32, false,       true};
    const bool dialog = dialog_allowed(a);
    AssetResult bios = resolve_asset(a.bios_path, bios_spec, program, dialog);
    if (!bios.ok) return fail("[corvex:runtime] BIOS resolution failed: %s\n", bios.error) == 0;
    if (!bios.warning.empty()) std::fprintf(stderr, "[corvex:runtime] %s\n", bios.warning.c_str());
    a.bios_path = bios.path;

    if (a.rom_sha1.empty()) {
        std::fprintf(stderr,
                     "[corvex:runtime] missing expected ROM SHA-1; refusing to launch (per-game TOML "
                     "must set [rom].sha1)\n");
        return false;
    }
    const std::string rom_name = a.short_name.empty() ? "game ROM" : a.short_name;
    AssetSpec rom_spec{rom_name.c_str(), kRomFilter, "Select the game ROM (.gba)",
                       "rom.cfg",        0,          a.rom_sha1.c_str(),
                       a.rom_crc32,      false,      true,
                       kMaxRomBytes};
    AssetResult rom = resolve_asset(a.rom_path, rom_spec, program, dialog);
    if (!rom.ok) return fail("[corvex:runtime] ROM resolution failed: %s\n", rom.error) == 0;
    if (!rom.warning.empty()) std::fprintf(stderr, "[corvex:runtime] %s\n", rom.warning.c_str());
    a.rom_path = rom.path;
    // The resolver has read the image whole already; it is not read a second time.
    s.rom = std::move(rom.bytes);
    s.rom_sha1 = rom.sha1;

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
    if (!s.bios.load_from_file(a.bios_path, "", &error)) return fail("[corvex:runtime] %s\n", error) == 0;
    if (s.rom.size() < kMinRomBytes || s.rom.size() > kMaxRomBytes) {
        std::fprintf(stderr, "[corvex:runtime] invalid ROM size: %zu bytes\n", s.rom.size());
        return false;
    }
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
void decide_view(Session& s) {
    Args& a = s.args;
    const bool wip = env_flag("CORVEX_WS_WIP");
    int64_t requested = a.view_width;
    bool from_width = false;
    if (const char* width = env_text("CORVEX_VIEW_WIDTH")) {
        int32_t value = 0;
        if (parse_int(width, &value) && value >= 240) {
            requested = value;
            from_width = true;
        } else if (!a.quiet) {
            std::fprintf(stderr,
                         "[corvex:runtime] ignoring invalid CORVEX_VIEW_WIDTH='%s' (expected >= 240)\n",
                         width);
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
    const int64_t cap = wip ? 576 : std::clamp<int64_t>(s.options.max_view_width, 240, 576);
    const int64_t effective = std::min(requested, cap);
    if (!a.quiet && effective < requested) {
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
    s.ppu->set_view_margins(extra / 2, extra - extra / 2, 0, 0);
    g_ws_extra_left = static_cast<int>(s.ppu->margin_left);
    g_ws_extra_right = static_cast<int>(s.ppu->margin_right);
    g_ws_extra = std::max(g_ws_extra_left, g_ws_extra_right);
    g_ws_view_width = g_ws_extra_left + 240 + g_ws_extra_right;
    a.view_width = g_ws_view_width;
    g_ws_active = extra != 0 ? 1 : 0;
    if (extra != 0) {
        if (s.options.on_extended_view != nullptr)
            s.options.on_extended_view(s.ppu->margin_left, s.ppu->margin_right);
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
    s.header.save_type = s.save.type;
    a.save_size = s.save.size;

    gba::GbaSave& chip = s.bus->save;
    const char* kind = nullptr;
    const char* load_kind = nullptr;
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
        default:
            break;
    }
    if (a.save_path.empty()) a.save_path = replace_extension(a.rom_path, ".sav");
    std::error_code ec;
    if (kind == nullptr || !fs::exists(fs::status(a.save_path, ec)) || ec) return true;
    // Refused by its size before it is read; a folder or a pipe is never opened.
    ReadFileInfo info;
    const std::vector<uint8_t> bytes = read_file(a.save_path, nullptr, chip_size, &info);
    switch (info.failure) {
        case ReadFileFailure::None:
            break;
        case ReadFileFailure::NotRegular:
            return fail("[corvex:runtime] battery save: not a regular file: %s\n", a.save_path) == 0;
        case ReadFileFailure::TooLarge:
            std::fprintf(stderr, "[corvex:runtime] save file too large: %s (%zu bytes, %s is %zu bytes)\n",
                         a.save_path.c_str(), static_cast<size_t>(info.size), kind,
                         static_cast<size_t>(chip_size));
            return false;
        case ReadFileFailure::OpenFailed:
            return fail("[corvex:runtime] could not open %s\n", a.save_path) == 0;
        case ReadFileFailure::ShortRead:
            return fail("[corvex:runtime] could not read %s\n", a.save_path) == 0;
    }
    const bool loaded = s.save.type == gba::SaveType::Sram ? chip.load_sram_bytes(bytes.data(), bytes.size())
                        : s.save.type == gba::SaveType::Eeprom
                            ? chip.load_eeprom_bytes(bytes.data(), bytes.size())
                            : chip.load_flash_bytes(bytes.data(), bytes.size());
    if (!loaded) {
        std::fprintf(stderr, "[corvex:runtime] failed to load %s save %s\n", load_kind, a.save_path.c_str());
        return false;
    }
    if (!a.quiet) {
        std::printf("save_loaded path=\"%s\" size=%zu/%zu\n", a.save_path.c_str(), bytes.size(),
                    static_cast<size_t>(chip_size));
    }
    return true;
}

// A translation runs only over the images it was made from: running one image's translated functions
// over another image's bytes gives wrong results, so those rows go and the code is missed instead.
void install_tables_for_images(Session& s) {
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
    set_dispatch_tables(&s.session_tables);
}

void write_reset_registers() {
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
    s.bus->bios = &s.bios;
    s.bus->io.bus = s.bus.get();
    s.bus->io.ppu = s.ppu.get();
    s.bus->shadow_mixer = a.audio_shadow;

    apply_environment_mirrors(&a);
    gba::bios_hle_set_mode(a.bios_hle ? gba::BiosHleMode::Hle : gba::BiosHleMode::Lle);
    if (!a.quiet) std::printf("bios_backend=%s\n", gba::bios_hle_mode_name(gba::bios_hle_mode()));

    g_force_interp = env_flag("CORVEX_FORCE_INTERP") ? 1 : 0;
    std::printf("cpu_backend=%s\n",
                g_force_interp ? "interpreter (CORVEX_FORCE_INTERP)" : "static-recompiled");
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
                         a.bios_path.c_str(), s.bios.sha1_hex.c_str(), builtin_bios_sha1());
            return false;
        }
        // Interpreting only the BIOS would leave translated game code returning into interpreted BIOS
        // code through the bridge; the whole guest runs in the interpreter instead.
        g_force_interp = 1;
        std::fprintf(stderr, "[corvex:runtime] the BIOS file is not the translated BIOS; the guest runs in "
                             "the interpreter\n");
    }
    if (!a.quiet) {
        std::printf("force_interp=%s\n", g_force_interp ? "ENABLED" : "DISABLED");
        if (g_force_interp)
            std::printf("force-interp: main-thread instructions interpreted (recomp backend disabled)\n");
    }

    decide_view(s);
    s.bus->solar_enabled = s.options.light_sensor || env_flag("CORVEX_SOLAR");
    s.bus->set_rom(s.rom.data(), s.rom.size());
    if (s.bus->matrix.active && !a.quiet) {
        std::printf("matrix_mapper=active physical_size=%zu aperture=%zu page_size=%zu\n", s.rom.size(),
                    size_t{8192}, size_t{512});
    }
    // Without a window there is no host light override: the game's own source, else darkness.
    if (s.bus->solar_enabled) s.bus->solar.provider = s.options.light_level;
    if (!configure_save(s)) return false;

    install_tables_for_images(s);
    set_active_bus(s.bus.get());
    set_active_ppu(s.ppu.get());
    runtime_init(s.bus.get());
    s.core_wired = true;
    runtime_trace_reset();
    g_runtime_cycles = 0;
    g_runtime_yielded_vblank_start = g_runtime_vblank_starts;
    g_pending_cycles = 0;
    g_event_budget = 0;
    note_outermost_dispatch();
    write_reset_registers();
    self_heal_reset();

    const bool skip =
        a.bios_skip_intro == 1 || (a.bios_hle && !a.bios_hle_keep_intro && a.bios_skip_intro != 0);
    // With a start state the boot skip and its line are left to the state.
    if (a.load_state.empty()) {
        if (skip) gba::bios_hle_boot_skip(0x08000000);
        if (!a.quiet)
            std::printf("bios_boot=%s (%s)\n", a.bios_hle ? "HLE" : "LLE",
                        skip ? "intro skipped" : "real intro");
    }

    self_heal_set_program_identity(s.header.title.c_str(), s.header.game_code.c_str(), s.rom_sha1.c_str());
    overlay_loader_init("recomp_cache", s.rom_sha1, &s.bios);

    if (s.options.on_frame_start != nullptr) {
        Session* session = &s;
        auto hook = [session] {
            const gba::GbaPpu& ppu = *session->ppu;
            FrameStartInfo info;
            info.frame = ppu.frame_count;
            info.margin_left = ppu.margin_left;
            info.margin_right = ppu.margin_right;
            info.margin_top = ppu.margin_top;
            info.margin_bottom = ppu.margin_bottom;
            info.view_width = 240 + ppu.margin_left + ppu.margin_right;
            info.view_height = 160 + ppu.margin_top + ppu.margin_bottom;
            info.io = session->bus->io.regs.data();
            info.io_size = 1024;
            info.state_epoch = g_runtime_state_epoch;
            session->options.on_frame_start(&info);
        };
        runtime_set_frame_start_hook(hook);
        hook();
    }
    return true;
}

// [SECTION] Start state

// --load-state, else the suspend state when the session resumes one. False when --load-state failed.
bool load_start_state(Session& s) {
    const Args& a = s.args;
    std::string error;
    if (!a.load_state.empty()) {
        if (!load_session_state(a.load_state, snapshot_context(s), &error)) {
            std::fprintf(stderr, "[corvex:runtime] --load-state \"%s\" failed: %s\n", a.load_state.c_str(),
                         error.c_str());
            return false;
        }
        std::printf("savestate_loaded path=\"%s\" pc=0x%08x frame=%llu\n", a.load_state.c_str(), g_cpu.R[15],
                    static_cast<unsigned long long>(s.ppu->frame_count));
        std::fflush(stdout);
        return true;
    }
    if (!s.options.resume_suspend_state) return true;
    const std::string state = suspend_state_path(a.rom_path);
    std::error_code ec;
    if (!fs::exists(suspend_marker_path(a.rom_path), ec) || !fs::exists(state, ec)) return true;
    if (load_session_state(state, snapshot_context(s), &error)) {
        std::printf("suspend_resumed path=\"%s\" frame=%llu\n", state.c_str(),
                    static_cast<unsigned long long>(s.ppu->frame_count));
        std::fflush(stdout);
        // The resumed frame is shown at the next present point.
        s.last_presented_frame = s.ppu->frame_count - 1;
    } else {
        std::fprintf(stderr, "[corvex:runtime] suspend resume failed: %s (booting normally)\n", error.c_str());
    }
    remove_suspend_marker(a.rom_path);
    return true;
}

// [SECTION] Guest step and step loop

void guest_step(Session& s) {
    overlay_drain_ready();
    s.last_step_cycles = 0;
    gba::GbaBus& bus = *s.bus;
    if (bus.io.halted) {
        ++s.halt_steps;
        uint32_t budget = kFrameCycles;
        while (bus.io.halted && budget > 0) {
            uint32_t next = next_device_event(bus, *s.ppu);
            if (next == 0 || next == 0xFFFFFFFFu) next = 1;
            const uint32_t step = std::min(next, budget);
            runtime_tick(step);
            s.cycles_elapsed += step;
            s.last_step_cycles += step;
            budget -= step;
        }
    } else {
        const uint32_t pc = g_cpu.R[15];
        const uint32_t thumb = (g_cpu.cpsr >> 5) & 1u;
        if (g_force_interp != 0 ||
            (g_runtime_force_interp_hook != nullptr && g_runtime_force_interp_hook(pc & ~1u, thumb) != 0)) {
            runtime_force_interp_step();
        } else {
            runtime_dispatch(pc);
        }
    }
    ++s.steps;
    s.sync_frames = s.ppu->frame_count;
}

// Replay, else the autopilot, decides the keys after every step that returns to the loop.
void apply_step_input(Session& s, uint64_t start_frame) {
    if (s.aids.replay) {
        s.aids.replay->apply(s.bus->io, s.ppu->frame_count);
    } else if (s.aids.demo != DemoInputMode::Off) {
        s.bus->io.set_keyinput(demo_input_keys(s.aids.demo, s.ppu->frame_count - start_frame));
    }
}

void run_headless(Session& s) {
    const Args& a = s.args;
    const uint64_t step_limit = !a.steps_given ? kUnlimitedSteps : (a.steps > 0 ? uint64_t(a.steps) : 0);
    const bool in_place =
        !(env_text("CORVEX_PRESENT_IN_PLACE") != nullptr && env_text("CORVEX_PRESENT_IN_PLACE")[0] == '0');
    const uint64_t start_frame = s.ppu->frame_count;
    s.last_presented_frame = start_frame;
    // Replay and the autopilot act between steps, so the guest must come back to the loop every frame.
    const bool scripted_input = s.aids.replay.has_value() || s.aids.demo != DemoInputMode::Off;
    if (a.frames >= 0 && in_place && !scripted_input) {
        Session* session = &s;
        const uint64_t frames = static_cast<uint64_t>(a.frames);
        runtime_set_frame_present_hook([session, start_frame, frames] {
            if (session->ppu->frame_count - start_frame >= frames || platform::stop_requested()) {
                session->quit = true;
            }
            return session->quit;
        });
        std::fprintf(stderr,
                     "[corvex:runtime] headless present-in-place ON (unwind at final frame only; "
                     "CORVEX_PRESENT_IN_PLACE=0 to disable)\n");
    }
    apply_step_input(s, start_frame);
    s.aids.wram.pass(*s.bus);
    uint64_t wram_frame = start_frame;
    if (step_limit == 0) return;
    uint64_t last_flush_frame = start_frame;
    for (uint64_t done = 0;;) {
        if (s.quit || platform::stop_requested()) break;
        guest_step(s);
        apply_step_input(s, start_frame);
        const uint64_t frame = s.ppu->frame_count;
        if (s.aids.wram.is_open() && frame != wram_frame) {
            s.aids.wram.pass(*s.bus);
            wram_frame = frame;
        }
        if (s.bus->save.dirty && frame - last_flush_frame > 59) {
            flush_battery_save(s.bus->save, s.save.type, a.save_path, a.quiet);
            last_flush_frame = frame;
        }
        if (a.frames >= 0 && frame - start_frame >= static_cast<uint64_t>(a.frames)) break;
        if (++done == step_limit) break;
    }
}

// [SECTION] Shutdown, dumps and reports

size_t count_nonzero(const uint8_t* data, size_t size) {
    return static_cast<size_t>(std::count_if(data, data + size, [](uint8_t b) { return b != 0; }));
}

void write_final_dumps(Session& s) {
    const Args& a = s.args;
    if (a.dump_bmp.empty() && a.dump_png.empty()) return;
    const gba::GbaPpu& ppu = *s.ppu;
    const uint32_t width = 240 + ppu.margin_left + ppu.margin_right;
    const uint32_t height = 160 + ppu.margin_top + ppu.margin_bottom;
    std::vector<uint8_t> frame(size_t{width} * height * 3, 0);
    if (ppu.frame_latched) {
        std::copy_n(ppu.latched_frame.begin(), frame.size(), frame.begin());
    } else {
        const gba::GbaBus& bus = *s.bus;
        const uint16_t dispcnt = static_cast<uint16_t>(bus.io.regs[0] | (bus.io.regs[1] << 8));
        ppu.render(frame.data(), dispcnt, bus.io.regs.data(), bus.vram.data(), bus.oam.data(),
                   bus.palette.data());
    }
    if (!a.dump_bmp.empty() && !write_bmp(a.dump_bmp, frame.data(), width, height)) {
        std::fprintf(stderr, "[corvex:runtime] failed to write %s\n", a.dump_bmp.c_str());
    }
    if (!a.dump_png.empty() && !write_png(a.dump_png, frame.data(), width, height)) {
        std::fprintf(stderr, "[corvex:runtime] failed to write %s\n", a.dump_png.c_str());
    }
}

void write_end_of_run_reports(Session& s) {
    const char* proposal = env_text("CORVEX_MISS_FRAG");
    self_heal_write_report(proposal != nullptr ? proposal
                                               : self_heal_default_proposal_path(s.header.game_code).c_str());
    const char* coverage = env_text("CORVEX_COVERAGE_JSON");
    self_heal_write_coverage_json(
        coverage != nullptr ? coverage : self_heal_default_coverage_path(s.header.game_code).c_str());
    if (const char* path = env_text("CORVEX_FP_SAVE")) {
        std::printf("fp_ring_saved path=\"%s\" records=%u\n", path, runtime_fp_save_file(path));
    }
    if (const char* path = env_text("CORVEX_IRQ_LOG")) {
        std::printf("irq_log_saved path=\"%s\" records=%u\n", path, runtime_irq_log_save_file(path));
    }
    if (const char* path = env_text("CORVEX_SWI_LOG")) {
        std::printf("swi_log_saved path=\"%s\" records=%u\n", path, runtime_swi_log_save_file(path));
    }
    if (const char* path = env_text("CORVEX_IWRAM_DUMP")) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(s.bus->iwram.data()),
                  static_cast<std::streamsize>(s.bus->iwram.size()));
        if (!out) {
            std::fprintf(stderr, "[corvex:runtime] could not write IWRAM dump \"%s\"\n", path);
        } else {
            std::printf("iwram_dump_saved path=\"%s\" bytes=32768\n", path);
        }
    }
}

// The I/O writes the capture ring still holds, oldest first, as CSV.
void write_mmio_dump() {
    const char* path = env_text("CORVEX_MMIO_DUMP");
    if (path == nullptr || path[0] == '\0') return;
    std::FILE* out = std::fopen(path, "w");
    if (out == nullptr) return;
    std::fprintf(out, "idx,cycle,pc,addr,value,size\n");
    const uint64_t oldest = gba::gba_mmio_cap_oldest();
    const uint64_t total = gba::gba_mmio_cap_total();
    std::vector<gba::MmioCapEntry> entries(1024);
    for (uint64_t at = oldest; at < total;) {
        uint64_t first = at;
        const uint64_t count = gba::gba_mmio_cap_query(at, entries.size(), entries.data(), first);
        if (count == 0) break;
        for (uint64_t i = 0; i < count; ++i) {
            const gba::MmioCapEntry& e = entries[i];
            std::fprintf(out, "%llu,%llu,0x%08x,0x%08x,0x%x,%u\n", static_cast<unsigned long long>(first + i),
                         static_cast<unsigned long long>(e.cycles), e.pc, e.address, e.value, e.size);
        }
        at = first + count;
    }
    std::fclose(out);
    std::fprintf(stderr, "[mmio-dump] wrote %llu..%llu -> %s\n", static_cast<unsigned long long>(oldest),
                 static_cast<unsigned long long>(total), path);
}

int shut_down(Session& s) {
    runtime_set_frame_present_hook(nullptr);
    runtime_set_host_service_hook(nullptr);
    // Compiles still queued finish first, so the reports count them.
    overlay_loader_shutdown();
    write_mmio_dump();
    const bool saved = flush_battery_save(s.bus->save, s.save.type, s.args.save_path, s.args.quiet);
    remove_suspend_marker(s.args.rom_path);
    write_session_diagnostics(s.options, "exit", s.ppu->frame_count);
    write_final_dumps(s);

    const gba::GbaBus& bus = *s.bus;
    std::printf(
        "\nfinal_pc=0x%08x unmapped=%zu io_unhandled=%zu steps=%llu cycles=%llu ppu_vcount=%u "
        "ppu_frames=%llu frames_presented=%d\n",
        g_cpu.R[15], static_cast<size_t>(bus.unmapped_count), static_cast<size_t>(bus.io.io_unhandled),
        static_cast<unsigned long long>(s.steps), static_cast<unsigned long long>(s.cycles_elapsed),
        static_cast<unsigned>(s.ppu->vcount), static_cast<unsigned long long>(s.ppu->frame_count),
        s.frames_presented);
    std::printf("pal_nonzero=%zu/1024 vram_nonzero=%zu/98304 oam_nonzero=%zu/1024\n",
                count_nonzero(bus.palette.data(), bus.palette.size()),
                count_nonzero(bus.vram.data(), bus.vram.size()),
                count_nonzero(bus.oam.data(), bus.oam.size()));
    std::fflush(stdout);
    write_end_of_run_reports(s);
    runtime_shutdown();
    s.core_wired = false;
    return saved ? 0 : 1;
}

// [SECTION] run_game

int session_body(int argc, char** argv, const RunOptions& options) {
    platform::install_stop_signal_handlers();
    Session s(options);
    CoreRelease release(s);
    if (!gather_options(s, argc, argv)) return 1;
    if (!load_images(s, argc > 0 && argv[0] != nullptr ? argv[0] : "")) return 1;
    if (!build_console(s)) return 1;
    if (s.args.tcp_port > 0) {
        std::fprintf(stderr, "[corvex:runtime] the TCP debugger is not available in this build yet\n");
        return 1;
    }
    if (s.args.window) {
        std::fprintf(stderr,
                     "[corvex:runtime] --window requested but the game window is not available in this "
                     "build yet; run with --no-window, --frames or --steps\n");
        return 1;
    }
    if (!start_developer_aids(&s.aids, s.args.quiet, !s.args.window)) return 1;
    if (!load_start_state(s)) return 1;
    run_headless(s);
    if (platform::stop_requested()) {
        std::fprintf(stderr, "[corvex:runtime] %s received; ending the session\n",
                     platform::stop_signal_name(platform::stop_signal()));
    }
    return shut_down(s);
}

}  // namespace

int run_game(int argc, char** argv, const RunOptions& options) {
    int status = 1;
    std::string error;
    if (!platform::run_with_stack([&] { status = session_body(argc, argv, options); },
                                  platform::kGuestStackBytes, &error)) {
        std::fprintf(stderr, "[corvex:runtime] %s\n", error.c_str());
        return 1;
    }
    return status;
}

}  // namespace corvex
