// End to end on a small scale: a hand-written guest program in the form translated code takes (a
// game main loop that halts through the BIOS every frame, its interrupt handler, the BIOS SWI and IRQ
// vectors) runs against the real console model for 600 frames on the guest thread, driven by a step
// loop that presents through the present hook and lets HALT advance device time.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gba/crc32.h"
#include "platform/thread.h"
#include "tests/runtime/core_rig.h"

extern "C" {
void frame_loop_game_main(void);
void frame_loop_game_irq_handler(void);
void frame_loop_bios_swi(void);
void frame_loop_bios_irq(void);
}

namespace {

using kwy_test::row;

constexpr uint64_t kFrames = 600;
constexpr uint32_t kFrameCycles = 280896;

struct RunResult {
    uint64_t presented = 0;
    uint32_t vblanks_counted_by_game = 0;
    uint64_t interrupts_delivered = 0;
    uint64_t interrupts_from_halt = 0;
    uint64_t cycles = 0;
    uint32_t ewram_crc = 0, iwram_crc = 0, vram_crc = 0, palette_crc = 0, oam_crc = 0, frame_crc = 0;
};

class FrameLoopTest : public kwy_test::CoreTest {
  protected:
    void SetUp() override {
        CoreTest::SetUp();
        tables.bios = {row(0x08, false, frame_loop_bios_swi), row(0x10, false, frame_loop_bios_swi, true),
                       row(0x18, false, frame_loop_bios_irq), row(0x28, false, frame_loop_bios_irq, true)};
        tables.main = {row(0x08000000, true, frame_loop_game_main),
                       row(0x08000008, true, frame_loop_game_main, true),
                       row(0x0800000E, true, frame_loop_game_main, true),
                       row(0x08000100, false, frame_loop_game_irq_handler)};
        tables.install();
        rom.assign(0x200, 0);
        rom[0x0C] = 0x02;  // the program's "swi 2" halfword, read back by the BIOS SWI vector
        rom[0x0D] = 0xDF;
    }

    // A fresh console and the intro skipped: System mode, Thumb, at the cartridge entry.
    void boot() {
        bus = std::make_unique<gba::GbaBus>();
        ppu = std::make_unique<gba::GbaPpu>();
        bus->io.bus = bus.get();
        bus->io.ppu = ppu.get();
        bus->set_rom(rom.data(), rom.size());
        corvex::set_active_bus(bus.get());
        corvex::set_active_ppu(ppu.get());
        runtime_init(bus.get());
        kwy_test::reset_core_state();
        kwy_test::write_reset_registers();
        g_cpu.cpsr = 0x3F;
        g_cpu.R[13] = 0x03007F00;
        g_cpu.R[15] = 0x08000000;
    }

    // The session's step loop: while halted, advance time by at most the next device event (bounded
    // by a frame's budget); otherwise dispatch R15. The present hook counts frames and asks to quit
    // after the last one.
    RunResult run() {
        boot();
        RunResult result;
        const uint64_t irq_entries = g_runtime_irq_entries;
        const uint64_t irq_records = runtime_irq_log_count();
        runtime_set_frame_present_hook([&] { return ++result.presented >= kFrames; });
        while (result.presented < kFrames) {
            if (bus->io.halted) {
                uint32_t budget = kFrameCycles;
                while (bus->io.halted && budget > 0) {
                    const uint32_t step = std::min(budget, corvex::next_device_event(*bus, *ppu));
                    runtime_tick(step);
                    budget -= step;
                }
                continue;
            }
            runtime_dispatch(g_cpu.R[15]);
        }
        runtime_set_frame_present_hook(nullptr);

        result.vblanks_counted_by_game = bus_read_u32(0x03000010);
        result.interrupts_delivered = g_runtime_irq_entries - irq_entries;
        std::vector<IrqLogRecord> records(runtime_irq_log_count() - irq_records);
        runtime_irq_log_copy_recent(records.data(), static_cast<uint32_t>(records.size()));
        for (const IrqLogRecord& r : records) result.interrupts_from_halt += r.from_halt;
        result.cycles = g_runtime_cycles;
        result.ewram_crc = gba::crc32(bus->ewram.data(), bus->ewram.size());
        result.iwram_crc = gba::crc32(bus->iwram.data(), bus->iwram.size());
        result.vram_crc = gba::crc32(bus->vram.data(), bus->vram.size());
        result.palette_crc = gba::crc32(bus->palette.data(), bus->palette.size());
        result.oam_crc = gba::crc32(bus->oam.data(), bus->oam.size());
        result.frame_crc = gba::crc32(ppu->latched_frame.data(), gba::kPpuNativeFrameBytes);
        return result;
    }

    std::vector<uint8_t> rom;
};

TEST_F(FrameLoopTest, six_hundred_frames_on_the_guest_thread) {
    RunResult first;
    RunResult second;
    std::string error;
    ASSERT_TRUE(corvex::platform::run_with_stack(
        [&] {
            first = run();
            second = run();
        },
        corvex::platform::kGuestStackBytes, &error))
        << error;

    EXPECT_EQ(first.presented, kFrames);
    EXPECT_GE(first.vblanks_counted_by_game, kFrames - 1);
    EXPECT_EQ(first.vblanks_counted_by_game, first.interrupts_delivered)
        << "every VBlank interrupt the core delivered reached the game";
    EXPECT_EQ(first.interrupts_from_halt, 0u) << "the BIOS halts with I set: woken, taken after the return";
    EXPECT_GE(first.cycles, (kFrames - 1) * kFrameCycles);
    EXPECT_EQ(runtime_call_stack_depth(), 0u);

    EXPECT_EQ(first.cycles, second.cycles);
    EXPECT_EQ(first.ewram_crc, second.ewram_crc);
    EXPECT_EQ(first.iwram_crc, second.iwram_crc);
    EXPECT_EQ(first.vram_crc, second.vram_crc);
    EXPECT_EQ(first.palette_crc, second.palette_crc);
    EXPECT_EQ(first.oam_crc, second.oam_crc);
    EXPECT_EQ(first.frame_crc, second.frame_crc);
    EXPECT_NE(first.vram_crc,
              gba::crc32(std::vector<uint8_t>(gba::GbaBus::kVramSize).data(), gba::GbaBus::kVramSize))
        << "the program drew";
}

// [SECTION] The guest thread itself

int depth_probe(int n) {
    volatile char pad[1024];
    pad[0] = static_cast<char>(n);
    return n == 0 ? 0 : depth_probe(n - 1) + (pad[0] == static_cast<char>(n) ? 0 : 1);
}

TEST(GuestThreadTest, stack_holds_twelve_mebibytes_of_frames) {
    int result = -1;
    ASSERT_TRUE(corvex::platform::run_with_stack([&] { result = depth_probe(12 * 1024); },
                                                 corvex::platform::kGuestStackBytes));
    EXPECT_EQ(result, 0);
}

TEST(GuestThreadTest, exception_reaches_the_caller) {
    EXPECT_THROW(corvex::platform::run_with_stack([] { throw std::runtime_error("guest failed"); },
                                                  corvex::platform::kGuestStackBytes),
                 std::runtime_error);
}

}  // namespace
