#pragma once
// The program's two per-user folders. Every caller that needs one of them (console log, event log,
// launcher, support helpers, program entry) asks these functions, so they always agree.

#include <filesystem>
#include <string>

namespace kwy {

// The per-user configuration folder: "KWYRecompiled" in the platform's configuration base (on
// Linux $XDG_CONFIG_HOME, else ~/.config). Empty when no base is known. Not created here.
std::filesystem::path user_config_dir();

// The per-user log folder: "KWYRecompiled/logs" in the platform's state base (on Linux
// $XDG_STATE_HOME, else ~/.local/state). Empty when no base is known. Not created here.
std::filesystem::path user_log_dir();

// Creates one of the folders above with every missing parent, private to the user (mode 0700 for
// what is created). True when the folder exists afterwards; false for an empty path, with the
// system's reason in `reason` when it is not null. Never throws.
bool create_user_dir(const std::filesystem::path& dir, std::string* reason = nullptr);

}  // namespace kwy
