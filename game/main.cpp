// KWYRecomp: the process entry. Binds the game's session values and the translated code to the
// entry steps (game/entry.h), whose result is the exit status.

#include <utility>

#include "game/entry.h"
#include "game/launcher/launcher_window.h"
#include "game/milestone_probe.h"
#include "game/ram_code_hook.h"
#include "game/supported_digests.h"
#include "generated_tables.h"
#include "runtime/dispatch.h"
#include "runtime/ram_code_hook.h"
#include "runtime/session/run_game.h"

namespace {

// The supported game's session values; every field not set here keeps its zero value.
void fill_game_options(corvex::RunOptions& options) {
    options.offer_fixed_wide_view = true;
    // 240 by 160 is the Game Boy Advance's native screen size, so both width limits equal the
    // native width.
    options.max_view_width = 240;
    options.max_resize_view_width = 240;
    options.max_view_height = 160;
    options.resize_view_opt_in = false;
    options.view_density_default = false;
    // At this scale the 240 by 160 picture measures 72 by 48 mm.
    options.mm_per_guest_pixel = 0.3f;
    options.touch_pad_default = -1;
    options.gyro_calibration = 1.0f;

    options.window_resizable = true;
    options.region = "USA";
    options.expected_rom_sha1 = KWY_SUPPORTED_GAME_SHA1;
    options.title = "Quorvane: Halcyra";
    options.assist_menu = true;
    options.assist_tools_default = true;
    options.full_display_settings = true;
    options.hold_guest_in_menu = true;
    options.fast_forward_multiplier = 4;
    options.save_state_slots = 9;
    options.rewind_seconds = 15;
    // At roughly 60 frames per second, 15 frames are a quarter of a second, so the 15 seconds
    // above span about 60 intervals.
    options.rewind_interval_frames = 15;
    options.menu_title = "KWY Recompiled";
    options.menu_subtitle = "Enhancements";
    options.config_file_name = "kwy-config.ini";
    options.keybinds_file_name = "kwy-keybinds.ini";
    options.rom_path_file_name = "kwy-rom.cfg";
    options.bios_path_file_name = "kwy-bios.cfg";
}

}  // namespace

int main(int argc, char** argv) {
    // Registered ahead of run_entry, so the tables are in place before any step can run translated
    // code.
    corvex::set_dispatch_tables(&corvex::kGeneratedDispatchTables);
    // The steps below capture this object by reference, so it must outlive run_entry; what
    // prepare_options writes is what run_session later passes on.
    corvex::RunOptions options{};
    kwy::EntrySteps steps;
    steps.install_runtime_hooks = kwy_install_ram_dispatch_hook;
    steps.prepare_options = [&] {
        fill_game_options(options);
        kwy_configure_milestone_probe(options);
    };
    // The vector must stay a non-const reference, because the launcher appends the chosen paths to
    // it.
    steps.launcher = [&](std::vector<std::string>& args) { return game_launcher_preboot(args, options); };
    steps.run_session = [&](int count, char** args, gba::ImagesRead images) {
        // The images are moved on to the session, so this step must not use them afterwards.
        return corvex::run_game(count, args, options, std::move(images));
    };
    // No check of the switch is needed here: the milestone report prints nothing when the probe is
    // off.
    steps.report_after_session = [] {
        kwy_report_milestone_probe();
        kwy_report_ram_dispatch();
    };
    return kwy::run_entry(argc, argv, steps);
}
