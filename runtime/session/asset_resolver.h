#pragma once
// Finding and checking the BIOS and the game image: the explicit path, then the path remembered from
// the last successful run, then an open-file chooser that repeats until an acceptable file is picked
// or the user cancels. Main thread only, before the game window exists.

#include <cstdint>
#include <string>
#include <vector>

#include "gba/hashed_image.h"

namespace corvex {

struct AssetSpec {
    const char* name = nullptr;        // message prefix and dialog caption (required)
    const char* filter = nullptr;      // pairs of NUL-terminated texts ended by an empty one; null: all files
    const char* title = nullptr;       // chooser title
    const char* cache_file = nullptr;  // remembered-path file name, in the program path's folder
    uint64_t size = 0;                 // required size; 0 accepts any
    const char* sha1 = nullptr;        // expected, any letter case; null or empty: no SHA-1 check
    uint32_t crc32 = 0;                // expected; 0: no CRC check
    bool strict = false;               // a digest mismatch is an error instead of a warning
    bool remember = false;             // read and write the remembered-path file
    uint64_t max_size = 0;             // with `size` 0: largest size accepted, refused unread; 0: none
};

struct AssetResult {
    bool ok = false;
    std::string path;
    std::vector<uint8_t> bytes;
    std::string sha1;     // lower case; empty when the file was not read
    uint32_t crc32 = 0;   // CRC-32 of the bytes; 0 unless the `AssetSpec` checks it or the SHA-1 differs
    std::string warning;  // digest report when a mismatch was tolerated
    std::string error;    // reason when not ok
};

// Reads and checks one candidate: read errors ("open failed: <path>", "<name>: not a regular file:
// <path>", "short read: <path>", "read failed: <path>" for an empty file), "<name> size mismatch: got N
// bytes, expected M bytes." or "<name> too large: got N bytes, at most M bytes." (both decided by the
// file's size before it is read), then the digests; a mismatch is the error when strict, else a
// warning and ok. An image in `already_read` of exactly this path, not empty and of a size the spec
// accepts, is taken (and `already_read` left empty) in place of reading and hashing the file; the
// checks then run on its bytes and digest as on a fresh read.
AssetResult load_and_validate(const std::string& path, const AssetSpec& spec,
                              gba::HashedImage* already_read = nullptr);

// Without a chooser: "<name>: no file selected." for an empty path, "<name>: file is missing or is not a
// regular file." for anything but a regular file, else `load_and_validate`.
AssetResult validate_asset_path(const std::string& path, const AssetSpec& spec);

// The explicit path, the remembered path, then the chooser when `allow_dialog` is true. A rejected
// explicit or remembered file prints "[corvex:runtime] <reason>" on standard error before the search
// goes on. Without the chooser (automated runs, no display) the search ends with "<name>: no file
// selected (dialog cancelled).". An accepted explicit or chosen file is remembered (with `remember`),
// as an absolute path. Every candidate goes through `load_and_validate` with `already_read`.
AssetResult resolve_asset(const std::string& explicit_path, const AssetSpec& spec,
                          const std::string& program_path, bool allow_dialog,
                          gba::HashedImage* already_read = nullptr);

}  // namespace corvex
