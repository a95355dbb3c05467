/*
 * Pins how key names and ini text become an InputConfig, and how hotkeys, pad codes and assist
 * keys are judged against it. Most config tests go through load(), which writes the given texts
 * into a temporary folder, starts from default_input_config() and runs load_input_config() with
 * stderr captured, so a case can compare the settings and the printed messages of a single load.
 * Expected arrays come either from literal scancodes or from default_bindings() with a few entries
 * changed. The hotkey and pad tests need no files: they feed tables of input straight to
 * parse_hotkey(), hotkey_mods_ok() and pad_code_down().
 */
#include "host/input_config.h"

#include "tests/platform/test_files.h"

#include <SDL_keyboard.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace corvex {
namespace {

using kwy::testing::TestDir;

// Binary mode keeps CR LF pairs and NUL bytes exactly as the test spells them. The stream closes
// when the function returns, so the text is on disk before the loader opens the file.
void write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Loads from a folder holding the given files (empty text: no file).
struct Loaded {
    // Begins as the defaults, so whatever the loaded files leave alone still compares equal to
    // them.
    InputConfig config;
    // The exact stderr text of the load; an empty string means the loader accepted everything
    // without a word.
    std::string errors;
};

// The last two arguments stand for the session's own assist switch and speed. They are stored even
// when no file exists, and a [Launcher] line in config.ini overrides them.
Loaded load(const std::string& keybinds, const std::string& config_ini, bool assist = true, int multiplier = 4) {
    TestDir dir;
    // An empty string means no file at all, so the nearest a test gets to a blank file is a lone
    // line feed.
    if (!keybinds.empty()) {
        write(dir.path() / "keybinds.ini", keybinds);
    }
    if (!config_ini.empty()) {
        write(dir.path() / "config.ini", config_ini);
    }
    // The defaults must be in place before the load, because the loader changes only what the
    // files and the two session values touch.
    Loaded result{default_input_config(), {}};
    ::testing::internal::CaptureStderr();
    load_input_config(result.config, dir.path().c_str(), assist, multiplier);
    result.errors = ::testing::internal::GetCapturedStderr();
    return result;
}

// Builds the expected array from the same table the loader uses. The defaults test compares
// against literal numbers instead, so a changed table entry shows up there.
std::array<int, kConsoleButtonCount> default_bindings() {
    std::array<int, kConsoleButtonCount> b{};
    for (const BindKey& key : kBindKeys) {
        // The index is the button's bit number, not its place in the table: Select has bit 2, so
        // its scancode 229 lands in b[2].
        b[key.bit] = key.default_scancode;
    }
    return b;
}

// A text that names no key gives zero for both fields, so "Alt+" does not leave a stray Alt mask
// behind. Repeating a modifier is harmless, since its bits are simply set again.
TEST(HostInputHotkeys, parse_hotkey_table) {
    struct Case {
        const char* text;
        HotkeyBind expected;
    };
    // Keys are SDL keycodes: a letter is its lower-case character (P is 112), and a key without a
    // character is its scancode with bit 30 set, so F5, scancode 62, is 0x4000003E. Each modifier
    // mask covers the left and right key: Shift 0x0003, Ctrl 0x00C0, Alt 0x0300, hence 0x03C0 for
    // Ctrl with Alt.
    const Case cases[] = {
        {"Shift+P", {112, 0x0003}},
        {"shift+p", {0, 0}},  // modifier words are case-sensitive, and "shift+p" names no key
        {"Alt+", {0, 0}},
        {"Ctrl+Alt+F5", {0x4000003E, 0x03C0}},
        {"Alt+Ctrl+f5", {0x4000003E, 0x03C0}},  // any order; the key name ignores letter case
        {"Shift+Shift+Tab", {9, 0x0003}},
        {"Alt+Return", {13, 0x0300}},
        {"F", {'f', 0}},
        {"Keypad +", {0x40000057, 0}},
        {"Nonsense", {0, 0}},
        {"Ctrl+", {0, 0}},
        {"", {0, 0}},
        {nullptr, {0, 0}},
    };
    for (const Case& c : cases) {
        const HotkeyBind got = parse_hotkey(c.text);
        EXPECT_EQ(got.key, c.expected.key) << (c.text ? c.text : "(null)");
        EXPECT_EQ(got.mods, c.expected.mods) << (c.text ? c.text : "(null)");
    }
}

// For Shift, Ctrl and Alt alike, the binding and the keyboard must agree: a named modifier needs
// either of its two keys down, an unnamed one needs both up. Caps Lock, Num Lock, GUI and Mode are
// ignored.
TEST(HostInputHotkeys, modifier_pairs_must_match_exactly) {
    struct Case {
        HotkeyBind bind;
        uint16_t state;
        bool ok;
    };
    const HotkeyBind shift_p{'p', kModShiftPair};
    const HotkeyBind plain_f{'f', 0};
    // Two pairs at once show that each pair is judged alone: both Ctrl keys down share bits with
    // this mask, yet Alt is missing, so the match fails.
    const HotkeyBind ctrl_alt_f5{0x4000003E, kModCtrlPair | kModAltPair};
    const Case cases[] = {
        {shift_p, KMOD_LSHIFT | KMOD_CAPS, true},
        {shift_p, KMOD_RSHIFT, true},
        {shift_p, KMOD_LSHIFT | KMOD_LCTRL, false},
        {shift_p, KMOD_LSHIFT | KMOD_RALT, false},
        {shift_p, KMOD_NONE, false},
        {plain_f, KMOD_LSHIFT, false},  // a binding without Shift does not fire while Shift is held
        {plain_f, KMOD_NUM | KMOD_GUI | KMOD_MODE | KMOD_CAPS, true},
        {ctrl_alt_f5, KMOD_RCTRL | KMOD_LALT, true},
        {ctrl_alt_f5, KMOD_LCTRL | KMOD_RCTRL, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hotkey_mods_ok(c.bind, c.state), c.ok) << "key " << c.bind.key << " state 0x" << std::hex << c.state;
    }
}

TEST(HostInputConfig, defaults) {
    const InputConfig config = default_input_config();
    // Indexes run A, B, Select, Start, Right, Left, Up, Down, R, L. The SDL scancodes read X, Z,
    // Right Shift, Return, the four arrows, V and C.
    EXPECT_EQ(config.key_bindings, (std::array<int, 10>{27, 29, 229, 40, 79, 80, 82, 81, 25, 6}));
    EXPECT_EQ(config.hotkeys[kHotkeyFullscreen], (HotkeyBind{SDLK_RETURN, kModAltPair}));
    EXPECT_EQ(config.hotkeys[kHotkeyPause], (HotkeyBind{SDLK_p, kModShiftPair}));
    EXPECT_EQ(config.hotkeys[kHotkeyTurbo], (HotkeyBind{SDLK_TAB, 0}));
    EXPECT_EQ(config.hotkeys[kHotkeyDisplayPerf], (HotkeyBind{SDLK_f, 0}));
    // These hotkeys start unbound; the user has to name a key in config.ini before they do
    // anything.
    for (int i : {kHotkeyWindowBigger, kHotkeyWindowSmaller, kHotkeyVolumeUp, kHotkeyVolumeDown, kHotkeySolarBrighter,
                  kHotkeySolarDimmer, kHotkeySolarLive}) {
        EXPECT_EQ(config.hotkeys[i], HotkeyBind{}) << kHotkeyNames[i];
    }
    // Scancodes 30 and 31 are the digit keys 1 and 2. The pad codes 109 and 111 below are the left
    // and right trigger, numbered as in the pad code test.
    EXPECT_EQ(config.assist_rewind_key, 30);
    EXPECT_EQ(config.assist_fast_key, 31);
    EXPECT_EQ(config.assist_rewind_pad, 109);
    EXPECT_EQ(config.assist_fast_pad, 111);
    EXPECT_TRUE(config.assist_tools);
    EXPECT_EQ(config.fast_forward_multiplier, 4);
}

TEST(HostInputConfig, missing_files_keep_the_defaults_and_store_the_session_values) {
    // Both values differ from the defaults (on, 4), so finding them in the result proves they were
    // stored without any file.
    const Loaded none = load("", "", false, 7);
    EXPECT_EQ(none.config.key_bindings, default_bindings());
    EXPECT_EQ(none.config.hotkeys, default_input_config().hotkeys);
    EXPECT_FALSE(none.config.assist_tools);
    EXPECT_EQ(none.config.fast_forward_multiplier, 7);
    EXPECT_EQ(none.errors, "");
    // The session multiplier is held to 2 through 10: 1 is raised to 2 and 50 is cut to 10.
    EXPECT_EQ(load("", "", true, 1).config.fast_forward_multiplier, 2);
    EXPECT_EQ(load("", "", true, 50).config.fast_forward_multiplier, 10);

    InputConfig untouched = default_input_config();
    // The default is on, so it is switched off here; otherwise a load that stored the argument
    // true would look the same as one that did nothing.
    untouched.assist_tools = false;
    // With a null folder the loader returns without storing even the session values: assist stays
    // off and the multiplier stays 4, not 9.
    load_input_config(untouched, nullptr, true, 9);
    EXPECT_FALSE(untouched.assist_tools);
    EXPECT_EQ(untouched.fast_forward_multiplier, 4);
}

// A bad key name costs only its own button, which becomes 0 instead of keeping its default. The
// lines around it still count, and the message gives the button's name in lower case.
TEST(HostInputConfig, unknown_key_name_unbinds_the_button_and_says_so) {
    const Loaded r = load("[PLAYER1]\nA = LShift\nB = nonsense\n", "");
    EXPECT_EQ(r.config.key_bindings[0], 225);
    EXPECT_EQ(r.config.key_bindings[1], 0);
    EXPECT_EQ(r.config.key_bindings[2], 229);
    EXPECT_EQ(r.errors, "host_window: keybinds.ini: unknown key \"nonsense\" for b\n");
}

// SDL's names can hold blanks, such as "Right Shift" for 229, so the value has to be taken whole
// rather than cut at the first blank.
TEST(HostInputConfig, sdl_names_of_the_defaults_load_back_to_the_same_scancodes) {
    std::string file = "[player1]\n";
    for (const BindKey& key : kBindKeys) {
        file += std::string(key.name) + " = " + SDL_GetScancodeName(static_cast<SDL_Scancode>(key.default_scancode)) + "\n";
    }
    const Loaded r = load(file, "");
    EXPECT_EQ(r.config.key_bindings, default_bindings());
    EXPECT_EQ(r.errors, "");
}

TEST(HostInputConfig, every_alias_binds_its_key) {
    struct Case {
        const char* alias;
        int scancode;
    };
    const Case cases[] = {{"Enter", 40},     {"RETURN", 40}, {"tab", 43},   {"Space", 44},     {"LShift", 225},
                          {"rshift", 229},   {"LCtrl", 224}, {"rctrl", 228}, {"lalt", 226},    {"RAlt", 230},
                          {"Backslash", 49}, {"escape", 41}, {"Esc", 41},    {"BackSpace", 42}};
    // The rshift row expects what Select already has, yet it still tells: a name the loader did
    // not know would leave 0 and print a message.
    for (const Case& c : cases) {
        const Loaded r = load(std::string("[player1]\nselect = ") + c.alias + "\n", "");
        EXPECT_EQ(r.config.key_bindings[2], c.scancode) << c.alias;
        EXPECT_EQ(r.errors, "") << c.alias;
    }
}

// Each button gets a key other than its default, so no entry can pass by being left alone. Names
// on the left are buttons and names on the right are keys, which is why A appears on both sides.
TEST(HostInputConfig, rebinding_all_ten_buttons) {
    const Loaded r = load(
        "[Player1]\nA=K\nB=J\nSelect=Backspace\nStart=Space\nRight=D\nLeft=A\nUp=W\nDown=S\nR=E\nL=Q\n", "");
    EXPECT_EQ(r.config.key_bindings, (std::array<int, 10>{SDL_SCANCODE_K, SDL_SCANCODE_J, SDL_SCANCODE_BACKSPACE,
                                                          SDL_SCANCODE_SPACE, SDL_SCANCODE_D, SDL_SCANCODE_A,
                                                          SDL_SCANCODE_W, SDL_SCANCODE_S, SDL_SCANCODE_E,
                                                          SDL_SCANCODE_Q}));
}

TEST(HostInputConfig, line_reader_rules) {
    const std::string file =
        "a = K\n"                            // before any section: ignored
        "  [ other ]\n"
        "b = K\n"                            // another section: ignored
        "[player1\n"                         // no closing bracket still names the section
        "\t up\t=\t W   # walk\n"            // blanks around key and value, '#' cuts the value
        "# down = S\n"
        "; down = S\n"
        "down\n"                             // no '=': ignored
        "r = E\n"
        "R = Q\n"                            // later lines win, keys ignore letter case
        "l =\n"                              // empty value unbinds
        "unknown = K\n"
        "[Other]\n"
        "start = K\n";
    const Loaded r = load(file, "");
    // Three buttons change: Up takes W, the second r line replaces E with Q, and the empty l line
    // unbinds with 0. Start keeps its default because its line stands under [Other].
    auto expected = default_bindings();
    expected[6] = SDL_SCANCODE_W;
    expected[8] = SDL_SCANCODE_Q;
    expected[9] = 0;
    EXPECT_EQ(r.config.key_bindings, expected);
    // An unknown button name and an empty value pass silently; in this file a message is kept for
    // key names that cannot be resolved.
    EXPECT_EQ(r.errors, "");
}

TEST(HostInputConfig, bad_files_do_not_stop_loading) {
    // CR LF and no final line feed.
    EXPECT_EQ(load("[player1]\r\na = K\r\nb = J", "").config.key_bindings[1], SDL_SCANCODE_J);
    // The CR has to be dropped with the line end, or the key name would be "K" plus a CR and the
    // button would be unbound.
    EXPECT_EQ(load("[player1]\r\na = K\r\nb = J", "").config.key_bindings[0], SDL_SCANCODE_K);
    // An empty file and one of arbitrary bytes change nothing.
    std::string binary;
    // Since 73 is odd, each run of 256 steps produces every byte value once, so the 4096 bytes
    // hold NULs, line feeds and brackets, and are the same on each run.
    for (int i = 0; i < 4096; ++i) {
        binary.push_back(static_cast<char>((i * 73 + 11) & 0xFF));
    }
    // The explicit length 3 is needed because a plain literal would end at its first NUL. The same
    // bytes serve as both files; messages are not compared, only the settings.
    for (const std::string& bytes : {std::string("\n"), binary, std::string("\0\0\0", 3)}) {
        const Loaded r = load(bytes, bytes);
        EXPECT_EQ(r.config.key_bindings, default_bindings());
        EXPECT_EQ(r.config.hotkeys, default_input_config().hotkeys);
    }
    // A value with a NUL byte binds by the text before it.
    EXPECT_EQ(load(std::string("[player1]\na = K\0J\n", 18), "").config.key_bindings[0], SDL_SCANCODE_K);
}

TEST(HostInputConfig, over_long_line_is_skipped_whole) {
    // The tail of a long comment must not become a binding.
    const std::string comment = "#" + std::string(510, 'x') + "a = Space\n";
    // A line of exactly 511 characters is still read (its trailing blanks are trimmed).
    std::string exact = "b = Space";
    // "b = Space" has 9 characters, so 502 blanks bring it to 511. The CR that follows it in the
    // file does not push the line over the limit.
    exact += std::string(511 - exact.size(), ' ');
    const Loaded r = load("[player1]\n" + comment + exact + "\r\n" + std::string(100000, 'y') + "\nup = W\n", "");
    EXPECT_EQ(r.config.key_bindings[0], 27);
    EXPECT_EQ(r.config.key_bindings[1], SDL_SCANCODE_SPACE);
    EXPECT_EQ(r.config.key_bindings[6], SDL_SCANCODE_W);
    EXPECT_EQ(r.errors,
              "host_window: keybinds.ini: line 2 is longer than 511 characters; skipped\n"
              "host_window: keybinds.ini: line 4 is longer than 511 characters; skipped\n");
}

TEST(HostInputConfig, keymap_section) {
    const Loaded r = load("",
                          "[KeyMap]\n"
                          "windowbigger = Ctrl+Up\n"
                          "VolumeUp = F11\n"
                          "Pause =\n"
                          "Fullscreen = nonsense\n"
                          "Turbo = Alt+\n"
                          "DisplayPerf = shift+f\n"
                          "[Launcher]\n"
                          "SolarLive = L\n");
    // Pause, Fullscreen, Turbo and DisplayPerf have default keys, so an empty bind proves that a
    // bad or empty value removes the default. "shift+f" does not fall back to a plain F.
    const auto& h = r.config.hotkeys;
    EXPECT_EQ(h[kHotkeyWindowBigger], (HotkeyBind{SDLK_UP, kModCtrlPair}));
    EXPECT_EQ(h[kHotkeyVolumeUp], (HotkeyBind{SDLK_F11, 0}));
    EXPECT_EQ(h[kHotkeyPause], HotkeyBind{});
    EXPECT_EQ(h[kHotkeyFullscreen], HotkeyBind{});
    EXPECT_EQ(h[kHotkeyTurbo], HotkeyBind{});
    EXPECT_EQ(h[kHotkeyDisplayPerf], HotkeyBind{});
    EXPECT_EQ(h[kHotkeySolarLive], HotkeyBind{});
    // Unlike keybinds.ini, a hotkey text that names no key is unbound without a message.
    EXPECT_EQ(r.errors, "");
}

TEST(HostInputConfig, launcher_section) {
    struct Case {
        const char* line;
        bool assist_tools;
        int multiplier;
    };
    // The switch is read as a leading integer, and anything but zero means on: "12abc" is 12,
    // "abc" is 0. The multiplier is clamped to 2 through 10, and a number too large for an integer
    // ends at 10 instead of wrapping.
    const Case cases[] = {
        {"assist_tools = 0", false, 4},
        {"assist_tools = 12abc", true, 4},
        {"assist_tools = -3", true, 4},
        {"assist_tools = abc", false, 4},
        {"ASSIST_TOOLS = 1", true, 4},
        {"assist_fast_forward_multiplier = 1", false, 2},
        {"assist_fast_forward_multiplier = 50", false, 10},
        {"assist_fast_forward_multiplier = 7", false, 7},
        {"assist_fast_forward_multiplier = 99999999999999999999", false, 10},
    };
    for (const Case& c : cases) {
        const Loaded r = load("", std::string("[Launcher]\n") + c.line + "\n", false, 4);
        EXPECT_EQ(r.config.assist_tools, c.assist_tools) << c.line;
        EXPECT_EQ(r.config.fast_forward_multiplier, c.multiplier) << c.line;
    }
    // Assist codes are stored as written, even out of range; whoever uses a key code asks
    // assist_key_usable() first. It accepts 1 through 511, the scancodes that fit SDL's table of
    // 512, with 0 meaning no key.
    const Loaded r = load("",
                          "[launcher]\nassist_rewind_key = 0\nassist_fast_key = 512\n"
                          "assist_rewind_pad = 108\nassist_fast_pad = -4\n");
    EXPECT_EQ(r.config.assist_rewind_key, 0);
    EXPECT_EQ(r.config.assist_fast_key, 512);
    EXPECT_EQ(r.config.assist_rewind_pad, 108);
    EXPECT_EQ(r.config.assist_fast_pad, -4);
    EXPECT_FALSE(assist_key_usable(r.config.assist_rewind_key));
    EXPECT_FALSE(assist_key_usable(r.config.assist_fast_key));
    EXPECT_TRUE(assist_key_usable(1));
    EXPECT_TRUE(assist_key_usable(511));
}

// Offers just the button() and axis() calls that pad_code_down() makes, so the codes can be tested
// without a controller.
struct FakePad {
    std::vector<int> held_buttons;
    // Order: left X, left Y, right X, right Y, left trigger, right trigger. The index is not
    // checked, so it must stay within 0 to 5.
    std::array<int, 6> axes{};
    bool button(int b) const {
        for (int h : held_buttons) {
            if (h == b) {
                return true;
            }
        }
        return false;
    }
    int axis(int a) const { return axes[a]; }
};

TEST(HostInputPadCodes, buttons_and_axis_directions) {
    FakePad pad;
    pad.held_buttons = {0, 20};  // A and the touchpad
    pad.axes = {16000, -16000, 15999, -15999, 32767, -32768};
    struct Case {
        int code;
        bool down;
    };
    // Below 100 a code is the button number plus one, so 1 is button 0 and 21 is button 20. From
    // 100 each axis has two codes, 100 + 2 * axis for negative and one more for positive: 109 is
    // axis 4 positive. A direction counts from 16000 on, inclusive.
    const Case cases[] = {
        {0, false},   {1, true},    {2, false},  {21, true},   {22, false}, {99, false},
        {100, false}, {101, true},  // left X at +16000: right, not left
        {102, true},  {103, false},  // left Y at -16000: up
        {104, false}, {105, false},  // right X just below the threshold
        {106, false}, {107, false},  // right Y just above minus the threshold
        {109, true},  {108, false},  // left trigger pulled; triggers never fire negative
        {110, false}, {111, false},  // right trigger reads negative here and still does not fire
        {112, false}, {-1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pad_code_down(pad, c.code), c.down) << "code " << c.code;
    }
}

}  // namespace
}  // namespace corvex
