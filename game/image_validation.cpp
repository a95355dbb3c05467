#include "game/image_validation.h"

#include <utility>

#include "game/supported_digests.h"
#include "platform/read_file.h"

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

// The file with its SHA-1 when it is a regular file of exactly `size` bytes and reads whole; else
// empty. A file of another size is not read.
gba::HashedImage read_image(const fs::path& path, uint64_t size) {
    if (!is_regular_file_quietly(path) || !has_size(path, size)) return {};
    std::vector<uint8_t> bytes = corvex::read_file(path.string(), nullptr, size);
    if (bytes.size() != size) return {};
    return gba::HashedImage(path.string(), std::move(bytes));
}

// A failed digest is empty and must never match, whatever the expected text holds.
bool digest_matches(const std::string& digest, std::string_view expected) {
    return digest.size() == 40 && digest == expected;
}

}  // namespace

std::string validate_game_file(const fs::path& path, gba::HashedImage* read) {
    if (!is_regular_file_quietly(path)) return "Game file is missing.";
    gba::HashedImage image = read_image(path, kSupportedGameBytes);
    const bool supported = digest_matches(image.sha1_hex(), kSupportedGameSha1);
    if (read != nullptr) *read = std::move(image);
    if (!supported) return "Unsupported game file (expected USA revision 0).";
    return {};
}

std::string validate_bios(const fs::path& path, gba::HashedImage* read) {
    if (!is_regular_file_quietly(path)) return "GBA BIOS is missing.";
    if (!has_size(path, kBiosBytes)) return "Invalid GBA BIOS (expected 16 KB).";
    gba::HashedImage image = read_image(path, kBiosBytes);
    const bool supported = digest_matches(image.sha1_hex(), kSupportedBiosSha1);
    if (read != nullptr) *read = std::move(image);
    if (!supported) return "Invalid GBA BIOS checksum.";
    return {};
}

}  // namespace kwy
