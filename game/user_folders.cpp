/*
 * Names the program's per-user folders by adding its own parts to the platform's base folders, and
 * creates such a folder on request.
 */
#include "game/user_folders.h"

#include "platform/user_dirs.h"

namespace kwy {

namespace fs = std::filesystem;

namespace {

constexpr const char* kProductFolder = "KWYRecompiled";

}  // namespace

fs::path user_config_dir() {
    fs::path base = corvex::platform::config_home();
    // An unknown base stays empty; joining would give a path relative to the current directory.
    return base.empty() ? fs::path{} : base / kProductFolder;
}

fs::path user_log_dir() {
    fs::path base = corvex::platform::state_home();
    return base.empty() ? fs::path{} : base / kProductFolder / "logs";
}

bool create_user_dir(const fs::path& dir, std::string* reason) {
    std::error_code error;
    const bool created = corvex::platform::create_private_directories(dir, error);
    // A failure can come without an error code; the fixed text then stands in.
    if (!created && reason != nullptr) *reason = error ? error.message() : "no folder is known";
    return created;
}

}  // namespace kwy
