// The memory bridge over a real console bus and picture unit: lazy catch-up before I/O, DMA stalls,
// disturbance counting, high-read tracing, and the device scheduler's events.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "gba/bios.h"
#include "runtime/frame_receivers.h"
#include "tests/runtime/core_rig.h"

namespace {

// Cycles the picture unit has run since line 0, dot 0 of its first frame.
uint64_t ppu_position(const gba::GbaPpu& ppu) {
    return ppu.frame_count * gba::kPpuCyclesPerFrame + uint64_t{ppu.line} * gba::kPpuCyclesPerLine +
           uint64_t{ppu.dot} * gba::kPpuCyclesPerDot + ppu.dot_cycles;
}

// Notes which lines were rendered, in order, and ignores their pixels.
class LineRecorder : public gba::PpuObserver {
  public:
    std::vector<uint32_t> lines;
    void on_scanline(const gba::GbaPpu&, uint32_t line, uint16_t, const uint8_t*, const uint8_t*,
                     const uint8_t*, const uint8_t*) override {
        lines.push_back(line);
    }
    void on_frame_latched() override {}
};

// Counts the writes the bus offers it.
class CountingWriteObserver : public gba::BusWriteObserver {
  public:
    int writes = 0;
    bool on_bus_write(uint8_t, uint64_t, uint32_t, uint8_t, uint32_t, uint32_t) override {
        ++writes;
        return false;
    }
};

using MemoryBridgeTest = kwy_test::CoreTest;

TEST_F(MemoryBridgeTest, io_read_catches_the_devices_up_by_exactly_the_pending_cycles) {
    runtime_tick(1);  // first tick: devices stepped at once, budget planned
    const int64_t budget = corvex::g_event_budget;
    ASSERT_GT(budget, 8);
    const uint64_t position = ppu_position(*ppu);
    // Adds up to one cycle less than the budget, in steps of at most 4, so no device event falls
    // due. A budget of 10 would give 4, 4 and 1.
    for (int64_t left = budget - 1; left > 0; left -= std::min<int64_t>(left, 4)) {
        runtime_tick(static_cast<uint32_t>(std::min<int64_t>(left, 4)));  // RAM work
    }
    EXPECT_EQ(ppu_position(*ppu), position) << "no device event fell due";
    EXPECT_EQ(corvex::g_pending_cycles, uint64_t(budget - 1));
    (void)bus_read_u16(0x04000006);
    // The I/O read itself ran the picture unit over the whole backlog, so the register value it
    // returned belongs to the present cycle.
    EXPECT_EQ(ppu_position(*ppu), position + budget - 1);
    EXPECT_EQ(corvex::g_pending_cycles, 0u);
    EXPECT_EQ(g_last_mmio_read_addr, 0x04000006u);
    EXPECT_EQ(g_last_mmio_read_width, 2u);
}

TEST_F(MemoryBridgeTest, immediate_dma_charges_its_stall_before_the_next_instruction) {
    runtime_tick(1);
    // Asked of the bus beforehand, so the test does not fix the price of 16 halfwords from EWRAM
    // to IWRAM itself.
    const uint32_t cost = bus->io.dma_transfer_cost(0x02000000, 0x03000000, false, 16);
    ASSERT_GT(cost, 0u);
    bus_write_u32(0x040000D4, 0x02000000);
    bus_write_u32(0x040000D8, 0x03000000);
    bus_write_u16(0x040000DC, 16);
    const uint64_t before = g_runtime_cycles;
    const uint64_t position = ppu_position(*ppu);
    // The enable bit with start timing 0 runs DMA 3 at once. No tick follows before the checks, so
    // the stall must have been charged within this write.
    bus_write_u16(0x040000DE, 0x8000);
    EXPECT_EQ(g_runtime_cycles, before + cost);
    EXPECT_EQ(ppu_position(*ppu), position + cost) << "devices stepped over the stall";
    EXPECT_EQ(bus->io.dma_stall_cycles, 0u);
    EXPECT_EQ(bus->io.dma_runs[3], 1u);
}

TEST_F(MemoryBridgeTest, io_write_replans_the_next_event) {
    runtime_tick(1);
    // A budget above 100 beforehand shows that the drop to 16 or less comes from the timer writes
    // and not from an event that was close anyway.
    ASSERT_GT(corvex::g_event_budget, 100);
    bus_write_u16(0x04000100, 0xFFF0);  // timer 0 reload: 16 ticks to overflow
    bus_write_u16(0x04000102, 0x00C0);  // start, prescaler 1, interrupt at overflow
    // From 0xFFF0 the counter needs 0x10000 - 0xFFF0 = 16 cycles at prescaler 1.
    EXPECT_LE(corvex::g_event_budget, 16);
}

TEST_F(MemoryBridgeTest, high_reads_are_traced_and_disturb) {
    g_runtime_trace_enabled = 1;
    g_cpu.R[15] = 0x08000200;
    const uint64_t epoch = g_idle_disturb_epoch;
    const uint32_t value = bus_read_u8(0x0E000000);
    // Reading the save area counts as a disturbance, and so does the palette read below. The trace
    // is narrower and keeps just the first of the two.
    EXPECT_EQ(g_idle_disturb_epoch, epoch + 1);
    (void)bus_read_u16(0x05000000);
    EXPECT_EQ(g_idle_disturb_epoch, epoch + 2);
    // Room for more entries than expected, so that an unwanted one would show in the returned
    // count.
    RuntimeTraceEntry e[4];
    ASSERT_EQ(runtime_trace_copy_recent(e, 4), 1u) << "palette reads are not traced";
    EXPECT_EQ(e[0].kind, kTraceMemRead);
    EXPECT_EQ(e[0].pc, 0x08000200u);
    EXPECT_EQ(e[0].address, 0x0E000000u);
    EXPECT_EQ(e[0].value, value);
    EXPECT_EQ(e[0].aux, 1u);
}

// The GPIO registers lie at offsets 0xC4 to 0xC8 of the cartridge. 0xCC is past them and reads
// like ordinary image data, and the RAM and BIOS reads leave the counter alone as well.
TEST_F(MemoryBridgeTest, only_the_gpio_window_of_the_cartridge_disturbs) {
    uint64_t epoch = g_idle_disturb_epoch;
    (void)bus_read_u16(0x080000C4);
    EXPECT_EQ(g_idle_disturb_epoch, ++epoch);
    (void)bus_read_u16(0x080000CC);
    (void)bus_read_u32(0x02000000);
    (void)bus_read_u32(0x00000100);
    EXPECT_EQ(g_idle_disturb_epoch, epoch);
    bus_write_u32(0x02000000, 1);
    EXPECT_EQ(g_idle_disturb_epoch, ++epoch) << "every write disturbs";
}

// Translated code's in-place reads (the inline forms) against the bridge's reads: the same value and
// the same disturbance for every region, in place exactly where the bus has nothing else to do.
class DirectReadTest : public MemoryBridgeTest {
  protected:
    void SetUp() override {
        MemoryBridgeTest::SetUp();
        image.resize(0x2002);  // not a multiple of 4: the last word lies partly past the image
        // The regions are filled with different byte patterns, so that a read answered from the
        // wrong region or the wrong offset is likely to give another value.
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + 7);
        bus->set_rom(image.data(), image.size());
        for (size_t i = 0; i < bus->ewram.size(); ++i) bus->ewram[i] = static_cast<uint8_t>(i * 3);
        for (size_t i = 0; i < bus->iwram.size(); ++i) bus->iwram[i] = static_cast<uint8_t>(i * 5);
        for (size_t i = 0; i < bus->palette.size(); ++i) bus->palette[i] = static_cast<uint8_t>(i * 7);
        for (size_t i = 0; i < bus->vram.size(); ++i) bus->vram[i] = static_cast<uint8_t>(i * 11 + 1);
        for (size_t i = 0; i < bus->oam.size(); ++i) bus->oam[i] = static_cast<uint8_t>(i * 17 + 2);
        // The in-place paths depend on state worked out by this call, so it has to follow the
        // change of the game image.
        runtime_refresh_attention();
    }
    std::vector<uint8_t> image;
};

TEST_F(DirectReadTest, in_place_reads_answer_and_disturb_as_the_bridge) {
    struct Case {
        uint32_t address;
        bool in_place;
    };
    // Mirrors repeat by region size: 0x02FC0010 is EWRAM offset 0x10, 0x03FF8024 is IWRAM offset
    // 0x24, and 0x05000404 is palette offset 4. VRAM repeats every 0x20000 bytes, so 0x06020010 is
    // offset 0x10. The image has 0x2002 bytes, which makes 0x08001FFC its last complete word.
    const Case cases[] = {
        {0x02000000, true},  {0x0203FFFC, true},  {0x02FC0010, true},  // EWRAM and a mirror
        {0x03000000, true},  {0x03007FFC, true},  {0x03FF8024, true},  // IWRAM and a mirror
        {0x05000000, true},  {0x050003FC, true},  {0x05000404, true},  // palette
        {0x06000000, true},  {0x06017FFC, true},  {0x06020010, true},  // VRAM, a repetition
        {0x06018000, false}, {0x0601FFFC, false},                      // VRAM that reads 0
        {0x07000000, true},  {0x070003FC, true},                       // OAM
        {0x080000CC, true},  {0x08001FFC, true},  {0x0A000100, true},  // game image, mirrors
        {0x0C000200, true},  {0x09000000, false},                      // past the image: pattern
        {0x08002000, false}, {0x080000C4, false}, {0x08000000, false}, // partly past, GPIO, header
        {0x0D000100, false}, {0x00000100, false}, {0x04000006, false}, // EEPROM window, BIOS, I/O
        {0x0E000000, false}, {0x01000000, false}, {0x10000000, false}, // save area, unmapped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "address 0x" << c.address);
        EXPECT_EQ(runtime_direct_read(c.address) != nullptr, c.in_place);
        for (uint32_t offset : {0u, 1u, 2u, 3u}) {
            const uint32_t a = c.address + offset;
            const uint64_t epoch = g_idle_disturb_epoch;
            const uint32_t bridged8 = bus_read_u8(a);
            const uint64_t disturbed = g_idle_disturb_epoch - epoch;
            EXPECT_EQ(bus_read_u8_inline(a), bridged8);
            // Two reads have been made since the epoch was taken, so the total is twice what the
            // bridged one caused: 2 for the GPIO window, 0 for EWRAM.
            EXPECT_EQ(g_idle_disturb_epoch - epoch, 2 * disturbed);
            // The address is rounded down to a halfword, so offsets 1 and 3 repeat the aligned
            // reads at 0 and 2.
            EXPECT_EQ(bus_read_u16_inline(a & ~1u), bus_read_u16(a & ~1u));
        }
        EXPECT_EQ(bus_read_u32_inline(c.address), bus_read_u32(c.address));
    }
}

TEST_F(DirectReadTest, overrides_and_observers_send_reads_back_through_the_bridge) {
    // Makes sure the address is readable in place to begin with; otherwise the null results below
    // would prove nothing about the override.
    ASSERT_NE(runtime_direct_read(0x08000100), nullptr);
    gba::g_rom_read32_override = [](uint32_t, uint32_t, uint32_t* result) {
        *result = 0xC0FFEE00;
        return 1;
    };
    // Installing an override does not by itself withdraw the in-place paths; this call makes them
    // take notice.
    runtime_refresh_attention();
    EXPECT_EQ(runtime_direct_read(0x08000100), nullptr) << "the image override sees every image read";
    EXPECT_EQ(bus_read_u32_inline(0x08000100), 0xC0FFEE00u);
    EXPECT_NE(runtime_direct_read(0x03000000), nullptr) << "RAM is not the image override's";
    gba::g_rom_read32_override = nullptr;

    // Unlike the image override, this one applies to the whole bus, so RAM, palette, VRAM and OAM
    // reads must go through the bridge as well.
    g_runtime_bus_read_override = [](uint32_t, uint32_t, uint32_t, uint32_t, uint32_t* replaced) {
        *replaced = 0x5A;
        return 1;
    };
    runtime_refresh_attention();
    for (uint32_t a : {0x02000000u, 0x03000000u, 0x05000000u, 0x06000000u, 0x07000000u, 0x08000100u}) {
        EXPECT_EQ(runtime_direct_read(a), nullptr);
        EXPECT_EQ(bus_read_u8_inline(a), 0x5A);
    }
    // IWRAM has a pointer of its own for the inline forms, and it has to be withdrawn along with
    // the others.
    EXPECT_EQ(g_runtime_direct_iwram, nullptr);
    g_runtime_bus_read_override = nullptr;

    CountingWriteObserver observer;
    bus->write_observer = &observer;
    runtime_refresh_attention();
    EXPECT_EQ(runtime_direct_read(0x06000000), nullptr);
    // The inline store has to reach the observer too, and a word counts as one write rather than
    // four bytes.
    bus_write_u32_inline(0x03000000, 1);
    EXPECT_EQ(observer.writes, 1);
    // The observer is a local, so the bus must let go of it before the test ends.
    bus->write_observer = nullptr;
    runtime_refresh_attention();
    EXPECT_NE(runtime_direct_read(0x08000100), nullptr);
    EXPECT_NE(g_runtime_direct_iwram, nullptr);
}

TEST_F(MemoryBridgeTest, block_transfers_run_in_place_only_inside_one_work_ram) {
    struct Case {
        uint32_t address;
        uint32_t bytes;
        // The expected host pointer, or null where the transfer has to go word by word through the
        // bridge.
        uint8_t* in_place;
    };
    // A span must end inside its RAM. 0x7FC0 + 0x40 is exactly 0x8000 and still fits, while 0x7FC4
    // + 0x40 is 0x8004 and runs over. In EWRAM, 0x3FFF8 + 0x10 passes the end by 8 bytes.
    const Case cases[] = {
        {0x03007FC0, 0x40, &bus->iwram[0x7FC0]},  // up to the last word
        {0x03007FC4, 0x40, nullptr},              // one word past the end: the mirror, word by word
        {0x03FFFFFC, 4, &bus->iwram[0x7FFC]},     // a mirror
        {0x02000000, 0x40, &bus->ewram[0]},
        {0x0203FFF8, 0x10, nullptr},
        {0x06000000, 4, nullptr},                 // VRAM, the image and I/O: through the bridge
        {0x08000100, 4, nullptr},
        {0x04000000, 8, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "address 0x" << c.address);
        EXPECT_EQ(runtime_direct_span(c.address, c.bytes), c.in_place);
    }
    // Word-by-word costs: EWRAM 6 a word, IWRAM 1.
    EXPECT_EQ(runtime_transfer_cycles(0x02000000, 9), 54u);
    // Nine words at one cycle each, against 9 * 6 = 54 in EWRAM.
    EXPECT_EQ(runtime_transfer_cycles(0x03000000, 9), 9u);

    // One store and two reads of work RAM follow. The reads must not count, which is why the epoch
    // rises by exactly 1.
    const uint64_t epoch = g_idle_disturb_epoch;
    runtime_span_store_u32(&bus->iwram[8], 0x11223344);
    EXPECT_EQ(bus_read_u32(0x03000008), 0x11223344u);
    EXPECT_EQ(runtime_span_load_u32(&bus->iwram[8]), 0x11223344u);
    EXPECT_EQ(g_idle_disturb_epoch, epoch + 1) << "a stored word counts as a bridged write";

    // The trace flag takes effect at once, without a refresh, unlike the read override further
    // down.
    g_runtime_trace_enabled = 1;  // tracing sees every stored word
    EXPECT_EQ(runtime_direct_span(0x03000000, 8), nullptr);
    g_runtime_trace_enabled = 0;
    // This override declines by returning 0, yet its mere presence is enough to rule out in-place
    // spans.
    g_runtime_bus_read_override = [](uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*) { return 0; };
    runtime_refresh_attention();
    EXPECT_EQ(runtime_direct_span(0x03000000, 8), nullptr);
    g_runtime_bus_read_override = nullptr;
    runtime_refresh_attention();
}

TEST_F(MemoryBridgeTest, translated_wait_cycles_follow_waitcnt_writes) {
    struct Case {
        uint32_t address;
        uint8_t size;
        int sequential;
        uint32_t cycles;
    };
    // WAITCNT 0, then 0x4317 (first 4 / second 2 in window 0, 3 / 4 / 8 cycles elsewhere).
    const Case at_zero[] = {{0x08000000, 4, 0, 8}, {0x08000000, 4, 1, 6}, {0x0A000000, 2, 1, 5},
                            {0x0E000000, 1, 0, 5}, {0x02000000, 4, 1, 6}, {0x02000000, 2, 0, 3},
                            {0x06000000, 4, 0, 2}, {0x03000000, 4, 0, 1}, {0x1E000000, 1, 0, 5}};
    // 0x4317 gives window 0 waits of 3 and 1: a halfword costs 1 + 3 = 4 and a word 4 + 2 = 6, or
    // 2 + 2 = 4 when sequential. Window 1 keeps 4 and 4, so a word costs 10. Window 2 and the save
    // area wait 8, which makes 9.
    const Case at_4317[] = {{0x08000000, 2, 0, 4}, {0x08000000, 4, 0, 6},  {0x08000000, 4, 1, 4},
                            {0x0A000000, 4, 0, 10}, {0x0C000000, 2, 0, 9}, {0x0E000000, 1, 0, 9},
                            {0x05000000, 2, 0, 1}, {0x07000000, 4, 1, 1}};
    // With WAITCNT 0, a word from window 0 is two halfword accesses: (1 + 4) + (1 + 2) = 8, or 3 +
    // 3 = 6 when sequential. 0x1E000000 costs the same 5 as the save area, so the top four address
    // bits do not matter here.
    for (const Case& c : at_zero) {
        SCOPED_TRACE(testing::Message() << std::hex << "address 0x" << c.address);
        EXPECT_EQ(runtime_mem_cycles_inline(c.address, c.size, c.sequential), c.cycles);
    }
    bus_write_u16(0x04000204, 0x4317);
    // Checked right after the register write, with both forms, because the inline one must not go
    // on using the old costs.
    for (const Case& c : at_4317) {
        SCOPED_TRACE(testing::Message() << std::hex << "address 0x" << c.address);
        EXPECT_EQ(runtime_mem_cycles_inline(c.address, c.size, c.sequential), c.cycles);
        EXPECT_EQ(runtime_mem_cycles(c.address, c.size, c.sequential), c.cycles);
    }
    corvex::set_active_bus(nullptr);
    EXPECT_EQ(runtime_mem_cycles_inline(0x08000000, 4, 0), 1u) << "no bus: one cycle";
    // Put back so that the rest of the fixture finds its bus again.
    corvex::set_active_bus(bus.get());
}

TEST_F(MemoryBridgeTest, reads_refresh_the_bios_protection_context) {
    g_cpu.R[15] = 0x00000120;
    g_cpu.cpsr |= CPSR_T_BIT;
    (void)bus_read_u8(0x02000000);
    EXPECT_EQ(bus->fetch_pc, 0x120u);
    EXPECT_TRUE(bus->pc_in_bios);
    EXPECT_TRUE(bus->fetch_thumb);
    // The BIOS takes up 16 KB, so 0x4000 is the first address past it.
    g_cpu.R[15] = 0x00004000;
    (void)bus_read_u8(0x02000000);
    EXPECT_FALSE(bus->pc_in_bios);
}

TEST_F(MemoryBridgeTest, without_a_bus_reads_are_zero_and_accesses_cost_one) {
    // A nonzero byte, so that the 0 read without a bus cannot have come from memory, and so that a
    // write that got through would be noticed.
    bus->ewram[0] = 0x5A;
    corvex::set_active_bus(nullptr);
    EXPECT_EQ(runtime_mem_cycles(0x02000000, 4, 0), 1u);
    EXPECT_EQ(bus_read_u8(0x02000000), 0);
    bus_write_u8(0x02000000, 1);
    runtime_tick(100);
    EXPECT_EQ(g_runtime_cycles, 0u) << "no device time without a bus";
    corvex::set_active_bus(bus.get());
    EXPECT_EQ(bus->ewram[0], 0x5A);
    EXPECT_EQ(runtime_mem_cycles(0x02000000, 4, 0), bus->access_cycles(0x02000000, 4, false));
    EXPECT_EQ(runtime_mul_cycles(0xFF, 0, 1), 2u);
}

TEST_F(MemoryBridgeTest, scheduler_handles_hblank_vblank_and_vcount_in_time_order) {
    LineRecorder recorder;
    ppu->observer = &recorder;
    // Bits 3 to 5 enable the VBlank, HBlank and VCOUNT interrupts.
    bus->io.write16(0x004, 0x0038 | (161 << 8));  // all three interrupts, VCOUNT setting 161
    corvex::tick_devices(bus.get(), ppu.get(), 159 * gba::kPpuCyclesPerLine);
    recorder.lines.clear();
    bus->io.write16(0x202, 0xFFFF);  // acknowledge what came so far

    std::vector<uint32_t> vblank_at_line;
    uint16_t if_at_vblank = 0xFFFF;
    runtime_set_vblank_input_hook([&] {
        vblank_at_line.push_back(ppu->line);
        // Sampled inside the hook to show the order: a VBlank bit present here would mean that the
        // interrupt was requested before the input hook ran.
        if_at_vblank = bus->io.if_reg();
    });
    const uint64_t vblanks = g_runtime_vblank_starts;
    corvex::tick_devices(bus.get(), ppu.get(), 2 * gba::kPpuCyclesPerLine + 10);

    EXPECT_EQ(recorder.lines, (std::vector<uint32_t>{159})) << "only visible lines render";
    EXPECT_EQ(vblank_at_line, (std::vector<uint32_t>{160}));
    EXPECT_EQ(if_at_vblank, gba::io_reg::kIrqHBlank)
        << "line 159's HBlank first, VBlank requested after the hook";
    EXPECT_EQ(g_runtime_vblank_starts, vblanks + 1);
    EXPECT_EQ(bus->io.if_reg(), gba::io_reg::kIrqVBlank | gba::io_reg::kIrqHBlank | gba::io_reg::kIrqVCount);
    EXPECT_TRUE(ppu->frame_latched);
    // The recorder is a local, so it is detached before it goes out of scope.
    ppu->observer = nullptr;
}

// Without a receiver the scheduler keeps the picture unit's timing but composes nothing; a frame
// received afterwards is the one a picture unit composing throughout draws.
TEST_F(MemoryBridgeTest, frames_no_one_receives_are_not_composed) {
    bus->io.write16(0x000, 0x0403);  // mode 3, BG2
    for (uint32_t i = 0; i < 240 * 160; ++i) {
        const uint16_t colour = static_cast<uint16_t>(i * 37);
        bus->vram[2 * i] = static_cast<uint8_t>(colour);
        bus->vram[2 * i + 1] = static_cast<uint8_t>(colour >> 8);
    }
    bus->io.write16(0x020, 0x0100);      // PA: one pixel per pixel
    // 0x0080 is 0.5 in the 8.8 format, and 0x2000 below is 32 in the same scale. The moving
    // reference point would be wrong in the second frame if skipping composition also skipped its
    // updates.
    bus->io.write16(0x026, 0x0080);      // PD: half a row per line, so the reference point moves
    bus->io.write32(0x028, 0x00002000);  // start 32 pixels in
    // A second picture unit on the same bus, run for two frames with a receiver present. The
    // fixture's unit also runs two frames, the first of them without a receiver.
    gba::GbaPpu throughout;
    corvex::tick_devices(bus.get(), &throughout, 2 * gba::kPpuCyclesPerFrame);
    ASSERT_TRUE(throughout.frame_latched);

    // Lowered here and raised again below, so the receiver state is balanced when the test ends.
    corvex::lower_frame_receiver(corvex::kFrameReceiverUnclaimed);
    corvex::tick_devices(bus.get(), ppu.get(), gba::kPpuCyclesPerFrame);
    EXPECT_FALSE(ppu->frame_latched);
    EXPECT_TRUE(std::all_of(ppu->work_frame.begin(), ppu->work_frame.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(ppu->frame_count, 1u) << "timing goes on";

    corvex::raise_frame_receiver(corvex::kFrameReceiverUnclaimed);
    corvex::tick_devices(bus.get(), ppu.get(), gba::kPpuCyclesPerFrame);
    ASSERT_TRUE(ppu->frame_latched);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole frames.
    EXPECT_TRUE(ppu->latched_frame == throughout.latched_frame);
}

TEST_F(MemoryBridgeTest, timed_dma_runs_without_display_interrupts) {
    bus->io.write16(0x004, 0);
    bus->io.write32(0x0B0, 0x02000000);  // DMA0 at VBlank
    bus->io.write32(0x0B4, 0x02001000);
    bus->io.write16(0x0B8, 4);
    // Start timing 1 is VBlank. The repeat bit is not set, so the channel runs once.
    bus->io.write16(0x0BA, 0x8000 | (1 << 12));
    bus->io.write32(0x0BC, 0x02000000);  // DMA1 at HBlank, repeating
    bus->io.write32(0x0C0, 0x02002000);
    bus->io.write16(0x0C4, 4);
    bus->io.write16(0x0C6, 0x8000 | 0x0200 | (2 << 12));
    corvex::tick_devices(bus.get(), ppu.get(), gba::kPpuCyclesPerFrame);
    EXPECT_EQ(bus->io.if_reg(), 0);
    EXPECT_EQ(bus->io.dma_runs[0], 1u);
    // HBlank transfers run on the 160 visible lines and not during the 68 lines of VBlank.
    EXPECT_EQ(bus->io.dma_runs[1], 160u);
}

TEST_F(MemoryBridgeTest, frame_start_hook_runs_at_the_wrap_to_line_0) {
    int frame_starts = 0;
    int vblanks = 0;
    runtime_set_frame_start_hook([&] {
        ++frame_starts;
        EXPECT_EQ(ppu->line, 0u);
    });
    runtime_set_vblank_input_hook([&] { ++vblanks; });
    for (int i = 0; i < 1000; ++i) runtime_tick(gba::kPpuCyclesPerFrame / 1000);
    // The loop covers 1000 * 280 = 280000 cycles. This adds 896 + 1 and ends one cycle past the
    // frame of 280896, just far enough for the wrap.
    runtime_tick(gba::kPpuCyclesPerFrame % 1000 + 1);
    EXPECT_EQ(frame_starts, 1);
    EXPECT_EQ(vblanks, 1);
}

TEST_F(MemoryBridgeTest, shadow_mode_keeps_time_on_the_side_clock) {
    runtime_tick(1);
    const uint64_t before = g_runtime_cycles;
    const uint64_t side = g_runtime_shadow_cycles;
    g_runtime_shadow_tick = 1;
    for (int i = 0; i < 10; ++i) runtime_tick(100);
    // Outside shadow mode an I/O write catches the devices up first, so the main clock and the
    // devices could move here.
    bus_write_u16(0x04000102, 0x0080);  // no catch-up, no resync
    g_runtime_shadow_tick = 0;
    EXPECT_EQ(g_runtime_cycles, before);
    // Ten ticks of 100 cycles, and nothing from the I/O write.
    EXPECT_EQ(g_runtime_shadow_cycles, side + 1000);
}

TEST_F(MemoryBridgeTest, zero_tick_does_nothing) {
    int services = 0;
    runtime_set_host_service_hook([&] { ++services; });
    bus_write_u16(0x04000200, 1);
    bus_write_u16(0x04000208, 1);
    g_cpu.cpsr = 0x1F;
    bus->io.request_irq(1);
    // Repeated many times, so that a service call counted by ticks rather than by cycles would
    // have a chance to show.
    for (int i = 0; i < 20000; ++i) runtime_tick(0);
    EXPECT_EQ(g_runtime_cycles, 0u);
    EXPECT_EQ(services, 0);
    EXPECT_EQ(bus->io.if_reg(), 1) << "no interrupt delivered";
}

}  // namespace
