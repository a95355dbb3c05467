// The settings menu over the stand-in game in the private X server: Escape opens it over the dimmed
// picture, the arrow keys walk its sections, Return on "Resume game" closes it; the guest is held
// while it is open; stop signals end the session normally with the menu open or a text being edited.

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/host_window.h"
#include "host/runtime_ui.h"
#include "platform/stop_signal.h"
#include "tests/host/window_session_support.h"
#include "tests/host/x_input.h"

namespace corvex {
namespace {

namespace fs = std::filesystem;
using test::has;
using test::Outcome;
using test::XWindowShot;

constexpr const char* kWindowTitle = "KWY STANDIN";
// The script waits for this frame so that the window exists and the game is drawing before the
// first key is sent.
constexpr int kScriptFrame = 30;

// Written by the frame hook and read by the script thread, hence atomic.
std::atomic<uint64_t> g_frame{0};
std::function<void()> g_script;
// Must be joined before the next session starts a script, because assigning to a std::thread that
// is still joinable ends the process.
std::thread g_script_thread;

// The script gets its own thread because it waits for the window and for later frames; run inside
// the hook, it would hold up the very session it is watching.
void start_script_at_frame(const FrameStartInfo* info) {
    g_frame = info->frame;
    if (info->frame == kScriptFrame && g_script) g_script_thread = std::thread(g_script);
}

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Polls `done` every 50 ms for up to ten seconds.
bool wait_for(const std::function<bool()>& done) {
    // 200 rounds of 50 ms make the ten seconds; time spent inside `done` comes on top.
    for (int i = 0; i < 200; ++i) {
        if (done()) return true;
        sleep_ms(50);
    }
    return false;
}

XWindowShot shot() {
    XWindowShot s;
    test::x_window_shot(&s);
    return s;
}

// The shift binds tighter than the mask, so this is (rgb >> shift) & 0xFF. The signed result lets
// callers subtract two channels.
int channel(uint32_t rgb, int shift) {
    return static_cast<int>(rgb >> shift & 0xFF);
}

// The tolerance, per channel, absorbs the rounding of blended colours.
bool near_rgb(uint32_t rgb, int r, int g, int b, int tolerance = 3) {
    return std::abs(channel(rgb, 16) - r) <= tolerance && std::abs(channel(rgb, 8) - g) <= tolerance &&
           std::abs(channel(rgb, 0) - b) <= tolerance;
}

// The menu leaves 105/255 of each channel, so 200 becomes 82. Black dims to black, so a point
// sampled for this test needs some brightness, or an undimmed picture would match as well.
bool dimmed(uint32_t seen, uint32_t frame) {
    return near_rgb(seen, channel(frame, 16) * 105 / 255, channel(frame, 8) * 105 / 255, channel(frame, 0) * 105 / 255);
}

// The stable one: two frame counts 300 ms apart.
bool frames_stand_still() {
    // Meaningful only once the menu is known to be open; 300 ms is long enough for a running game
    // to advance several frames.
    const uint64_t before = g_frame;
    sleep_ms(300);
    return g_frame == before;
}

// Creating one moves the focus to the game window, so the taps that follow reach it. It therefore
// has to be made while the session is running.
class Keyboard {
  public:
    Keyboard() {
        const unsigned long window = x_.find_window(kWindowTitle);
        if (window != 0) x_.focus(window);
        found_ = window != 0;
    }
    bool found() const { return found_; }
    // The key stays down for 30 ms so that the session can notice it, and the 150 ms afterwards
    // give the menu time to react before the next tap.
    void tap(unsigned long keysym) {
        x_.press(keysym);
        sleep_ms(30);
        x_.release(keysym);
        sleep_ms(150);
    }

  private:
    kwy::testing::XInput x_;
    bool found_ = false;
};

// A game item of each kind the stop tests need.
char g_name[32] = "Hero";
// The item key is ignored because the table below has a single item. snprintf cuts a long name to
// the buffer and terminates it.
bool get_name(const char*, char* buffer, size_t size) {
    std::snprintf(buffer, size, "%s", g_name);
    return true;
}
// Having an item of its own gives the menu a "Game" section, with a text that can be edited.
const RecompRuntimeUiItem kGameItems[] = {
    {"game.name", "Game", "Name", nullptr, RECOMP_RUNTIME_UI_ITEM_TEXT, 0, 0, 0, nullptr, 0, nullptr},
};

// Runs a session on the test's thread while a script acts as the user on another. Results come
// back through statics, which the test reads only after the script thread was joined.
class HostMenuSession : public test::WindowSessionTest {
  protected:
    void SetUp() override {
        test::WindowSessionTest::SetUp();
        // This game's menu settings.
        options.assist_menu = true;
        options.assist_tools_default = true;
        options.full_display_settings = true;
        options.hold_guest_in_menu = true;
        options.fast_forward_multiplier = 4;
        options.save_state_slots = 9;
        options.rewind_seconds = 15;
        options.menu_title = "KWY Recompiled";
        options.menu_subtitle = "Enhancements";
        options.on_frame_start = start_script_at_frame;
        // The counter outlives a test, so it is reset before the next session.
        g_frame = 0;
    }
    void TearDown() override {
        // Joined before anything is reset, so that no script is still at work on a session being
        // taken down. Clearing the stop signal further down keeps it from ending the next test's
        // session.
        if (g_script_thread.joinable()) g_script_thread.join();
        g_script = nullptr;
        options.on_frame_start = nullptr;
        platform::clear_stop_signal();
        test::WindowSessionTest::TearDown();
    }

    Outcome run_with_script(std::function<void()> script, int frames) {
        // Must be set before run(), since the hook looks for it at frame 30.
        g_script = std::move(script);
        Outcome o = run({"--window", "--scale", "3", "--frames", std::to_string(frames)});
        // run() returns when the session ends, perhaps before the script does; after the join the
        // script's results can be read without a race.
        if (g_script_thread.joinable()) g_script_thread.join();
        return o;
    }
};

TEST_F(HostMenuSession, EscapeOpensTheMenuOverTheHeldGameAndResumeClosesIt) {
    struct Seen {
        bool keyboard = false;
        XWindowShot before, open;
        bool opened = false;
        bool held = false;
        std::set<std::vector<uint32_t>> item_panes;
        bool closed = false;
        bool running_again = false;
    };
    // Static so that the script, a lambda without captures, can reach it. The next line resets it
    // in case the test runs more than once in a process.
    static Seen seen;
    seen = Seen{};
    const Outcome o = run_with_script(
        [] {
            Keyboard keys;
            seen.keyboard = keys.found();
            seen.before = shot();
            keys.tap(XK_Escape);
            seen.opened = wait_for([] {
                // Each try overwrites the last one, so the picture kept is the one that passed;
                // the pixel checks after the session use it.
                seen.open = shot();
                return seen.open.width == 720 && dimmed(seen.open.at(10, 10), seen.before.at(10, 10));
            });
            if (!seen.opened) return;
            seen.held = frames_stand_still();
            // Each of the six sections shows its own items in the right-hand pane.
            const auto items_pane = [] {
                const XWindowShot s = shot();
                std::vector<uint32_t> pane;
                // Sampling every second pixel gives 170 rows of 215 points, enough to tell two
                // sections apart.
                for (int y = 60; y < 400; y += 2) {
                    for (int x = 250; x < 680; x += 2) pane.push_back(s.width == 720 ? s.at(x, y) : 0);
                }
                return pane;
            };
            std::vector<uint32_t> pane = items_pane();
            // Stores the pane, moves down and waits for it to change. The sixth Down wraps from
            // the last section to the first, and a set of six at the end proves that no two
            // sections look alike.
            for (int section = 0; section < 6; ++section) {
                seen.item_panes.insert(pane);
                keys.tap(XK_Down);
                const std::vector<uint32_t> previous = pane;
                // If a section looked like the one before, this would time out and the set would
                // come out smaller than six.
                wait_for([&] {
                    pane = items_pane();
                    return pane != previous;
                });
            }
            // Back at "Display": down to "System", into it, and Return on its "Resume game".
            for (int i = 0; i < 3; ++i) keys.tap(XK_Down);
            // The first Return enters the section, the second presses the item highlighted there.
            keys.tap(XK_Return);
            keys.tap(XK_Return);
            seen.closed = wait_for([] { return !dimmed(shot().at(10, 10), seen.before.at(10, 10)); });
            // Counted from after the close, so the frames shown before the menu opened cannot pass
            // for a running game.
            const uint64_t frame = g_frame;
            seen.running_again = wait_for([frame] { return g_frame > frame + 10; });
        },
        300);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(has(o.out, " frames_presented=300\n")) << o.out;
    ASSERT_TRUE(seen.keyboard);
    ASSERT_TRUE(seen.opened) << "the menu did not dim the picture";
    const XWindowShot& s = seen.open;
    // The window: 672x432 from (24, 24), nearly opaque over the dimmed picture.
    EXPECT_TRUE(near_rgb(s.at(30, 30), 14, 13, 25)) << std::hex << s.at(30, 30);
    // Just inside the middle of the top edge, at (360, 26).
    EXPECT_TRUE(near_rgb(s.at(24 + 336, 24 + 2), 14, 13, 25, 4)) << std::hex << s.at(360, 26);
    // The window ends at x = 696 and y = 456, so 22, 698 and 458 lie just outside it, where only
    // the dimmed game may show.
    EXPECT_TRUE(dimmed(s.at(22, 240), seen.before.at(22, 240)));
    EXPECT_TRUE(dimmed(s.at(698, 240), seen.before.at(698, 240)));
    EXPECT_TRUE(dimmed(s.at(360, 458), seen.before.at(360, 458)));
    // Two panes: the section list 190 wide from x = 48, the items after a gap of window background.
    EXPECT_TRUE(near_rgb(s.at(55, 300), 23, 21, 40, 4)) << std::hex << s.at(55, 300);
    // The section list ends at 238, so 242 falls in the gap and 252 already in the item pane.
    EXPECT_TRUE(near_rgb(s.at(242, 300), 14, 13, 25, 4)) << std::hex << s.at(242, 300);
    EXPECT_TRUE(near_rgb(s.at(252, 300), 23, 21, 40, 4)) << std::hex << s.at(252, 300);
    EXPECT_TRUE(seen.held) << "the frame counter moved while the menu was open";
    EXPECT_EQ(seen.item_panes.size(), 6u);
    EXPECT_TRUE(seen.closed);
    EXPECT_TRUE(seen.running_again);
}

// Walks the menu by keyboard alone, so the counts of Down depend on the order of sections and
// items; adding one above "Assist Tools" or "Save state" means changing them.
TEST_F(HostMenuSession, SaveStateInTheMenuSavesTheSelectedSlot) {
    static bool s_opened;
    s_opened = false;
    const Outcome o = run_with_script(
        [] {
            Keyboard keys;
            const XWindowShot before = shot();
            keys.tap(XK_Escape);
            s_opened = wait_for([&before] { return dimmed(shot().at(10, 10), before.at(10, 10)); });
            for (int i = 0; i < 4; ++i) keys.tap(XK_Down);  // "Assist Tools"
            // Enters the section with its first item highlighted, so a single Down reaches "State
            // slot".
            keys.tap(XK_Return);
            keys.tap(XK_Down);   // "State slot"
            keys.tap(XK_Right);  // slot 2
            keys.tap(XK_Down);   // "Save state"
            keys.tap(XK_Return);
        },
        200);
    EXPECT_TRUE(s_opened);
    EXPECT_EQ(o.status, 0) << o.err;
    // The slot number proves that Right moved the choice from 1 to 2 before the save.
    EXPECT_TRUE(has(o.out, "savestate_saved slot=2 ")) << o.out;
}

TEST_F(HostMenuSession, StopSignalsEndTheSessionWithTheMenuOpenOrATextBeingEdited) {
    // Adds the "Game" section after the built-in ones, which is where the editing pass goes.
    options.menu_items = kGameItems;
    options.menu_item_count = 1;
    options.menu_get_text = get_name;
    // The second pass stops the session while the text field is taking the keys, a state in which
    // a stop request must still get through.
    for (const bool editing : {false, true}) {
        static bool s_editing;
        static bool s_opened;
        s_editing = editing;
        s_opened = false;
        const Outcome o = run_with_script(
            [] {
                XWindowShot before = shot();
                // Opens the menu by request instead of by Escape, so the pass without editing
                // needs no keyboard at all.
                host_request_settings_menu();
                s_opened = wait_for([&before] { return dimmed(shot().at(10, 10), before.at(10, 10)); });
                if (s_editing) {
                    Keyboard keys;
                    // Up from the first section wraps round to the last.
                    keys.tap(XK_Up);      // the last section, "Game"
                    keys.tap(XK_Return);  // into it
                    keys.tap(XK_Return);  // edit "Name"
                    keys.tap(XK_a);
                }
                ::kill(::getpid(), SIGTERM);
            },
            3000);
        EXPECT_TRUE(s_opened) << editing;
        EXPECT_EQ(o.status, 0) << o.err;
        // The limit of 3000 frames must not be reached; otherwise the session would have ended by
        // itself and not by the signal.
        EXPECT_FALSE(has(o.out, " frames_presented=3000\n")) << o.out;
        // The battery save is written at shutdown, so its presence shows that the stop took the
        // normal way out.
        EXPECT_TRUE(fs::exists("game.sav")) << editing;
        EXPECT_GT(fs::file_size("game.sav"), 0u);
        // The signal stays recorded until cleared, and would end the second pass as soon as it
        // began.
        platform::clear_stop_signal();
        if (g_script_thread.joinable()) g_script_thread.join();
    }
}

}  // namespace
}  // namespace corvex
