// A save state of the translated stand-in game carries the whole machine: a run saved at frame 300
// and continued in a fresh console ends like the uninterrupted run, both through the core harness and
// through whole sessions with --load-state and the suspend resume.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gba/sha1.h"
#include "platform/thread.h"
#include "runtime/session/save_state.h"
#include "runtime/session/state_load.h"
#include "tests/runtime/game_session.h"
#include "tests/session/session_folder.h"

namespace {

namespace fs = std::filesystem;
using kwy_test::file_bytes;
using kwy_test::has;

// The frame counter at which the state is taken; the full run is twice as long, so both halves
// cover 300 frames.
constexpr uint64_t kSaveFrame = 300;

// The hash of the ROM file itself, which the state stores and a later load compares with its own
// context.
std::string standin_sha1() {
    const std::vector<uint8_t> rom = file_bytes(KWY_TESTROM_STANDIN);
    return gba::sha1(rom.data(), rom.size()).hex();
}

// The chip the session configures for the stand-in game, so a harness state loads into a session.
void use_session_save_chip(gba::GbaBus& bus) {
    // 0x8000 is 32768 bytes, the SRAM default. A state whose save section belongs to another chip
    // is refused on load.
    bus.save.configure_sram(0x8000);
}

// The machine at the present point where the frame counter first reads kSaveFrame, and the run
// continued from there to frame 600.
struct SavedRun {
    std::vector<uint8_t> state;
    kwy_test::GameRun whole;
};

// Runs the game once and takes the state from inside the present hook, so saving happens in the
// middle of the run it is later compared with. Both callers run this on the guest stack.
SavedRun run_and_save(kwy_test::GameSession& session, const std::string& sha1) {
    SavedRun saved;
    kwy_test::RunSetup setup;
    setup.at_start = [](gba::GbaBus& bus, gba::GbaPpu&) { use_session_save_chip(bus); };
    setup.at_present = [&](gba::GbaBus& bus, gba::GbaPpu& ppu) {
        // The check for an empty state keeps the first save if the counter reads 300 at more than
        // one present.
        if (ppu.frame_count != kSaveFrame || !saved.state.empty()) return;
        corvex::debug::SnapshotContext context;
        context.bus = &bus;
        context.ppu = &ppu;
        context.rom_sha1 = sha1.c_str();
        std::string error;
        // A failed ASSERT leaves just this lambda, not the test, so the run goes on and the state
        // may stay empty; the caller has to check for that.
        ASSERT_TRUE(corvex::debug::save_state_bytes(&saved.state, context, &error)) << error;
    };
    // Presents happen at frame counters 0, 1, ...: 601 of them end at frame 600.
    saved.whole = session.run(corvex::kGeneratedDispatchTables, nullptr, 2 * kSaveFrame + 1, setup);
    return saved;
}

class save_state_game : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(session.load(&error)) << error;
        // Kept as a member because the snapshot contexts hold a plain pointer into this string.
        sha1 = standin_sha1();
    }
    kwy_test::GameSession session;
    std::string sha1;
};

TEST_F(save_state_game, continued_run_ends_like_the_uninterrupted_one) {
    SavedRun saved;
    kwy_test::GameRun continued;
    std::string error;
    // Guest code runs on a stack of kGuestStackBytes. The ASSERTs inside return from the lambda
    // alone, while the outer one reports that the stack could not be set up.
    ASSERT_TRUE(corvex::platform::run_with_stack(
        [&] {
            saved = run_and_save(session, sha1);
            // Stops before the second run when the hook saved nothing, since there would be
            // nothing to load.
            ASSERT_FALSE(saved.state.empty());
            kwy_test::RunSetup setup;
            setup.at_start = [&](gba::GbaBus& bus, gba::GbaPpu& ppu) {
                // The chip has to be configured before the load, which checks the save section
                // against the chip in place.
                use_session_save_chip(bus);
                corvex::debug::SnapshotContext context;
                context.bus = &bus;
                context.ppu = &ppu;
                context.rom_sha1 = sha1.c_str();
                std::string load_error;
                ASSERT_TRUE(corvex::debug::load_state_bytes(saved.state.data(), saved.state.size(), context,
                                                            &load_error))
                    << load_error;
                // Comes after the whole state is in and before the first guest step of the
                // continued run.
                corvex::resync_after_state_load(context);
                ASSERT_EQ(ppu.frame_count, kSaveFrame);
            };
            // The state was taken at the present for counter 300, so this run presents 301 to 600:
            // 300 presents, against 601 for the full run that began at 0.
            continued = session.run(corvex::kGeneratedDispatchTables, nullptr, kSaveFrame, setup);
        },
        corvex::platform::kGuestStackBytes, &error))
        << error;

    const kwy_test::GameRun& whole = saved.whole;
    // Counters kept by the game itself come first, then checksums of its memories and of the last
    // picture, so a mismatch hints at which part of the machine was not carried over.
    EXPECT_EQ(continued.game_frames, whole.game_frames);
    EXPECT_EQ(continued.game_timer_ticks, whole.game_timer_ticks);
    EXPECT_EQ(continued.game_vblank_irqs, whole.game_vblank_irqs);
    EXPECT_EQ(continued.ewram_crc, whole.ewram_crc);
    EXPECT_EQ(continued.iwram_crc, whole.iwram_crc);
    EXPECT_EQ(continued.vram_crc, whole.vram_crc);
    EXPECT_EQ(continued.palette_crc, whole.palette_crc);
    EXPECT_EQ(continued.oam_crc, whole.oam_crc);
    EXPECT_EQ(continued.frame_crc, whole.frame_crc);
    // Guards against an empty success, in which both runs end on the same blank picture.
    EXPECT_TRUE(whole.frame_has_colour);
}

// Whole sessions, with the state the harness saved at frame 300 beside them as "frame300.state".
class save_state_session : public kwy_test::SessionFolder {
  protected:
    // The harness run is done anew for each test, because the tests need the state as a file in
    // their own session folder.
    void SetUp() override {
        kwy_test::SessionFolder::SetUp();
        kwy_test::GameSession session;
        std::string error;
        ASSERT_TRUE(session.load(&error)) << error;
        const std::string sha1 = standin_sha1();
        ASSERT_TRUE(corvex::platform::run_with_stack([&] { state = run_and_save(session, sha1).state; },
                                                     corvex::platform::kGuestStackBytes, &error))
            << error;
        corvex::set_dispatch_tables(&corvex::kGeneratedDispatchTables);  // the harness unplugs them
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a session opens it.
        std::ofstream("frame300.state", std::ios::binary)
            .write(reinterpret_cast<const char*>(state.data()), static_cast<std::streamsize>(state.size()));
    }

    // Also kept in memory, so a test can damage the bytes and write them out again.
    std::vector<uint8_t> state;
};

// One session runs frames 0 to 600 in one go, the other starts from the state at 300 and runs 300
// more; their pictures must match byte for byte.
TEST_F(save_state_session, load_state_then_300_frames_draws_the_600th_frame) {
    kwy_test::SessionOutcome o = run({"--frames", "600", "--dump-png", "whole.png"});
    ASSERT_EQ(o.status, 0) << o.err;
    o = run({"--load-state", "frame300.state", "--frames", "300", "--dump-png", "continued.png"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(has(o.out, "savestate_loaded path=\"frame300.state\" pc=0x")) << o.out;
    EXPECT_TRUE(has(o.out, " frame=300\n")) << o.out;
    EXPECT_FALSE(has(o.out, "bios_boot=")) << "a start state replaces the boot";
    // --frames counts from the start of the session, while the picture unit's counter goes on from
    // the state: 300 loaded plus 300 run.
    EXPECT_TRUE(has(o.out, " ppu_frames=600 ")) << o.out;
    EXPECT_EQ(file_bytes("continued.png"), file_bytes("whole.png"));
}

TEST_F(save_state_session, damaged_load_state_ends_the_session) {
    // With one byte gone, the length of the last section reaches past the end of the file.
    state.pop_back();
    std::ofstream("damaged.state", std::ios::binary)
        .write(reinterpret_cast<const char*>(state.data()), static_cast<std::streamsize>(state.size()));
    // A state asked for on the command line is required: if it cannot be loaded the session ends
    // with status 1 rather than booting the game.
    const kwy_test::SessionOutcome o = run({"--load-state", "damaged.state", "--frames", "10"});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(has(o.err, "[corvex:runtime] --load-state \"damaged.state\" failed: snapshot: section overruns "
                           "file\n"))
        << o.err;
    EXPECT_FALSE(has(o.out, "final_pc=")) << "no guest step ran";
}

TEST_F(save_state_session, suspend_state_resumes_and_a_damaged_one_boots) {
    options.resume_suspend_state = true;
    fs::copy_file("frame300.state", "game.suspend.state");
    // The suspend state is picked up because this marker lies beside it; the state file alone is
    // not enough, as the last run of this test shows.
    std::ofstream("game.suspend.pending") << "300\n";
    kwy_test::SessionOutcome o = run({"--frames", "300", "--dump-png", "resumed.png"});
    ASSERT_EQ(o.status, 0) << o.err;
    // The path may be printed in full or relative to the session folder; both forms are accepted.
    EXPECT_TRUE(has(o.out, "suspend_resumed path=\"" + (dir / "game.suspend.state").string() + "\" frame=300\n") ||
                has(o.out, "suspend_resumed path=\"game.suspend.state\" frame=300\n"))
        << o.out;
    EXPECT_TRUE(has(o.out, " ppu_frames=600 ")) << o.out;
    // The marker is used up by the resume, so the next start boots normally.
    EXPECT_FALSE(fs::exists("game.suspend.pending"));

    // These four bytes pass the magic check, but there is no version field after them, which is
    // reported as version 0.
    std::ofstream("game.suspend.state", std::ios::binary | std::ios::trunc) << "GBAS";
    std::ofstream("game.suspend.pending") << "300\n";
    o = run({"--frames", "5"});
    // Unlike --load-state, a suspend state that fails to load is not fatal: the session reports it
    // and boots. The counter below then reads 5, not 305.
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(has(o.err, "[corvex:runtime] suspend resume failed: snapshot: version mismatch (file v0, runtime "
                           "v2) (booting normally)\n"))
        << o.err;
    EXPECT_TRUE(has(o.out, " ppu_frames=5 ")) << o.out;
    // The marker goes even when the resume failed, so a bad state is not tried again at each
    // start.
    EXPECT_FALSE(fs::exists("game.suspend.pending"));

    // Without the marker the suspend state is left alone.
    o = run({"--frames", "5"});
    EXPECT_FALSE(has(o.out, "suspend_resumed")) << o.out;
    EXPECT_FALSE(has(o.err, "suspend resume failed")) << o.err;
}

}  // namespace
