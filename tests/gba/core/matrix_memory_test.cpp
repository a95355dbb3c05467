#include "gba/bus.h"
#include "gba/matrix_memory.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A 48 MiB image whose game code starts with 'M'; each word holds its own offset, so a read names
// the image offset it came from.
std::vector<uint8_t> large_image() {
    std::vector<uint8_t> image(48u << 20);
    for (uint32_t offset = 0; offset < image.size(); offset += 4) {
        image[offset] = static_cast<uint8_t>(offset);
        image[offset + 1] = static_cast<uint8_t>(offset >> 8);
        image[offset + 2] = static_cast<uint8_t>(offset >> 16);
        image[offset + 3] = static_cast<uint8_t>(offset >> 24);
    }
    image[0xAC] = 'M';
    return image;
}

TEST(MatrixMemory, small_image_is_a_bounds_check) {
    std::vector<uint8_t> image(16u << 20);
    image[0xAC] = 'M';
    gba::GbaMatrixMemory mapper;
    mapper.configure(image.data(), image.size());
    EXPECT_FALSE(mapper.active);
    uint64_t out = 0;
    EXPECT_TRUE(mapper.translate(0x100, 2, &out));
    EXPECT_EQ(out, 0x100u);
    out = 7;
    EXPECT_FALSE(mapper.translate(0xFFFFFF, 2, &out));
    EXPECT_EQ(out, 7u);
    EXPECT_TRUE(mapper.translate(0xFFFFFE, 2, &out));
    EXPECT_FALSE(mapper.translate(0x1000000, 1, &out));
    EXPECT_FALSE(mapper.translate(0, 0, &out));
    EXPECT_FALSE(mapper.translate(0, 1, nullptr));
}

TEST(MatrixMemory, needs_the_game_code_letter) {
    std::vector<uint8_t> image(48u << 20);
    image[0xAC] = 'B';
    gba::GbaMatrixMemory mapper;
    mapper.configure(image.data(), image.size());
    EXPECT_FALSE(mapper.active);
    mapper.configure(nullptr, image.size());
    EXPECT_FALSE(mapper.active);
}

TEST(MatrixMemory, starts_as_the_first_remap_leaves_it) {
    const std::vector<uint8_t> image = large_image();
    gba::GbaMatrixMemory mapper;
    mapper.configure(image.data(), image.size());
    ASSERT_TRUE(mapper.active);
    EXPECT_EQ(mapper.physical_address, 0x200u);
    EXPECT_EQ(mapper.virtual_address, 0x1000u);
    EXPECT_EQ(mapper.size, 0x1000u);
    EXPECT_EQ(mapper.mapped_limit, 0x1200u);
    EXPECT_EQ(mapper.commands, 0u);
    const std::array<uint32_t, 16> expected = {0x000, 0x200, 0x400, 0x600, 0x800, 0xA00, 0xC00, 0xE00,
                                               0x200, 0x400, 0x600, 0x800, 0xA00, 0xC00, 0xE00, 0x1000};
    EXPECT_EQ(mapper.mappings, expected);
    uint64_t out = 0;
    EXPECT_TRUE(mapper.translate(0x1000, 4, &out));
    EXPECT_EQ(out, 0x200u);
    EXPECT_TRUE(mapper.translate(0x0204, 4, &out));
    EXPECT_EQ(out, 0x204u);
    EXPECT_TRUE(mapper.translate(0x2000, 4, &out));  // above the window: the identity
    EXPECT_EQ(out, 0x2000u);
}

TEST(MatrixMemory, register_writes_and_the_remap_rules) {
    const std::vector<uint8_t> image = large_image();
    gba::GbaMatrixMemory mapper;
    mapper.configure(image.data(), image.size());

    // A remap command: two pages from 0x1234000 to the window's start.
    mapper.write32(0x08800104, 0x1234000);
    mapper.write32(0x08800108, 0x0);
    mapper.write32(0x0880010C, 2);
    mapper.write32(0x08800100, 0x11);
    EXPECT_EQ(mapper.mappings[0], 0x1234000u);
    EXPECT_EQ(mapper.mappings[1], 0x1234200u);
    EXPECT_EQ(mapper.commands, 1u);
    EXPECT_EQ(mapper.mapped_limit, 0x1234400u);

    // A range leaving the 8 KiB window changes nothing.
    const auto before = mapper.mappings;
    mapper.write32(0x0A800108, 0x1E00);
    mapper.write32(0x0A80010C, 2);
    mapper.write32(0x0A800100, 0x01);
    EXPECT_EQ(mapper.mappings, before);
    EXPECT_EQ(mapper.commands, 1u);

    // Another command value only changes the register.
    mapper.write32(0x0C800108, 0);
    mapper.write32(0x0C800100, 0x21);
    EXPECT_EQ(mapper.command, 0x21u);
    EXPECT_EQ(mapper.commands, 1u);

    // A zero size write keeps the size; halfword writes replace the low half.
    mapper.write16(0x0880010C, 0);
    EXPECT_EQ(mapper.size, 0x400u);
    mapper.write16(0x08800104, 0x8000);
    EXPECT_EQ(mapper.physical_address, 0x1238000u);
    mapper.write16(0x08800100, 0x0001);
    EXPECT_EQ(mapper.command, 0x1u);
    EXPECT_EQ(mapper.commands, 2u);
    EXPECT_EQ(mapper.mappings[0], 0x1238000u);

    // Writes outside the register window are ignored.
    mapper.write32(0x08800200, 0x1);
    EXPECT_EQ(mapper.command, 0x1u);
}

TEST(MatrixMemory, inactive_mapper_ignores_register_writes) {
    std::vector<uint8_t> image(1024);
    gba::GbaMatrixMemory mapper;
    mapper.configure(image.data(), image.size());
    mapper.write32(0x08800104, 0x4000);
    EXPECT_EQ(mapper.physical_address, 0u);
}

// The whole path: a 48 MiB image read through the bus, remapped by guest stores.
TEST(MatrixMemory, large_image_through_the_bus) {
    const std::vector<uint8_t> image = large_image();
    auto bus = std::make_unique<gba::GbaBus>();
    bus->set_rom(image.data(), image.size());
    ASSERT_TRUE(bus->matrix.active);
    EXPECT_EQ(bus->read32(0x08001000), 0x200u);
    EXPECT_EQ(bus->read32(0x08001FFC), 0x11FCu);
    EXPECT_EQ(bus->read32(0x08000400), 0x400u);
    EXPECT_EQ(bus->read32(0x09FFFFFC), 0x1FFFFFCu);  // the rest of the 32 MiB window is the identity

    // Map page 2 (0x0400-0x05FF) onto an offset beyond 32 MiB.
    bus->write32(0x08800104, 0x2F00000);
    bus->write32(0x08800108, 0x400);
    bus->write32(0x0880010C, 1);
    bus->write32(0x08800100, 0x01);
    EXPECT_EQ(bus->read32(0x08000400), 0x2F00000u);
    EXPECT_EQ(bus->read32(0x0A0005FC), 0x2F001FCu);
    EXPECT_EQ(bus->read16(0x0C000402), 0x02F0);
    EXPECT_EQ(bus->read8(0x08000403), 0x02);

    // The mapper's register window reads the image like any other address; byte writes are unmapped.
    EXPECT_EQ(bus->read32(0x08800100), 0x800100u);
    const uint64_t unmapped = bus->unmapped_count;
    bus->write8(0x08800100, 1);
    EXPECT_EQ(bus->unmapped_count, unmapped + 1);

    // A page pointing past the image reads the address pattern.
    bus->write32(0x08800104, 0x3FFFE00);
    bus->write32(0x08800108, 0x600);
    bus->write32(0x08800100, 0x01);
    EXPECT_EQ(bus->read16(0x08000600), 0x0300);

    // The open-bus prefetch goes through the mapper too.
    bus->fetch_pc = 0x080003F8;
    bus->fetch_thumb = false;
    EXPECT_EQ(bus->read32(0x10000000), 0x2F00000u);
}

}  // namespace
