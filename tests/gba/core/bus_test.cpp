/*
 * Drives GbaBus through its public reads and writes and checks which memory or device answers each
 * address, what unmapped reads return, how many cycles an access costs, and how the whole state is
 * saved and restored. The fixture supplies a patterned BIOS, and tests attach a patterned image
 * when they need one, so expected values are computed from the same bytes the bus sees. Attaching
 * an image through set_rom also decides which cartridge devices are active, so tests that change
 * the image bytes or a choice call it again. Hooks, observers and environment switches outlive a
 * single access and are cleared by the test that sets them.
 */
#include "gba/bios.h"
#include "gba/bus.h"
#include "gba/snapshot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A bus with a recognisable BIOS and, when asked, a game image whose byte i is (i * 13 + (i >> 9)).
class BusTest : public testing::Test {
protected:
    // The BIOS is filled in directly, with loaded set by hand, so no file or digest is involved.
    // The bus keeps a pointer to the fixture's object.
    void SetUp() override {
        bus = std::make_unique<gba::GbaBus>();
        bios.loaded = true;
        for (uint32_t i = 0; i < gba::GbaBios::kSize; ++i) bios.bytes[i] = static_cast<uint8_t>(0x40 + i * 3);
        bus->bios = &bios;
    }
    void attach_image(size_t size) {
        image.resize(size);
        // i * 13 repeats every 256 bytes; i >> 9 adds one for each further 512 bytes, so offsets 0
        // and 0x200 hold different values.
        for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
        bus->set_rom(image.data(), image.size());
    }
    // Builds the little-endian word that a bus read should give; offset + 3 must be inside the
    // image. The top byte is widened first because shifting it by 24 as a signed int could
    // overflow.
    uint32_t image_word(size_t offset) const {
        return image[offset] | image[offset + 1] << 8 | image[offset + 2] << 16 | uint32_t(image[offset + 3]) << 24;
    }
    uint16_t image_half(size_t offset) const { return static_cast<uint16_t>(image[offset] | image[offset + 1] << 8); }

    gba::GbaBios bios;
    std::vector<uint8_t> image;
    // Declared last so it is destroyed first, before the BIOS it points to.
    std::unique_ptr<gba::GbaBus> bus;
};

// [SECTION] Memories and their mirrors

TEST_F(BusTest, every_memory_reads_back_through_its_mirror_edges) {
    struct Case {
        uint32_t written;
        uint32_t mirror;
    };
    // Each pair covers the first or last word of a memory. Video memory repeats every 0x20000
    // although only 0x18000 bytes are stored, so 0x06FF7FFC masks to offset 0x17FFC, its last
    // word.
    const Case cases[] = {
        {0x02000000, 0x02040000}, {0x0203FFFC, 0x02FFFFFC}, {0x03000000, 0x03008000},
        {0x03007FFC, 0x03FFFFFC}, {0x05000000, 0x05000400}, {0x050003FC, 0x05FFFFFC},
        {0x06000000, 0x06020000}, {0x06017FFC, 0x06FF7FFC}, {0x07000000, 0x07000400},
        {0x070003FC, 0x07FFFFFC},
    };
    uint32_t value = 0x11223344;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.written);
        // A new value for every case keeps a leftover from an earlier one from passing. The first
        // is 0x12233445: the halfword at +2 is 0x1223, the byte at +1 is 0x34, and writing 0xEE at
        // +3 gives 0xEE233445.
        value += 0x01010101;
        bus->write32(c.written, value);
        EXPECT_EQ(bus->read32(c.mirror), value);
        EXPECT_EQ(bus->read16(c.mirror + 2), value >> 16);
        EXPECT_EQ(bus->read8(c.mirror + 1), (value >> 8) & 0xFF);
        bus->write8(c.mirror + 3, 0xEE);
        EXPECT_EQ(bus->read32(c.written), (value & 0x00FFFFFF) | 0xEE000000);
    }
}

TEST_F(BusTest, upper_vram_reads_zero_and_drops_writes) {
    bus->write32(0x06017FFC, 0xCAFEBABE);
    EXPECT_EQ(bus->read32(0x06017FFC), 0xCAFEBABEu);
    bus->write32(0x06018000, 0x12345678);
    bus->write16(0x0601FFFE, 0x9999);
    bus->write8(0x0601C000, 0x77);
    EXPECT_EQ(bus->read32(0x06018000), 0u);
    EXPECT_EQ(bus->read16(0x0601FFFE), 0);
    EXPECT_EQ(bus->read8(0x0601C000), 0);
    // No mirror of the upper half onto 0x10000-0x17FFF, and nothing counted as unmapped.
    EXPECT_EQ(bus->read32(0x06010000), 0u);
    EXPECT_EQ(bus->unmapped_count, 0u);
}

TEST_F(BusTest, byte_writes_store_one_byte_in_palette_and_oam) {
    bus->write8(0x05000001, 0xAB);
    EXPECT_EQ(bus->palette[0], 0);
    EXPECT_EQ(bus->palette[1], 0xAB);
    // The byte at offset 0 keeps its zero, so 0xAB at offset 1 reads as 0xAB00: the written byte
    // is not copied into the other lane.
    EXPECT_EQ(bus->read16(0x05000000), 0xAB00);
    bus->write8(0x07000002, 0xCD);
    EXPECT_EQ(bus->read32(0x07000000), 0x00CD0000u);
}

TEST_F(BusTest, misaligned_halfword_and_word_accesses_are_aligned) {
    bus->write32(0x0203FFFF, 0xA1B2C3D4);  // aligned to 0x0203FFFC: never past the array
    EXPECT_EQ(bus->read32(0x0203FFFC), 0xA1B2C3D4u);
    // The low address bits are dropped and the value is not rotated: 0x0203FFFE gives the same
    // word as 0x0203FFFC. A halfword at 0x0203FFFF drops only bit 0, so it is the upper half,
    // 0xA1B2.
    EXPECT_EQ(bus->read32(0x0203FFFE), 0xA1B2C3D4u);
    EXPECT_EQ(bus->read16(0x0203FFFF), 0xA1B2);
    bus->write16(0x03007FFF, 0x5566);
    EXPECT_EQ(bus->read16(0x03007FFE), 0x5566);
    EXPECT_EQ(bus->read32(0x06017FFF), 0u);  // the last VRAM word holds nothing yet
    bus->write32(0x06017FFF, 0x01020304);
    EXPECT_EQ(bus->read32(0x06017FFC), 0x01020304u);
}

TEST_F(BusTest, io_region_reaches_the_io_block_without_mirroring) {
    bus->write16(0x04000200, 0x3FFF);
    EXPECT_EQ(bus->read16(0x04000200), 0x3FFF);
    EXPECT_EQ(bus->io.ie(), 0x3FFF);
    // This register and the next read these values on a fresh bus, before anything has written to
    // them.
    EXPECT_EQ(bus->read16(0x04000130), 0x03FF);
    EXPECT_EQ(bus->read16(0x04000088), 0x0200);
    // 0x04000400 is past the register file, not a mirror of 0x04000000.
    bus->write16(0x04000000, 0x0403);
    EXPECT_EQ(bus->read16(0x04000400), 0);
    // Only the read at 0x04000400 is counted here; the accesses to known registers above leave the
    // counter alone.
    EXPECT_EQ(bus->io.io_unhandled, 1u);
}

// [SECTION] BIOS protection and open bus

TEST_F(BusTest, bios_reads_need_bios_code_else_return_the_latch_by_lane) {
    bus->pc_in_bios = false;
    // With the program counter outside the BIOS, the address picks only the lane of the latch:
    // byte 1 of 0xE3A02004 is 0x20, byte 3 is 0xE3, and the halfword at 2 is 0xE3A0. The rest of
    // the address does not matter, so 0x1000 gives the low half, 0x2004.
    bus->bios_latch = 0xE3A02004;
    EXPECT_EQ(bus->read8(0x00000001), 0x20);
    EXPECT_EQ(bus->read8(0x00000003), 0xE3);
    EXPECT_EQ(bus->read16(0x00000002), 0xE3A0);
    EXPECT_EQ(bus->read16(0x00001000), 0x2004);
    EXPECT_EQ(bus->read32(0x00000100), 0xE3A02004u);

    bus->pc_in_bios = true;
    EXPECT_EQ(bus->read8(0x00000001), bios.bytes[1]);
    EXPECT_EQ(bus->read16(0x00000002), bios.read16(2));
    EXPECT_EQ(bus->read32(0x00003FFC), bios.read32(0x3FFC));
    // A permitted word read is also remembered in last_bios_read.
    EXPECT_EQ(bus->last_bios_read, bios.read32(0x3FFC));

    // Writes to the BIOS are dropped without a count.
    bus->write32(0x00000000, 0);
    EXPECT_EQ(bus->read32(0), bios.read32(0));
    EXPECT_EQ(bus->unmapped_count, 0u);
}

TEST_F(BusTest, bios_reads_without_a_bios_return_the_latch) {
    // A null BIOS pointer is a valid state: reads fall back to the latch instead of following the
    // pointer.
    bus->bios = nullptr;
    bus->bios_latch = 0x12345678;
    EXPECT_EQ(bus->read32(0x00000010), 0x12345678u);
}

TEST_F(BusTest, open_bus_from_arm_and_thumb_code) {
    attach_image(0x10000);
    // An unmapped read returns what the processor has prefetched. In ARM state that is the word at
    // pc + 8, here image offset 0x108, and narrower reads take their own lane of it.
    bus->fetch_pc = 0x08000100;
    bus->fetch_thumb = false;
    EXPECT_EQ(bus->read32(0x10000000), image_word(0x108));
    // 0x00004001 is just past the 16 KiB BIOS, so it counts as unmapped and not as a protected
    // BIOS read.
    EXPECT_EQ(bus->read8(0x00004001), (image_word(0x108) >> 8) & 0xFF);
    EXPECT_EQ(bus->read16(0x01000002), image_word(0x108) >> 16);

    bus->fetch_thumb = true;
    // Thumb prefetches one halfword at pc + 4, and the multiplication copies it into both halves:
    // offset 0x104 holds 0x4134, so the word is 0x41344134.
    const uint32_t thumb = image_half(0x104) * 0x00010001u;
    EXPECT_EQ(bus->read32(0xFFFFFFFC), thumb);
    EXPECT_EQ(bus->read16(0x10000002), thumb >> 16);

    // The other wait-state windows show the same image.
    bus->fetch_pc = 0x0C000100;
    EXPECT_EQ(bus->read32(0x10000000), thumb);

    // BIOS code prefetches from the BIOS: Thumb halfword at pc + 4, ARM word at pc + 8.
    bus->fetch_pc = 0x00000100;
    EXPECT_EQ(bus->read32(0x10000000), bios.read16(0x104) * 0x00010001u);
    bus->fetch_thumb = false;
    EXPECT_EQ(bus->read32(0x10000000), bios.read32(0x108));

    // Code running from RAM gives 0.
    bus->fetch_pc = 0x03000000;
    EXPECT_EQ(bus->read32(0x10000000), 0u);
    // Each open-bus read counts once: three in ARM state, two in Thumb, one from the third window,
    // two from BIOS code and one from RAM.
    EXPECT_EQ(bus->unmapped_count, 9u);
}

TEST_F(BusTest, prefetch_word_edges) {
    attach_image(0x10000);
    // Thumb at 0x07FFFFFC prefetches image offset 0 (pc + 4 wraps into the image window).
    EXPECT_EQ(bus->prefetch_word(0x07FFFFFC, true), image_half(0) * 0x00010001u);
    // What matters is where the prefetch lands, not where the code is: 0x07FFFFF8 + 8 reaches the
    // image, while the Thumb case below lands at 0x07FFFFFC, still outside it, and gives 0.
    EXPECT_EQ(bus->prefetch_word(0x07FFFFF8, false), image_word(0));
    EXPECT_EQ(bus->prefetch_word(0x07FFFFF8, true), 0u);
    // Past the image nothing translates.
    EXPECT_EQ(bus->prefetch_word(0x08010000, false), 0u);
    // Without an image, cartridge code gives 0.
    gba::GbaBus bare;
    EXPECT_EQ(bare.prefetch_word(0x08000000, false), 0u);
}

// [SECTION] Game image

TEST_F(BusTest, image_reads_in_all_three_windows) {
    attach_image(0x1000);
    for (uint32_t base : {0x08000000u, 0x0A000000u, 0x0C000000u}) {
        EXPECT_EQ(bus->read32(base + 0x40), image_word(0x40));
        EXPECT_EQ(bus->read16(base + 0xFFE), image_half(0xFFE));
        EXPECT_EQ(bus->read8(base + 0x7), image[7]);
    }
}

TEST_F(BusTest, reads_past_the_image_return_the_address_pattern) {
    attach_image(4u << 20);
    // Past the image each halfword reads as its own index, (address >> 1) & 0xFFFF. So 0x08400002
    // gives 1, and the word at 0x08400004 joins indices 2 and 3 into 0x00030002.
    EXPECT_EQ(bus->read16(0x08400000), 0x0000);
    EXPECT_EQ(bus->read16(0x08400002), 0x0001);
    EXPECT_EQ(bus->read32(0x08400004), 0x00030002u);
    EXPECT_EQ(bus->read8(0x08400006), 0x03);
    EXPECT_EQ(bus->read8(0x08400201), 0x01);  // h = 0x200100 & 0xFFFF = 0x0100, odd byte = 0x01
    // A word straddling the end of the image fails as a whole.
    EXPECT_EQ(bus->read32(0x083FFFFC), image_word(0x3FFFFC));
    gba::GbaBus bare;
    EXPECT_EQ(bare.read16(0x08000010), 0x0008);
    EXPECT_EQ(bare.read32(0x09FFFFFC), 0xFFFFFFFEu);  // indices 0xFFFE and 0xFFFF
}

TEST_F(BusTest, read_overrides_replace_image_values) {
    attach_image(0x100);
    // A hook returns 0 to keep the image value, or nonzero to use what it stored in the result.
    // Lambdas without captures are needed, since only those convert to plain function pointers.
    gba::g_rom_read16_override = [](uint32_t address, uint16_t, uint16_t* result) {
        if (address != 0x08000010) return 0;
        *result = 0xBEEF;
        return 1;
    };
    gba::g_rom_read32_override = [](uint32_t, uint32_t value, uint32_t* result) {
        *result = ~value;
        return 1;
    };
    EXPECT_EQ(bus->read16(0x08000010), 0xBEEF);
    EXPECT_EQ(bus->read16(0x08000012), image_half(0x12));
    EXPECT_EQ(bus->read32(0x08000020), ~image_word(0x20));
    EXPECT_EQ(bus->read8(0x08000010), image[0x10]);  // bytes have no override
    // The hooks are global, so leaving them set would change image reads in later tests of the
    // same process. The checks above are EXPECT, not ASSERT, so this is reached even when one
    // fails.
    gba::g_rom_read16_override = nullptr;
    gba::g_rom_read32_override = nullptr;
}

TEST_F(BusTest, image_writes_are_unmapped) {
    attach_image(0x100);
    bus->write16(0x08000000, 0x1234);
    EXPECT_EQ(bus->read16(0x08000000), image_half(0));
    EXPECT_EQ(bus->unmapped_count, 1u);
}

// [SECTION] Save area and cartridge devices

TEST_F(BusTest, save_area_without_a_chip_is_unmapped_and_logged) {
    setenv("CORVEX_LOG_UNMAPPED", "0", 1);  // any value switches the log on
    // The bus was built in SetUp, before the switch was set, so this also proves that the switch
    // is looked up later than construction.
    testing::internal::CaptureStderr();
    EXPECT_EQ(bus->read8(0x0E000000), 0);
    bus->write16(0x0E000010, 0xABCD);
    const std::string log = testing::internal::GetCapturedStderr();
    unsetenv("CORVEX_LOG_UNMAPPED");
    EXPECT_EQ(bus->unmapped_count, 2u);
    EXPECT_EQ(log,
              "[gba:bus] UNMAPPED R1 @ 0x0e000000 = 0x0\n"
              "[gba:bus] UNMAPPED W2 @ 0x0e000010 = 0xabcd\n");
}

TEST_F(BusTest, unmapped_log_is_silent_without_the_switch) {
    unsetenv("CORVEX_LOG_UNMAPPED");
    testing::internal::CaptureStderr();
    bus->write8(0x10000000, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Counting does not depend on the switch; only the log line does.
    EXPECT_EQ(bus->unmapped_count, 1u);
}

TEST_F(BusTest, sram_repeats_its_byte_in_every_lane) {
    bus->save.configure_sram(0x8000);
    // The chip is eight bits wide: of 0x123456AB only the low byte is stored, and wider reads
    // repeat it, 0xABAB and 0xABABABAB. With 0x8000 bytes configured, 0x0E008004 comes back to
    // offset 4.
    bus->write32(0x0E000004, 0x123456AB);
    EXPECT_EQ(bus->read8(0x0E000004), 0xAB);
    EXPECT_EQ(bus->read16(0x0E000004), 0xABAB);
    EXPECT_EQ(bus->read32(0x0E008004), 0xABABABABu);  // mirrored through the area
    EXPECT_EQ(bus->read8(0x0F000004), 0xAB);
    EXPECT_EQ(bus->unmapped_count, 0u);
}

TEST_F(BusTest, eeprom_answers_the_top_image_window) {
    attach_image(0x100);
    bus->save.configure_eeprom(0x2000);
    EXPECT_EQ(bus->read16(0x0D000000), 1);  // ready
    // The EEPROM takes over from 0x0D000000; the lower half of the same window still shows the
    // image.
    EXPECT_EQ(bus->read16(0x0C000000), image_half(0));
    // Each halfword write carries one bit, which is collected in eeprom_bits.
    bus->write16(0x0D000000, 1);
    EXPECT_EQ(bus->save.eeprom_bits.size(), 1u);
}

TEST_F(BusTest, gpio_window_serves_the_clock_port_when_readable) {
    attach_image(0x1000);
    std::memcpy(image.data() + 0x200, "SIIRTC_V", 8);
    // The marker was copied in after the first attach, so the image has to be set again for the
    // clock to be detected.
    bus->set_rom(image.data(), image.size());
    ASSERT_TRUE(bus->rtc.active);
    // Not readable yet: the image shows through.
    EXPECT_EQ(bus->read16(0x080000C8), image_half(0xC8));
    // Writing 1 here turns reading on; from then on the port registers cover the image bytes at
    // these addresses.
    bus->write16(0x080000C8, 1);
    EXPECT_EQ(bus->read16(0x080000C8), 1);
    bus->write16(0x080000C6, 0x0007);
    EXPECT_EQ(bus->read16(0x080000C6), 0x0007);
}

TEST_F(BusTest, set_rom_arms_the_sound_driver_shadow_only_when_chosen) {
    // Cleared so that a value in the process environment cannot make the choice instead of
    // shadow_mixer.
    unsetenv("CORVEX_AUDIO_SHADOW");
    image.assign(0x1000, 0);
    // The sound driver's literal pool: state pointer, identifier, RAM routine, VCOUNT, 0x350.
    const uint32_t pool[5] = {0x03007FF0, 0x68736D53, 0x03001001, 0x04000006, 0x350};
    std::memcpy(image.data() + 0x800, pool, sizeof pool);
    testing::internal::CaptureStderr();
    bus->set_rom(image.data(), image.size());
    EXPECT_FALSE(bus->audio.shadow_armed());
    // The flag is weighed while an image is being set, which is why set_rom follows again with the
    // same bytes.
    bus->shadow_mixer = true;
    bus->set_rom(image.data(), image.size());
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(bus->audio.shadow_armed());
    // An image without the driver never arms it.
    std::vector<uint8_t> plain(0x1000, 0);
    bus->set_rom(plain.data(), plain.size());
    // Arming belongs to the current image: setting one without the driver disarms the shadow
    // although the flag is still true.
    EXPECT_FALSE(bus->audio.shadow_armed());
}

// [SECTION] Wait states

TEST_F(BusTest, wait_states_follow_waitcnt) {
    struct Case {
        uint16_t waitcnt;
        uint32_t address;
        uint8_t size;
        bool sequential;
        uint32_t cycles;
    };
    // A word in the image area costs two halfword accesses. With WAITCNT 0 in the first window
    // that is 5 + 3 = 8 when not sequential and 3 + 3 = 6 when sequential. In 0x4317, bits 2-3
    // hold 1 (first access 4) and bit 4 is set (second access 2), giving 6 and 4; bits 8-9 hold 3,
    // so the third window's first access takes 9. The top four address bits are ignored, so
    // 0x1E000000 costs the same as 0x0E000000.
    const Case cases[] = {
        // WAITCNT 0: first 5, second 3 / 5 / 9 by window.
        {0x0000, 0x08000000, 4, false, 8}, {0x0000, 0x08000000, 4, true, 6},
        {0x0000, 0x08000000, 2, false, 5}, {0x0000, 0x08000000, 2, true, 3},
        {0x0000, 0x09000000, 1, false, 5}, {0x0000, 0x0A000000, 2, true, 5},
        {0x0000, 0x0A000000, 4, false, 10}, {0x0000, 0x0C000000, 2, true, 9},
        {0x0000, 0x0D000000, 4, true, 18},  {0x0000, 0x0C000000, 4, false, 14},
        // Each first-access field value: 5, 4, 3, 9.
        {0x0004, 0x08000000, 2, false, 4},  {0x0008, 0x08000000, 2, false, 3},
        {0x000C, 0x08000000, 2, false, 9},  {0x0060, 0x0A000000, 2, false, 9},
        {0x0300, 0x0C000000, 2, false, 9},
        // Second-access bits of each window.
        {0x0010, 0x08000000, 2, true, 2},   {0x0080, 0x0A000000, 2, true, 2},
        {0x0400, 0x0C000000, 2, true, 2},   {0x0400, 0x0C000000, 4, true, 4},
        // A typical game setting; bit 14 (prefetch) changes nothing.
        {0x4317, 0x08000000, 2, false, 4},  {0x4317, 0x08000000, 2, true, 2},
        {0x4317, 0x08000000, 4, false, 6},  {0x4317, 0x08000000, 4, true, 4},
        {0x0317, 0x08000000, 4, false, 6},  {0x4317, 0x0A000000, 4, false, 10},
        {0x4317, 0x0C000000, 2, false, 9},  {0x4317, 0x0E000000, 1, false, 9},
        // Save area by bits 0-1, whatever the size and sequence.
        {0x0000, 0x0E000000, 1, false, 5},  {0x0001, 0x0E000000, 4, true, 4},
        {0x0002, 0x0E00FFFF, 1, false, 3},  {0x0003, 0x0E000000, 1, false, 9},
        {0x0003, 0x1E000000, 1, false, 9},  {0x0003, 0x0F000000, 1, false, 1},
        // Fixed regions.
        {0x0000, 0x02000000, 4, false, 6},  {0x0000, 0x02000000, 4, true, 6},
        {0x0000, 0x02000000, 2, false, 3},  {0x0000, 0x02000000, 1, true, 3},
        {0x0000, 0x05000000, 4, false, 2},  {0x0000, 0x06000000, 2, false, 1},
        {0x0000, 0x03000000, 4, false, 1},  {0x0000, 0x04000000, 4, false, 1},
        {0x0000, 0x07000000, 4, false, 1},  {0x0000, 0x00000000, 4, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "waitcnt 0x" << c.waitcnt << " address 0x" << c.address
                                        << std::dec << " size " << int(c.size) << " seq " << c.sequential);
        // Written to the register block by offset, not by bus address. Each case replaces the
        // previous setting, so the order of the table does not matter.
        bus->io.write16(0x204, c.waitcnt);
        EXPECT_EQ(bus->access_cycles(c.address, c.size, c.sequential), c.cycles);
    }
}

// [SECTION] Write observer

class RecordingObserver : public gba::BusWriteObserver {
public:
    bool on_bus_write(uint8_t kind, uint64_t offset, uint32_t address, uint8_t size, uint32_t old_value,
                      uint32_t new_value) override {
        // Recorded before the decision, so a dropped write still appears in the list.
        writes.push_back({kind, offset, address, size, old_value, new_value});
        return address == 0x03000000;  // drops writes to this one address
    }
    void on_bus_read(uint32_t address) override { reads.push_back(address); }

    struct Write {
        uint8_t kind;
        uint64_t offset;
        uint32_t address;
        uint8_t size;
        uint32_t old_value;
        uint32_t new_value;
    };
    std::vector<Write> writes;
    std::vector<uint32_t> reads;
};

TEST_F(BusTest, write_observer_sees_old_values_and_may_drop_writes) {
    RecordingObserver observer;
    // Done before the observer is attached, so it only provides an old value and is not recorded.
    bus->write32(0x02000010, 0x11223344);
    bus->write_observer = &observer;
    bus->write16(0x02040012, 0xAAAA);  // a mirror of 0x02000012
    bus->write32(0x03000000, 0x55);
    // The write is reported although this part of video memory stores nothing.
    bus->write8(0x06018000, 1);         // past video memory: no old value
    bus->write16(0x04000200, 3);
    bus->read16(0x04000200);
    bus->read16(0x02000000);
    // Detached before the checks, whose reads should not be recorded, and before the local
    // observer goes out of scope while the bus lives on.
    bus->write_observer = nullptr;

    ASSERT_EQ(observer.writes.size(), 4u);
    EXPECT_EQ(observer.writes[0].kind, 0);
    // Offsets are reported with mirroring removed: 0x02040012 becomes 0x12. The old value has the
    // width of the access, here the upper half of 0x11223344.
    EXPECT_EQ(observer.writes[0].offset, 0x12u);
    EXPECT_EQ(observer.writes[0].old_value, 0x1122u);
    EXPECT_EQ(observer.writes[0].new_value, 0xAAAAu);
    EXPECT_EQ(observer.writes[1].kind, 1);
    EXPECT_EQ(bus->read32(0x03000000), 0u);  // dropped
    EXPECT_EQ(observer.writes[2].kind, 3);
    EXPECT_EQ(observer.writes[2].old_value, 0u);
    EXPECT_EQ(observer.writes[3].kind, 5);
    EXPECT_EQ(observer.writes[3].size, 2);
    // The read of main memory is missing from the list; only the register read was reported.
    EXPECT_EQ(observer.reads, std::vector<uint32_t>{0x04000200});
    EXPECT_EQ(bus->read32(0x02000010), 0xAAAA3344u);
}

// [SECTION] Save state "BUS0"

std::vector<uint8_t> save_bus(const gba::GbaBus& bus) {
    corvex::debug::SnapshotWriter w;
    bus.serialize(w);
    return w.buffer;
}

// Each memory gets its own added constant, so two memories of equal size, such as palette and OAM,
// cannot be swapped on restore without a difference. With an odd seed the pattern runs through all
// 256 byte values.
void fill_memories(gba::GbaBus& bus, uint8_t seed) {
    for (size_t i = 0; i < bus.ewram.size(); ++i) bus.ewram[i] = static_cast<uint8_t>(i * seed + 1);
    for (size_t i = 0; i < bus.iwram.size(); ++i) bus.iwram[i] = static_cast<uint8_t>(i * seed + 2);
    for (size_t i = 0; i < bus.palette.size(); ++i) bus.palette[i] = static_cast<uint8_t>(i * seed + 3);
    for (size_t i = 0; i < bus.vram.size(); ++i) bus.vram[i] = static_cast<uint8_t>(i * seed + 4);
    for (size_t i = 0; i < bus.oam.size(); ++i) bus.oam[i] = static_cast<uint8_t>(i * seed + 5);
}

TEST_F(BusTest, bus0_round_trip_with_both_tails) {
    // The clock's tail holds its time now; pinned on both sides, the two saves compare equal even
    // when a second boundary passes between them.
    bus->rtc.epoch_fixed = true;
    bus->rtc.epoch_seconds = 1000000000;
    fill_memories(*bus, 7);
    bus->last_bios_read = 0xDEADBEEF;
    bus->pc_in_bios = false;
    // Needs more than 32 bits, so a counter cut to a word on the way would not match.
    bus->unmapped_count = 0x123456789ull;
    const std::vector<uint8_t> saved = save_bus(*bus);
    // The fixed part is followed by two optional tails of 42 and 97 bytes.
    EXPECT_EQ(saved.size(), gba::GbaBus::kBus0BaseSize + 42 + 97);

    auto restored = std::make_unique<gba::GbaBus>();
    restored->rtc.epoch_fixed = true;
    restored->rtc.epoch_seconds = 1000000000;
    corvex::debug::SnapshotReader r(saved);
    restored->deserialize(r);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.at_end());
    EXPECT_EQ(restored->ewram, bus->ewram);
    EXPECT_EQ(restored->iwram, bus->iwram);
    EXPECT_EQ(restored->palette, bus->palette);
    EXPECT_EQ(restored->vram, bus->vram);
    EXPECT_EQ(restored->oam, bus->oam);
    EXPECT_EQ(restored->last_bios_read, 0xDEADBEEFu);
    EXPECT_FALSE(restored->pc_in_bios);
    EXPECT_EQ(restored->unmapped_count, 0x123456789ull);
    // Saving again compares everything in the section, including tail fields that the checks above
    // do not name.
    EXPECT_EQ(save_bus(*restored), saved);
}

TEST_F(BusTest, bus0_without_tails_leaves_clock_and_mapper_alone) {
    std::vector<uint8_t> big(48u << 20, 0);
    // An image of 48 MiB with this byte makes set_rom switch the mapper on.
    big[0xAC] = 'M';
    bus->set_rom(big.data(), big.size());
    ASSERT_TRUE(bus->matrix.active);
    bus->matrix.mappings[3] = 0x123400;
    std::vector<uint8_t> saved = save_bus(*bus);
    // Cutting at the base size leaves a valid section without either tail.
    saved.resize(gba::GbaBus::kBus0BaseSize);

    fill_memories(*bus, 3);
    bus->unmapped_count = 99;
    corvex::debug::SnapshotReader r(saved);
    bus->deserialize(r);
    EXPECT_TRUE(r.ok);
    // The saved memories were still zero, so this shows the fill was overwritten; the fill itself
    // had put 5 * 3 + 1 = 16 here.
    EXPECT_EQ(bus->ewram[5], 0);
    EXPECT_EQ(bus->unmapped_count, 0u);
    EXPECT_TRUE(bus->matrix.active);
    EXPECT_EQ(bus->matrix.mappings[3], 0x123400u);
}

TEST_F(BusTest, bus0_mapper_tail_restores_the_pages) {
    std::vector<uint8_t> big(48u << 20, 0);
    big[0xAC] = 'M';
    bus->set_rom(big.data(), big.size());
    bus->write32(0x08800104, 0x1234000);
    bus->write32(0x08800108, 0);
    bus->write32(0x0880010C, 2);
    // The three argument registers are written first, because this write starts the command that
    // uses them. Only it is counted, so the restored commands field is 1.
    bus->write32(0x08800100, 0x11);
    const std::vector<uint8_t> saved = save_bus(*bus);

    auto other = std::make_unique<gba::GbaBus>();
    other->set_rom(big.data(), big.size());
    corvex::debug::SnapshotReader r(saved);
    other->deserialize(r);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(other->matrix.mappings, bus->matrix.mappings);
    EXPECT_EQ(other->matrix.commands, 1u);

    // The same state onto an image of another size: the mapper turns inactive with reset values.
    std::vector<uint8_t> smaller(40u << 20, 0);
    smaller[0xAC] = 'M';
    other->set_rom(smaller.data(), smaller.size());
    corvex::debug::SnapshotReader again(saved);
    other->deserialize(again);
    EXPECT_FALSE(other->matrix.active);
    EXPECT_EQ(other->matrix.size, 0x1000u);
    EXPECT_EQ(other->matrix.mappings[0], 0u);
}

// A damaged section of any length leaves a working bus: every read stays inside the memories.
TEST_F(BusTest, damaged_bus0_sections_never_break_the_bus) {
    attach_image(0x1000);
    fill_memories(*bus, 5);
    const std::vector<uint8_t> good = save_bus(*bus);
    // Lengths sit on and beside the borders: 262144 is the first work RAM and 294912 adds the 32
    // KiB of the second. 395276 to 395278 surround the end of the fixed part, 395318 to 395320 the
    // end of the first tail, and the last two the end of the section.
    std::vector<size_t> lengths = {0, 1, 3, 1024, 262143, 262144, 262145, 294912, 395276, 395277, 395278,
                                   395300, 395318, 395319, 395320, 395415, good.size()};
    for (size_t length : lengths) {
        SCOPED_TRACE(length);
        auto target = std::make_unique<gba::GbaBus>();
        target->set_rom(image.data(), image.size());
        std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
        // Scramble the tails so impossible values arrive too.
        for (size_t i = gba::GbaBus::kBus0BaseSize; i < cut.size(); ++i) cut[i] ^= 0xA5;
        corvex::debug::SnapshotReader r(cut);
        target->deserialize(r);
        const size_t base = gba::GbaBus::kBus0BaseSize;
        // The reader accepts a section that ends exactly after the fixed part, the first tail or
        // the second. The scrambled bytes do not change this: ok speaks of length, not of whether
        // the values make sense.
        EXPECT_EQ(r.ok, length == base || length == base + 42 || length == good.size());
        EXPECT_LE(r.cur, r.end);
        // The restored state is then used: the reads and writes touch the last word of several
        // memories, the image and beyond it, the save area and an unmapped address, where a bad
        // restored value could lead outside an array.
        for (uint32_t address : {0x02000000u, 0x0203FFFCu, 0x03007FFCu, 0x06017FFCu, 0x08000000u, 0x08001FFCu,
                                 0x0E000000u, 0x10000000u}) {
            target->read32(address);
            target->write32(address, 0x5A5A5A5A);
        }
        for (uint32_t offset = 0; offset < 0x2000; offset += 0x200) target->read32(0x08000000 + offset);
    }
}

TEST_F(BusTest, foreign_section_is_read_as_bytes_without_harm) {
    // Far shorter than the first work RAM alone, so the reader runs out of data and reports
    // failure, yet the bus must still store and return values.
    std::vector<uint8_t> foreign(1169, 0xFF);  // an IO_0-sized payload
    corvex::debug::SnapshotReader r(foreign);
    bus->deserialize(r);
    EXPECT_FALSE(r.ok);
    bus->write32(0x02000000, 7);
    EXPECT_EQ(bus->read32(0x02000000), 7u);
}

}  // namespace
