// kwy_cart_stamp: finishes a raw console image made by objcopy.
//
//   kwy_cart_stamp <in> <out> [--title T] [--code CCCC] [--maker MM] [--size N] [--fill B]
//
// With --title/--code/--maker the image is a cartridge: those fields are written into its header
// (title up to 12 characters, NUL-padded; code exactly 4; maker exactly 2), the fixed byte 0xB2 is
// set to 0x96 and the complement byte 0xBD is computed over 0xA0-0xBC. With --size the image is
// padded with the fill byte (default 0x00) to exactly N bytes; a larger image is an error.
// Exit status 0 on success, 1 with a message on standard error otherwise.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr size_t kHeaderSize = 0xC0;
constexpr size_t kTitleOffset = 0xA0;
constexpr size_t kCodeOffset = 0xAC;
constexpr size_t kMakerOffset = 0xB0;
constexpr size_t kFixedOffset = 0xB2;
constexpr size_t kComplementOffset = 0xBD;

int fail(const std::string& message) {
    std::fprintf(stderr, "kwy_cart_stamp: %s\n", message.c_str());
    return 1;
}

bool put_field(std::vector<uint8_t>& image, size_t offset, const std::string& text, size_t width,
               bool exact) {
    if (text.size() > width || (exact && text.size() != width)) {
        return false;
    }
    std::memset(image.data() + offset, 0, width);
    std::memcpy(image.data() + offset, text.data(), text.size());
    return true;
}

// The check byte the console's boot code verifies: minus the sum of 0xA0-0xBC, minus 0x19.
uint8_t header_complement(const std::vector<uint8_t>& image) {
    unsigned sum = 0;
    for (size_t i = kTitleOffset; i < kComplementOffset; ++i) {
        sum += image[i];
    }
    return static_cast<uint8_t>(-(sum + 0x19));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return fail("usage: kwy_cart_stamp <in> <out> [--title T] [--code CCCC] [--maker MM] "
                    "[--size N] [--fill B]");
    }
    std::optional<std::string> title, code, maker;
    std::optional<unsigned long> size;
    unsigned long fill = 0;
    for (int i = 3; i < argc; i += 2) {
        if (i + 1 >= argc) {
            return fail(std::string("missing value after ") + argv[i]);
        }
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--title") {
            title = value;
        } else if (key == "--code") {
            code = value;
        } else if (key == "--maker") {
            maker = value;
        } else if (key == "--size") {
            size = std::strtoul(value, nullptr, 0);
        } else if (key == "--fill") {
            fill = std::strtoul(value, nullptr, 0) & 0xFF;
        } else {
            return fail("unknown option " + key);
        }
    }

    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        return fail(std::string("cannot read ") + argv[1]);
    }
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    if (title || code || maker) {
        if (image.size() < kHeaderSize) {
            return fail("image is smaller than a cartridge header");
        }
        if (!put_field(image, kTitleOffset, title.value_or(""), 12, false)) {
            return fail("title longer than 12 characters");
        }
        if (!put_field(image, kCodeOffset, code.value_or("AKWT"), 4, true)) {
            return fail("game code must be 4 characters");
        }
        if (!put_field(image, kMakerOffset, maker.value_or("KW"), 2, true)) {
            return fail("maker code must be 2 characters");
        }
        image[kFixedOffset] = 0x96;
        image[kComplementOffset] = header_complement(image);
    }
    if (size) {
        if (image.size() > *size) {
            return fail("image of " + std::to_string(image.size()) + " bytes exceeds " +
                        std::to_string(*size));
        }
        image.resize(*size, static_cast<uint8_t>(fill));
    }

    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!out) {
        return fail(std::string("cannot write ") + argv[2]);
    }
    return 0;
}
