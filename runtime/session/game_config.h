#pragma once
// The per-game configuration file (a small subset of TOML) and its region override files, applied to
// the session's options between the command line's pre-scan and its full parse.

#include <string>

#include "runtime/session/cli.h"

namespace corvex {

// Applies the file named by `args->config_path`, then the region override files under "config" beside
// it ("<region>.toml", "<short_name>_<region>.toml", "<short_name without '_'>_<region>.toml", later
// ones winning). An empty path loads nothing (true). A missing file loads nothing: true for the default
// "game.toml", false for any other name (the caller ignores it because the file is missing). A file
// that exists but is not a regular file, cannot be opened or holds a bad [save] type or size: false
// with the message ("game configuration: not a regular file: <path>", "could not open config <path>",
// "invalid [save].type value \"x\" in <path> (expected sram|eeprom|flash512|flash1m)", "invalid [save].size
// value in <path>").
bool load_config(Args* args, std::string* error);

// Applies one file line by line; `region` (null for override files) receives [game] default_region.
bool apply_toml_file(const std::string& path, Args* args, std::string* region, std::string* error);

// A value with both a root name and a root directory unchanged; anything else appended to `base`;
// lexically normalised.
std::string resolve_config_path(const std::string& base, const std::string& value);

}  // namespace corvex
