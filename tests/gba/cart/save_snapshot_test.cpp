// The save chip's "SAV0" section: round trips per chip kind, short sections and refused sections.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gba/cart/save_chip.h"
#include "gba/snapshot.h"

namespace {

using gba::GbaSave;

// Returns the complete section in memory, so tests can cut it, alter bytes or compare a chip's
// whole state before and after a load.
std::vector<uint8_t> section_of(const GbaSave& save) {
    corvex::debug::SnapshotWriter w;
    save.serialize(w);
    return w.buffer;
}

// The chip must already be configured, because deserialize() checks the section against the kind
// and size it finds there. The reason text is optional and is meant for a load that returns false.
bool load(GbaSave& save, const std::vector<uint8_t>& section, std::string* reason = nullptr) {
    corvex::debug::SnapshotReader r(section);
    return save.deserialize(r, reason);
}

// Fixed layout sizes: the EEPROM group with an empty bit queue, the Flash group header, the SRAM
// group header.
constexpr size_t kEepromGroup = 1 + 1 + 8 + 4 + 4 + 8192 + 4 + 1 + 4 + 4;
// These are 22 bytes, followed by the Flash contents. The enabled byte, the 8-byte size and a
// 4-byte field put the maker at offset 13 and the device at 14.
constexpr size_t kFlashGroupHeader = 1 + 8 + 4 + 1 + 1 + 1 + 1 + 1 + 4;
// The last 4 bytes are the length of the SRAM contents that follow. On a chip without SRAM the
// group is still written, as these 13 bytes with no contents after them.
constexpr size_t kSramGroupHeader = 1 + 8 + 4;

// One chip variant for the table-driven tests. configure must run before play, which needs a chip
// to act on, and bytes returns the contents as they would go to the battery file.
struct Kind {
    const char* name;
    std::function<void(GbaSave&)> configure;
    std::function<void(GbaSave&)> play;  // changes contents and protocol state as a game would
    std::function<std::vector<uint8_t>(const GbaSave&)> bytes;
};

// The variants differ in kind or just in size, so pairing them tests both reasons for refusing a
// section. Most of the play steps stop in the middle of a protocol, which puts unfinished state
// into the section as well as contents.
std::vector<Kind> kinds() {
    return {
        {"sram32", [](GbaSave& s) { s.configure_sram(0x8000); },
         [](GbaSave& s) {
             // The highest address is 299 * 97 = 29003, below 32768, so no write wraps onto an
             // earlier one.
             for (uint32_t i = 0; i < 300; ++i) s.save_area_write(i * 97, uint8_t(i));
         },
         [](const GbaSave& s) { return s.sram_bytes(); }},
        {"sram64", [](GbaSave& s) { s.configure_sram(0x10000); },
         [](GbaSave& s) { s.save_area_write(0xFFFF, 0x42); }, [](const GbaSave& s) { return s.sram_bytes(); }},
        {"flash64", [](GbaSave& s) { s.configure_flash(0x10000); },
         [](GbaSave& s) {
             s.save_area_write(0x5555, 0xAA);
             s.save_area_write(0x2AAA, 0x55);
             s.save_area_write(0x5555, 0xA0);
             s.save_area_write(0x0123, 0x45);
             s.save_area_write(0x5555, 0xAA);  // leave a sequence half-way
         },
         [](const GbaSave& s) { return s.flash_bytes(); }},
        {"flash128", [](GbaSave& s) { s.configure_flash(0x20000); },
         [](GbaSave& s) {
             // Bank 1 is selected first, so the byte programmed at offset 0x0077 lands at 0x10077
             // and the section has to carry a nonzero bank.
             s.save_area_write(0x5555, 0xAA);
             s.save_area_write(0x2AAA, 0x55);
             s.save_area_write(0x5555, 0xB0);
             s.save_area_write(0x0000, 1);
             s.save_area_write(0x5555, 0xAA);
             s.save_area_write(0x2AAA, 0x55);
             s.save_area_write(0x5555, 0xA0);
             s.save_area_write(0x0077, 0x66);
         },
         [](const GbaSave& s) { return s.flash_bytes(); }},
        {"eeprom512", [](GbaSave& s) { s.configure_eeprom(512); },
         [](GbaSave& s) {
             for (int i = 0; i < 9; ++i) s.eeprom_write_bit(1);  // "11" + 6 bits + stop: read block 63
             // Taking one bit makes the read count nonzero, so the round trip has to restore a
             // position inside the transfer.
             s.eeprom_read_bit();
             // The byte is stored directly, since a write request would need to replace the read
             // in progress. Dirty is then set by hand, as no chip method saw the change.
             s.eeprom[3] = 0x33;
             s.dirty = true;
         },
         [](const GbaSave& s) { return s.eeprom_bytes(); }},
        {"eeprom8k", [](GbaSave& s) { s.configure_eeprom(8192); },
         [](GbaSave& s) {
             s.eeprom_write_bit(1);
             s.eeprom_write_bit(0);  // a write request in progress
             s.eeprom_write_bit(1);
             // Byte 8000 is far beyond a 512-byte chip, so this also checks that the larger
             // storage is saved in full.
             s.eeprom[8000] = 0x80;
             s.dirty = true;
         },
         [](const GbaSave& s) { return s.eeprom_bytes(); }},
    };
}

// The restored chip gets the same configuration but none of the play steps, so what it holds
// afterwards comes from the section. Comparing the re-serialized bytes also covers fields that
// have no check of their own.
TEST(SaveSnapshot, round_trip_for_every_kind) {
    for (const Kind& kind : kinds()) {
        GbaSave original;
        kind.configure(original);
        kind.play(original);
        const auto section = section_of(original);

        GbaSave restored;
        kind.configure(restored);
        std::string reason;
        ASSERT_TRUE(load(restored, section, &reason)) << kind.name << ": " << reason;
        EXPECT_EQ(kind.bytes(restored), kind.bytes(original)) << kind.name;
        EXPECT_EQ(restored.dirty, original.dirty) << kind.name;
        EXPECT_EQ(restored.flash_state, original.flash_state) << kind.name;
        EXPECT_EQ(restored.flash_bank, original.flash_bank) << kind.name;
        EXPECT_EQ(restored.eeprom_bits, original.eeprom_bits) << kind.name;
        EXPECT_EQ(restored.eeprom_reading, original.eeprom_reading) << kind.name;
        EXPECT_EQ(restored.eeprom_read_count, original.eeprom_read_count) << kind.name;
        EXPECT_EQ(restored.eeprom_read_offset, original.eeprom_read_offset) << kind.name;
        // The restored chip serializes to the same bytes.
        EXPECT_EQ(section_of(restored), section) << kind.name;
    }
}

// Fixes the byte positions, so that a change in the format shows up here; a round trip alone would
// still pass if writer and reader changed together. The size 0x10000 is stored low byte first as
// 00 00 01, which puts the 1 at offset 3 of the group.
TEST(SaveSnapshot, section_layout) {
    GbaSave save;
    save.configure_flash(0x10000);
    const auto section = section_of(save);
    ASSERT_EQ(section.size(), kEepromGroup + kFlashGroupHeader + 0x10000 + kSramGroupHeader);
    EXPECT_EQ(section[0], 0);                // eeprom_enabled
    EXPECT_EQ(section[kEepromGroup], 1);     // flash_enabled
    EXPECT_EQ(section[kEepromGroup + 1], 0x00);  // flash_size 0x10000, little-endian
    EXPECT_EQ(section[kEepromGroup + 3], 0x01);
    EXPECT_EQ(section[kEepromGroup + 13], 0xC2);  // maker
    EXPECT_EQ(section[kEepromGroup + 14], 0x09);  // device
}

TEST(SaveSnapshot, foreign_kind_or_size_is_refused_without_touching_the_chip) {
    for (const Kind& from : kinds()) {
        GbaSave other;
        from.configure(other);
        from.play(other);
        const auto section = section_of(other);
        for (const Kind& to : kinds()) {
            if (std::string(from.name) == to.name) continue;
            GbaSave save;
            to.configure(save);
            // The receiving chip also gets contents and a protocol position of its own. A load
            // that wrote some fields before refusing would then differ from the copy taken next.
            to.play(save);
            const auto before = section_of(save);
            std::string reason;
            EXPECT_FALSE(load(save, section, &reason)) << from.name << " into " << to.name;
            EXPECT_EQ(reason.rfind("save: SAV0 section is for ", 0), 0u) << reason;
            EXPECT_NE(reason.find("state not loaded"), std::string::npos) << reason;
            EXPECT_EQ(section_of(save), before) << from.name << " into " << to.name;
        }
    }
}

// The message gives kind and size in bytes for both sides: 0x20000 is 131072. The section's chip
// comes first and the session's chip second.
TEST(SaveSnapshot, refusal_names_both_chips) {
    GbaSave flash;
    flash.configure_flash(0x20000);
    GbaSave eeprom;
    eeprom.configure_eeprom(512);
    std::string reason;
    EXPECT_FALSE(load(eeprom, section_of(flash), &reason));
    EXPECT_EQ(reason,
              "save: SAV0 section is for Flash of 131072 bytes, but this session's save chip is EEPROM of "
              "512 bytes; state not loaded");
}

TEST(SaveSnapshot, section_ending_after_the_eeprom_group_leaves_flash_and_sram) {
    GbaSave original;
    original.configure_eeprom(512);
    original.eeprom[0] = 0x12;
    auto section = section_of(original);
    // The cut falls exactly between two groups, which makes a valid short section. A cut inside a
    // group is refused as damage.
    section.resize(kEepromGroup);

    GbaSave eeprom;
    eeprom.configure_eeprom(512);
    ASSERT_TRUE(load(eeprom, section));
    EXPECT_EQ(eeprom.eeprom[0], 0x12);

    // A Flash session takes a short section of a chip-less state too: the Flash group is absent, so
    // the Flash chip keeps its contents.
    GbaSave blank;
    // A state with no chip names no foreign kind, so it is accepted even by a session that has
    // Flash.
    auto short_blank = section_of(blank);
    short_blank.resize(kEepromGroup);
    GbaSave flash;
    flash.configure_flash(0x10000);
    flash.save_area_write(0x5555, 0xAA);
    flash.save_area_write(0x2AAA, 0x55);
    flash.save_area_write(0x5555, 0xA0);
    flash.save_area_write(0x0001, 0x01);
    ASSERT_TRUE(load(flash, short_blank));
    EXPECT_EQ(flash.flash[1], 0x01);
    // The unsaved program is still pending for the battery file, although the section's dirty byte
    // (from a clean chip) is 0.
    EXPECT_TRUE(flash.dirty);
}

// Dropping the last 13 bytes removes the SRAM group, which is empty for a Flash chip, and leaves
// the section ending right after the Flash contents.
TEST(SaveSnapshot, section_ending_after_the_flash_group_leaves_sram) {
    GbaSave original;
    original.configure_flash(0x10000);
    auto section = section_of(original);
    section.resize(section.size() - kSramGroupHeader);
    GbaSave restored;
    restored.configure_flash(0x10000);
    EXPECT_TRUE(load(restored, section));
}

TEST(SaveSnapshot, truncated_or_damaged_sections_are_refused) {
    GbaSave original;
    original.configure_sram(0x8000);
    original.save_area_write(0, 0x11);
    const auto section = section_of(original);

    // The chip holds 0x22 where the section holds 0x11, so a load that copied data before finding
    // the damage would be noticed. The exact text also separates damage from the refusal of a
    // foreign chip.
    const auto check_refused = [](std::vector<uint8_t> bytes, const char* what) {
        GbaSave save;
        save.configure_sram(0x8000);
        save.save_area_write(0, 0x22);
        std::string reason;
        EXPECT_FALSE(load(save, bytes, &reason)) << what;
        EXPECT_EQ(reason, "save: SAV0 section is truncated or damaged") << what;
        EXPECT_EQ(save.sram[0], 0x22) << what;
    };

    // Cut inside the SRAM buffer, inside the EEPROM storage, and an empty section.
    check_refused(std::vector<uint8_t>(section.begin(), section.end() - 100), "cut sram");
    check_refused(std::vector<uint8_t>(section.begin(), section.begin() + 500), "cut eeprom");
    // The EEPROM group may not be left out, so a section with no bytes is damaged and not merely
    // short.
    check_refused({}, "empty");

    // An SRAM length field that claims more than the section holds.
    auto huge = section;
    // The SRAM contents end the section and their 4-byte length stands right before them.
    const size_t length_at = section.size() - 0x8000 - 4;
    // Changing the top byte turns the length 0x8000 into 0x7F008000, far more than the bytes that
    // remain.
    huge[length_at + 3] = 0x7F;
    check_refused(huge, "huge length");

    // A buffer whose length disagrees with the size field.
    auto mismatch = section;
    // One byte is removed and the length lowered to match, so the section ends where its length
    // says. What is left to catch is the conflict with the size field, which still says 0x8000.
    mismatch.resize(mismatch.size() - 1);
    mismatch[length_at] = 0xFF;  // 0x7FFF bytes
    mismatch[length_at + 1] = 0x7F;
    check_refused(mismatch, "length mismatch");
}

// Kind and size match here, so the section gets past the foreign-chip check and must be refused
// for its address width. Were 14 accepted, the chip would wait for 17-bit read requests while the
// game sends 9 bits.
TEST(SaveSnapshot, same_size_with_other_geometry_is_damage) {
    GbaSave original;
    original.configure_eeprom(512);
    auto section = section_of(original);
    section[1 + 1 + 8] = 14;  // address bits of an 8 KiB part on a 512-byte chip
    GbaSave save;
    save.configure_eeprom(512);
    std::string reason;
    EXPECT_FALSE(load(save, section, &reason));
    EXPECT_EQ(reason, "save: SAV0 section is truncated or damaged");
    EXPECT_EQ(save.eeprom_addr_bits, 6u);
}

}  // namespace
