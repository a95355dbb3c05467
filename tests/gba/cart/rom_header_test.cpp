/*
 * Checks how a cartridge image is judged from its header and how its save chip is found from text
 * markers in the image. The tests start from one well-formed image, change a few bytes and look at
 * the parsed result. parse_rom separates faults that make a header invalid, reported as a single
 * error text, from findings it merely records, such as a wrong complement. Save detection is
 * reached both through parse_rom and by calling detect_save_type directly, where the output
 * pointers and small sizes can be tried.
 */
#include "gba/cart/rom_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A minimal acceptable image: a branch at 0, the fixed byte, unit code 0 and a correct complement.
std::vector<uint8_t> make_image(size_t size = 0x400) {
    std::vector<uint8_t> image(size, 0);
    // The offset field 0x2E counts words, and an ARM branch is relative to its own address plus 8:
    // 0x08000000 + 8 + 0x2E * 4 = 0x080000C0.
    const uint32_t entry = 0xEA00002E;  // b 0x080000C0
    std::memcpy(image.data(), &entry, 4);
    for (size_t i = 0x04; i < 0xA0; ++i) image[i] = uint8_t(i * 7);
    std::memcpy(&image[0xA0], "TEST TITLE", 10);
    std::memcpy(&image[0xAC], "AXYE", 4);
    std::memcpy(&image[0xB0], "01", 2);
    image[0xB2] = 0x96;
    uint32_t sum = 0;
    for (size_t i = 0xA0; i <= 0xBC; ++i) sum += image[i];
    // Computed last because it covers 0xA0 to 0xBC. With this byte added, the sum plus 0x19 is 0
    // modulo 256. A test that edits those fields later leaves it stale, which does not make the
    // header invalid.
    image[0xBD] = uint8_t(0u - (sum + 0x19));
    return image;
}

// Copies the text without its terminator, and the caller must make sure it fits.
void put(std::vector<uint8_t>& image, size_t offset, const char* text) {
    std::memcpy(&image[offset], text, std::strlen(text));
}

TEST(RomHeader, parses_a_well_formed_header) {
    const auto image = make_image();
    const gba::RomHeader h = gba::parse_rom(image.data(), image.size());
    EXPECT_TRUE(h.valid);
    EXPECT_EQ(h.error, "");
    EXPECT_EQ(h.entry_word, 0xEA00002Eu);
    EXPECT_TRUE(h.entry_is_branch);
    EXPECT_EQ(h.entry_target, 0x080000C0u);
    EXPECT_EQ(h.title, "TEST TITLE");
    EXPECT_EQ(h.game_code, "AXYE");
    EXPECT_EQ(h.maker_code, "01");
    EXPECT_EQ(h.fixed_byte, 0x96);
    EXPECT_EQ(h.unit_code, 0);
    EXPECT_TRUE(h.complement_ok);
    EXPECT_EQ(h.complement, h.computed_complement);
    EXPECT_TRUE(h.logo_plausible);
    // The base image carries no save marker, so the type stays Unknown and the signature fields
    // keep their empty values.
    EXPECT_EQ(h.save_type, gba::SaveType::Unknown);
    EXPECT_EQ(h.save_signature, "");
    EXPECT_EQ(h.save_signature_offset, 0u);
}

TEST(RomHeader, image_of_exactly_192_bytes_is_enough_and_191_is_not) {
    auto image = make_image(0xC0);
    EXPECT_TRUE(gba::parse_rom(image.data(), image.size()).valid);

    // The buffer still holds 192 bytes; the size argument alone decides, and no field is filled
    // in.
    const gba::RomHeader short_header = gba::parse_rom(image.data(), 191);
    EXPECT_FALSE(short_header.valid);
    EXPECT_EQ(short_header.error, "rom smaller than header (need at least 0xC0 bytes)");
    EXPECT_EQ(short_header.title, "");
    EXPECT_EQ(short_header.entry_word, 0u);

    // A null image gives the same error even with a size that would be enough.
    EXPECT_EQ(gba::parse_rom(nullptr, 0x1000).error, "rom smaller than header (need at least 0xC0 bytes)");
}

TEST(RomHeader, entry_branch_targets) {
    struct Case {
        uint32_t word;
        bool branch;
        uint32_t target;
    };
    // In the second case the offset field is -2 words, so 8 - 8 leads back to the start of the
    // image. The third has the right shape but a condition other than "always", and the fourth is
    // not a branch at all.
    const Case cases[] = {
        {0xEA00002E, true, 0x080000C0},   // b forward
        {0xEBFFFFFE, true, 0x08000000},   // bl backward (negative offset)
        {0x0A00002E, false, 0},           // beq: not "always"
        {0xE3A00000, false, 0},           // mov r0, #0
    };
    for (const Case& c : cases) {
        auto image = make_image();
        std::memcpy(image.data(), &c.word, 4);
        const gba::RomHeader h = gba::parse_rom(image.data(), image.size());
        EXPECT_EQ(h.entry_is_branch, c.branch) << std::hex << c.word;
        EXPECT_EQ(h.entry_target, c.target) << std::hex << c.word;
        EXPECT_EQ(h.valid, c.branch) << std::hex << c.word;
        if (!c.branch) {
            EXPECT_EQ(h.error, "entry word is not an ARM B/BL");
        }
    }
}

TEST(RomHeader, damaged_header_reports_the_first_failing_check) {
    auto image = make_image();
    image[0xB2] = 0x00;
    image[0xB3] = 0x01;
    // Both bytes are wrong here, yet only the fixed byte is reported. Once it is repaired, the
    // unit code error comes to light.
    EXPECT_EQ(gba::parse_rom(image.data(), image.size()).error, "fixed byte 0xB2 != 0x96");
    image[0xB2] = 0x96;
    const gba::RomHeader h = gba::parse_rom(image.data(), image.size());
    EXPECT_FALSE(h.valid);
    EXPECT_EQ(h.error, "main unit code != 0");
    // Fields are still parsed for the status line.
    EXPECT_EQ(h.game_code, "AXYE");
}

TEST(RomHeader, wrong_complement_and_blank_logo_are_recorded_not_rejected) {
    auto image = make_image();
    // An exclusive or with a nonzero value is certain to change the byte, so the complement cannot
    // match by accident.
    image[0xBD] ^= 0x5A;
    for (size_t i = 0x04; i < 0xA0; ++i) image[i] = 0xFF;
    const gba::RomHeader h = gba::parse_rom(image.data(), image.size());
    EXPECT_TRUE(h.valid);
    EXPECT_FALSE(h.complement_ok);
    EXPECT_FALSE(h.logo_plausible);

    // 140 blank bytes are still plausible, 141 are not.
    auto edge = make_image();
    // The 16 bytes left of the pattern contain neither 0x00 nor 0xFF, so exactly 140 of the 156
    // bytes are blank.
    for (size_t i = 0x04; i < 0x04 + 140; ++i) edge[i] = 0x00;
    EXPECT_TRUE(gba::parse_rom(edge.data(), edge.size()).logo_plausible);
    edge[0x04 + 140] = 0x00;
    EXPECT_FALSE(gba::parse_rom(edge.data(), edge.size()).logo_plausible);
}

TEST(RomHeader, title_drops_only_trailing_nul_and_space) {
    struct Case {
        std::string bytes;  // 12 bytes
        std::string title;
    };
    // The last case needs explicit lengths, since building a string from a bare literal stops at
    // the first NUL. Its 7 bytes include the literal's own terminator, and 5 more fill the 12. The
    // NUL between A and B survives, while the mixed spaces and NULs at the end go.
    const Case cases[] = {
        {std::string("ABC") + std::string(9, '\0'), "ABC"},
        {"A B         ", "A B"},
        {std::string(12, ' '), ""},
        {std::string("A\0B \0 ", 7) + std::string(5, '\0'), std::string("A\0B", 3)},
    };
    for (const Case& c : cases) {
        auto image = make_image();
        std::memcpy(&image[0xA0], c.bytes.data(), 12);
        EXPECT_EQ(gba::parse_rom(image.data(), image.size()).title, c.title);
    }
}

TEST(RomHeader, codes_keep_nul_bytes) {
    auto image = make_image();
    // The length is given as 4 because a string function would stop at the NUL and lose the D.
    std::memcpy(&image[0xAC], "AB\0D", 4);
    const gba::RomHeader h = gba::parse_rom(image.data(), image.size());
    EXPECT_EQ(h.game_code, std::string("AB\0D", 4));
}

TEST(SaveDetection, each_signature_gives_its_chip) {
    struct Case {
        const char* library;  // as the game carries it, version digits included
        const char* signature;
        gba::SaveType type;
        const char* name;
    };
    const Case cases[] = {
        {"EEPROM_V124", "EEPROM_V", gba::SaveType::Eeprom, "EEPROM"},
        {"SRAM_V113", "SRAM_V", gba::SaveType::Sram, "SRAM"},
        {"FLASH1M_V103", "FLASH1M_V", gba::SaveType::Flash128K, "Flash 128KB (1 Mbit)"},
        {"FLASH512_V131", "FLASH512_V", gba::SaveType::Flash64K, "Flash 64KB (512 Kbit)"},
        {"FLASH_V126", "FLASH_V", gba::SaveType::Flash64K, "Flash 64KB (512 Kbit)"},
    };
    for (const Case& c : cases) {
        auto image = make_image();
        // 0x1F0 is a multiple of 4, as a match requires. The reported signature leaves out the
        // version digits, and two different Flash markers lead to the same 64 KB type.
        put(image, 0x1F0, c.library);
        const gba::RomHeader h = gba::parse_rom(image.data(), image.size());
        EXPECT_EQ(h.save_type, c.type) << c.signature;
        EXPECT_EQ(h.save_signature_offset, 0x1F0u) << c.signature;
        EXPECT_EQ(h.save_signature, c.signature);
        EXPECT_STREQ(gba::save_type_name(h.save_type), c.name);
    }
}

TEST(SaveDetection, lowest_offset_wins_over_table_order) {
    auto image = make_image();
    put(image, 0x100, "SRAM_V");
    put(image, 0x200, "EEPROM_V");
    uint32_t offset = 0;
    std::string signature;
    // Both markers are valid, and the one at 0x100 decides because it comes first in the image.
    EXPECT_EQ(gba::detect_save_type(image.data(), image.size(), &offset, &signature), gba::SaveType::Sram);
    EXPECT_EQ(offset, 0x100u);
    EXPECT_EQ(signature, "SRAM_V");
}

TEST(SaveDetection, only_word_aligned_offsets_before_the_last_16_bytes_count) {
    auto image = make_image();
    // 0x102 is two bytes past a word boundary, so the marker is passed over.
    put(image, 0x102, "FLASH_V");
    EXPECT_EQ(gba::parse_rom(image.data(), image.size()).save_type, gba::SaveType::Unknown);

    // A signature starting 16 bytes before the end is never examined; 20 bytes before is.
    auto tail = make_image(0x400);
    put(tail, 0x400 - 16, "SRAM_V");
    EXPECT_EQ(gba::detect_save_type(tail.data(), tail.size(), nullptr, nullptr), gba::SaveType::Unknown);
    // This overwrites the first two bytes of the earlier marker, so only the one at 0x3EC can
    // match. Null output pointers are accepted even when there is a match.
    put(tail, 0x400 - 20, "SRAM_V");
    EXPECT_EQ(gba::detect_save_type(tail.data(), tail.size(), nullptr, nullptr), gba::SaveType::Sram);
}

TEST(SaveDetection, no_match_leaves_outputs_untouched) {
    const auto image = make_image();
    uint32_t offset = 0x1234;
    std::string signature = "keep";
    EXPECT_EQ(gba::detect_save_type(image.data(), image.size(), &offset, &signature), gba::SaveType::Unknown);
    EXPECT_EQ(offset, 0x1234u);
    EXPECT_EQ(signature, "keep");

    // In a 16-byte image offset 0 is itself 16 bytes before the end, so even a marker at the very
    // start is not examined.
    const char sixteen[] = "SRAM_V__________";
    EXPECT_EQ(gba::detect_save_type(reinterpret_cast<const uint8_t*>(sixteen), 16, &offset, &signature),
              gba::SaveType::Unknown);
    EXPECT_EQ(gba::detect_save_type(nullptr, 0x1000, &offset, &signature), gba::SaveType::Unknown);
    EXPECT_EQ(signature, "keep");
}

TEST(SaveDetection, names_of_every_value) {
    EXPECT_STREQ(gba::save_type_name(gba::SaveType::Unknown), "unknown");
    // A value without a name of its own gives "?" instead of a null pointer, so the result can
    // still be printed.
    EXPECT_STREQ(gba::save_type_name(gba::SaveType(7)), "?");
}

}  // namespace
