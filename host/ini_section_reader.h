#pragma once
// The line reader of the user-edited configuration files ("keybinds.ini" and the input and touch
// sections of "config.ini"). One pass over a file hands every `key = value` line of one section to a
// callback:
//   - leading spaces and tabs are skipped; trailing tabs, line feeds, CRs and spaces removed;
//   - empty lines and lines starting with '#' or ';' are skipped;
//   - "[name]" (or "[name" without the bracket) opens the wanted section when name equals it
//     ignoring letter case, and closes it otherwise;
//   - inside the section a line without '=' is ignored; the key is the text before the first '='
//     without trailing blanks; the value starts after the '=' and its blanks, is cut at the first
//     '#' and loses trailing blanks.
// Keys reach the callback as written: callers compare them ignoring letter case, and later lines
// override earlier ones simply by being handed over later.
// A line longer than 511 characters (not counting its line end) is skipped whole, with one line on
// standard error naming the file and the line number, so the tail of a long comment never becomes
// a setting. Files may lack a final line feed, use CR LF or hold any bytes.

#include <functional>
#include <string>
#include <string_view>

namespace corvex {

inline constexpr size_t kIniMaxLineLength = 511;

using IniEntryFn = std::function<void(std::string_view key, std::string_view value)>;

// Reads `path` and calls `on_entry` for each entry of `section`. `label` names the file in the
// over-long line message. False when the file cannot be opened (nothing is reported).
bool read_ini_section(const std::string& path, std::string_view section, const char* label, const IniEntryFn& on_entry);

// ASCII letter-case-insensitive equality, as the files' section and key names are compared.
bool equals_ignoring_case(std::string_view a, std::string_view b);

}  // namespace corvex
