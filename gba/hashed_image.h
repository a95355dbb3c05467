#pragma once
// An image file read whole, kept together with the path it was read from and the SHA-1 of exactly
// these bytes. Hashing is the only way to make one, so the digest can never belong to other bytes (a
// file that changes on disk afterwards does not change what is held here). A check that has read an
// image hands it on, and the next check takes it instead of reading and hashing the file again.

#include <cstdint>
#include <string>
#include <vector>

namespace gba {

class HashedImage {
  public:
    // Holds nothing.
    HashedImage() = default;
    // Takes the bytes read from `path` and hashes them.
    HashedImage(std::string path, std::vector<uint8_t> bytes);

    // True until bytes were given (or after `release`).
    bool empty() const { return sha1_hex_.empty(); }
    const std::string& path() const { return path_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    // 40 lower-case hexadecimal digits; empty when nothing is held.
    const std::string& sha1_hex() const { return sha1_hex_; }

    // Moves the bytes out and their digest into `sha1_hex`, both at once; nothing is held afterwards.
    std::vector<uint8_t> release(std::string* sha1_hex);

  private:
    std::string path_;
    std::vector<uint8_t> bytes_;
    std::string sha1_hex_;
};

// The images a check before the session has read (the program entry's validation), handed to the
// session, which uses one only for a candidate of the same path. An empty member: not read.
struct ImagesRead {
    HashedImage game;
    HashedImage bios;
};

}  // namespace gba
