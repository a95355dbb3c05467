// End to end with our own BIOS and the stand-in game, run by the reference interpreter behind plain
// dispatch rows: boot through the BIOS reset, 600 frames with the present hook counting them and HALT
// advancing device time, every interrupt through the BIOS vector and the game's handler in IWRAM,
// every BIOS call through the SWI vector.

#include <gtest/gtest.h>

#include <string>

#include "platform/thread.h"
#include "tests/runtime/core_rig.h"
#include "tests/runtime/game_session.h"
#include "tests/runtime/interpreted_rows.h"

namespace {

constexpr uint64_t kFrames = 600;

TEST(BiosGameRunTest, six_hundred_interpreted_frames_twice_alike) {
    kwy_test::GameSession session;
    std::string error;
    ASSERT_TRUE(session.load(&error)) << error;
    kwy_test::TestTables tables;
    tables.bios = kwy_test::interpreted_rows(0, 0x4000);
    tables.main = kwy_test::interpreted_rows(0x08000000, 0x08000000 + session.code_size());
    tables.install();

    kwy_test::GameRun first, second;
    ASSERT_TRUE(corvex::platform::run_with_stack(
        [&] {
            first = session.run(tables.record, kwy_test::interpret_ram, kFrames);
            second = session.run(tables.record, kwy_test::interpret_ram, kFrames);
        },
        corvex::platform::kGuestStackBytes, &error))
        << error;

    EXPECT_EQ(first.presented, kFrames);
    EXPECT_EQ(first.game_timer_ticks, first.timer_interrupts) << "every timer interrupt reached the game";
    EXPECT_EQ(first.game_vblank_irqs, first.vblank_interrupts) << "every VBlank interrupt reached the game";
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
}

}  // namespace
