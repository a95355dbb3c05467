// End to end with the translated stand-in game and our translated BIOS, as the build's generator
// writes them: 600 frames in strict static mode (any dispatch miss ends the process), the game
// counting every interrupt the core delivers, the same memories and final frame in two runs, and
// the same again when the reference interpreter runs the code in place of the translation.

#include <gtest/gtest.h>

#include <string>

#include "generated_tables.h"
#include "platform/thread.h"
#include "tests/runtime/core_rig.h"
#include "tests/runtime/game_session.h"
#include "tests/runtime/interpreted_rows.h"

namespace {

constexpr uint64_t kFrames = 600;

TEST(TranslatedGameTest, six_hundred_translated_frames_match_the_interpreter) {
    kwy_test::GameSession session;
    std::string error;
    ASSERT_TRUE(session.load(&error)) << error;
    kwy_test::TestTables interpreted;
    interpreted.bios = kwy_test::interpreted_rows(0, 0x4000);
    interpreted.main = kwy_test::interpreted_rows(0x08000000, 0x08000000 + session.code_size());
    interpreted.install();

    kwy_test::GameRun first, second, reference;
    ASSERT_TRUE(corvex::platform::run_with_stack(
        [&] {
            first = session.run(corvex::kGeneratedDispatchTables, nullptr, kFrames);
            second = session.run(corvex::kGeneratedDispatchTables, nullptr, kFrames);
            reference = session.run(interpreted.record, kwy_test::interpret_ram, kFrames);
        },
        corvex::platform::kGuestStackBytes, &error))
        << error;

    EXPECT_EQ(first.presented, kFrames);
    EXPECT_EQ(first.game_timer_ticks, first.timer_interrupts) << "every timer interrupt reached the game";
    EXPECT_EQ(first.game_vblank_irqs, first.vblank_interrupts) << "every VBlank interrupt reached the game";
    EXPECT_GE(first.vblank_interrupts, kFrames - 1);
    EXPECT_LE(first.game_frames, first.vblank_interrupts);
    EXPECT_GE(first.game_frames, first.vblank_interrupts * 9 / 10);
    EXPECT_TRUE(first.frame_has_colour);

    for (const kwy_test::GameRun* other : {&second, &reference}) {
        const char* what = other == &second ? "second translated run" : "interpreted run";
        EXPECT_EQ(first.cycles, other->cycles) << what;
        EXPECT_EQ(first.game_frames, other->game_frames) << what;
        EXPECT_EQ(first.game_timer_ticks, other->game_timer_ticks) << what;
        EXPECT_EQ(first.ewram_crc, other->ewram_crc) << what;
        EXPECT_EQ(first.iwram_crc, other->iwram_crc) << what;
        EXPECT_EQ(first.vram_crc, other->vram_crc) << what;
        EXPECT_EQ(first.palette_crc, other->palette_crc) << what;
        EXPECT_EQ(first.oam_crc, other->oam_crc) << what;
        EXPECT_EQ(first.frame_crc, other->frame_crc) << what;
    }
}

}  // namespace
