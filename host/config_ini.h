#pragma once
// Reading "config.ini" in the user's configuration folder and rewriting one of its sections. The file also
// holds sections of other owners ([KeyMap], [Launcher], [Touch]), so a rewrite must never lose it: only a
// missing file reads as empty, and the new text replaces the old one in a single rename.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace corvex {

inline constexpr const char* kConfigIniName = "config.ini";

enum class ConfigReadStatus { Ok, Missing, Failed };

// Reads the whole file into `text` (bytes as they are). Missing: no file of that name. Failed: it exists
// but cannot be read whole (a folder of that name, no permission, an I/O error); `error` (when not null)
// then says why, starting "host_window: " and naming the path (for example "host_window: not a regular
// file: <path>"). `text` is set only on Ok.
ConfigReadStatus read_config_text(const std::filesystem::path& path, std::string* text,
                                  std::string* error = nullptr);

// Replaces the section `section` of folder/"config.ini" with `body` (see `ini_replace_section`): writes
// the new text to "config.ini.tmp" and renames it over "config.ini". A file that exists but cannot be read
// is left untouched and reported in one "host_window: " line on standard error. A failed write or rename
// leaves the old file as it was, says nothing and removes the temporary file. True when the file was
// replaced.
bool rewrite_ini_section(const std::filesystem::path& folder, std::string_view section, std::string_view body);

// The same rewrite with the new text made by `rewrite` from the old one (empty for a missing file);
// `section` only names the section in the message about an unreadable file.
bool rewrite_config_ini(const std::filesystem::path& folder, std::string_view section,
                        const std::function<std::string(std::string_view old_text)>& rewrite);

}  // namespace corvex
