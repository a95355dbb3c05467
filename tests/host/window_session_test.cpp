// Whole window sessions of the translated stand-in game in a private X server: the frame limit, the
// window's picture against the headless picture of the same frame, and the step loop's own frame
// path with its frame dumps.

#include <SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/host/window_session_support.h"

namespace corvex {
namespace {

namespace fs = std::filesystem;
using test::file_bytes;
using test::has;
using test::Outcome;
using test::read_stored_png;

// The window's picture taken at the start of the frame after `g_grab_after`: the window then shows
// that frame, presented at its VBlank.
uint64_t g_grab_after = 0;
// The callback receives only the frame information, so its target and result live in globals,
// which the test sets before the run.
test::XWindowShot g_grabbed;
bool g_grab_ok = false;

void grab_window_at_frame_start(const FrameStartInfo* info) {
    // Takes one picture: with a target of 240 it acts at the start of frame 241, and a success
    // blocks further shots.
    if (info->frame == g_grab_after + 1 && !g_grab_ok) g_grab_ok = test::x_window_shot(&g_grabbed);
}

class HostWindowSession : public test::WindowSessionTest {};

TEST_F(HostWindowSession, WindowPlaysToTheFrameLimitFullyStatic) {
    const Outcome o = run({"--window", "--frames", "600"});
    ASSERT_EQ(o.status, 0) << o.err;
    // The closing newline makes the match exact; a count of 6000 would not pass.
    EXPECT_TRUE(has(o.out, " frames_presented=600\n")) << o.out;
    EXPECT_TRUE(has(o.out, "dispatch_misses=0")) << o.out;
    EXPECT_TRUE(has(o.err, "[corvex:runtime] present-in-place ON")) << o.err;
    EXPECT_TRUE(has(o.err, "host_window: renderer=software ")) << o.err;
    EXPECT_FALSE(has(o.out, "bios_loaded")) << "window mode is quiet";
}

TEST_F(HostWindowSession, WindowPictureEqualsTheHeadlessPictureOfTheSameFrame) {
    constexpr uint64_t kFrame = 240;
    g_grab_after = kFrame;
    g_grab_ok = false;
    options.on_frame_start = grab_window_at_frame_start;
    // Two frames beyond the target, so that frame 241 starts, and the picture is taken, before the
    // limit ends the session.
    const Outcome windowed = run({"--window", "--frames", std::to_string(kFrame + 2)});
    // The headless run below uses the same options and must not call the window grabber.
    options.on_frame_start = nullptr;
    ASSERT_EQ(windowed.status, 0) << windowed.err;
    ASSERT_TRUE(g_grab_ok);
    // The 240 by 160 picture is shown at three times its size.
    ASSERT_EQ(g_grabbed.width, 720);
    ASSERT_EQ(g_grabbed.height, 480);

    // Stops exactly at the target frame, so the final picture is the one the window was showing.
    const Outcome headless = run({"--frames", std::to_string(kFrame), "--dump-png", "headless.png"});
    ASSERT_EQ(headless.status, 0) << headless.err;
    uint32_t w = 0, h = 0;
    const std::vector<uint8_t> picture = read_stored_png("headless.png", &w, &h);
    ASSERT_EQ(w, 240u);
    ASSERT_EQ(picture.size(), 240u * 160u * 3u);
    int differing = 0;
    int non_black = 0;
    for (uint32_t y = 0; y < 160; ++y) {
        for (uint32_t x = 0; x < 240; ++x) {
            const uint8_t* p = &picture[(y * 240 + x) * 3];
            // Reads the middle of each 3 by 3 block: game pixel (10, 20) is taken from window
            // pixel (31, 61).
            const uint32_t shown = g_grabbed.at(static_cast<int>(3 * x + 1), static_cast<int>(3 * y + 1));
            if ((p[0] | p[1] | p[2]) != 0) ++non_black;
            // The console has five bits a channel.
            if ((test::red_of(shown) >> 3) != (p[0] >> 3) || (test::green_of(shown) >> 3) != (p[1] >> 3) ||
                (test::blue_of(shown) >> 3) != (p[2] >> 3)) {
                ++differing;
            }
        }
    }
    EXPECT_EQ(differing, 0);
    // Two blank pictures would also be equal, so the comparison counts only if enough pixels are
    // lit.
    EXPECT_GT(non_black, 1000) << "the chosen frame shows the game, not a blank screen";
}

TEST_F(HostWindowSession, LoopFramePathWritesFrameDumpsAndEndsAfterThem) {
    fs::create_directories("dumps");
    ::setenv("CORVEX_PRESENT_IN_PLACE", "0", 1);
    ::setenv("CORVEX_FRAMEDUMP_DIR", "dumps", 1);
    ::setenv("CORVEX_FRAMEDUMP_START", "100", 1);
    ::setenv("CORVEX_FRAMEDUMP_COUNT", "3", 1);
    // No frame limit is given: the session has to end by itself once the dumps are done. Starting
    // at 100 with a count of 3 gives frames 100, 101 and 102.
    const Outcome o = run({"--window", "--dump-png", "final.png"});
    ::unsetenv("CORVEX_PRESENT_IN_PLACE");
    ::unsetenv("CORVEX_FRAMEDUMP_DIR");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_FALSE(has(o.err, "present-in-place ON")) << o.err;
    EXPECT_TRUE(has(o.out, "dispatch_misses=0")) << o.out;
    EXPECT_TRUE(has(o.out, " ppu_frames=102 ")) << "the third dump ends the session: " << o.out;
    for (const char* name : {"dumps/f_000100.png", "dumps/f_000101.png", "dumps/f_000102.png"}) {
        EXPECT_TRUE(fs::exists(name)) << name;
    }
    // The frames just outside the range must be absent, which catches a start or an end that is
    // off by one.
    EXPECT_FALSE(fs::exists("dumps/f_000103.png"));
    EXPECT_FALSE(fs::exists("dumps/f_000099.png"));
    // The final picture is of the last frame run, so it must match the third dump byte for byte.
    EXPECT_EQ(file_bytes("final.png"), file_bytes("dumps/f_000102.png"));

    ::unsetenv("CORVEX_FRAMEDUMP_START");
    ::unsetenv("CORVEX_FRAMEDUMP_COUNT");
    // Runs to the same frame 102 without a window, to compare the two frame paths.
    const Outcome headless = run({"--frames", "102", "--dump-png", "headless.png"});
    ASSERT_EQ(headless.status, 0) << headless.err;
    EXPECT_TRUE(file_bytes("final.png") == file_bytes("headless.png")) << "the loop's own frame path shows the same game";
}

TEST_F(HostWindowSession, FrameDumpCountZeroWritesNothingAndDoesNotEnd) {
    fs::create_directories("dumps");
    ::setenv("CORVEX_PRESENT_IN_PLACE", "0", 1);
    ::setenv("CORVEX_FRAMEDUMP_DIR", "dumps", 1);
    ::setenv("CORVEX_FRAMEDUMP_COUNT", "0", 1);
    // With a count of zero the frame limit alone ends the session, so all 30 frames must be
    // presented.
    const Outcome o = run({"--window", "--frames", "30"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(has(o.out, " frames_presented=30\n")) << o.out;
    EXPECT_TRUE(fs::is_empty("dumps"));
}

TEST_F(HostWindowSession, ClosingTheWindowEndsTheSessionNormally) {
    // A quit already queued is read by the host-service step before the first guest instruction.
    SDL_InitSubSystem(SDL_INIT_EVENTS);
    // The session runs in this process and reads the same SDL event queue, which is why the event
    // subsystem is started before the push.
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    // No frame limit is passed, so the queued quit is what has to end this run.
    const Outcome o = run({"--window"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(has(o.out, " frames_presented=0\n")) << o.out;
    EXPECT_TRUE(has(o.out, " steps=0 ")) << o.out;
}

TEST_F(HostWindowSession, FramePhaseRingWritesItsCsvAtShutdown) {
    ::setenv("CORVEX_FRAME_PHASE", "phase.csv", 1);
    const Outcome o = run({"--window", "--frames", "20"});
    ::unsetenv("CORVEX_FRAME_PHASE");
    ASSERT_EQ(o.status, 0) << o.err;
    // The relative path lands in the test's folder, which is the current directory during the run.
    EXPECT_TRUE(has(o.err, "[frame-phase] dumped 20 frames -> phase.csv\n")) << o.err;
    std::ifstream in("phase.csv");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // One header line and one line for each of the 20 frames.
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[0], "frame,guest_us,render_us,present_us,audio_us,pump_us,pacer_us,compile_us");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // frame 1 with a guest time of 0.
    EXPECT_EQ(lines[1].rfind("1,0,", 0), 0u) << "the first frame has no guest time before it: " << lines[1];
    // compile_us is the last column, so a line ending in ",0" means it was zero for frame 20.
    EXPECT_EQ(lines[20].substr(lines[20].size() - 2), ",0") << "no run-time compiler time: " << lines[20];
}

}  // namespace
}  // namespace corvex
