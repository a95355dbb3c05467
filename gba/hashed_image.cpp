/*
 * Ties an image's bytes to their digest by hashing the member after the move, and gives both up
 * together in `release`.
 */
#include "gba/hashed_image.h"

#include <utility>

#include "gba/sha1.h"

namespace gba {

HashedImage::HashedImage(std::string path, std::vector<uint8_t> bytes)
    : path_(std::move(path)), bytes_(std::move(bytes)), sha1_hex_(sha1(bytes_.data(), bytes_.size()).hex()) {}

std::vector<uint8_t> HashedImage::release(std::string* sha1_hex) {
    *sha1_hex = std::move(sha1_hex_);
    // A moved-from string has unspecified contents, and `empty()` tests this one, so it must be
    // cleared explicitly.
    sha1_hex_.clear();
    path_.clear();
    return std::exchange(bytes_, {});
}

}  // namespace gba
