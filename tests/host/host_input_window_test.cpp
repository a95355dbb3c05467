// The game window's pump in a real X server (the test's own Xvfb): pushed events, the virtual test
// pad, keys pressed through XTest, the settings menu routing and the stop signals.

#include <SDL.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/host_input_state.h"
#include "host/host_window.h"
#include "host/runtime_ui.h"
#include "platform/stop_signal.h"
#include "tests/host/x_input.h"
#include "tests/platform/test_files.h"
#include "tests/support/xvfb_display.h"

namespace corvex {
namespace {

using kwy::testing::TestDir;

// The fields of a record that differ from an empty pump, as text ("" for nothing).
std::string describe(const HostPumpResult& r) {
    std::string text;
    // Words are separated by one space and follow the order of the calls below, so expected
    // strings must use that order too, as in "quit terminating" or "keyinput=0x3F7
    // toggle_fullscreen".
    auto add = [&](bool on, const char* name) {
        if (on) text += std::string(text.empty() ? "" : " ") + name;
    };
    add(r.quit, "quit");
    // The ten button bits are active low: 0x3FF means all released, and a pressed button clears
    // its bit. A is bit 0, so holding it gives 0x3FE.
    if (r.keyinput != 0x3FF) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "keyinput=0x%03X", r.keyinput);
        add(true, hex);
    }
    // Slot 0 stands for no request, so only non-zero slots are printed.
    if (r.save_slot != 0) add(true, ("save_slot=" + std::to_string(r.save_slot)).c_str());
    if (r.load_slot != 0) add(true, ("load_slot=" + std::to_string(r.load_slot)).c_str());
    add(r.solar_brighter, "solar_brighter");
    add(r.solar_dimmer, "solar_dimmer");
    add(r.solar_live, "solar_live");
    add(r.fast_forward, "fast_forward");
    add(r.rewind_step, "rewind_step");
    add(r.toggle_fullscreen, "toggle_fullscreen");
    add(r.toggle_pause, "toggle_pause");
    add(r.window_bigger, "window_bigger");
    add(r.window_smaller, "window_smaller");
    add(r.volume_up, "volume_up");
    add(r.volume_down, "volume_down");
    add(r.display_perf, "display_perf");
    if (r.mouse_dx != 0) add(true, ("mouse_dx=" + std::to_string(r.mouse_dx)).c_str());
    add(r.mouse_held, "mouse_held");
    add(r.gyro_rate != 0.0f, "gyro_rate");
    add(r.entering_background, "entering_background");
    add(r.terminating, "terminating");
    return text;
}

// Builds a key event for the queue. Pushing it does not change SDL's own record of held keys, so
// these events exercise what happens on a press, not what a held key does. That is why a pushed
// Return does not press Start, and why the held-key tests go through XTest instead.
SDL_Event key_event(Uint32 type, SDL_Keycode sym, Uint16 mod = KMOD_NONE, bool repeat = false) {
    SDL_Event e{};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.sym = sym;
    // Taken from the keysym so that both fields name the same key, whichever one the reader looks
    // at.
    e.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
    e.key.keysym.mod = mod;
    return e;
}

SDL_Event key_down(SDL_Keycode sym, Uint16 mod = KMOD_NONE, bool repeat = false) {
    return key_event(SDL_KEYDOWN, sym, mod, repeat);
}

SDL_Event plain_event(Uint32 type) {
    SDL_Event e{};
    e.type = type;
    return e;
}

// The input clock as test_clock reports it. Time stands still until a test assigns a new value,
// however many pumps run, so repeat intervals can be checked to the millisecond.
uint64_t g_test_clock_ms = 0;
uint64_t test_clock() { return g_test_clock_ms; }

// A one-section settings menu of toggles (and a text item), its values kept here.
struct TestMenu {
    std::vector<RecompRuntimeUiItem> items;
    // Indexed by the digit in the item key: "t2" uses values[2]. The constructor makes items t0 to
    // t3.
    int values[5] = {0, 0, 0, 0, 0};
    RecompRuntimeUi* ui = nullptr;

    // The type applies to the last item, t3, alone; the other three remain toggles.
    explicit TestMenu(int32_t last_type = RECOMP_RUNTIME_UI_ITEM_TOGGLE) {
        static const char* kKeys[] = {"t0", "t1", "t2", "t3", "t4"};
        for (int i = 0; i < 4; ++i) {
            RecompRuntimeUiItem it{};
            // The key strings are static, so the pointers stored in the items outlast the
            // constructor.
            it.key = kKeys[i];
            it.section = "Only";
            it.label = kKeys[i];
            it.type = i == 3 ? last_type : RECOMP_RUNTIME_UI_ITEM_TOGGLE;
            it.max = 1;
            items.push_back(it);
        }
        RecompRuntimeUiDesc d{};
        d.items = items.data();
        d.item_count = items.size();
        // The callbacks cast this pointer back to reach `values`, so a TestMenu must stay at one
        // address while its `ui` exists.
        d.user = this;
        d.get_value = [](void* user, const RecompRuntimeUiItem* item, int* out) {
            *out = static_cast<TestMenu*>(user)->values[item->key[1] - '0'];
            return 1;
        };
        d.set_value = [](void* user, const RecompRuntimeUiItem* item, int value) {
            static_cast<TestMenu*>(user)->values[item->key[1] - '0'] = value;
            return 1;
        };
        ui = recomp_runtime_ui_create(&d);
    }
    ~TestMenu() { recomp_runtime_ui_destroy(ui); }
    bool open() const { return recomp_runtime_ui_is_open(ui) != 0; }
};

class HostInputWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        // The skip returns from this function only. Derived fixtures must check IsSkipped() after
        // calling it, and TearDown still runs.
        if (test::xvfb_display().empty()) GTEST_SKIP() << "Xvfb is not available";
        ::setenv("SDL_RENDER_DRIVER", "software", 1);
        // Drops a test_clock that an earlier test may have left installed; TearDown does the same.
        set_input_clock(nullptr);
    }

    void TearDown() override {
        // A test's menu is a local of its body and is already destroyed here, so the window has to
        // let go of the pointer before it closes.
        window_.set_runtime_ui(nullptr);
        window_.close();
        ::unsetenv("CORVEX_TEST_VIRTUAL_PAD");
        set_input_clock(nullptr);
    }

    // Opens the window and empties the queue of what opening it queued.
    void open_window() {
        // The title matters: the keyboard tests find the X window by "input test".
        ASSERT_TRUE(window_.open(1, 240, 160, "input test"));
        for (int i = 0; i < 3; ++i) window_.pump();
    }

    // Opens the window with the virtual test pad reading `pad_path_`.
    void open_with_pad() {
        ::setenv("CORVEX_TEST_VIRTUAL_PAD", pad_path_.c_str(), 1);
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(window_.open(1, 240, 160, "input test"));
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("host_window: virtual test pad attached (commands from " + pad_path_ + ")"), std::string::npos)
            << err;
        for (int i = 0; i < 3; ++i) window_.pump();
    }

    // Appends to the command file and closes it on return, so the text is on disk before the next
    // pump. Earlier commands stay in the file, and text without a newline leaves a line
    // unfinished.
    void pad(const std::string& text) {
        std::ofstream out(pad_path_, std::ios::binary | std::ios::app);
        out << text;
    }

    // All the events go into the queue before a single pump, so the record shows their combined
    // effect. The vector is taken by value because SDL_PushEvent wants a non-const pointer.
    HostPumpResult pump_with(std::vector<SDL_Event> events) {
        for (SDL_Event& e : events) SDL_PushEvent(&e);
        return window_.pump();
    }

    std::string after(std::vector<SDL_Event> events) { return describe(pump_with(std::move(events))); }

    // Pumps until the record describes as `expected` (device and X server events take a moment to
    // arrive); returns the last description.
    std::string settle(const std::string& expected, int pumps = 40) {
        // Stops at the first match and waits 5 ms after each miss, so the default of 40 pumps
        // gives about 200 ms. A one-shot record such as rewind_step is used up by the matching
        // pump, which lets the caller check that the next one is empty.
        std::string got;
        for (int i = 0; i < pumps; ++i) {
            got = describe(window_.pump());
            if (got == expected) break;
            SDL_Delay(5);
        }
        return got;
    }

    // The test's only window (the latest window the process created).
    static SDL_Window* sdl_window() {
        SDL_Window* found = nullptr;
        // SDL numbers windows upwards, so the last hit in an ascending search is the newest
        // window.
        for (Uint32 id = 1; id < 4096; ++id) {
            if (SDL_Window* w = SDL_GetWindowFromID(id)) found = w;
        }
        return found;
    }
    Uint32 window_id() const { return SDL_GetWindowID(sdl_window()); }

    void write_config(const std::string& name, const std::string& text) {
        std::ofstream out(dir_.path() / name, std::ios::binary);
        out << text;
    }

    TestDir dir_;
    // Built from `dir_`, so `dir_` must be declared before it.
    std::string pad_path_ = (dir_.path() / "pad.txt").string();
    HostWindow window_;
};

TEST_F(HostInputWindow, closed_window_reports_quit) {
    // The window was never opened. Reporting quit lets a loop that pumps it come to an end instead
    // of spinning.
    EXPECT_EQ(describe(window_.pump()), "quit");
    EXPECT_TRUE(window_.assist_tools_enabled());
    EXPECT_EQ(window_.fast_forward_multiplier(), 4);
}

TEST_F(HostInputWindow, empty_queue_gives_an_empty_record) {
    open_window();
    const HostPumpResult r = window_.pump();
    EXPECT_EQ(r.keyinput, 0x3FF);
    EXPECT_EQ(describe(r), "");
}

TEST_F(HostInputWindow, key_presses_with_the_default_hotkeys) {
    open_window();
    struct Case {
        const char* name;
        SDL_Event event;
        const char* expected;
    };
    // Shift decides between saving and loading a slot; Ctrl does not stop F1 from loading. The
    // Pause hotkey is stricter: it ignores Caps Lock but refuses an extra Ctrl.
    const Case cases[] = {
        {"Shift+F3", key_down(SDLK_F3, KMOD_LSHIFT), "save_slot=3"},
        {"right Shift+F9", key_down(SDLK_F9, KMOD_RSHIFT), "save_slot=9"},
        {"F3", key_down(SDLK_F3), "load_slot=3"},
        {"F1 with Ctrl", key_down(SDLK_F1, KMOD_LCTRL), "load_slot=1"},
        {"F3 repeated", key_down(SDLK_F3, KMOD_NONE, true), ""},
        {"Alt+Return", key_down(SDLK_RETURN, KMOD_LALT), "toggle_fullscreen"},
        {"Alt+Return repeated", key_down(SDLK_RETURN, KMOD_RALT, true), ""},
        {"Return", key_down(SDLK_RETURN), ""},
        {"Shift+P", key_down(SDLK_p, KMOD_LSHIFT), "toggle_pause"},
        {"Shift+P with Caps Lock", key_down(SDLK_p, KMOD_LSHIFT | KMOD_CAPS), "toggle_pause"},
        {"Ctrl+Shift+P", key_down(SDLK_p, KMOD_LSHIFT | KMOD_LCTRL), ""},
        {"P", key_down(SDLK_p), ""},
        {"Shift+P repeated", key_down(SDLK_p, KMOD_LSHIFT, true), ""},
        {"F", key_down(SDLK_f), "display_perf"},
        {"Shift+F", key_down(SDLK_f, KMOD_LSHIFT), ""},
        {"Tab (a level, never an edge)", key_down(SDLK_TAB), ""},
        {"F10 without the overlay hotkey", key_down(SDLK_F10), ""},
        {"Escape without a menu", key_down(SDLK_ESCAPE), "quit"},
        {"Escape repeated", key_down(SDLK_ESCAPE, KMOD_NONE, true), ""},
        {"key-up of F3", key_event(SDL_KEYUP, SDLK_F3), ""},
    };
    // All cases share one window without releases in between, so each also shows that nothing from
    // the press before it leaks into the next record.
    for (const Case& c : cases) {
        EXPECT_EQ(after({c.event}), c.expected) << c.name;
    }
}

TEST_F(HostInputWindow, hotkeys_bound_in_the_key_map) {
    write_config("config.ini",
                 "[KeyMap]\n"
                 "WindowBigger = Ctrl+Up\n"
                 "WindowSmaller = Ctrl+Down\n"
                 "VolumeUp = Shift+F11\n"
                 "VolumeDown = F10\n"
                 "SolarBrighter = ]\n"
                 "SolarDimmer = [\n"
                 "SolarLive = \\\n"
                 "Pause = F5\n"
                 "DisplayPerf =\n");
    open_window();
    // The bindings are read here, after the window is open. Binding Pause to F5 removes the
    // default Shift+P, and the empty DisplayPerf leaves F without a function; the last two rows
    // check both.
    window_.load_input_config(dir_.path().c_str(), true, 4);
    struct Case {
        SDL_Event event;
        const char* expected;
    };
    // A binding with a modifier needs that modifier, from either side of the keyboard: right
    // Ctrl+Up makes the window bigger, while Up alone does nothing.
    const Case cases[] = {
        {key_down(SDLK_UP, KMOD_RCTRL), "window_bigger"},
        {key_down(SDLK_UP), ""},
        {key_down(SDLK_DOWN, KMOD_LCTRL), "window_smaller"},
        {key_down(SDLK_F11, KMOD_LSHIFT), "volume_up"},
        {key_down(SDLK_F10), "volume_down"},  // F10 is free while the overlay hotkey is off
        {key_down(SDLK_RIGHTBRACKET), "solar_brighter"},
        {key_down(SDLK_LEFTBRACKET), "solar_dimmer"},
        {key_down(SDLK_BACKSLASH), "solar_live"},
        {key_down(SDLK_BACKSLASH, KMOD_NONE, true), ""},
        {key_down(SDLK_F5), "load_slot=5"},  // F1..F9 are taken before any hotkey
        {key_down(SDLK_f), ""},
        {key_down(SDLK_p, KMOD_LSHIFT), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(after({c.event}), c.expected) << SDL_GetKeyName(c.event.key.keysym.sym);
    }

    // With the performance-overlay hotkey on, F10 toggles the overlay and is never a hotkey.
    window_.set_perf_overlay_hotkey(true);
    EXPECT_FALSE(window_.perf_overlay());
    // The overlay is state of the window and not part of the record, so the record stays empty and
    // perf_overlay() has to be asked. The three presses turn it on, leave it on because the second
    // is a repeat, and turn it off.
    EXPECT_EQ(after({key_down(SDLK_F10)}), "");
    EXPECT_TRUE(window_.perf_overlay());
    EXPECT_EQ(after({key_down(SDLK_F10, KMOD_NONE, true)}), "");
    EXPECT_TRUE(window_.perf_overlay());
    EXPECT_EQ(after({key_down(SDLK_F10)}), "");
    EXPECT_FALSE(window_.perf_overlay());
}

TEST_F(HostInputWindow, window_and_application_events) {
    open_window();
    EXPECT_EQ(after({plain_event(SDL_QUIT)}), "quit");
    // Termination by the system sets both flags, so a caller that looks only at quit stops too.
    EXPECT_EQ(after({plain_event(SDL_APP_TERMINATING)}), "quit terminating");
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    close.window.windowID = window_id();
    EXPECT_EQ(after({close}), "quit");
    // An event for a foreign window id is ignored. The empty record also shows that the quit of
    // the previous pump was not kept.
    close.window.windowID = 9999;  // some other window
    EXPECT_EQ(after({close}), "");
    // Entering the background is reported once per background period.
    EXPECT_EQ(after({plain_event(SDL_APP_WILLENTERBACKGROUND), plain_event(SDL_APP_DIDENTERBACKGROUND)}),
              "entering_background");
    // No return to the foreground came in between, so this is still the same background period.
    EXPECT_EQ(after({plain_event(SDL_APP_DIDENTERBACKGROUND)}), "");
}

TEST_F(HostInputWindow, stop_signals) {
    open_window();
    // Must come before the first raise: without a handler, the default action of these signals
    // ends the test process.
    ASSERT_TRUE(platform::install_stop_signal_handlers());
    // Removes any stop request left over in the process, so the first pump sees only the SIGTERM
    // raised next.
    platform::clear_stop_signal();
    ::raise(SIGTERM);
    EXPECT_EQ(describe(window_.pump()), "quit terminating");
    // Quit repeats on each pump until the signal is cleared, whereas terminating belongs to the
    // first pump after SIGTERM. SIGINT and SIGHUP below give quit alone.
    EXPECT_EQ(describe(window_.pump()), "quit") << "terminating is reported once";
    platform::clear_stop_signal();
    ::raise(SIGINT);
    EXPECT_EQ(describe(window_.pump()), "quit");
    platform::clear_stop_signal();
    ::raise(SIGHUP);
    EXPECT_EQ(describe(window_.pump()), "quit");
    platform::clear_stop_signal();
    EXPECT_EQ(describe(window_.pump()), "");
}

TEST_F(HostInputWindow, escape_opens_the_menu_and_keys_go_to_it) {
    open_window();
    TestMenu menu;
    window_.set_runtime_ui(menu.ui);

    EXPECT_EQ(after({key_down(SDLK_ESCAPE)}), "");
    ASSERT_TRUE(menu.open());
    // While the menu is open, keys are the menu's: no slots, no hotkeys but Fullscreen, no quit.
    EXPECT_EQ(after({key_down(SDLK_F3), key_down(SDLK_p, KMOD_LSHIFT), key_down(SDLK_f)}), "");
    EXPECT_EQ(after({key_down(SDLK_RETURN, KMOD_LALT)}), "toggle_fullscreen");
    EXPECT_TRUE(menu.open());

    // Return enters the section, Down moves, Space toggles; releases do nothing.
    EXPECT_EQ(after({key_down(SDLK_RETURN), key_event(SDL_KEYUP, SDLK_RETURN)}), "");
    EXPECT_TRUE(menu.ui->in_section);
    // The press and the repeat each move one row, from 0 to 2, so the toggle changed below is t2.
    EXPECT_EQ(after({key_down(SDLK_DOWN), key_down(SDLK_DOWN, KMOD_NONE, true)}), "");
    EXPECT_EQ(menu.ui->current_row, 2u);
    EXPECT_EQ(after({key_down(SDLK_SPACE)}), "");
    EXPECT_EQ(menu.values[2], 1);
    EXPECT_EQ(after({key_down(SDLK_RIGHT, KMOD_NONE, true)}), "") << "a toggle ignores repeats";
    EXPECT_EQ(menu.values[2], 1);

    // Escape-closes-menu off: Escape is BACK (leave the section, then close at the top level).
    EXPECT_EQ(after({key_down(SDLK_ESCAPE)}), "");
    EXPECT_TRUE(menu.open());
    EXPECT_FALSE(menu.ui->in_section);
    EXPECT_EQ(after({key_down(SDLK_ESCAPE)}), "");
    EXPECT_FALSE(menu.open());

    // Escape-closes-menu on: Escape closes from inside a section, but not on a repeat.
    window_.set_esc_closes_menu(true);
    // Both keys go through one pump: Escape opens the menu and Return then enters the section, so
    // events later in the queue already see the menu open.
    after({key_down(SDLK_ESCAPE), key_down(SDLK_RETURN)});
    ASSERT_TRUE(menu.ui->in_section);
    // Without this rule, holding the Escape that opened the menu would close it again as soon as
    // the key repeats.
    EXPECT_EQ(after({key_down(SDLK_ESCAPE, KMOD_NONE, true)}), "");
    EXPECT_TRUE(menu.open());
    EXPECT_EQ(after({key_down(SDLK_ESCAPE)}), "");
    EXPECT_FALSE(menu.open());

    // Any thread may ask for the menu; the next pump opens it.
    host_request_settings_menu();
    EXPECT_EQ(describe(window_.pump()), "");
    EXPECT_TRUE(menu.open());
    // With no menu attached, Escape gets its quit meaning back, although this menu object is still
    // open.
    window_.set_runtime_ui(nullptr);
    EXPECT_EQ(after({key_down(SDLK_ESCAPE)}), "quit");
}

TEST_F(HostInputWindow, stop_requests_get_through_while_the_menu_edits_text) {
    open_window();
    TestMenu menu(RECOMP_RUNTIME_UI_ITEM_TEXT);
    window_.set_runtime_ui(menu.ui);
    recomp_runtime_ui_open(menu.ui);
    recomp_runtime_ui_enter_section(menu.ui, 0);
    // Puts the selection straight on t3, the text item, instead of moving there with keys; Return
    // then starts the editor.
    menu.ui->current_row = 3;
    after({key_down(SDLK_RETURN)});
    ASSERT_TRUE(recomp_runtime_ui_wants_text_input(menu.ui));

    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    close.window.windowID = window_id();
    // Closing the window does not count as a stop request here: the editor takes it along with the
    // keys. SDL_QUIT and SDL_APP_TERMINATING below do get through.
    EXPECT_EQ(after({close, key_down(SDLK_ESCAPE), key_down(SDLK_F3)}), "") << "the editor has every other event";
    EXPECT_TRUE(recomp_runtime_ui_wants_text_input(menu.ui));
    EXPECT_EQ(after({plain_event(SDL_QUIT)}), "quit");
    EXPECT_EQ(after({plain_event(SDL_APP_TERMINATING)}), "quit terminating");
}

TEST_F(HostInputWindow, virtual_pad_lines_drive_the_console_buttons) {
    open_with_pad();
    pad("b a 1\n");
    // A limit of two pumps instead of the default 40 puts a bound on how late a pad command may
    // take effect.
    EXPECT_EQ(settle("keyinput=0x3FE", 2), "keyinput=0x3FE") << "within two pumps";
    pad("b a 0\n");
    EXPECT_EQ(settle(""), "");
    pad("b a 1");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(describe(window_.pump()), "") << "an unfinished line waits";
    }
    pad("\n");
    EXPECT_EQ(settle("keyinput=0x3FE"), "keyinput=0x3FE");
    pad("b a 0\n");
    EXPECT_EQ(settle(""), "");

    struct Case {
        const char* name;
        const char* expected;
    };
    // Each console button clears one bit of 0x3FF: B is bit 1, 0x3FF - 0x002 = 0x3FD, and the left
    // shoulder is bit 9, 0x3FF - 0x200 = 0x1FF. X, Y and the left stick button press nothing on
    // the console.
    const Case buttons[] = {
        {"b", "keyinput=0x3FD"},     {"back", "keyinput=0x3FB"}, {"start", "keyinput=0x3F7"},
        {"right", "keyinput=0x3EF"}, {"left", "keyinput=0x3DF"}, {"up", "keyinput=0x3BF"},
        {"down", "keyinput=0x37F"},  {"rb", "keyinput=0x2FF"},   {"lb", "keyinput=0x1FF"},
        {"x", ""},                   {"y", ""},                  {"ls", ""},
    };
    for (const Case& c : buttons) {
        pad(std::string("b ") + c.name + " 1\n");
        EXPECT_EQ(settle(c.expected), c.expected) << c.name;
        pad(std::string("b ") + c.name + " 0\n");
        EXPECT_EQ(settle(""), "") << c.name;
    }
    // The triggers are the assist inputs by default: left rewinds, right fast-forwards.
    set_input_clock(test_clock);
    // Set before a trigger moves, so the first rewind step falls at exactly 1000 and the next is
    // due at 1500; 1499 is one millisecond too early.
    g_test_clock_ms = 1000;
    pad("a rt 20000\n");
    EXPECT_EQ(settle("fast_forward"), "fast_forward");
    // -32768 is the trigger at rest. The right one is let go in the same write that pulls the
    // left, so fast_forward is gone when rewind_step appears.
    pad("a rt -32768\na lt 32767\n");
    EXPECT_EQ(settle("rewind_step"), "rewind_step");
    EXPECT_EQ(describe(window_.pump()), "");
    g_test_clock_ms = 1499;
    EXPECT_EQ(describe(window_.pump()), "");
    g_test_clock_ms = 1500;
    EXPECT_EQ(describe(window_.pump()), "rewind_step");
    pad("a lt -32768\n");
    EXPECT_EQ(settle(""), "");
    // Holding A on the pad and X on the keyboard is still A; one of them is tested below with XTest.
}

TEST_F(HostInputWindow, virtual_pad_guide_opens_the_menu_and_navigates_it) {
    open_with_pad();
    TestMenu menu;
    window_.set_runtime_ui(menu.ui);
    // While the menu is closed, controller buttons reach only the console keys; Guide opens the menu.
    pad("b guide 1\n");
    // Pad input takes a few pumps to arrive and the record stays empty while the menu takes it, so
    // these loops watch the menu's own state, with a limit of ten pumps.
    for (int i = 0; i < 10 && !menu.open(); ++i) window_.pump();
    ASSERT_TRUE(menu.open());
    pad("b guide 0\n");
    settle("");

    // A enters the section (pressed and released as menu inputs); the console keys stay released.
    pad("b a 1\n");
    EXPECT_EQ(settle(""), "");
    for (int i = 0; i < 10 && !menu.ui->in_section; ++i) window_.pump();
    ASSERT_TRUE(menu.ui->in_section);
    pad("b a 0\n");
    settle("");

    // Holding the D-pad moves once, again after 400 ms, then every 120 ms.
    set_input_clock(test_clock);
    // Time is frozen at 5000 while the press arrives, so extra pumps cannot cause a repeat. The
    // first repeat is then due at 5400 and the second at 5520; each is checked one millisecond
    // early and again on time.
    g_test_clock_ms = 5000;
    pad("b down 1\n");
    for (int i = 0; i < 10 && menu.ui->current_row == 0; ++i) window_.pump();
    EXPECT_EQ(menu.ui->current_row, 1u);
    g_test_clock_ms = 5399;
    window_.pump();
    EXPECT_EQ(menu.ui->current_row, 1u);
    g_test_clock_ms = 5400;
    window_.pump();
    EXPECT_EQ(menu.ui->current_row, 2u);
    g_test_clock_ms = 5519;
    window_.pump();
    EXPECT_EQ(menu.ui->current_row, 2u);
    g_test_clock_ms = 5520;
    window_.pump();
    EXPECT_EQ(menu.ui->current_row, 3u);
    pad("b down 0\n");
    settle("");

    // Closing the menu with A held: the game sees A only after it was let go and pressed again.
    pad("b a 1\n");
    // This press belongs to the open menu. The window has to remember that after Start closes the
    // menu, or the game would see an A that was meant for the menu.
    settle("");
    pad("b start 1\n");  // Start closes the menu
    for (int i = 0; i < 10 && menu.open(); ++i) window_.pump();
    ASSERT_FALSE(menu.open());
    pad("b start 0\n");
    EXPECT_EQ(settle(""), "");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(describe(window_.pump()), "") << "A held through the close";
    // The release ends the blocking, so the next press counts as a fresh one and reaches the game.
    pad("b a 0\n");
    settle("");
    pad("b a 1\n");
    EXPECT_EQ(settle("keyinput=0x3FE"), "keyinput=0x3FE");
}

TEST_F(HostInputWindow, opening_the_menu_with_a_direction_held_waits_for_release) {
    open_with_pad();
    TestMenu menu;
    window_.set_runtime_ui(menu.ui);
    pad("b down 1\n");
    // The console must see the held direction first; that proves the pad is down before Escape
    // opens the menu.
    EXPECT_EQ(settle("keyinput=0x37F"), "keyinput=0x37F");
    after({key_down(SDLK_ESCAPE)});
    ASSERT_TRUE(menu.open());
    for (int i = 0; i < 5; ++i) window_.pump();
    EXPECT_EQ(menu.ui->current_section, 0u);
    pad("b down 0\n");
    settle("");
    pad("b down 1\n");
    for (int i = 0; i < 10 && menu.ui->current_section == 0; ++i) window_.pump();
    EXPECT_EQ(menu.ui->current_section, 0u) << "one section: down wraps to itself";
}

// Finds the virtual joystick this test attached and detaches it.
void detach_test_pad() {
    // Looks for the name as well as the virtual type, so other virtual pads stay attached. It
    // returns straight after detaching, because removing a device shifts the indices the loop
    // walks over.
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        if (SDL_JoystickIsVirtual(i) && std::string(SDL_JoystickNameForIndex(i)) == "plug test pad") {
            SDL_JoystickDetachVirtual(i);
            return;
        }
    }
}

// Attaches a pad with as many axes and buttons as SDL's game controller layout has. The result is
// the device index, or negative on failure. detach_test_pad() and the log check both depend on the
// name.
int attach_test_pad() {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = 6;
    desc.nbuttons = 21;
    desc.name = "plug test pad";
    return SDL_JoystickAttachVirtualEx(&desc);
}

TEST_F(HostInputWindow, plugging_and_unplugging_a_controller) {
    open_window();
    ::testing::internal::CaptureStderr();
    ASSERT_GE(attach_test_pad(), 0) << SDL_GetError();
    // The window learns of a device from queued events, so pumps must run after each plug and
    // unplug before the next change.
    for (int i = 0; i < 3; ++i) window_.pump();
    detach_test_pad();
    for (int i = 0; i < 3; ++i) window_.pump();
    ASSERT_GE(attach_test_pad(), 0) << SDL_GetError();
    for (int i = 0; i < 3; ++i) window_.pump();
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string line = "host_window: controller=plug test pad id=";
    const size_t first = err.find(line);
    ASSERT_NE(first, std::string::npos) << err;
    // The search restarts one character past the first hit, so it takes a second log line, from
    // the second attach, to satisfy it.
    EXPECT_NE(err.find(line, first + 1), std::string::npos) << "the controller is taken again after unplugging\n"
                                                            << err;
    EXPECT_NE(err.find("gyro=unavailable\n"), std::string::npos) << err;
    // Virtual devices belong to the process, not to the window; left attached, this one could be
    // picked up by a later test.
    detach_test_pad();
}

TEST_F(HostInputWindow, haptics_are_probed_once) {
    open_window();
    ::testing::internal::CaptureStderr();
    host_haptic_pulse(0, 1.0f);  // no duration: nothing at all
    host_haptic_pulse(50, 2.0f);
    window_.haptic_pulse(50, 0.5f);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Comparing the whole output shows three things: the zero-length pulse prints nothing, the
    // free function and the member share one probe, and its failure is reported once for both real
    // pulses.
    EXPECT_EQ(err, "host_window: haptics unavailable\n");
}

// Keys pressed in the X server, as a player presses them.
class HostInputKeyboard : public HostInputWindow {
  protected:
    void SetUp() override {
        HostInputWindow::SetUp();
        // The base class's skip ends only its own SetUp, so without this check the XTest assertion
        // would still run when there is no X server.
        if (IsSkipped()) return;
        ASSERT_TRUE(keyboard_.ok()) << "the X server has no XTest";
    }
    void TearDown() override {
        // The X server outlives the test and keeps keys down, so a key left held by a failed or
        // finished test would reach the next one. The loop calls `keyboard_` directly because this
        // class's release() erases from the vector being walked.
        for (unsigned long key : held_) keyboard_.release(key);
        HostInputWindow::TearDown();
    }
    void focus_window() {
        const unsigned long x_window = keyboard_.find_window("input test");
        ASSERT_NE(x_window, 0u);
        // The X server sends key events to the focused window, so keys pressed before this may
        // miss the game window.
        keyboard_.focus(x_window);
        settle("");
    }
    void press(unsigned long key) {
        keyboard_.press(key);
        held_.push_back(key);
    }
    void release(unsigned long key) {
        keyboard_.release(key);
        std::erase(held_, key);
    }
    // Pumps for a moment and counts the pumps whose record matched.
    int count(const std::string& expected, int pumps = 20) {
        int n = 0;
        for (int i = 0; i < pumps; ++i) {
            n += describe(window_.pump()) == expected ? 1 : 0;
            SDL_Delay(3);
        }
        return n;
    }

    kwy::testing::XInput keyboard_;
    std::vector<unsigned long> held_;
};

TEST_F(HostInputKeyboard, held_keys_press_console_buttons) {
    open_window();
    focus_window();
    press(XK_x);
    EXPECT_EQ(settle("keyinput=0x3FE"), "keyinput=0x3FE");
    press(XK_Return);
    // A and Start together: 0x3FF - 0x001 - 0x008 = 0x3F6. In the same way, Select (0x004) and
    // Left (0x020) give 0x3DB below.
    EXPECT_EQ(settle("keyinput=0x3F6"), "keyinput=0x3F6");
    release(XK_x);
    release(XK_Return);
    EXPECT_EQ(settle(""), "");
    press(XK_Shift_R);
    press(XK_Left);
    EXPECT_EQ(settle("keyinput=0x3DB"), "keyinput=0x3DB") << "Select and Left";
    release(XK_Left);
    release(XK_Shift_R);
    EXPECT_EQ(settle(""), "");
}

TEST_F(HostInputKeyboard, rebound_buttons_follow_keybinds_ini) {
    // K and Space replace the default X and Return. The unknown name leaves B with no key at all;
    // it does not fall back to the default Z.
    write_config("keybinds.ini", "[player1]\na = K\nb = nonsense\nstart = space\n");
    open_window();
    ::testing::internal::CaptureStderr();
    window_.load_input_config(dir_.path().c_str(), true, 4);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "host_window: keybinds.ini: unknown key \"nonsense\" for b\n");
    focus_window();
    press(XK_x);
    press(XK_z);
    EXPECT_EQ(count(""), 20) << "X no longer presses A, and B is unbound";
    press(XK_k);
    press(XK_space);
    // X and Z are still down here, yet only the A and Start bits are clear.
    EXPECT_EQ(settle("keyinput=0x3F6"), "keyinput=0x3F6");
}

TEST_F(HostInputKeyboard, controller_and_keyboard_press_the_same_button) {
    open_with_pad();
    focus_window();
    pad("b a 1\n");
    press(XK_x);
    EXPECT_EQ(settle("keyinput=0x3FE"), "keyinput=0x3FE");
    pad("b a 0\n");
    // Both sources are combined for each button, so letting go on the pad must not release an A
    // that the keyboard still holds.
    EXPECT_EQ(count("keyinput=0x3FE"), 20) << "X still holds A";
    release(XK_x);
    EXPECT_EQ(settle(""), "");
}

TEST_F(HostInputKeyboard, hotkeys_fire_once_per_press) {
    open_window();
    focus_window();
    press(XK_Shift_L);
    press(XK_p);
    EXPECT_EQ(count("toggle_pause"), 1);
    release(XK_p);
    release(XK_Shift_L);
    press(XK_Alt_L);
    press(XK_Return);
    // Return keeps Start pressed in each record while it is down, but the toggle appears in just
    // one of them, so the combined text must match once.
    EXPECT_EQ(count("keyinput=0x3F7 toggle_fullscreen"), 1) << "Return is also Start";
    release(XK_Return);
    release(XK_Alt_L);
    press(XK_Shift_L);
    press(XK_F3);
    EXPECT_EQ(count("save_slot=3"), 1);
    release(XK_F3);
    release(XK_Shift_L);
    settle("");
}

TEST_F(HostInputKeyboard, turbo_and_assist_keys) {
    open_window();
    focus_window();
    press(XK_Tab);
    EXPECT_EQ(settle("fast_forward"), "fast_forward");
    press(XK_Shift_L);
    // Tab is still held, so the modifiers are compared again while the key is down and not only at
    // the press.
    EXPECT_EQ(settle(""), "") << "Turbo without Shift does not hold while Shift is down";
    release(XK_Shift_L);
    release(XK_Tab);
    settle("");
    press(XK_2);
    EXPECT_EQ(settle("fast_forward"), "fast_forward");
    release(XK_2);
    settle("");

    // Rewind: a step on the press, then every 500 ms while held.
    set_input_clock(test_clock);
    // With the clock frozen, the pumps inside settle() cannot bring on a second step. Steps are
    // then due at 10500 and 11000, 500 ms apart.
    g_test_clock_ms = 10000;
    press(XK_1);
    EXPECT_EQ(settle("rewind_step"), "rewind_step");
    EXPECT_EQ(describe(window_.pump()), "");
    g_test_clock_ms = 10499;
    EXPECT_EQ(describe(window_.pump()), "");
    g_test_clock_ms = 10500;
    EXPECT_EQ(describe(window_.pump()), "rewind_step");
    g_test_clock_ms = 11000;
    EXPECT_EQ(describe(window_.pump()), "rewind_step");
    release(XK_1);
    EXPECT_EQ(settle(""), "");
    // The clock still reads 11000, the time of the last step, so this step comes from the new
    // press and not from the 500 ms interval.
    press(XK_1);
    EXPECT_EQ(settle("rewind_step"), "rewind_step") << "a new press steps at once";
}

// The mouse steers a cartridge gyro while the left button is held, unless a touch mode has it.
class HostInputMouse : public HostInputKeyboard {
  protected:
    void TearDown() override {
        // Done before the base class closes the window. The X server would otherwise carry the
        // pressed button into the next test.
        if (!IsSkipped()) keyboard_.release_button(1);
        HostInputKeyboard::TearDown();
    }
    // Presses the left button in the middle of the (centred) window and drags by dx, dy; returns the
    // horizontal motion the pumps reported and whether every one of them reported the button held.
    int drag(int dx, int dy, bool* held_throughout) {
        // The pointer is placed before the button goes down, and settle() pumps that motion away,
        // so it does not count towards the drag.
        keyboard_.move_pointer_to(640, 360);
        settle("");
        keyboard_.press_button(1);
        // Gives the press time to arrive. The pump after it sees the button go down before the
        // pointer moves, so the whole movement falls inside the drag.
        SDL_Delay(20);
        window_.pump();
        keyboard_.move_pointer_by(dx, dy);
        int total = 0;
        *held_throughout = true;
        for (int i = 0; i < 20; ++i) {
            const HostPumpResult r = window_.pump();
            // The server may deliver the movement in several pieces over several pumps, so the
            // distance is their sum.
            total += r.mouse_dx;
            *held_throughout = *held_throughout && r.mouse_held;
            SDL_Delay(3);
        }
        return total;
    }
};

TEST_F(HostInputMouse, left_button_drag_reports_horizontal_motion) {
    open_window();
    focus_window();
    bool held = false;
    // Only the horizontal part is reported: a move of 25 across and 7 down gives 25.
    EXPECT_EQ(drag(25, 7, &held), 25);
    EXPECT_TRUE(held);
    keyboard_.release_button(1);
    EXPECT_EQ(settle(""), "");
    keyboard_.move_pointer_by(-10, 0);
    EXPECT_EQ(count(""), 20) << "motion without the button is not reported";
}

TEST_F(HostInputMouse, touch_controls_keep_the_mouse_to_themselves) {
    ::setenv("CORVEX_TOUCH_CONTROLS", "1", 1);
    // The variable is removed right after opening and the setting still applies to the drag below,
    // so it is taken up while the window opens.
    open_window();
    ::unsetenv("CORVEX_TOUCH_CONTROLS");
    focus_window();
    bool held = true;
    EXPECT_EQ(drag(25, 0, &held), 0);
    // False means that at least one pump did not report the button as held; the zero total above
    // shows that no motion got through either.
    EXPECT_FALSE(held);
}

}  // namespace
}  // namespace corvex
