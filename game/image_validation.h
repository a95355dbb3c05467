#pragma once
// Checks that the user's game image and BIOS are the supported ones. A check returns an empty text
// when the file is acceptable, else a message for the user; it never prints and never throws.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "gba/hashed_image.h"

namespace kwy {

// SHA-1 (40 lower-case hex digits) of the supported game image and of the console BIOS, fixed when
// the program is built from the images it was translated from.
extern const std::string_view kSupportedGameSha1;
extern const std::string_view kSupportedBiosSha1;

// Size of the supported game image and of the BIOS, in bytes.
inline constexpr uint64_t kSupportedGameBytes = 8 * 1024 * 1024;
inline constexpr uint64_t kBiosBytes = 16 * 1024;

// "Game file is missing." unless `path` is an existing regular file (a folder, a dangling link, an
// unreadable folder on the way or an over-long name count as missing); "Unsupported game file
// (expected USA revision 0)." unless it is exactly 8 MiB, readable and its SHA-1 is
// `kSupportedGameSha1`; else empty. Reads the whole file once, and nothing of a wrong-sized one.
// When `read` is not null and the file was read whole, it receives the image with its digest,
// supported or not, so the session need not read it again; else it is left empty.
std::string validate_game_file(const std::filesystem::path& path, gba::HashedImage* read = nullptr);

// "GBA BIOS is missing." unless `path` is an existing regular file (same rule as above); "Invalid GBA
// BIOS (expected 16 KB)." unless its size is exactly 16,384 bytes; "Invalid GBA BIOS checksum." when
// it cannot be read or its SHA-1 is not `kSupportedBiosSha1`; else empty. `read` as above.
std::string validate_bios(const std::filesystem::path& path, gba::HashedImage* read = nullptr);

}  // namespace kwy
