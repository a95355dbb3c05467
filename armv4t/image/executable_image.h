#pragma once
// Executable images: the stretches of guest code bytes the function finder may read, each validated
// when added (unique id, real bytes, no range collision, optional SHA-256 identity), and the lookup
// from a guest address to the image that holds it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvex {

// One image. It covers the half-open guest range [base, base + size), computed in 64 bits. Copying
// the record copies every field and takes a further reference on `owner`.
struct ExecutableImage {
    std::string id;                     // unique, never empty; the finder names its own image "primary"
    uint32_t base = 0;                  // guest address of the first byte
    uint64_t size = 0;                  // number of bytes, never 0
    const uint8_t* data = nullptr;      // the bytes, never null
    std::shared_ptr<const void> owner;  // keeps `data` alive; empty when the caller guarantees it
    std::string annotation_1;           // free text, carried only
    std::string expected_sha256;        // empty, or the expected digest as hexadecimal text
    std::string annotation_2;           // free text, carried only
    bool private_image = false;  // reached only by registry index (code copied to RAM), never by address

    uint64_t end() const { return uint64_t(base) + size; }
    bool contains(uint32_t address) const { return address >= base && address - base < size; }
};

// An ordered, append-only list of images; an image's index is its position (0 for the first). Record
// pointers returned by lookups stay valid only until the next add_image. Not thread-safe: it belongs
// to one function finder.
class ExecutableImageRegistry {
  public:
    static constexpr uint32_t kNoImage = 0xFFFFFFFF;

    // Validates `image` and appends a copy. Checks, first failure wins: empty id, size 0, null data,
    // duplicate id, range overlap with a registered image (pairs of two private images never
    // overlap), SHA-256 mismatch when `expected_sha256` is set (a "0x"/"0X" prefix is dropped and
    // the text lower-cased before comparing). On failure returns false, adds nothing and, when
    // `error` is not null, stores the check's message there; on success `error` is untouched.
    bool add_image(const ExecutableImage& image, std::string* error = nullptr);

    // Position of the image whose id equals `id` exactly, or kNoImage.
    uint32_t index_of_id(const std::string& id) const;

    // The first non-private image containing `address`, storing address - base through `offset` when
    // not null; null (and nothing stored) when none.
    const ExecutableImage* find_image_for(uint32_t address, uint64_t* offset = nullptr) const;

    // True when the first non-private image containing `address` also holds all `length` bytes from
    // there; a span is never continued into a neighbouring image.
    bool can_read(uint32_t address, uint64_t length) const;

    size_t size() const { return images_.size(); }
    const ExecutableImage& operator[](size_t index) const { return images_[index]; }
    const std::vector<ExecutableImage>& images() const { return images_; }

  private:
    std::vector<ExecutableImage> images_;
};

}  // namespace corvex
