#pragma once
// The battery save on disk and the file names that follow from the game image's path.

#include <string>

#include "gba/cart/rom_header.h"

namespace gba {
class GbaSave;
}

namespace corvex {

// The path with its last extension replaced by `extension` (added when there is none).
std::string replace_extension(const std::string& path, const std::string& extension);

// Save-state slot N, suspend state and suspend marker beside the game image.
std::string state_slot_path(const std::string& rom_path, int slot);
std::string suspend_state_path(const std::string& rom_path);
std::string suspend_marker_path(const std::string& rom_path);

// Removes the suspend marker, ignoring every error.
void remove_suspend_marker(const std::string& rom_path);

// Writes the chip's image when it changed since the last flush: to "<save>.tmp" (the folder created
// first), flushed to the device, then renamed over the save in one step. True when nothing had to be
// written or the write succeeded (the chip's changed flag is then cleared and, unless `quiet`,
// "save_flushed path=... size=..." printed). On failure the old save stays untouched, the temporary
// file is kept, the reason goes to standard error and the chip stays marked changed. A save that is a
// symbolic link is written through it: "<save>" and "<save>.tmp" are then the file it points to.
bool flush_battery_save(gba::GbaSave& save, gba::SaveType type, const std::string& save_path, bool quiet);

}  // namespace corvex
