/*
 * Drives the four DMA channels through register writes and compares the memory, counters and
 * latched addresses that result. A test stores source, destination and count first and the control
 * last, because the rising enable bit latches the addresses and, with immediate timing, runs the
 * transfer inside that very write. Channels with other timings wait for run_timed_dma,
 * run_sound_fifo_dma or a timer overflow. The fixture's EWRAM pattern lets a copied value show
 * where it came from.
 */
#include "gba/bus.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

constexpr uint16_t kEnable = 0x8000;
constexpr uint16_t kIrq = 0x4000;
constexpr uint16_t kWord = 0x0400;
constexpr uint16_t kRepeat = 0x0200;
// Bits 12-13 select the start timing: 0 is immediate, and 1 and 2 are also the numbers passed to
// run_timed_dma for VBlank and HBlank.
constexpr uint16_t kVBlank = 0x1000;
constexpr uint16_t kHBlank = 0x2000;
constexpr uint16_t kSpecial = 0x3000;
uint16_t src_ctrl(uint16_t control) { return static_cast<uint16_t>(control << 7); }
uint16_t dst_ctrl(uint16_t control) { return static_cast<uint16_t>(control << 5); }

class DmaTest : public testing::Test {
protected:
    void SetUp() override {
        bus = std::make_unique<gba::GbaBus>();
        // GbaIo reaches memory through this pointer; left unset, an enabled channel latches its
        // addresses and copies nothing.
        bus->io.bus = bus.get();
        // EWRAM halfword i holds 0x1000 + i.
        for (uint32_t i = 0; i < 0x20000; ++i) bus->write16(0x02000000 + 2 * i, static_cast<uint16_t>(0x1000 + i));
    }
    // Register blocks are 12 bytes apart, so channel 3 starts at 0x040000D4, with its count at +8
    // and its control at +10.
    static uint32_t channel_base(int c) { return 0x040000B0 + 12 * c; }
    // Sets SAD, DAD and CNT_L, then CNT_H with a halfword write (which may start the channel).
    void program(int c, uint32_t sad, uint32_t dad, uint16_t count, uint16_t control) {
        bus->write32(channel_base(c), sad);
        bus->write32(channel_base(c) + 4, dad);
        bus->write16(channel_base(c) + 8, count);
        bus->write16(channel_base(c) + 10, control);
    }
    uint16_t control_of(int c) { return bus->read16(channel_base(c) + 10); }

    std::unique_ptr<gba::GbaBus> bus;
};

TEST_F(DmaTest, immediate_address_control) {
    struct Case {
        uint16_t src_control;
        uint16_t dst_control;
        int src_step;  // in halfwords
        int dst_step;
    };
    // Control 3 steps upward on either side here: an immediate source does not stay fixed as it
    // does in a timed run, and the destination reload only shows in later runs.
    const Case cases[] = {{0, 0, 1, 1}, {1, 0, -1, 1}, {2, 0, 0, 1}, {3, 0, 1, 1},
                          {0, 1, 1, -1}, {0, 2, 1, 0}, {0, 3, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "src " << c.src_control << " dst " << c.dst_control);
        bus->iwram.fill(0);
        program(3, 0x02000100, 0x03000100, 4, kEnable | src_ctrl(c.src_control) | dst_ctrl(c.dst_control));
        // Later units overwrite earlier ones at a fixed destination.
        for (int i = 0; i < 4; ++i) {
            const uint32_t dst = 0x03000100 + 2 * c.dst_step * i;
            // The source 0x02000100 is EWRAM halfword 0x80, hence 0x1080. Stepping down gives
            // 0x1080, 0x107F, 0x107E, 0x107D; at a fixed destination the fourth unit, 0x1083, is
            // what remains.
            const uint16_t expected = static_cast<uint16_t>(0x1080 + c.src_step * (c.dst_step == 0 ? 3 : i));
            EXPECT_EQ(bus->read16(dst), expected) << "unit " << i;
        }
        EXPECT_EQ(control_of(3) & kEnable, 0);
    }
}

// Sees every write and drops none: with it installed every unit goes through the bus's dispatch.
class PassThroughObserver : public gba::BusWriteObserver {
public:
    bool on_bus_write(uint8_t, uint64_t, uint32_t, uint8_t, uint32_t, uint32_t) override {
        ++writes;
        return false;
    }
    uint32_t writes = 0;
};

// Transfers between the memories the bus only loads and stores are copied without its per-access
// dispatch; runs that wrap a mirror, leave the 96 KiB of VRAM or the region, or overlap end exactly as
// unit-by-unit copies through the bus do.
TEST_F(DmaTest, transfers_in_plain_memory_end_as_through_the_bus) {
    struct Case {
        const char* name;
        uint32_t sad, dad;
        uint16_t count;
        int control;
    };
    // In several rows the border falls inside the run: 0x03007FF0 leaves four words before the
    // IWRAM mirror wraps, and 0x06017FF8 two words before the 96 KiB end. In the forward overlap
    // each unit reads what the previous one wrote, so the first word spreads over all sixteen.
    const Case cases[] = {
        {"iwram_to_oam_words", 0x03000400, 0x07000000, 256, kWord},
        {"ewram_to_vram_halfwords_down", 0x02001000, 0x06004000, 100, dst_ctrl(1)},
        {"fixed_source_fills_palette", 0x02000010, 0x05000000, 128, kWord | src_ctrl(2)},
        {"source_wraps_the_iwram_mirror", 0x03007FF0, 0x02000000, 8, kWord},
        {"destination_leaves_the_96_kib", 0x02000000, 0x06017FF8, 8, kWord},
        {"destination_in_a_vram_repetition", 0x02000000, 0x06027FF0, 4, kWord},
        {"overlap_smears_forward", 0x02000100, 0x02000104, 16, kWord},
        {"overlap_backward", 0x02000104, 0x02000100, 16, kWord},
        {"source_runs_below_its_region", 0x02000004, 0x03000000, 4, kWord | src_ctrl(1)},
        {"into_io", 0x02000000, 0x04000010, 2, 0},
        {"from_the_image", 0x08000000, 0x03000000, 4, kWord},
    };
    // Both runs of a case must start from identical memory. The differing patterns and constants
    // make a misplaced store visible.
    const auto fill = [](gba::GbaBus& b) {
        for (uint32_t i = 0; i < b.iwram.size(); ++i) b.iwram[i] = static_cast<uint8_t>(i * 7 + 1);
        for (uint32_t i = 0; i < b.ewram.size(); ++i) b.ewram[i] = static_cast<uint8_t>(i * 13 + 5);
        b.palette.fill(0x11);
        b.vram.fill(0x22);
        b.oam.fill(0x33);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gba::GbaBus& b = *bus;
        fill(b);
        PassThroughObserver observer;
        b.write_observer = &observer;
        program(3, c.sad, c.dad, c.count, static_cast<uint16_t>(c.control | kEnable));
        b.write_observer = nullptr;
        // Copies, not references, because the second run overwrites the same arrays.
        const auto iwram = b.iwram;
        const auto ewram = b.ewram;
        const auto palette = b.palette;
        const auto vram = b.vram;
        const auto oam = b.oam;
        const uint32_t stall = b.io.dma_stall_cycles;
        // A lower bound, since program() stores its registers while the observer is installed.
        EXPECT_GE(observer.writes, c.count);

        b.io.dma_stall_cycles = 0;
        fill(b);
        program(3, c.sad, c.dad, c.count, static_cast<uint16_t>(c.control | kEnable));
        EXPECT_TRUE(b.iwram == iwram);
        EXPECT_TRUE(b.ewram == ewram);
        EXPECT_TRUE(b.palette == palette);
        EXPECT_TRUE(b.vram == vram);
        EXPECT_TRUE(b.oam == oam);
        // The direct copy must charge the same cycles as the dispatched one.
        EXPECT_EQ(b.io.dma_stall_cycles, stall);
        b.io.dma_stall_cycles = 0;
    }
}

// A repeating HBlank channel carries its addresses on from run to run, in place as through the bus.
TEST_F(DmaTest, timed_runs_in_plain_memory_carry_their_addresses_on) {
    // Four words per run: two runs move 0x20 bytes, so 0x0600001C is the last word written and
    // 0x06000020 must still be zero.
    program(0, 0x02000000, 0x06000000, 4, kEnable | kHBlank | kRepeat | kWord);
    bus->io.run_timed_dma(2);
    bus->io.run_timed_dma(2);
    EXPECT_EQ(bus->read32(0x06000000), bus->read32(0x02000000));
    EXPECT_EQ(bus->read32(0x0600001C), bus->read32(0x0200001C));
    EXPECT_EQ(bus->read32(0x06000020), 0u);
    EXPECT_EQ(bus->io.dma_next_source[0], 0x02000020u);
    EXPECT_EQ(bus->io.dma_next_dest[0], 0x06000020u);
}

TEST_F(DmaTest, count_zero_means_the_largest_count) {
    program(3, 0x02000000, 0x02020000, 0, kEnable);
    EXPECT_EQ(bus->io.dma_words[3], 0x10000u);
    EXPECT_EQ(bus->read16(0x0203FFFE), static_cast<uint16_t>(0x1000 + 0xFFFF));
    program(0, 0x02000000, 0x03000000, 0, kEnable);
    EXPECT_EQ(bus->io.dma_words[0], 0x4000u);
    // The count is not limited to 14 bits on channels 0-2 (on purpose).
    program(0, 0x02000000, 0x02020000, 0x8000, kEnable);
    // dma_words adds up over runs. Were the count cut to 14 bits, 0x8000 would become 0, count as
    // 0x4000 and leave a total of 0x8000 instead of 0xC000.
    EXPECT_EQ(bus->io.dma_words[0], 0x4000u + 0x8000u);
    EXPECT_EQ(bus->io.dma_runs[0], 2u);
}

TEST_F(DmaTest, start_addresses_are_aligned_to_the_unit) {
    // A word transfer drops the low two address bits, 0x02000103 to 0x02000100, and a halfword
    // transfer only the lowest, 0x02000103 to 0x02000102.
    program(3, 0x02000103, 0x03000003, 1, kEnable | kWord);
    EXPECT_EQ(bus->read32(0x03000000), bus->read32(0x02000100));
    program(3, 0x02000103, 0x03000011, 1, kEnable);
    EXPECT_EQ(bus->read16(0x03000010), bus->read16(0x02000102));
    // Only the low 28 bits of the addresses count.
    program(3, 0xF2000200, 0xF3000020, 1, kEnable);
    EXPECT_EQ(bus->read16(0x03000020), 0x1100);
}

TEST_F(DmaTest, repeat_keeps_the_enable_bit_and_irq_is_raised) {
    program(1, 0x02000000, 0x03000000, 2, kEnable | kRepeat | kIrq);
    EXPECT_EQ(control_of(1), kEnable | kRepeat | kIrq);
    // DMA interrupts start at bit 8 of IF, so channel 1 raises 0x0200. The later run on channel 2
    // has no kIrq and must not add 0x0400.
    EXPECT_EQ(bus->io.if_reg(), 0x0200);
    // Immediate timing is never triggered again by itself: the VBlank and HBlank triggers skip it.
    bus->io.run_timed_dma(1);
    bus->io.run_timed_dma(2);
    EXPECT_EQ(bus->io.dma_runs[1], 1u);
    program(2, 0x02000000, 0x03000000, 2, kEnable);
    EXPECT_EQ(bus->io.if_reg(), 0x0200);
}

TEST_F(DmaTest, byte_writes_never_start_a_channel) {
    bus->write32(channel_base(3), 0x02000000);
    bus->write32(channel_base(3) + 4, 0x03000000);
    bus->write16(channel_base(3) + 8, 1);
    // Sets bit 15 through the high byte of CNT_H: the register shows the enable bit, yet the run
    // count stays 0.
    bus->write8(channel_base(3) + 11, 0x80);
    EXPECT_EQ(bus->io.dma_runs[3], 0u);
    EXPECT_EQ(control_of(3), kEnable);
}

TEST_F(DmaTest, word_write_stores_the_count_before_the_control) {
    bus->write32(channel_base(3), 0x02000000);
    bus->write32(channel_base(3) + 4, 0x03000000);
    // The count is the low half of the word. Had the control been applied first, the channel would
    // have run with the old count of 0, which means 0x10000 units.
    bus->write32(channel_base(3) + 8, (uint32_t{kEnable} << 16) | 3);
    EXPECT_EQ(bus->io.dma_words[3], 3u);
}

TEST_F(DmaTest, rising_enable_latches_the_addresses_once) {
    program(0, 0x02000000, 0x03000000, 1, kEnable | kVBlank);
    EXPECT_EQ(bus->io.dma_runs[0], 0u);
    EXPECT_EQ(bus->io.dma_next_source[0], 0x02000000u);
    bus->write32(channel_base(0), 0x02000040);
    // The enable bit is already set, so this is no rising edge: the new SAD is ignored and the run
    // copies 0x1000 rather than 0x1020.
    bus->write16(channel_base(0) + 10, kEnable | kVBlank);
    EXPECT_EQ(bus->io.dma_next_source[0], 0x02000000u);
    bus->io.run_timed_dma(1);
    EXPECT_EQ(bus->read16(0x03000000), 0x1000);
    // Clearing and setting bit 15 latches again.
    bus->write16(channel_base(0) + 10, 0);
    bus->write16(channel_base(0) + 10, kEnable | kVBlank);
    EXPECT_EQ(bus->io.dma_next_source[0], 0x02000040u);
}

TEST_F(DmaTest, vblank_channel_without_repeat_runs_once) {
    program(2, 0x02000000, 0x03000000, 4, kEnable | kVBlank | kIrq);
    bus->io.run_timed_dma(2);  // HBlank: not this channel
    EXPECT_EQ(bus->io.dma_runs[2], 0u);
    bus->io.run_timed_dma(1);
    EXPECT_EQ(bus->io.dma_runs[2], 1u);
    // The run clears only bit 15 and leaves the timing and interrupt bits, which is why the second
    // VBlank finds nothing to run.
    EXPECT_EQ(control_of(2), kVBlank | kIrq);
    EXPECT_EQ(bus->io.if_reg(), 0x0400);
    EXPECT_EQ(bus->io.dma_next_source[2], 0x02000008u);
    EXPECT_EQ(bus->io.dma_next_dest[2], 0x03000008u);
    bus->io.run_timed_dma(1);
    EXPECT_EQ(bus->io.dma_runs[2], 1u);
}

TEST_F(DmaTest, hblank_repeat_reloads_the_destination_with_control_3) {
    // Destination control 3 returns to DAD for the next run while the source carries on, so the
    // second run puts pattern halfwords 2 and 3 over halfwords 0 and 1.
    program(0, 0x02000000, 0x03000000, 2, kEnable | kHBlank | kRepeat | dst_ctrl(3));
    bus->io.run_timed_dma(2);
    bus->io.run_timed_dma(2);
    EXPECT_EQ(bus->read16(0x03000000), 0x1002);  // the second run wrote the same destination
    EXPECT_EQ(bus->read16(0x03000002), 0x1003);
    EXPECT_EQ(bus->read16(0x03000004), 0);
    EXPECT_EQ(bus->io.dma_next_dest[0], 0x03000000u);
    EXPECT_EQ(control_of(0) & kEnable, kEnable);

    // Channel 0 is still armed and runs on these HBlanks too, so channel 1 needs a destination of
    // its own.
    program(1, 0x02000000, 0x03000100, 2, kEnable | kHBlank | kRepeat);
    bus->io.run_timed_dma(2);
    bus->io.run_timed_dma(2);
    EXPECT_EQ(bus->read16(0x03000104), 0x1002);  // continued where it stopped
    EXPECT_EQ(bus->io.dma_next_dest[1], 0x03000108u);
}

TEST_F(DmaTest, timed_source_control_3_stays_fixed) {
    // In a timed run source control 3 means fixed: all three units read halfword 0, and the
    // latched source does not move.
    program(0, 0x02000000, 0x03000000, 3, kEnable | kVBlank | src_ctrl(3));
    bus->io.run_timed_dma(1);
    EXPECT_EQ(bus->read16(0x03000004), 0x1000);
    EXPECT_EQ(bus->io.dma_next_source[0], 0x02000000u);
}

TEST_F(DmaTest, repeat_reads_the_count_again_at_each_run) {
    program(3, 0x02000000, 0x03000000, 1, kEnable | kHBlank | kRepeat);
    bus->io.run_timed_dma(2);
    // Changes CNT_L without touching the enable bit: the runs move 1 and then 3 units, 4 in total.
    bus->write16(channel_base(3) + 8, 3);
    bus->io.run_timed_dma(2);
    EXPECT_EQ(bus->io.dma_words[3], 4u);
}

TEST_F(DmaTest, transfer_cost_uses_the_wait_states) {
    program(3, 0x02000000, 0x02010000, 10, kEnable);
    // The first EWRAM read and write cost 3 cycles each, 2 are added once per transfer, and the
    // nine further units cost 3 + 3 each: 62 in all.
    EXPECT_EQ(bus->io.dma_stall_cycles, 3u + 3u + 2u + 6u * 9u);
    // Two words from ROM to IWRAM: the first ROM word costs 8, the second, being sequential, 6,
    // each IWRAM store 1 and the transfer 2, giving 18.
    EXPECT_EQ(bus->io.dma_transfer_cost(0x08000000, 0x03000000, true, 2), 8u + 1u + 2u + 6u + 1u);
    EXPECT_EQ(bus->io.dma_transfer_cost(0x08000000, 0x03000000, true, 0), 0u);
}

// A bus with one flat memory and the default cost of one cycle per access.
class FlatBus : public armv4t::Bus {
public:
    std::vector<uint8_t> memory = std::vector<uint8_t>(0x10000);
    // Addresses keep their low 16 bits, so accesses wrap around the 64 KiB; wider accesses are
    // built from bytes, low byte first.
    uint8_t read8(uint32_t a) override { return memory[a & 0xFFFF]; }
    uint16_t read16(uint32_t a) override { return static_cast<uint16_t>(read8(a) | read8(a + 1) << 8); }
    uint32_t read32(uint32_t a) override { return read16(a) | static_cast<uint32_t>(read16(a + 2)) << 16; }
    void write8(uint32_t a, uint8_t v) override { memory[a & 0xFFFF] = v; }
    void write16(uint32_t a, uint16_t v) override {
        write8(a, static_cast<uint8_t>(v));
        write8(a + 1, static_cast<uint8_t>(v >> 8));
    }
    void write32(uint32_t a, uint32_t v) override {
        write16(a, static_cast<uint16_t>(v));
        write16(a + 2, static_cast<uint16_t>(v >> 16));
    }
};

TEST(Dma, default_bus_cost_is_two_per_unit_plus_two) {
    FlatBus flat;
    gba::GbaIo io;
    io.bus = &flat;
    flat.memory[0x100] = 0x5A;
    io.write32(0x0D4, 0x100);
    io.write32(0x0D8, 0x200);
    io.write32(0x0DC, (uint32_t{kEnable} << 16) | 10);
    // Ten units of one read and one write each, plus 2 for the transfer: 10 * 2 + 2 = 22.
    EXPECT_EQ(io.dma_stall_cycles, 22u);
    EXPECT_EQ(flat.memory[0x200], 0x5A);
}

TEST(Dma, without_a_bus_nothing_runs_but_addresses_latch) {
    gba::GbaIo io;
    io.write32(0x0B0, 0x02000000);
    io.write32(0x0B4, 0x03000000);
    io.write32(0x0B8, (uint32_t{kEnable} << 16) | 1);
    EXPECT_EQ(io.dma_runs[0], 0u);
    EXPECT_EQ(io.dma_next_source[0], 0x02000000u);
    EXPECT_EQ(io.dma_next_dest[0], 0x03000000u);
    io.run_timed_dma(0);
    io.run_sound_fifo_dma(0);
    EXPECT_EQ(io.dma_stall_cycles, 0u);
}

// A guest transfer that re-enables itself through its own control register stops at a fixed depth
// instead of recursing without end.
TEST_F(DmaTest, self_restarting_transfer_is_bounded) {
    // The fixed destination is channel 0's own CNT_H. Each 0 in the pattern clears the enable bit
    // and the control value after it raises it again, which starts a nested run from the same SAD.
    const uint16_t control = kEnable | dst_ctrl(2);
    const uint16_t pattern[4] = {0, control, 0, control};
    for (int i = 0; i < 4; ++i) bus->write16(0x02001000 + 2 * i, pattern[i]);
    program(0, 0x02001000, channel_base(0) + 10, 4, control);
    // Every run restarts the channel twice, so four levels give 1 + 2 + 4 + 8 = 15 runs; deeper
    // restarts are refused.
    EXPECT_EQ(bus->io.dma_runs[0], 15u);
    EXPECT_EQ(control_of(0) & kEnable, 0);
}

// [SECTION] Sound FIFO transfers

class SoundDmaTest : public DmaTest {
protected:
    void SetUp() override {
        // Must come first, as it creates the bus that the next line writes to.
        DmaTest::SetUp();
        bus->write16(0x04000084, 0x0080);  // master enable
    }
};

TEST_F(SoundDmaTest, only_the_first_channel_feeding_a_fifo_is_serviced) {
    // Both channels point at FIFO A and the lower number wins. The count of 0 and the incrementing
    // destination have no effect: a FIFO run moves four words to one address and advances the
    // source by 16 bytes.
    program(1, 0x02000000, 0x040000A0, 0, kEnable | kSpecial | kRepeat | kWord);
    program(2, 0x02000100, 0x040000A0, 0, kEnable | kSpecial | kRepeat | kWord);
    bus->io.run_sound_fifo_dma(0);
    EXPECT_EQ(bus->io.dma_runs[1], 1u);
    EXPECT_EQ(bus->io.dma_runs[2], 0u);
    EXPECT_EQ(bus->io.dma_words[1], 4u);
    EXPECT_EQ(bus->audio.fifo(0).count, 4);
    EXPECT_EQ(bus->io.dma_next_source[1], 0x02000010u);
    EXPECT_EQ(bus->io.dma_next_dest[1], 0x040000A0u);
    bus->io.run_sound_fifo_dma(1);  // nobody feeds FIFO B
    EXPECT_EQ(bus->audio.fifo(1).count, 0);
    bus->io.run_sound_fifo_dma(2);  // not a FIFO
    EXPECT_EQ(bus->io.dma_runs[2], 0u);
}

TEST_F(SoundDmaTest, fixed_source_reads_the_same_word_four_times) {
    // Without kWord a FIFO run still moves words: 0x1000 and 0x1001 from EWRAM arrive as
    // 0x10011000, low halfword first.
    program(2, 0x02000000, 0x040000A4, 0, kEnable | kSpecial | kRepeat | src_ctrl(2) | kIrq);
    bus->io.run_sound_fifo_dma(1);
    const auto& fifo = bus->audio.fifo(1);
    ASSERT_EQ(fifo.count, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(fifo.words[i], 0x10011000u);
    EXPECT_EQ(bus->io.dma_next_source[2], 0x02000000u);
    EXPECT_EQ(bus->io.if_reg(), 0x0400);
    EXPECT_EQ(control_of(2) & kEnable, kEnable);
}

TEST_F(SoundDmaTest, timer_overflow_refills_the_fifo_it_clocks) {
    bus->write16(0x04000082, 0x4000);  // FIFO A on timer 0, FIFO B on timer 1
    program(1, 0x02000000, 0x040000A0, 0, kEnable | kSpecial | kRepeat);
    // With the reload at 0xFFFF and prescaler 1 the timer overflows on every cycle, so a single
    // tick is enough to trigger the refill.
    bus->write16(0x04000100, 0xFFFF);
    bus->write16(0x04000102, 0x0080);
    bus->io.tick_timers(1);
    EXPECT_EQ(bus->io.dma_runs[1], 1u);
    EXPECT_EQ(bus->audio.fifo(0).count, 4);
    // A FIFO holding more than 3 words before the overflow is not refilled.
    bus->io.write16(0x082, 0x0000);
    bus->io.tick_timers(1);
    bus->io.tick_timers(1);
    EXPECT_GE(bus->io.dma_runs[1], 1u);
    const uint64_t runs = bus->io.dma_runs[1];
    bus->audio.fifo_push_word(0, 0);
    bus->audio.fifo_push_word(0, 0);
    bus->audio.fifo_push_word(0, 0);
    bus->audio.fifo_push_word(0, 0);
    bus->audio.fifo_push_word(0, 0);
    bus->io.tick_timers(1);
    EXPECT_EQ(bus->io.dma_runs[1], runs);
}

}  // namespace
