/*
 * Picks per-user base folders from environment variables and creates folder chains that only their
 * owner can enter. The three public lookups differ just in the variable order and home suffix they
 * pass to `first_base`, and they touch no disk. A caller appends its own folder names to a
 * non-empty result and hands that to `create_private_directories`.
 */
#include "platform/user_dirs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace corvex::platform {

namespace fs = std::filesystem;

namespace {

// The variable's value as a path when it is set to an absolute path, else empty.
fs::path absolute_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '\0') return {};
    fs::path path(value);
    return path.is_absolute() ? path : fs::path{};
}

fs::path first_base(const char* windows_first, const char* windows_second, const char* xdg_name,
                    const char* home_relative) {
    for (const char* name : {windows_first, windows_second, xdg_name}) {
        fs::path base = absolute_variable(name);
        if (!base.empty()) return base;
    }
    fs::path home = absolute_variable("HOME");
    return home.empty() ? fs::path{} : home / home_relative;
}

}  // namespace

fs::path config_home() {
    return first_base("APPDATA", "LOCALAPPDATA", "XDG_CONFIG_HOME", ".config");
}

fs::path state_home() {
    return first_base("LOCALAPPDATA", "APPDATA", "XDG_STATE_HOME", ".local/state");
}

fs::path cache_home() {
    return first_base("LOCALAPPDATA", "APPDATA", "XDG_CACHE_HOME", ".cache");
}

bool create_private_directories(const fs::path& dir, std::error_code& error) {
    error.clear();
    if (dir.empty()) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        return false;
    }
    fs::path partial;
    // Normalising first resolves ".." in the text, so "a/../b" creates only "b"; a trailing slash
    // yields an empty part, which is skipped.
    for (const fs::path& part : dir.lexically_normal()) {
        if (part.empty()) continue;
        partial /= part;
        // EEXIST also comes back for a plain file, so the folder check after the loop is what
        // rejects a file as the last component.
        if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
        // A component we may not create (a parent owned by someone else) can still exist.
        const int code = errno;
        if (!fs::is_directory(partial, error)) {
            if (!error) error = std::error_code(code, std::generic_category());
            return false;
        }
    }
    if (fs::is_directory(dir, error)) return true;
    if (!error) error = std::make_error_code(std::errc::not_a_directory);
    return false;
}

}  // namespace corvex::platform
