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

// Forces a written file's contents to the storage device. False with a reason in `error` (when not
// null) when it cannot be opened or flushed.
bool flush_file(const std::filesystem::path& path, std::string* error = nullptr);

// Forces a folder's entries (names created, renamed or removed in it) to the device; best effort.
// An empty path means the current folder.
void flush_folder(const std::filesystem::path& folder);

}  // namespace corvex::platform
