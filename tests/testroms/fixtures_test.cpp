// The console images the build makes from our own sources: sizes, digests and cartridge headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gba/sha1.h"
#include "tests/armv4t/image_runner.h"

namespace {

// A missing file is reported but does not end the test. The caller gets an empty vector and has to
// check its size before indexing.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot open " << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string read_text(const std::string& path) {
    auto bytes = read_file(path);
    return {bytes.begin(), bytes.end()};
}

// Reads a little-endian word; offset + 3 must lie inside the image. The top byte is widened to
// unsigned first, because shifting it by 24 as an int could reach the sign bit.
uint32_t word_at(const std::vector<uint8_t>& image, size_t offset) {
    return image[offset] | image[offset + 1] << 8 | image[offset + 2] << 16 |
           static_cast<uint32_t>(image[offset + 3]) << 24;
}

// The image's SHA-1 equals the digest the build wrote beside it.
void expect_recorded_digest(const std::string& path, const std::vector<uint8_t>& image) {
    std::string recorded = read_text(path + ".sha1");
    // Exactly 40 hex digits, with no newline after them. A failed ASSERT leaves only this helper,
    // and the calling test goes on.
    ASSERT_EQ(recorded.size(), 40u) << path << ".sha1";
    EXPECT_EQ(gba::sha1(image.data(), image.size()).hex(), recorded);
}

// Cartridge header checks: an always-condition ARM branch at 0 whose target is past the header,
// the fixed byte, the unit code, and the complement over 0xA0-0xBC.
void expect_valid_header(const std::vector<uint8_t>& image, const std::string& title,
                         const std::string& code) {
    ASSERT_GE(image.size(), 0xC0u);
    uint32_t entry = word_at(image, 0);
    EXPECT_EQ(entry & 0xFF000000u, 0xEA000000u) << std::hex << entry;
    // The left shift drops the condition and opcode, and the arithmetic right shift extends the
    // sign and leaves the word offset times 4. For 0xEA00002E that is 0xB8, and with PC reading 8
    // ahead the target is 0x080000C0, the first address past the header.
    int32_t offset = static_cast<int32_t>(entry << 8) >> 6;
    EXPECT_GE(0x08000008 + offset, 0x080000C0);
    // Compares only as many characters as the title has, so padding after a shorter title is not
    // checked.
    EXPECT_EQ(std::string(image.begin() + 0xA0, image.begin() + 0xA0 + title.size()), title);
    EXPECT_EQ(std::string(image.begin() + 0xAC, image.begin() + 0xB0), code);
    EXPECT_EQ(image[0xB2], 0x96);
    EXPECT_EQ(image[0xB3], 0x00);
    // The complement byte at 0xBD is part of the sum, so starting from 0x19 a correct header adds
    // up to 0 modulo 256.
    unsigned sum = 0x19;
    for (size_t i = 0xA0; i <= 0xBD; ++i) {
        sum += image[i];
    }
    EXPECT_EQ(sum & 0xFF, 0u) << "complement byte 0xBD";
}

TEST(TestRoms, bios_is_16_kib_and_matches_its_recorded_digest) {
    auto bios = read_file(KWY_TESTROM_KWY_BIOS);
    ASSERT_EQ(bios.size(), 16384u);
    expect_recorded_digest(KWY_TESTROM_KWY_BIOS, bios);
}

TEST(TestRoms, bios_vectors_are_branches) {
    auto bios = read_file(KWY_TESTROM_KWY_BIOS);
    ASSERT_EQ(bios.size(), 16384u);
    // Eight vectors of one word each, from 0x00 to 0x1C.
    for (size_t vector = 0; vector < 0x20; vector += 4) {
        EXPECT_EQ(word_at(bios, vector) & 0xFF000000u, 0xEA000000u) << "vector " << vector;
    }
}

TEST(TestRoms, selftest_has_a_valid_header_and_digest) {
    auto rom = read_file(KWY_TESTROM_SELFTEST);
    expect_valid_header(rom, "KWY SELFTEST", "AKWS");
    expect_recorded_digest(KWY_TESTROM_SELFTEST, rom);
}

TEST(TestRoms, selftest_passes_in_the_interpreter) {
    auto rom = read_file(KWY_TESTROM_SELFTEST);
    auto run = armv4t::testing::run_image(rom, 0x08000000, 0x08000000, 100'000);
    EXPECT_EQ(run.result, 0x600DC0DEu) << "failed check " << run.result << ", saw 0x" << std::hex
                                       << run.detail << " at " << run.last_listing;
    EXPECT_EQ(run.stop_code, 0);
}

TEST(TestRoms, stand_in_game_is_an_8_mib_cartridge_with_our_header) {
    auto rom = read_file(KWY_TESTROM_STANDIN);
    ASSERT_EQ(rom.size(), 8u * 1024 * 1024);
    expect_valid_header(rom, "KWY STANDIN", "AKWE");
    expect_recorded_digest(KWY_TESTROM_STANDIN, rom);
}

// Loaders pick the save chip by a tag in the image, searched at word-aligned offsets only.
TEST(TestRoms, stand_in_game_carries_the_sram_tag_word_aligned) {
    auto rom = read_file(KWY_TESTROM_STANDIN);
    const std::string tag = "SRAM_V";
    size_t aligned_hits = 0;
    // Stepping by 4 finds only aligned tags, and exactly one is expected. The other chips' tags
    // are searched at every offset below, so even an unaligned one fails the test.
    for (size_t at = 0; at + tag.size() <= rom.size(); at += 4) {
        if (std::equal(tag.begin(), tag.end(), rom.begin() + static_cast<std::ptrdiff_t>(at))) {
            ++aligned_hits;
        }
    }
    EXPECT_EQ(aligned_hits, 1u);
    for (const char* other : {"EEPROM_V", "FLASH_V", "FLASH512_V", "FLASH1M_V"}) {
        EXPECT_EQ(std::search(rom.begin(), rom.end(), other, other + std::strlen(other)), rom.end())
            << other;
    }
}

}  // namespace
