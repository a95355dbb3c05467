#pragma once
// The launcher's start-up choices, read from the arguments and the environment: whether to show it at
// all, the window size and the first page.

#include <string>
#include <vector>

namespace kwy {

// The page shown; the values are also what the preview switch selects.
enum class LauncherPage : int { Setup = 0, Home, Enhancements, Settings, GameData, About, Support };

// Decides whether the launcher opens and removes every "--launcher" and "--no-launcher" from `args`
// (element 0 is the program's name). `no_launcher_env` is CORVEX_NO_LAUNCHER (null when unset): it
// counts when non-empty and not starting with '0', and then only "--launcher" shows the launcher.
// Otherwise "--launcher" shows it, and "--no-launcher" or a direct-run word ("--rom", "--tcp",
// "--steps", "--frames", "--dump-bmp", "--dump-png", "--no-window", "--load-state") skips it.
bool launcher_should_show(std::vector<std::string>& args, const char* no_launcher_env);

struct LauncherWindowSize {
    int width = 960;
    int height = 640;
};

// KWY_LAUNCHER_WINDOW_SIZE ("%dx%d", at least 720 x 480); 960 x 640 for null or anything else.
LauncherWindowSize launcher_window_size(const char* value);

// The first page: the preview word of KWY_LAUNCHER_PREVIEW_PAGE ("home", "enhancements", "settings",
// "data", "about", "support"; null when unset), else Home when both files are valid, else Setup.
LauncherPage launcher_first_page(const char* preview_word, bool files_valid);

}  // namespace kwy
