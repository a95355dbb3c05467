// End to end with our own BIOS and the stand-in game, run by the reference interpreter behind plain
// dispatch rows (no translated units yet): boot through the BIOS reset, 600 frames with the present
// hook counting them and HALT advancing device time, every interrupt through the BIOS vector and the
// game's handler in IWRAM, every BIOS call through the SWI vector.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "gba/bios.h"
#include "gba/crc32.h"
#include "platform/thread.h"
#include "tests/runtime/core_rig.h"
#include "tests/runtime/interpreted_rows.h"

namespace {

constexpr uint64_t kFrames = 600;
constexpr uint32_t kFrameCycles = 280896;

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The address of a global symbol from the image's link map ("0x0300027c   g_frame").
uint32_t symbol_address(const std::string& map_path, const std::string& name) {
    std::ifstream in(map_path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string address, symbol, extra;
        if (words >> address >> symbol && !(words >> extra) && symbol == name && address.rfind("0x", 0) == 0) {
            return static_cast<uint32_t>(std::stoul(address, nullptr, 16));
        }
    }
    return 0;
}

struct RunResult {
    uint64_t presented = 0;
    uint32_t game_frames = 0;
    uint32_t game_timer_ticks = 0;
    uint64_t vblank_interrupts = 0;
    uint64_t timer_interrupts = 0;
    uint64_t swi_entries_seen = 0;
    uint64_t cycles = 0;
    uint32_t ewram_crc = 0, iwram_crc = 0, vram_crc = 0, palette_crc = 0, oam_crc = 0, frame_crc = 0;
    bool frame_has_colour = false;
};

class BiosGameRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string rom_path = KWY_TESTROM_STANDIN;
        rom = read_file(rom_path);
        ASSERT_FALSE(rom.empty());
        std::string error;
        ASSERT_TRUE(bios.load_from_file(KWY_TESTROM_KWY_BIOS, "", &error)) << error;
        const std::string map_path = rom_path.substr(0, rom_path.size() - 4) + ".map";
        frame_address = symbol_address(map_path, "g_frame");
        ticks_address = symbol_address(map_path, "g_ticks");
        ASSERT_NE(frame_address, 0u);
        ASSERT_NE(ticks_address, 0u);

        // Rows for the whole BIOS and the image's code up to its padding; RAM through the hook.
        size_t used = rom.size();
        while (used > 0 && rom[used - 1] == 0xFF) --used;
        tables.bios = kwy_test::interpreted_rows(0, 0x4000);
        tables.main = kwy_test::interpreted_rows(0x08000000, 0x08000000 + static_cast<uint32_t>(used));
        tables.install();
    }

    void TearDown() override {
        runtime_shutdown();
        kwy_test::reset_core_state();
        corvex::set_dispatch_tables(nullptr);
        corvex::set_active_bus(nullptr);
        corvex::set_active_ppu(nullptr);
    }

    RunResult run() {
        auto bus = std::make_unique<gba::GbaBus>();
        auto ppu = std::make_unique<gba::GbaPpu>();
        bus->bios = &bios;
        bus->io.bus = bus.get();
        bus->io.ppu = ppu.get();
        bus->set_rom(rom.data(), rom.size());
        corvex::set_active_bus(bus.get());
        corvex::set_active_ppu(ppu.get());
        runtime_init(bus.get());
        kwy_test::reset_core_state();
        kwy_test::write_reset_registers();
        g_runtime_ram_dispatch_hook = kwy_test::interpret_ram;

        RunResult result;
        const uint64_t irq_records = runtime_irq_log_count();
        corvex::runtime_set_frame_present_hook([&] { return ++result.presented >= kFrames; });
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
        corvex::runtime_set_frame_present_hook(nullptr);
        g_runtime_ram_dispatch_hook = nullptr;

        std::vector<IrqLogRecord> records(runtime_irq_log_count() - irq_records);
        runtime_irq_log_copy_recent(records.data(), static_cast<uint32_t>(records.size()));
        for (const IrqLogRecord& r : records) {
            result.vblank_interrupts += (r.source & 1) != 0;
            result.timer_interrupts += (r.source & (1 << 5)) != 0;
        }
        result.game_frames = bus_read_u32(frame_address);
        result.game_timer_ticks = bus_read_u32(ticks_address);
        result.cycles = g_runtime_cycles;
        result.ewram_crc = gba::crc32(bus->ewram.data(), bus->ewram.size());
        result.iwram_crc = gba::crc32(bus->iwram.data(), bus->iwram.size());
        result.vram_crc = gba::crc32(bus->vram.data(), bus->vram.size());
        result.palette_crc = gba::crc32(bus->palette.data(), bus->palette.size());
        result.oam_crc = gba::crc32(bus->oam.data(), bus->oam.size());
        const uint8_t* frame = ppu->latched_frame.data();
        result.frame_crc = gba::crc32(frame, gba::kPpuNativeFrameBytes);
        result.frame_has_colour = std::any_of(frame, frame + gba::kPpuNativeFrameBytes, [](uint8_t b) { return b != 0; });
        runtime_shutdown();
        corvex::set_active_bus(nullptr);
        corvex::set_active_ppu(nullptr);
        return result;
    }

    std::vector<uint8_t> rom;
    gba::GbaBios bios;
    uint32_t frame_address = 0;
    uint32_t ticks_address = 0;
    kwy_test::TestTables tables;
};

TEST_F(BiosGameRunTest, six_hundred_frames_twice_alike) {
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
    EXPECT_EQ(first.game_timer_ticks, first.timer_interrupts) << "every timer interrupt reached the game";
    EXPECT_GE(first.game_timer_ticks, 150u) << "16 a second over about ten seconds";
    EXPECT_GE(first.vblank_interrupts, kFrames - 1);
    EXPECT_LE(first.game_frames, first.vblank_interrupts) << "one game frame per VBlank at most";
    EXPECT_GE(first.game_frames, first.vblank_interrupts * 9 / 10);
    EXPECT_TRUE(first.frame_has_colour);
    EXPECT_EQ(runtime_call_stack_depth(), 0u);

    EXPECT_EQ(first.cycles, second.cycles);
    EXPECT_EQ(first.game_frames, second.game_frames);
    EXPECT_EQ(first.ewram_crc, second.ewram_crc);
    EXPECT_EQ(first.iwram_crc, second.iwram_crc);
    EXPECT_EQ(first.vram_crc, second.vram_crc);
    EXPECT_EQ(first.palette_crc, second.palette_crc);
    EXPECT_EQ(first.oam_crc, second.oam_crc);
    EXPECT_EQ(first.frame_crc, second.frame_crc);
    RecordProperty("game_frames", std::to_string(first.game_frames));
    RecordProperty("vblank_interrupts", std::to_string(first.vblank_interrupts));
}

}  // namespace
