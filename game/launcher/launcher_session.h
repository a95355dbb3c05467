#pragma once
// What the launcher keeps while its window is open, and the actions on it that do not draw: loading
// and checking the remembered paths, saving them, and the hand-off to the session.

#include <filesystem>
#include <string>
#include <vector>

#include "game/launcher/launcher_options.h"
#include "game/launcher/launcher_texture.h"
#include "game/launcher_state.h"
#include "game/reports.h"
#include "game/session_status.h"
#include "game/system_info.h"

struct ImFont;
struct SDL_Window;

namespace kwy {

inline constexpr size_t kLauncherPathBytes = 4096;

struct LauncherSession {
    std::filesystem::path executable;
    std::filesystem::path state_file;  // "launcher.ini" in the user configuration folder
    LauncherState saved;
    char rom_path[kLauncherPathBytes] = {};   // edited in place by the text fields
    char bios_path[kLauncherPathBytes] = {};
    std::string rom_checked;  // the texts validated last
    std::string bios_checked;
    std::string rom_error;  // validation results; empty means valid
    std::string bios_error;
    LauncherPage page = LauncherPage::Setup;
    std::string status;  // shown under every page
    bool running = true;
    bool play_requested = false;
    launcher_texture brand{0, 0, 0};
    ImFont* bold_font = nullptr;
    SDL_Window* window = nullptr;

    // The Support page's data.
    std::string home;
    std::filesystem::path log_dir;
    SessionStatus previous_status = SessionStatus::None;
    std::vector<const char*> problem_area_names;
    int problem_area = 0;
    SystemInfo system_info;
    SettingsInfo settings_info;
    bool details_loaded = false;
    bool log_loaded = false;
    std::string log_tail;

    // PLAY, CONTINUE and SAVE GAME DATA are disabled while this holds.
    bool needs_attention() const { return !rom_error.empty() || !bios_error.empty(); }
};

// Copies `text` into a path array, cut to 4,095 bytes.
void set_launcher_path(char (&path)[kLauncherPathBytes], const std::string& text);

// Fills the session for `executable`: the state file (its folder created, errors ignored), the saved
// paths validated, the Support page's start values. The page stays Setup.
void open_launcher_session(LauncherSession& session, const std::filesystem::path& executable);

// Validates each path whose text changed since it was last validated (only then: the game image is
// read whole and hashed).
void revalidate_changed_paths(LauncherSession& session);

// "Revalidate": validates both paths again, sets the status and logs "game_data=validated" or
// "game_data=invalid".
void revalidate_files(LauncherSession& session);

// CONTINUE and SAVE GAME DATA: remembers both paths in "launcher.ini" and goes Home; when that fails
// the page stays, with "Could not save launcher settings." and "launcher_error=config_save".
void save_game_data(LauncherSession& session);

// Game Data's "Back to Home": drops unsaved edits and goes Home.
void restore_saved_paths(LauncherSession& session);

// After PLAY: logs "launch_requested ...", appends "--bios", "--rom" and "--config" with their values
// and sets CORVEX_STRICT_STATIC to "1". Returns 0, or 2 (nothing changed) when the game configuration
// is missing.
int hand_off_to_session(const LauncherSession& session, std::vector<std::string>& args);

}  // namespace kwy
