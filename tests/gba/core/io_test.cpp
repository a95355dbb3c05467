/*
 * Drives gba::GbaIo, the console's register file, through its 8-, 16- and 32-bit reads and writes,
 * and checks the side effects that each width brings. Each test builds its own GbaIo, so no
 * register state carries over. The picture and sound units are optional: a test attaches one by
 * setting a raw pointer while its own unique_ptr keeps the unit alive. Width matters throughout,
 * since the same register can react to a byte write and ignore a halfword write, or the reverse.
 */
#include "gba/audio/audio.h"
#include "gba/io.h"
#include "gba/mmio_capture.h"
#include "gba/ppu/ppu.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

// Capture stays off in this suite (its own suite switches it on).
const bool kCaptureOff = [] {
    // Runs during static initialization, before any test body builds a GbaIo.
    unsetenv("CORVEX_MMIO_CAP");
    unsetenv("CORVEX_MMIO_DUMP");
    return true;
}();

TEST(GbaIo, reset_values) {
    gba::GbaIo io;
    // A held key reads as 0, so the idle value has all ten key bits set.
    EXPECT_EQ(io.read16(0x130), 0x03FF);
    EXPECT_EQ(io.read16(0x088), 0x0200);
    EXPECT_EQ(io.read16(0x000), 0);
    EXPECT_FALSE(io.halted);
    EXPECT_FALSE(io.irq_pending());
}

TEST(GbaIo, keyinput_combines_host_and_synthesized_keys) {
    gba::GbaIo io;
    io.set_keyinput(0x03FE);
    io.set_synthesized_keyinput(0x03FD);
    // The two sources are ANDed, so a key held in either one reads as held: 0x03FE & 0x03FD =
    // 0x03FC.
    EXPECT_EQ(io.read16(0x130), 0x03FC);
    EXPECT_EQ(io.keys_physical, 0x03FE);
    EXPECT_EQ(io.keys_synthesized, 0x03FD);
    // Bits above the ten keys are dropped; guest writes change nothing.
    io.set_keyinput(0xFFFF);
    EXPECT_EQ(io.read16(0x130), 0x03FD);
    io.write16(0x130, 0x0000);
    io.write8(0x131, 0x00);
    io.write8(0x130, 0x00);
    EXPECT_EQ(io.read16(0x130), 0x03FD);
    io.set_synthesized_keyinput(0x03FF);
    EXPECT_EQ(io.read8(0x130), 0xFF);
    EXPECT_EQ(io.read8(0x131), 0x03);
}

TEST(GbaIo, interrupt_acknowledge_by_halfword_and_byte) {
    gba::GbaIo io;
    io.request_irq(0x0005);
    io.write16(0x202, 0x0001);
    // Writing a 1 clears that request bit and a 0 leaves it alone: 0x0005 without 0x0001 is
    // 0x0004.
    EXPECT_EQ(io.if_reg(), 0x0004);
    io.request_irq(0x0001);
    io.write8(0x202, 0x04);
    EXPECT_EQ(io.if_reg(), 0x0001);
    io.request_irq(0x0900);
    // The byte at 0x203 covers bits 8 to 15, so 0x08 clears bit 11: 0x0901 becomes 0x0101.
    io.write8(0x203, 0x08);
    EXPECT_EQ(io.if_reg(), 0x0101);
    // A word write at IE/IF sets IE and acknowledges IF.
    io.write32(0x200, 0x0001'3FFF);
    EXPECT_EQ(io.ie(), 0x3FFF);
    EXPECT_EQ(io.if_reg(), 0x0100);
}

TEST(GbaIo, irq_pending_needs_ime_bit_0) {
    gba::GbaIo io;
    io.write16(0x200, 0x0008);
    io.request_irq(0x0008);
    io.write16(0x208, 0x0002);
    EXPECT_FALSE(io.irq_pending());
    io.write16(0x208, 0x0001);
    EXPECT_TRUE(io.irq_pending());
    EXPECT_TRUE(io.ime());
    // IF still holds bit 3, but IE now enables only bit 2, so their AND is zero.
    io.write16(0x200, 0x0004);
    EXPECT_FALSE(io.irq_pending());
}

TEST(GbaIo, dispstat_and_vcount_read_live_from_the_picture_unit) {
    gba::GbaIo io;
    // The high byte is the line to compare with VCOUNT: 0xA0 is 160.
    io.write16(0x004, 0xA000);
    EXPECT_EQ(io.read16(0x006), 0);     // no picture unit
    io.regs[6] = 0x42;
    EXPECT_EQ(io.read8(0x006), 0x42);   // the stored byte

    auto ppu = std::make_unique<gba::GbaPpu>();
    io.ppu = ppu.get();
    ppu->line = 160;
    ppu->dot = 252;
    ppu->vcount = 160;
    EXPECT_EQ(io.read16(0x004), 0xA007);
    EXPECT_EQ(io.read8(0x004), 0x07);
    EXPECT_EQ(io.read8(0x005), 0xA0);
    EXPECT_EQ(io.read16(0x006), 160);
    EXPECT_EQ(io.read32(0x004), 0x00A0A007u);
    // One step below each threshold, so all three status bits drop.
    ppu->line = 159;
    ppu->dot = 251;
    ppu->vcount = 159;
    EXPECT_EQ(io.read16(0x004), 0xA000);
    // VBlank is also set on line 227 (on purpose).
    ppu->line = 227;
    ppu->vcount = 227;
    EXPECT_EQ(io.read16(0x004) & 1, 1);
    // dispstat() returns the stored value, without the live status bits that read16 merges in.
    EXPECT_EQ(io.dispstat(), 0xA000);
}

TEST(GbaIo, dispstat_writes_keep_the_stored_status_bits) {
    gba::GbaIo io;
    io.regs[4] = 0x05;
    io.write16(0x004, 0xFFFF);
    // Bits 0 to 2 keep their stored 0x05 and the rest come from the write: 0xFFF8 | 0x05 = 0xFFFD.
    EXPECT_EQ(io.dispstat(), 0xFFFD);
    io.write16(0x006, 0x1234);  // VCOUNT: ignored
    EXPECT_EQ(io.regs[6], 0);
    EXPECT_EQ(io.regs[7], 0);
}

TEST(GbaIo, halt_by_any_haltcnt_byte_only) {
    gba::GbaIo io;
    io.write16(0x300, 0x0000);
    EXPECT_FALSE(io.halted);
    // This halfword also covers HALTCNT at 0x301, yet it must not halt.
    io.write16(0x300, 0x8003);
    EXPECT_FALSE(io.halted);
    EXPECT_EQ(io.read16(0x300), 0x8003);  // halfword writes store POSTFLG unmasked
    // A byte read returns only bit 0 of POSTFLG, so the stored 0x03 reads as 0x01.
    EXPECT_EQ(io.read8(0x300), 0x01);
    io.write8(0x300, 0xFF);
    EXPECT_EQ(io.regs[0x300], 0x01);
    io.write8(0x301, 0x00);
    EXPECT_TRUE(io.halted);
    io.halted = false;
    // Bit 7 selects Stop instead of Halt on the console; here both values set the same flag.
    io.write8(0x301, 0x80);
    EXPECT_TRUE(io.halted);
}

TEST(GbaIo, accesses_past_the_register_file_are_counted) {
    gba::GbaIo io;
    // The second byte would lie at 0x400, so the whole access is refused, reads as 0 and is
    // counted.
    EXPECT_EQ(io.read16(0x3FF), 0);
    io.write16(0x3FF, 0x1234);
    EXPECT_EQ(io.io_unhandled, 2u);
    io.regs[0x3FF] = 0x77;
    EXPECT_EQ(io.read8(0x3FF), 0x77);
    // Offsets 0x3FC to 0x3FF still fit, so this read is not counted; the last byte lands in the
    // top 8 bits.
    EXPECT_EQ(io.read32(0x3FC), 0x77000000u);
    EXPECT_EQ(io.read32(0x3FE), 0u);
    io.write32(0x3FD, 1);
    io.write8(0x400, 1);
    EXPECT_EQ(io.read8(0xFFFFFF), 0);
    // Two from the halfword accesses above, then one each for read32(0x3FE), write32(0x3FD),
    // write8(0x400) and read8(0xFFFFFF).
    EXPECT_EQ(io.io_unhandled, 6u);
    // Byte writes to 0x410 are neither stored nor counted.
    io.write8(0x410, 0xFF);
    EXPECT_EQ(io.io_unhandled, 6u);
    EXPECT_EQ(io.read16(0x410), 0);
    EXPECT_EQ(io.io_unhandled, 7u);
}

TEST(GbaIo, registers_read_back_as_written) {
    gba::GbaIo io;
    io.write32(0x000, 0x12345678);
    EXPECT_EQ(io.read32(0x000), 0x12345678u);
    io.write8(0x0D8, 0xAB);  // a DMA source byte: plain storage
    EXPECT_EQ(io.read8(0x0D8), 0xAB);
    io.write16(0x204, 0x4317);
    EXPECT_EQ(io.waitcnt(), 0x4317);
    // An odd halfword offset addresses the two bytes at offset and offset + 1.
    io.write16(0x011, 0xBEEF);
    EXPECT_EQ(io.regs[0x11], 0xEF);
    EXPECT_EQ(io.regs[0x12], 0xBE);
    EXPECT_EQ(io.read16(0x011), 0xBEEF);
}

TEST(GbaIo, soundcnt_h_masks_its_reset_bits) {
    gba::GbaIo io;  // without a sound unit
    io.write16(0x082, 0xFFFF);
    // Bits 11 and 15 reset the two FIFOs and are not stored: 0xFFFF & 0x77FF = 0x77FF.
    EXPECT_EQ(io.read16(0x082), 0x77FF);
    io.write32(0x080, 0xFFFF'1234);
    EXPECT_EQ(io.read32(0x080), 0x77FF'1234u);
    io.write8(0x083, 0xFF);  // bytes are stored as written
    EXPECT_EQ(io.regs[0x83], 0xFF);

    auto audio = std::make_unique<gba::GbaAudio>();
    io.audio = audio.get();
    io.write16(0x082, 0xFFFF);
    EXPECT_EQ(io.read16(0x082), 0x77FF);
    // Only the two reset bits are set in the high half, so nothing remains to read back.
    io.write32(0x080, 0x8800'0000);
    EXPECT_EQ(io.read32(0x080), 0x0000'0000u);
}

TEST(GbaIo, sound_words_reach_the_fifo_whole) {
    gba::GbaIo io;
    auto audio = std::make_unique<gba::GbaAudio>();
    io.audio = audio.get();
    io.write32(0x0A0, 0x04030201);
    // The count is in words: four bytes written at once add one entry. Offset 0x0A0 feeds FIFO 0
    // and 0x0A4 feeds FIFO 1.
    EXPECT_EQ(audio->fifo(0).count, 1);
    EXPECT_EQ(io.read32(0x0A0), 0x04030201u);
    io.write32(0x0A4, 0x08070605);
    EXPECT_EQ(audio->fifo(1).count, 1);
    // Halfword writes reach the unit's byte path, which never pushes a FIFO word.
    io.write16(0x0A0, 0x1111);
    EXPECT_EQ(audio->fifo(0).count, 1);
}

TEST(GbaIo, affine_reference_writes_are_reported) {
    gba::GbaIo io;
    auto ppu = std::make_unique<gba::GbaPpu>();
    io.ppu = ppu.get();
    io.write32(0x028, 0x100);
    EXPECT_TRUE(ppu->bg2_ref.x_written);
    EXPECT_FALSE(ppu->bg2_ref.y_written);
    // 0x02F is the top byte of the BG2 Y reference, so touching a single byte is enough to report
    // the write.
    io.write8(0x02F, 0x01);
    EXPECT_TRUE(ppu->bg2_ref.y_written);
    io.write16(0x03C, 0x0001);
    EXPECT_TRUE(ppu->bg3_ref.y_written);
    EXPECT_FALSE(ppu->bg3_ref.x_written);
    EXPECT_EQ(io.read32(0x028), 0x100u);
}

TEST(MmioCaptureOff, writes_are_not_recorded_and_queries_return_nothing) {
    ASSERT_TRUE(kCaptureOff);
    gba::GbaIo io;
    io.write16(0x200, 1);
    io.write32(0x100, 0x00800000);
    EXPECT_FALSE(gba::gba_mmio_cap_enabled());
    EXPECT_EQ(gba::gba_mmio_cap_total(), 0u);
    EXPECT_EQ(gba::gba_mmio_cap_oldest(), 0u);
    gba::MmioCapEntry entry{};
    uint64_t start = 0;
    EXPECT_EQ(gba::gba_mmio_cap_query(5, 1, &entry, start), 0u);
    // The requested start, 5, comes back even though no entry was found.
    EXPECT_EQ(start, 5u);
}

TEST(GbaIo, every_write_that_reaches_waitcnt_rebuilds_the_wait_states) {
    gba::GbaIo io;
    // Cost of a 2-byte, non-sequential access in the first ROM window. WAITCNT bits 2 and 3 choose
    // 4, 3, 2 or 8 wait cycles, and the access itself adds one, giving 5, 4, 3 or 9.
    const auto rom_first_halfword = [&io] { return io.wait_states().of(0x08000000, 2, false); };
    EXPECT_EQ(rom_first_halfword(), 5u) << "WAITCNT 0";
    io.write16(0x204, 0x0004);
    EXPECT_EQ(rom_first_halfword(), 4u);
    io.write8(0x204, 0x08);
    EXPECT_EQ(rom_first_halfword(), 3u);
    io.write8(0x205, 0x04);  // the high byte: window 2's second access, bit 10
    EXPECT_EQ(io.wait_states().of(0x0C000000, 2, true), 2u);
    // The high-byte write must keep the low byte's 0x08, so window 0 still costs 3.
    EXPECT_EQ(rom_first_halfword(), 3u);
    io.write32(0x204, 0x0000000C);
    EXPECT_EQ(rom_first_halfword(), 9u);
    // The word starts two bytes below WAITCNT, so a check on the start offset alone would miss it.
    io.write32(0x202, 0x00040000);  // IF acknowledge in the low half, WAITCNT in the high half
    EXPECT_EQ(rom_first_halfword(), 4u);
}

}  // namespace
