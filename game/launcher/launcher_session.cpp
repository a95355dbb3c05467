/*
 * Moves paths between three places: the saved state, the editable arrays and the arguments of the
 * coming session. Opening a session fills the arrays from the saved state and validates them.
 * While the window is open, each frame compares the arrays with the texts validated last, and the
 * error strings left by validation decide whether the player may go on. After the window has
 * closed, the hand-off turns the same arrays into arguments.
 */
#include "game/launcher/launcher_session.h"

#include <cstdio>
#include <system_error>

#include "game/console_log.h"
#include "game/event_log.h"
#include "game/image_validation.h"
#include "game/user_folders.h"
#include "platform/environment.h"

namespace kwy {

// snprintf ends the array with a zero byte even when it cuts, and the "%s" keeps percent signs in
// a path literal.
void set_launcher_path(char (&path)[kLauncherPathBytes], const std::string& text) {
    std::snprintf(path, sizeof path, "%s", text.c_str());
}

void open_launcher_session(LauncherSession& session, const std::filesystem::path& executable) {
    session.executable = executable;
    const std::filesystem::path config_dir = user_config_dir();
    session.state_file = config_dir / "launcher.ini";
    std::error_code ignored;
    std::filesystem::create_directories(config_dir, ignored);
    session.saved = LauncherState::load(session.state_file);
    set_launcher_path(session.rom_path, session.saved.rom);
    set_launcher_path(session.bios_path, session.saved.bios);
    // Taken from the arrays rather than from `saved`, so a path that was cut to fit does not look
    // changed on the first frame.
    session.rom_checked = session.rom_path;
    session.bios_checked = session.bios_path;
    session.rom_error = validate_game_file(session.rom_checked);
    session.bios_error = validate_bios(session.bios_checked);

    session.home = home_directory();
    session.log_dir = user_log_dir();
    session.previous_status = previous_session_status();
    session.problem_area_names.clear();
    // Only pointers are kept, so the strings of problem_areas() must outlive the session.
    for (const std::string& name : problem_areas()) session.problem_area_names.push_back(name.c_str());
    // Preselects the last area; an empty list gives -1, which launcher_diagnostic_input skips.
    session.problem_area = static_cast<int>(session.problem_area_names.size()) - 1;
}

void revalidate_changed_paths(LauncherSession& session) {
    if (session.rom_checked != session.rom_path) {
        // Remembered whatever the result, so a bad path is not hashed again on each frame.
        session.rom_checked = session.rom_path;
        session.rom_error = validate_game_file(session.rom_checked);
    }
    if (session.bios_checked != session.bios_path) {
        session.bios_checked = session.bios_path;
        session.bios_error = validate_bios(session.bios_checked);
    }
}

void revalidate_files(LauncherSession& session) {
    session.rom_error = validate_game_file(std::string(session.rom_path));
    session.bios_error = validate_bios(std::string(session.bios_path));
    const bool valid = !session.needs_attention();
    session.status = valid ? "Both files validated." : "Check the selected files above.";
    log_event(valid ? "game_data=validated" : "game_data=invalid");
}

void save_game_data(LauncherSession& session) {
    session.saved.rom = session.rom_path;
    session.saved.bios = session.bios_path;
    if (session.saved.save(session.state_file)) {
        session.status.clear();
        session.page = LauncherPage::Home;
        return;
    }
    session.status = "Could not save launcher settings.";
    log_event("launcher_error=config_save");
}

void restore_saved_paths(LauncherSession& session) {
    // Only the texts go back here; their error strings follow at the next
    // revalidate_changed_paths.
    set_launcher_path(session.rom_path, session.saved.rom);
    set_launcher_path(session.bios_path, session.saved.bios);
    session.page = LauncherPage::Home;
}

int hand_off_to_session(const LauncherSession& session, std::vector<std::string>& args) {
    // Logged before the configuration is looked for, so a launch that ends with 2 leaves this line
    // too.
    log_event("launch_requested rom=USA-TRVQ bios=validated");
    const std::filesystem::path config = resolve_game_config(session.executable);
    std::error_code error;
    if (!std::filesystem::is_regular_file(config, error)) {
        std::fprintf(stderr, "[kwy-launcher] missing game config: %s\n", config.string().c_str());
        return 2;
    }
    args.insert(args.end(), {"--bios", session.bios_path, "--rom", session.rom_path, "--config", config.string()});
    corvex::platform::set_environment("CORVEX_STRICT_STATIC", "1");
    return 0;
}

}  // namespace kwy
