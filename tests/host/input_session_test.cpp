// The stand-in game played through the window's input in the private X server: buttons held on the
// virtual test pad or on the keyboard change what the game shows, the stop signals end a window session
// normally. (Escape opens the settings menu: tests/host/menu_session_test.cpp.)

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/stop_signal.h"
#include "tests/host/window_session_support.h"
#include "tests/host/x_input.h"

namespace corvex {
namespace {

namespace fs = std::filesystem;
using test::file_bytes;
using test::has;
using test::Outcome;

constexpr const char* kWindowTitle = "KWY STANDIN";

// Runs the frame-start hook's action once, at the start of frame `g_action_frame`.
uint64_t g_action_frame = 0;
void (*g_action)() = nullptr;

void act_at_frame(const FrameStartInfo* info) {
    if (info->frame == g_action_frame && g_action != nullptr) {
        void (*action)() = g_action;
        g_action = nullptr;
        action();
    }
}

// Keys the actions hold in the X server, released by the test afterwards.
std::vector<unsigned long> g_keys_to_hold;
bool g_keys_held = false;
test::XWindowShot g_shot;
bool g_shot_ok = false;

void focus_and_hold_keys() {
    kwy::testing::XInput keyboard;
    const unsigned long window = keyboard.find_window(kWindowTitle);
    if (window == 0) return;
    keyboard.focus(window);
    for (unsigned long key : g_keys_to_hold) keyboard.press(key);
    g_keys_held = true;
}

void take_shot() {
    g_shot_ok = test::x_window_shot(&g_shot);
}

class HostInputSession : public test::WindowSessionTest {
  protected:
    void TearDown() override {
        kwy::testing::XInput keyboard;
        for (unsigned long key : g_keys_to_hold) keyboard.release(key);
        g_keys_to_hold.clear();
        g_action = nullptr;
        options.on_frame_start = nullptr;
        platform::clear_stop_signal();
        ::unsetenv("CORVEX_TEST_VIRTUAL_PAD");
        test::WindowSessionTest::TearDown();
    }

    // The frame dumped at `frame` by the loop's own frame path, written into `folder`.
    std::vector<uint8_t> dumped_frame(const std::string& folder, uint64_t frame, std::vector<std::string> words = {}) {
        fs::create_directories(folder);
        ::setenv("CORVEX_PRESENT_IN_PLACE", "0", 1);
        ::setenv("CORVEX_FRAMEDUMP_DIR", folder.c_str(), 1);
        ::setenv("CORVEX_FRAMEDUMP_START", std::to_string(frame).c_str(), 1);
        ::setenv("CORVEX_FRAMEDUMP_COUNT", "1", 1);
        words.insert(words.begin(), "--window");
        const Outcome o = run(words);
        EXPECT_EQ(o.status, 0) << o.err;
        char name[32];
        std::snprintf(name, sizeof name, "/f_%06llu.png", static_cast<unsigned long long>(frame));
        return file_bytes(folder + name);
    }

    // The window's picture at the start of `frame` of a window session with the keys held from frame 10.
    test::XWindowShot shot_with_keys(uint64_t frame, std::vector<unsigned long> keys) {
        g_keys_to_hold = std::move(keys);
        options.on_frame_start = [](const FrameStartInfo* info) {
            if (info->frame == 10 && !g_keys_to_hold.empty()) focus_and_hold_keys();
            act_at_frame(info);
        };
        g_action_frame = frame;
        g_action = take_shot;
        g_shot_ok = false;
        g_keys_held = false;
        const Outcome o = run({"--window", "--frames", std::to_string(frame + 1)});
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(g_shot_ok);
        EXPECT_EQ(g_keys_held, !g_keys_to_hold.empty()) << "the window was found and focused";
        kwy::testing::XInput keyboard;
        for (unsigned long key : g_keys_to_hold) keyboard.release(key);
        g_keys_to_hold.clear();
        return g_shot;
    }
};

// The share of the 240x160 picture (sampled at the centre of each scaled pixel) that differs.
double differing_share(const test::XWindowShot& a, const test::XWindowShot& b) {
    int differing = 0;
    for (int y = 0; y < 160; ++y) {
        for (int x = 0; x < 240; ++x) {
            differing += a.at(3 * x + 1, 3 * y + 1) != b.at(3 * x + 1, 3 * y + 1) ? 1 : 0;
        }
    }
    return differing / (240.0 * 160.0);
}

TEST_F(HostInputSession, ButtonsHeldOnTheVirtualPadChangeTheGame) {
    // Frame 220: untouched, the title has handed over to the demo player (after 180 frames of the
    // title); with a button held from the start there is no demo, and the title stays.
    constexpr uint64_t kFrame = 220;
    const std::vector<uint8_t> untouched = dumped_frame("untouched", kFrame);
    const std::vector<uint8_t> again = dumped_frame("again", kFrame);
    ASSERT_FALSE(untouched.empty());
    EXPECT_EQ(untouched, again) << "runs without input are the same";

    std::ofstream("pad.txt") << "b a 1\nb lb 1\n";
    ::setenv("CORVEX_TEST_VIRTUAL_PAD", "pad.txt", 1);
    const std::vector<uint8_t> held = dumped_frame("held", kFrame);
    ASSERT_FALSE(held.empty());
    EXPECT_NE(held, untouched);
}

TEST_F(HostInputSession, ReturnOnTheKeyboardStartsTheGame) {
    // Frame 60: untouched, the title screen; with Return (Start) held, the play field.
    const test::XWindowShot title = shot_with_keys(60, {});
    const test::XWindowShot playing = shot_with_keys(60, {XK_Return});
    ASSERT_EQ(title.width, 720);
    ASSERT_EQ(playing.width, 720);
    EXPECT_GT(differing_share(title, playing), 0.2);
    // X alone (A) keeps the title on screen: only Start leaves it.
    const test::XWindowShot with_a = shot_with_keys(60, {XK_x});
    EXPECT_LT(differing_share(title, with_a), 0.05);
}

TEST_F(HostInputSession, SigtermEndsAWindowSessionWithTheSaveFlushed) {
    for (int sig : {SIGTERM, SIGINT}) {
        static int s_signal = 0;
        s_signal = sig;
        options.on_frame_start = [](const FrameStartInfo* info) {
            if (info->frame == 20) ::raise(s_signal);
        };
        const Outcome o = run({"--window", "--frames", "3000"});
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_FALSE(has(o.out, " frames_presented=3000\n")) << o.out;
        // The stand-in game counts its power-ons in its battery save, written at shutdown.
        EXPECT_TRUE(fs::exists("game.sav")) << strsignal(sig);
        EXPECT_GT(fs::file_size("game.sav"), 0u);
        platform::clear_stop_signal();
    }
}

}  // namespace
}  // namespace corvex
