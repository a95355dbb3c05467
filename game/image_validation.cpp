#include "game/image_validation.h"

#include <fstream>
#include <vector>

#include "game/supported_digests.h"
#include "gba/sha1.h"

namespace kwy {

namespace fs = std::filesystem;

extern const std::string_view kSupportedGameSha1 = KWY_SUPPORTED_GAME_SHA1;
extern const std::string_view kSupportedBiosSha1 = KWY_SUPPORTED_BIOS_SHA1;

namespace {

// Every status query here uses the error-code form: a folder we may not search or a name the
// system refuses is reported like a missing file, never as an exception.
bool is_regular_file_quietly(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool has_size(const fs::path& path, uint64_t size) {
    std::error_code error;
    const uintmax_t actual = fs::file_size(path, error);
    return !error && actual == size;
}

// SHA-1 of the file as 40 lower-case hex digits when it is a regular file of exactly `size` bytes
// and reads whole; else empty.
std::string digest_file(const fs::path& path, uint64_t size) {
    if (!is_regular_file_quietly(path) || !has_size(path, size)) return {};
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes(size);
    if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) return {};
    return gba::sha1(bytes.data(), size).hex();
}

// A failed digest is empty and must never match, whatever the expected text holds.
bool digest_matches(const std::string& digest, std::string_view expected) {
    return digest.size() == 40 && digest == expected;
}

}  // namespace

std::string validate_game_file(const fs::path& path) {
    if (!is_regular_file_quietly(path)) return "Game file is missing.";
    if (!digest_matches(digest_file(path, kSupportedGameBytes), kSupportedGameSha1)) {
        return "Unsupported game file (expected USA revision 0).";
    }
    return {};
}

std::string validate_bios(const fs::path& path) {
    if (!is_regular_file_quietly(path)) return "GBA BIOS is missing.";
    if (!has_size(path, kBiosBytes)) return "Invalid GBA BIOS (expected 16 KB).";
    if (!digest_matches(digest_file(path, kBiosBytes), kSupportedBiosSha1))
        return "Invalid GBA BIOS checksum.";
    return {};
}

}  // namespace kwy
