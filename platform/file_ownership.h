#pragma once
// Whether a file or folder is this user's own: code we load or run from it (run-time libraries and
// their cache) must not be replaceable by another local account.

#include <filesystem>
#include <string>

namespace corvex::platform {

// True when `path` (links followed) exists, is owned by the user running this process and is not
// writable by its group or by others. Otherwise false with `reason`: "not owned by this user",
// "writable by group or others", or the system's message when its status cannot be read. Never throws.
bool owned_privately(const std::filesystem::path& path, std::string* reason);

}  // namespace corvex::platform
