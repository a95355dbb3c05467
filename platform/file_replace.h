#pragma once
// Replacing a file so that a crash leaves either the old or the new content, never a mix.

#include <filesystem>
#include <string>

namespace corvex::platform {

// Flushes `from` to the device, renames it over `to` (replacing an existing file in one step) and
// flushes the folder entry. Both paths must lie on the same file system. Returns false with a reason
// in `error` (when not null) when any step fails; `from` is then left where it was and `to` unchanged.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to,
                  std::string* error = nullptr);

}  // namespace corvex::platform
