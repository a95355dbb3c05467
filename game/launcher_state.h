#pragma once
// The paths the launcher remembers, kept as "launcher.ini" in the user configuration folder, and the
// game configuration file that the launcher hands to the session.
//
// "launcher.ini" holds two lines, "rom=<path>" then "bios=<path>", each value written verbatim (no
// quoting or escaping). Reading takes every line that begins with exactly "rom=" or "bios=" (keys
// case-sensitive, in the first column); a later line wins; a CR before the line feed is dropped;
// every other line is ignored.

#include <filesystem>
#include <string>

namespace kwy {

struct LauncherState {
    std::string rom;   // game image path, UTF-8; empty when unknown
    std::string bios;  // BIOS image path, UTF-8; empty when unknown

    // The record in `file`; both fields empty when it is missing or unreadable. Never fails.
    static LauncherState load(const std::filesystem::path& file);

    // Writes the record to `file` with ".tmp" appended to its name and moves that over `file` in one
    // step, flushed to disk. Returns false, leaving an existing `file` untouched, when the temporary
    // file cannot be written or moved (it is then removed), or when a path holds a line break (CR or
    // LF), which would break the one-line-per-key form.
    bool save(const std::filesystem::path& file) const;

    // Both fields non-empty and naming existing regular files (errors count as "no"). No size or
    // digest checks.
    bool ready() const;
};

// "configs/kwy-us.toml" beside the executable when that is an existing regular file, else the same
// name in the folder above the executable's folder (not checked; the caller reports it missing).
std::filesystem::path resolve_game_config(const std::filesystem::path& executable);

}  // namespace kwy
