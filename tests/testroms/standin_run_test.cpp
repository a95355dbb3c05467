// The stand-in game from power-on, through our BIOS, in the interpreter against the console model.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/testroms/console_runner.h"

namespace {

using kwy::testing::ConsoleRunner;

std::vector<uint8_t> read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// False for an empty range, so an empty buffer fails the checks that use this.
bool any_nonzero(const uint8_t* data, size_t size) {
    return std::any_of(data, data + size, [](uint8_t b) { return b != 0; });
}

TEST(StandInGame, boots_through_our_bios_and_runs_its_main_loop_on_interrupts) {
    ConsoleRunner m(KWY_TESTROM_KWY_BIOS, read_file(KWY_TESTROM_STANDIN));
    // The step limit only stops a run that hangs; the frame count is what normally ends it.
    ASSERT_TRUE(m.run_frames(240, 200'000'000)) << m.stop_listing;

    // The word at 0x03007FFC is the pointer the BIOS interrupt trampoline calls through, so by now
    // the game must have stored its handler there.
    const uint32_t handler = m.bus.read32(0x03007FFC);
    EXPECT_EQ(handler >> 24, 0x03u) << "the interrupt handler runs from IWRAM";
    EXPECT_GE(m.irqs_taken, 240u) << "VBlank and timer interrupts";
    EXPECT_GE(m.swis_taken, 200u) << "VBlankIntrWait once per frame, and more";
    EXPECT_TRUE(any_nonzero(m.bus.vram.data(), m.bus.vram.size()));
    EXPECT_TRUE(any_nonzero(m.bus.palette.data(), m.bus.palette.size()));
    EXPECT_GT(m.bus.io.dma_runs[1], 0u) << "direct sound A is fed by DMA 1";
    // 'K' is the first letter of the "KWYS" mark that opens the save record.
    EXPECT_EQ(m.bus.read8(0x0E000000), 'K') << "the save record was written to SRAM";
}

TEST(StandInGame, plays_itself_so_the_picture_keeps_changing) {
    ConsoleRunner m(KWY_TESTROM_KWY_BIOS, read_file(KWY_TESTROM_STANDIN));
    ASSERT_TRUE(m.run_frames(300, 300'000'000)) << m.stop_listing;
    // A copy is needed, because the picture unit goes on updating latched_frame during the next
    // run.
    const std::vector<uint8_t> before = m.ppu.latched_frame;
    ASSERT_TRUE(m.run_frames(20, 50'000'000)) << m.stop_listing;
    EXPECT_NE(before, m.ppu.latched_frame);
    EXPECT_TRUE(any_nonzero(m.bus.oam.data(), m.bus.oam.size())) << "sprites on the play field";
}

// Keys are active low in KEYINPUT.
constexpr uint16_t kNoKeys = 0x03FF;
// A set bit means released, so holding a key clears its bit: 0x03FF & ~0x010 = 0x03EF holds Right
// alone.
constexpr uint16_t kKeyStart = 0x008;
constexpr uint16_t kKeyRight = 0x010;

TEST(StandInGame, held_keys_take_over_from_the_demo_and_change_the_picture) {
    // Both machines run 360 frames in all and differ only in the key held for the last 60, so a
    // difference in the picture comes from that key.
    ConsoleRunner demo(KWY_TESTROM_KWY_BIOS, read_file(KWY_TESTROM_STANDIN));
    ConsoleRunner player(KWY_TESTROM_KWY_BIOS, read_file(KWY_TESTROM_STANDIN));
    ASSERT_TRUE(demo.run_frames(360, 400'000'000)) << demo.stop_listing;
    ASSERT_TRUE(player.run_frames(300, 400'000'000)) << player.stop_listing;
    player.bus.io.set_keyinput(kNoKeys & ~kKeyRight);
    ASSERT_TRUE(player.run_frames(60, 100'000'000)) << player.stop_listing;
    EXPECT_NE(demo.ppu.latched_frame, player.ppu.latched_frame);
}

TEST(StandInGame, start_pauses_the_play_field) {
    ConsoleRunner m(KWY_TESTROM_KWY_BIOS, read_file(KWY_TESTROM_STANDIN));
    ASSERT_TRUE(m.run_frames(300, 400'000'000)) << m.stop_listing;
    m.bus.io.set_keyinput(kNoKeys & ~kKeyStart);
    // Start is held for two frames and then released, and ten more frames pass before the snapshot
    // so that the pause has taken hold. The 30 frames after it must leave the picture unchanged.
    ASSERT_TRUE(m.run_frames(2, 10'000'000)) << m.stop_listing;
    m.bus.io.set_keyinput(kNoKeys);
    ASSERT_TRUE(m.run_frames(10, 50'000'000)) << m.stop_listing;
    const std::vector<uint8_t> paused = m.ppu.latched_frame;
    ASSERT_TRUE(m.run_frames(30, 100'000'000)) << m.stop_listing;
    EXPECT_EQ(paused, m.ppu.latched_frame);
}

TEST(StandInGame, the_same_run_gives_the_same_picture) {
    ConsoleRunner first(KWY_TESTROM_KWY_BIOS, read_file(KWY_TESTROM_STANDIN));
    ConsoleRunner second(KWY_TESTROM_KWY_BIOS, read_file(KWY_TESTROM_STANDIN));
    ASSERT_TRUE(first.run_frames(400, 400'000'000)) << first.stop_listing;
    ASSERT_TRUE(second.run_frames(400, 400'000'000)) << second.stop_listing;
    EXPECT_EQ(first.ppu.latched_frame, second.ppu.latched_frame);
    // Equal instruction counts also catch runs that drift apart without showing it in the last
    // picture.
    EXPECT_EQ(first.steps, second.steps);
}

// Little-endian read; the caller makes sure that offset + 3 is inside the data.
uint32_t sram_word(const std::vector<uint8_t>& sram, size_t offset) {
    return sram[offset] | sram[offset + 1] << 8 | sram[offset + 2] << 16 | static_cast<uint32_t>(sram[offset + 3]) << 24;
}

// One whole demo round (title, play field, bonus stage, results) sets a high score; the next power-on
// finds it and counts itself.
TEST(StandInGame, high_score_and_power_on_count_survive_a_restart) {
    ConsoleRunner first(KWY_TESTROM_KWY_BIOS, read_file(KWY_TESTROM_STANDIN));
    ASSERT_TRUE(first.run_frames(2900, 4'000'000'000)) << first.stop_listing;
    const std::vector<uint8_t> sram = first.bus.save.sram_bytes();
    // The record starts with a four-letter mark, followed by the high score at offset 4 and the
    // power-on count at offset 8. The size is checked before any of them is read.
    ASSERT_GE(sram.size(), 13u);
    EXPECT_EQ(std::string(sram.begin(), sram.begin() + 4), "KWYS");
    const uint32_t high_score = sram_word(sram, 4);
    EXPECT_GT(high_score, 0u);
    // The save memory was blank at the first power-on, so the count stands at 1.
    EXPECT_EQ(sram_word(sram, 8), 1u);

    ConsoleRunner second(KWY_TESTROM_KWY_BIOS, read_file(KWY_TESTROM_STANDIN));
    // The saved bytes must go in before the first frame runs, because the game looks for its
    // record while starting up.
    ASSERT_TRUE(second.bus.save.load_sram_bytes(sram.data(), sram.size()));
    ASSERT_TRUE(second.run_frames(30, 100'000'000)) << second.stop_listing;
    const std::vector<uint8_t> after = second.bus.save.sram_bytes();
    // Thirty frames are enough for the start-up code to count this power-on, and the score must
    // come through that rewrite unchanged.
    EXPECT_EQ(sram_word(after, 4), high_score);
    EXPECT_EQ(sram_word(after, 8), 2u);
}

}  // namespace
