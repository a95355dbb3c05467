/*
 * Holds the registered code images in insertion order and answers id and address queries by
 * scanning that list from the front. A record joins the list only after passing the checks in
 * add_image, so the lookups can rely on non-empty ranges and unique ids without testing again.
 * Address lookup passes over private images, which may share addresses with each other, and
 * can_read builds on the same lookup so that both agree on which image owns an address.
 */
#include "armv4t/image/executable_image.h"

#include <algorithm>
#include <cstdio>

#include "armv4t/image/sha256.h"

namespace corvex {
namespace {

// "0xAB12" becomes "ab12". A bare "0x" is kept, because the prefix is dropped only when something
// follows it.
std::string normalise_digest_text(const std::string& text) {
    std::string out = text;
    if (out.size() > 2 && out[0] == '0' && (out[1] == 'x' || out[1] == 'X')) out.erase(0, 2);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

bool ExecutableImageRegistry::add_image(const ExecutableImage& image, std::string* error) {
    auto fail = [error](std::string message) {
        if (error) *error = std::move(message);
        return false;
    };
    if (image.id.empty()) return fail("executable image has empty id");
    if (image.size == 0) return fail("executable image '" + image.id + "' has size 0");
    if (image.data == nullptr) return fail("executable image '" + image.id + "' has null data pointer");
    for (const ExecutableImage& known : images_) {
        if (known.id == image.id) return fail("duplicate executable image id '" + image.id + "'");
    }
    for (const ExecutableImage& known : images_) {
        if (known.private_image && image.private_image) continue;
        // Two half-open ranges intersect when the larger start lies below the smaller end, so
        // [0x1000, 0x2000) and [0x2000, 0x3000) may touch. The 64-bit ends matter for an image
        // that reaches the top of the address space.
        if (std::max<uint64_t>(known.base, image.base) < std::min(known.end(), image.end())) {
            char text[256];
            std::snprintf(text, sizeof text,
                          "executable image range overlap: '%s' [0x%08X, 0x%08X) conflicts with '%s' "
                          "[0x%08X, 0x%08X)",
                          known.id.c_str(), known.base, uint32_t(known.end()), image.id.c_str(), image.base,
                          uint32_t(image.end()));
            return fail(text);
        }
    }
    // Hashing reads the whole image, so it comes last, after the pointer and size are known to be
    // usable.
    if (!image.expected_sha256.empty()) {
        std::string expected = normalise_digest_text(image.expected_sha256);
        std::string computed = sha256(image.data, image.size).hex();
        if (expected != computed) {
            return fail("executable image '" + image.id + "' sha256 mismatch: expected " + expected +
                        ", computed " + computed);
        }
    }
    images_.push_back(image);
    return true;
}

uint32_t ExecutableImageRegistry::index_of_id(const std::string& id) const {
    for (size_t i = 0; i < images_.size(); ++i) {
        if (images_[i].id == id) return uint32_t(i);
    }
    return kNoImage;
}

const ExecutableImage* ExecutableImageRegistry::find_image_for(uint32_t address, uint64_t* offset) const {
    for (const ExecutableImage& image : images_) {
        if (image.private_image || !image.contains(address)) continue;
        if (offset) *offset = address - image.base;
        return &image;
    }
    return nullptr;
}

bool ExecutableImageRegistry::can_read(uint32_t address, uint64_t length) const {
    uint64_t offset = 0;
    const ExecutableImage* image = find_image_for(address, &offset);
    // With an image of 0x100 bytes at 0x8000, address 0x80F0 allows a length of 0x10 but not 0x11.
    return image != nullptr && offset + length <= image->size;
}

}  // namespace corvex
