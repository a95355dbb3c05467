/*
 * Checks gba::sha1 and gba::crc32 against fixed expected values, so a change to either routine
 * shows up as a wrong digest. Both take a pointer and a byte count and get the whole input in one
 * call.
 */
#include "gba/crc32.h"
#include "gba/sha1.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string sha1_hex(const std::string& text) { return gba::sha1(text.data(), text.size()).hex(); }

TEST(Sha1, published_vectors) {
    EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha1_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(sha1_hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// Lengths around the one-block/two-block padding boundary, checked against digests computed with
// a reference SHA-1 over the same bytes (byte i = i & 0xFF).
TEST(Sha1, padding_boundaries) {
    struct Case {
        size_t length;
        const char* digest;
    };
    // SHA-1 appends at least nine bytes, 0x80 and a 64-bit length: 55 + 9 = 64 fills one block
    // exactly, 56 needs a second, and 64 puts the padding in a block of its own.
    const Case cases[] = {
        {55, "8ae2d46729cfe68ff927af5eec9c7d1b66d65ac2"},
        {56, "636e2ec698dac903498e648bd2f3af641d3c88cb"},
        {63, "6d942da0c4392b123528f2905c713a3ce28364bd"},
        {64, "c6138d514ffa2135bfce0ed0b8fac65669917ec7"},
        {16384, "80cb9c430d80c3084649f65e0ca25dabbffb1b62"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(c.length);
        for (size_t i = 0; i < c.length; ++i) bytes[i] = uint8_t(i);
        EXPECT_EQ(gba::sha1(bytes.data(), bytes.size()).hex(), c.digest) << "length " << c.length;
    }
}

TEST(Crc32, check_values) {
    // With no input the initial and the final inversion cancel, so the result is 0.
    EXPECT_EQ(gba::crc32("", 0), 0u);
    EXPECT_EQ(gba::crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(gba::crc32("abc", 3), 0x352441C2u);
    std::vector<uint8_t> block(16384);
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i);
    EXPECT_EQ(gba::crc32(block.data(), block.size()), 0xE81722F0u);
}

}  // namespace
