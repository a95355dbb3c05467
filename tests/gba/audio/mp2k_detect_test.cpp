// Finding the sound driver in a game image: the literal-pool pass and the code-fingerprint pass.

#include "gba/audio/mp2k_detect.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using gba::mp2k_detect;
using gba::Mp2kSig;

void put32(std::vector<uint8_t>& image, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) image[at + i] = uint8_t(value >> (8 * i));
}

// The driver's literal pool with the given routine address.
void put_pool(std::vector<uint8_t>& image, size_t at, uint32_t routine) {
    put32(image, at, 0x03007FF0);
    put32(image, at + 4, 0x68736D53);
    put32(image, at + 8, routine);
    put32(image, at + 12, 0x04000006);
    put32(image, at + 16, 0x350);
}

// Bit-at-a-time reference of the fingerprint register (reflected 0xEDB88320, start ~0, no inversion).
uint32_t reference_register(const uint8_t* data, size_t n) {
    uint32_t reg = 0xFFFFFFFF;
    for (size_t i = 0; i < n; ++i) {
        reg ^= data[i];
        for (int b = 0; b < 8; ++b) reg = (reg >> 1) ^ (0xEDB88320u & (0u - (reg & 1)));
    }
    return reg;
}

// Rewrites the last 4 bytes of the 48-byte window at `at` so its register becomes `target`. With the
// first 44 bytes fixed the register is affine in those 32 bits, so one GF(2) solve finds them.
void forge_window(std::vector<uint8_t>& image, size_t at, uint32_t target) {
    uint8_t* w = image.data() + at;
    auto reg_with = [&](uint32_t tail) {
        put32(image, at + 44, tail);
        return reference_register(w, 48);
    };
    const uint32_t base = reg_with(0);
    // rows[i]: the image of bit i of the tail, with the tail bit recorded in the high half.
    std::vector<uint64_t> rows;
    for (int i = 0; i < 32; ++i)
        rows.push_back(uint64_t(reg_with(1u << i) ^ base) | (uint64_t(1) << (32 + i)));
    uint32_t want = target ^ base;
    uint32_t tail = 0;
    for (int bit = 0; bit < 32; ++bit) {
        size_t pivot = bit;
        while (pivot < rows.size() && !((rows[pivot] >> bit) & 1)) ++pivot;
        ASSERT_LT(pivot, rows.size());
        std::swap(rows[bit], rows[pivot]);
        for (size_t r = 0; r < rows.size(); ++r) {
            if (r != size_t(bit) && ((rows[r] >> bit) & 1)) rows[r] ^= rows[bit];
        }
    }
    for (int bit = 0; bit < 32; ++bit) {
        if ((want >> bit) & 1) tail ^= uint32_t(rows[bit] >> 32);
    }
    put32(image, at + 44, tail);
    ASSERT_EQ(reference_register(w, 48), target);
}

std::vector<uint8_t> noise_image(size_t size) {
    std::vector<uint8_t> image(size);
    uint32_t x = 0x1234567;
    for (uint8_t& b : image) {
        x = x * 1103515245 + 12345;
        b = uint8_t(x >> 16);
    }
    return image;
}

TEST(Mp2kDetect, window_register_is_crc32_without_the_final_inversion) {
    const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(gba::crc32_window(text, 9), ~0xCBF43926u);
    const std::vector<uint8_t> image = noise_image(48);
    EXPECT_EQ(gba::crc32_window(image.data(), 48), reference_register(image.data(), 48));
}

TEST(Mp2kDetect, literal_pool_routine_address_rules) {
    struct Case {
        uint32_t routine;
        bool hit;
    };
    const Case cases[] = {
        {0x03001003, true},   // odd: a Thumb entry
        {0x03001004, true},   // word-aligned ARM entry
        {0x03001002, false},  // even but not word-aligned
        {0x02000101, true},   // EWRAM
        {0x04000101, false},  // not RAM
        {0x08000101, false},  // the image itself
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image(0x200);
        put_pool(image, 0x100, c.routine);
        const std::vector<Mp2kSig> hits = mp2k_detect(image.data(), image.size());
        ASSERT_EQ(hits.size(), c.hit ? 1u : 0u) << std::hex << c.routine;
        if (c.hit) {
            EXPECT_EQ(hits[0].rom_offset, 0x100u);
            EXPECT_EQ(hits[0].ram_address, c.routine);
        }
    }
}

TEST(Mp2kDetect, pools_are_word_aligned_and_complete) {
    std::vector<uint8_t> image(0x200);
    put_pool(image, 0x102, 0x03001001);  // misaligned
    put_pool(image, 0x180, 0x03001001);
    put32(image, 0x180 + 16, 0x351);  // last word wrong
    EXPECT_TRUE(mp2k_detect(image.data(), image.size()).empty());

    std::vector<uint8_t> tight(20);
    put_pool(tight, 0, 0x03000001);  // the pool exactly fills the image
    ASSERT_EQ(mp2k_detect(tight.data(), tight.size()).size(), 1u);
}

TEST(Mp2kDetect, repeated_routines_count_once_and_at_most_four_hits) {
    std::vector<uint8_t> image(0x400);
    put_pool(image, 0x040, 0x03000101);
    put_pool(image, 0x080, 0x03000101);
    const std::vector<Mp2kSig> same = mp2k_detect(image.data(), image.size());
    ASSERT_EQ(same.size(), 1u);
    EXPECT_EQ(same[0].rom_offset, 0x40u);

    std::vector<uint8_t> five(0x400);
    for (uint32_t i = 0; i < 5; ++i) put_pool(five, 0x40 * (i + 1), 0x03000101 + 2 * i);
    const std::vector<Mp2kSig> hits = mp2k_detect(five.data(), five.size());
    ASSERT_EQ(hits.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(hits[i].rom_offset, 0x40u * (i + 1));
        EXPECT_EQ(hits[i].ram_address, 0x03000101 + 2 * i);
    }
}

// The scan looks for the pool's head in blocks of words before checking words one by one: a pool is
// found wherever it starts on a word, inside a block, across two blocks or in the image's last bytes.
TEST(Mp2kDetect, a_pool_is_found_at_every_word_offset) {
    const size_t size = 0x31C;  // not a whole number of blocks
    for (size_t at = 0; at + 20 <= size; at += 4) {
        std::vector<uint8_t> image = noise_image(size);
        put_pool(image, at, 0x03000101);
        const std::vector<Mp2kSig> hits = mp2k_detect(image.data(), image.size());
        ASSERT_EQ(hits.size(), 1u) << "pool at 0x" << std::hex << at;
        EXPECT_EQ(hits[0].rom_offset, at);
        EXPECT_EQ(hits[0].ram_address, 0x03000101u);
    }
}

TEST(Mp2kDetect, near_misses_of_the_pool_are_not_hits) {
    std::vector<uint8_t> image = noise_image(0x400);
    put_pool(image, 0x101, 0x03000101);  // odd offset
    put_pool(image, 0x1FE, 0x03000101);  // even, not a word
    put32(image, 0x280, 0x03007FF0);     // the head alone, again and again
    put32(image, 0x284, 0x03007FF0);
    put32(image, 0x288, 0x68736D53);
    put_pool(image, 0x300, 0x03000101);
    put32(image, 0x300 + 12, 0x04000004);  // VCOUNT's neighbour
    put_pool(image, 0x3EC, 0x03000101);    // last pool that fits, one byte short of its tail word
    image.resize(0x3FF);
    EXPECT_TRUE(mp2k_detect(image.data(), image.size()).empty());

    image.resize(0x400);
    put32(image, 0x3EC + 16, 0x350);
    const std::vector<Mp2kSig> hits = mp2k_detect(image.data(), image.size());
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].rom_offset, 0x3ECu);
}

TEST(Mp2kDetect, null_and_short_images_give_nothing) {
    EXPECT_TRUE(mp2k_detect(nullptr, 1024).empty());
    // 19 bytes holding the start of a pool: too short for one.
    std::vector<uint8_t> image(20);
    put_pool(image, 0, 0x03000001);
    const std::vector<uint8_t> short_image(image.begin(), image.begin() + 19);
    EXPECT_TRUE(mp2k_detect(short_image.data(), short_image.size()).empty());
}

TEST(Mp2kDetect, fingerprint_window_finds_the_routine_116_bytes_on) {
    std::vector<uint8_t> image = noise_image(0x2000);
    forge_window(image, 0x1000, 0xD8158030);
    put32(image, 0x1074, 0x03002345);
    const std::vector<Mp2kSig> hits = mp2k_detect(image.data(), image.size());
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].rom_offset, 0x1000u);
    EXPECT_EQ(hits[0].ram_address, 0x03002345u);  // no alignment test in this pass

    put32(image, 0x1074, 0x08002345);  // not RAM: nothing, and no later window is tried
    forge_window(image, 0x1800, 0xD8158030);
    put32(image, 0x1874, 0x03000001);
    EXPECT_TRUE(mp2k_detect(image.data(), image.size()).empty());
}

// The scan slides window registers over several runs of offsets side by side. A window is found at
// every even offset where its routine word still fits, at either end of a run or inside one, and
// windows further on, close by in the same run or far off in a later one, do not displace it.
TEST(Mp2kDetect, fingerprint_window_is_found_at_every_even_offset) {
    const size_t size = 0x200;
    for (size_t at = 0; at + 120 <= size; at += 2) {
        std::vector<uint8_t> image = noise_image(size);
        forge_window(image, at, 0xD8158030);
        for (const size_t later : {at + 6, at + 150}) {
            if (later + 120 > size) continue;
            forge_window(image, later, 0xD8158030);
            put32(image, later + 116, 0x03000021);
        }
        put32(image, at + 116, 0x02000011);
        const std::vector<Mp2kSig> hits = mp2k_detect(image.data(), image.size());
        ASSERT_EQ(hits.size(), 1u) << "window at 0x" << std::hex << at;
        EXPECT_EQ(hits[0].rom_offset, at);
        EXPECT_EQ(hits[0].ram_address, 0x02000011u);
    }
}

TEST(Mp2kDetect, fingerprint_runs_only_without_pool_hits_and_inside_the_image) {
    std::vector<uint8_t> image = noise_image(0x2000);
    forge_window(image, 0x1000, 0xD8158030);
    put32(image, 0x1074, 0x03002345);
    put_pool(image, 0x1800, 0x03000001);
    const std::vector<Mp2kSig> hits = mp2k_detect(image.data(), image.size());
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].rom_offset, 0x1800u);

    // The routine word would lie past the end of the image.
    std::vector<uint8_t> cut = noise_image(0x1070);
    forge_window(cut, 0x1000, 0xD8158030);
    EXPECT_TRUE(mp2k_detect(cut.data(), cut.size()).empty());

    // An odd offset is never a window start.
    std::vector<uint8_t> odd = noise_image(0x2000);
    forge_window(odd, 0x1001, 0xD8158030);
    put32(odd, 0x1075, 0x03002345);
    EXPECT_TRUE(mp2k_detect(odd.data(), odd.size()).empty());
}

}  // namespace
