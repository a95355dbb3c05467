#pragma once
// Where per-user files live. Configuration and logs go to separate base folders, following the XDG
// base directories; the variables a Windows account sets come first where they are set. There is
// never a fallback to the shared temporary folder: another local account could plant files or links
// there.

#include <filesystem>
#include <system_error>

namespace corvex::platform {

// Base folder for per-user configuration: APPDATA, else LOCALAPPDATA, else XDG_CONFIG_HOME, else
// HOME joined with ".config". A variable counts only when it is set to an absolute path (XDG rule:
// relative values are ignored). Empty when none applies. Reads the environment on every call.
std::filesystem::path config_home();

// Base folder for per-user logs and other state: LOCALAPPDATA, else APPDATA, else XDG_STATE_HOME,
// else HOME joined with ".local/state"; the same rules as `config_home`. Empty when none applies.
std::filesystem::path state_home();

// Base folder for per-user caches: LOCALAPPDATA, else APPDATA, else XDG_CACHE_HOME, else HOME joined
// with ".cache"; the same rules as `config_home`. Empty when none applies.
std::filesystem::path cache_home();

// Creates `dir` with every missing parent; each folder created here gets mode 0700, folders that
// already exist are left as they are. True when `dir` exists as a folder afterwards (also when it
// existed before); false with `error` set otherwise, including for an empty path. Never throws.
bool create_private_directories(const std::filesystem::path& dir, std::error_code& error);

}  // namespace corvex::platform
