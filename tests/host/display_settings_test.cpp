/*
 * Pins down the text form of DisplaySettings without touching a file or a window.
 * display_settings_to_ini() writes a record as a [Display] section, display_settings_set() applies
 * one key, and display_settings_parse_ini() reads a whole text, counts refused lines and then
 * brings ranges, CRT preset and strength into line. ini_replace_section() swaps the section inside
 * a larger text. The tables run each case on a fresh record, so a case cannot influence the next,
 * and refused input is checked for leaving the old value in place.
 */
#include "host/display_settings.h"

#include <gtest/gtest.h>

#include <string>

namespace corvex {
namespace {

using display_ini_detail::parse_bool;
using display_ini_detail::parse_int;

// Key order, spacing and words are all fixed here, so a changed default or a reordered key shows
// up as a failure.
TEST(DisplaySettingsText, DefaultsWriteTheSectionByteForByte) {
    EXPECT_EQ(display_settings_to_ini(DisplaySettings{}),
              "[Display]\n"
              "window_mode = windowed\n"
              "window_scale = 3\n"
              "scale_mode = fit\n"
              "aspect = native\n"
              "filtering = nearest\n"
              "vsync = 0\n"
              "show_fps = 0\n"
              "presentation = native\n"
              "crt_enabled = 0\n"
              "crt_preset = lite\n"
              "scanline_strength = 40\n"
              "color_profile = off\n");
}

TEST(DisplaySettingsText, EveryOtherValueWritesItsWord) {
    DisplaySettings s;
    s.window_mode = kWindowModeExclusive;
    s.window_scale = 6;
    s.scale_mode = ScaleMode::Integer;
    s.aspect = AspectMode::Stretch;
    s.filtering = 1;
    s.vsync = true;
    s.show_fps = true;
    s.presentation = PresentationMode::MonitorRefresh;
    s.crt_enabled = true;
    // Custom is the preset that accepts a strength of 0. A named preset with a strength not its
    // own would read back as Custom and break the round trip below.
    s.crt_preset = CrtPreset::Custom;
    s.scanline_strength = 0;
    s.color_profile = ColorProfile::GbaLike;
    const std::string text = display_settings_to_ini(s);
    EXPECT_EQ(text,
              "[Display]\nwindow_mode = exclusive\nwindow_scale = 6\nscale_mode = integer\naspect = stretch\n"
              "filtering = linear\nvsync = 1\nshow_fps = 1\npresentation = monitor\ncrt_enabled = 1\n"
              "crt_preset = custom\nscanline_strength = 0\ncolor_profile = gba-like\n");

    DisplaySettings back;
    int refused = -1;
    ASSERT_TRUE(display_settings_parse_ini(&back, text, &refused));
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(back, s);

    // Covers the words the full text above could not show. The strength is still 0 here, yet the
    // preset's name is written as it stands: the writer does not reconcile the two.
    s.window_mode = kWindowModeBorderless;
    s.crt_preset = CrtPreset::Soft;
    EXPECT_NE(display_settings_to_ini(s).find("window_mode = borderless\n"), std::string::npos);
    EXPECT_NE(display_settings_to_ini(s).find("crt_preset = soft\n"), std::string::npos);
    s.crt_preset = CrtPreset::Strong;
    EXPECT_NE(display_settings_to_ini(s).find("crt_preset = strong\n"), std::string::npos);
}

// parse_bool takes lower-case words only and trims nothing. "YES" is refused here although
// display_settings_set() accepts it, so ignoring case is not this function's job.
TEST(DisplaySettingsText, BooleanWordsAreExact) {
    struct Case {
        const char* text;
        bool ok;
        bool value;
    };
    const Case cases[] = {
        {"1", true, true},     {"on", true, true},   {"yes", true, true},  {"true", true, true},
        {"0", true, false},    {"no", true, false},  {"off", true, false}, {"false", true, false},
        {"YES", false, false}, {"True", false, false}, {"", false, false},  {"2", false, false},
        {"yes ", false, false}, {"y", false, false},  {"enabled", false, false},
    };
    for (const Case& c : cases) {
        bool out = !c.value;  // a value a refusal must leave alone
        const bool before = out;
        EXPECT_EQ(parse_bool(c.text, &out), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(out, c.ok ? c.value : before) << '"' << c.text << '"';
    }
}

// The sign counts toward the nine characters, which is why "-99999999" has only eight digits. The
// limit keeps the largest result at 999,999,999, within a 32-bit int, so overflow cannot arise.
TEST(DisplaySettingsText, IntegersAreOneToNineCharactersWithAnOptionalSign) {
    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    const Case cases[] = {
        {"0", true, 0},
        {"5", true, 5},
        {"+5", true, 5},
        {"-12", true, -12},
        {"007", true, 7},
        {"999999999", true, 999999999},
        {"-99999999", true, -99999999},
        {"1234567890", false, 0},  // ten characters
        {"+", false, 0},
        {"-", false, 0},
        {"", false, 0},
        {"1.5", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"+-1", false, 0},
        {"0x10", false, 0},
        {"3a", false, 0},
    };
    for (const Case& c : cases) {
        int out = 4242;
        EXPECT_EQ(parse_int(c.text, &out), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(out, c.ok ? c.value : 4242) << '"' << c.text << '"';
    }
}

// Values are matched without regard to case, keys exactly. Numbers out of range are refused here,
// not clamped: the scale runs from 1 to 6 and the strength from 0 to 100. Setting a preset or a
// strength changes that one field; "strong" leaves the strength at 40, because reconciling the two
// is left to the parser.
TEST(DisplaySettingsText, SetAppliesOneKeyAndRefusesWithoutChanging) {
    struct Case {
        const char* key;
        const char* value;
        bool ok;
        // The expected record after the call, from the defaults.
        void (*expect)(DisplaySettings*);
    };
    const Case cases[] = {
        {"window_mode", "Borderless", true, [](DisplaySettings* s) { s->window_mode = 1; }},
        {"window_mode", "EXCLUSIVE", true, [](DisplaySettings* s) { s->window_mode = 2; }},
        {"window_mode", "full", false, nullptr},
        {"window_scale", "1", true, [](DisplaySettings* s) { s->window_scale = 1; }},
        {"window_scale", "+6", true, [](DisplaySettings* s) { s->window_scale = 6; }},
        {"window_scale", "7", false, nullptr},
        {"window_scale", "0", false, nullptr},
        {"scale_mode", "integer", true, [](DisplaySettings* s) { s->scale_mode = ScaleMode::Integer; }},
        {"aspect", "Stretch", true, [](DisplaySettings* s) { s->aspect = AspectMode::Stretch; }},
        {"filtering", "linear", true, [](DisplaySettings* s) { s->filtering = 1; }},
        {"filtering", "bilinear", false, nullptr},
        {"vsync", "YES", true, [](DisplaySettings* s) { s->vsync = true; }},
        {"show_fps", "on", true, [](DisplaySettings* s) { s->show_fps = true; }},
        {"presentation", "monitor", true,
         [](DisplaySettings* s) { s->presentation = PresentationMode::MonitorRefresh; }},
        {"presentation", "Monitor-Refresh", true,
         [](DisplaySettings* s) { s->presentation = PresentationMode::MonitorRefresh; }},
        {"presentation", "monitor_refresh", true,
         [](DisplaySettings* s) { s->presentation = PresentationMode::MonitorRefresh; }},
        {"presentation", "native", true, [](DisplaySettings*) {}},
        {"presentation", "monitor refresh", false, nullptr},
        {"crt_enabled", "TRUE", true, [](DisplaySettings* s) { s->crt_enabled = true; }},
        {"crt_preset", "strong", true, [](DisplaySettings* s) { s->crt_preset = CrtPreset::Strong; }},
        {"crt_preset", "medium", false, nullptr},
        {"scanline_strength", "100", true, [](DisplaySettings* s) { s->scanline_strength = 100; }},
        {"scanline_strength", "0", true, [](DisplaySettings* s) { s->scanline_strength = 0; }},
        {"scanline_strength", "101", false, nullptr},
        {"scanline_strength", "-1", false, nullptr},
        {"color_profile", "GBA-LIKE", true, [](DisplaySettings* s) { s->color_profile = ColorProfile::GbaLike; }},
        {"color_profile", "gba", false, nullptr},
        {"Window_Mode", "windowed", false, nullptr},  // keys are case-sensitive
        {"fullscreen", "1", false, nullptr},
    };
    for (const Case& c : cases) {
        DisplaySettings s;
        DisplaySettings expected;
        // A refused case has no `expect`, so the record must still equal the defaults.
        if (c.expect != nullptr) c.expect(&expected);
        EXPECT_EQ(display_settings_set(&s, c.key, c.value), c.ok) << c.key << " = " << c.value;
        EXPECT_EQ(s, expected) << c.key << " = " << c.value;
    }
    EXPECT_FALSE(display_settings_set(nullptr, "vsync", "1"));
}

// The two refused lines are Window_Mode, whose key has the wrong case, and the strength of 101.
// The result is still true because other lines were accepted. With its strength line refused, soft
// brings its own 22, and the alias monitor_refresh is written back as "monitor".
TEST(DisplaySettingsText, ParsesTheSectionWithRefusedLinesCounted) {
    DisplaySettings s;
    int refused = -1;
    EXPECT_TRUE(display_settings_parse_ini(&s,
                                           "[DISPLAY]\nwindow_scale = +5\ncrt_preset = soft\nvsync = YES\n"
                                           "Window_Mode = borderless\nscanline_strength = 101\n"
                                           "presentation = monitor_refresh # c\n",
                                           &refused));
    EXPECT_EQ(refused, 2);
    EXPECT_EQ(s.window_scale, 5);
    EXPECT_EQ(s.crt_preset, CrtPreset::Soft);
    EXPECT_EQ(s.scanline_strength, 22);
    EXPECT_TRUE(s.vsync);
    EXPECT_EQ(s.window_mode, kWindowModeWindowed);
    EXPECT_EQ(s.presentation, PresentationMode::MonitorRefresh);
    EXPECT_NE(display_settings_to_ini(s).find("presentation = monitor\n"), std::string::npos);
}

// Reconciling happens after the whole text is read, so the order of the two lines does not matter.
// A named preset without a valid strength line brings its own strength: lite 40, soft 22, strong
// 70. A strength that differs from the preset's turns the preset into Custom, so soft with 50
// becomes Custom at 50. A strength alone never selects another named preset: 70 gives Custom, not
// Strong.
TEST(DisplaySettingsText, PresetAndStrengthAreReconciled) {
    struct Case {
        const char* text;
        CrtPreset preset;
        int strength;
    };
    const Case cases[] = {
        {"[display]\ncrt_preset = soft\n", CrtPreset::Soft, 22},
        {"[display]\ncrt_preset = strong\n", CrtPreset::Strong, 70},
        {"[display]\ncrt_preset = soft\nscanline_strength = 50\n", CrtPreset::Custom, 50},
        {"[display]\nscanline_strength = 50\ncrt_preset = soft\n", CrtPreset::Custom, 50},
        {"[display]\ncrt_preset = soft\nscanline_strength = 22\n", CrtPreset::Soft, 22},
        {"[display]\nscanline_strength = 70\n", CrtPreset::Custom, 70},  // lite no longer matches
        {"[display]\nscanline_strength = 40\n", CrtPreset::Lite, 40},
        {"[display]\ncrt_preset = custom\n", CrtPreset::Custom, 40},  // custom keeps the strength
        {"[display]\ncrt_preset = lite\nscanline_strength = 999\n", CrtPreset::Lite, 40},  // refused
    };
    for (const Case& c : cases) {
        DisplaySettings s;
        EXPECT_TRUE(display_settings_parse_ini(&s, c.text)) << c.text;
        EXPECT_EQ(s.crt_preset, c.preset) << c.text;
        EXPECT_EQ(s.scanline_strength, c.strength) << c.text;
    }
}

// Fields the text does not mention are clamped too: 8 becomes 6 and 150 becomes 100. As 100 is not
// the strength of lite, the preset ends as Custom.
TEST(DisplaySettingsText, ParseClampsTheStartingRecord) {
    DisplaySettings s;
    s.window_scale = 8;  // the window's own scale step goes up to 8
    s.scanline_strength = 150;
    s.crt_preset = CrtPreset::Lite;
    EXPECT_TRUE(display_settings_parse_ini(&s, "[Display]\nvsync = 1\n"));
    EXPECT_EQ(s.window_scale, 6);
    EXPECT_EQ(s.scanline_strength, 100);
    EXPECT_EQ(s.crt_preset, CrtPreset::Custom);

    DisplaySettings custom;
    custom.scanline_strength = -3;
    custom.window_scale = 0;
    EXPECT_TRUE(display_settings_parse_ini(&custom, "[Display]\ncrt_preset = custom\n"));
    EXPECT_EQ(custom.scanline_strength, 0);
    EXPECT_EQ(custom.window_scale, 1);
}

// The parser returns true only when at least one line of the section was accepted; a header alone
// or refused lines alone give false. Lines outside the section are neither applied nor counted as
// refused, so "not a pair" under [Other] leaves the count at 0. The header may have blanks before
// it and any text after ']', but no blanks inside the brackets.
TEST(DisplaySettingsText, SectionHeadersAndComments) {
    struct Case {
        const char* text;
        bool accepted;
        int refused;
        int scale;
    };
    const Case cases[] = {
        {"", false, 0, 3},
        {"[KeyMap]\nwindow_scale = 2\n", false, 0, 3},
        {"window_scale = 2\n", false, 0, 3},  // before any section
        {"[ display ]\nwindow_scale = 2\n", false, 0, 3},
        {"[Display\nwindow_scale = 2\n", false, 0, 3},
        {"[Display]\n[Other\nwindow_scale = 2\n", false, 0, 3},  // a header without ']' closes the section
        {"[DiSpLaY]\nwindow_scale = 2\n", true, 0, 2},
        {"  [Display] ; comment\nwindow_scale = 2\n", true, 0, 2},
        {"[Display]garbage\nwindow_scale = 2\n", true, 0, 2},
        {"[Display]\r\nwindow_scale = 2\r\n", true, 0, 2},
        {"[Display]\n; window_scale = 5\n# window_scale = 5\n\n \t\nwindow_scale = 2\n", true, 0, 2},
        {"[Display]\nwindow_scale = 2 ; five\n", false, 1, 3},  // ';' is no comment in a value
        {"[Display]\nwindow_scale = 2 # five\n", true, 0, 2},
        {"[Display]\nwindow_scale\n", false, 1, 3},
        {"[Display]\n= 2\n", false, 1, 3},
        {"[Display]\n\twindow_scale\t=\t4\t\n", true, 0, 4},
        {"[Display]\nwindow_scale = 2\nwindow_scale = 4\n", true, 0, 4},  // later lines win
        {"[Display]\nwindow_scale = 2\n[Other]\nwindow_scale = 5\nnot a pair\n", true, 0, 2},
        {"[Display]\nwindow_scale = 2\n[Other]\n[display]\nwindow_scale = 5\n", true, 0, 5},
        {"[Display]\nwindow_scale = 5", true, 0, 5},  // no final line feed
    };
    for (const Case& c : cases) {
        DisplaySettings s;
        int refused = -1;
        EXPECT_EQ(display_settings_parse_ini(&s, c.text, &refused), c.accepted) << c.text;
        EXPECT_EQ(refused, c.refused) << c.text;
        EXPECT_EQ(s.window_scale, c.scale) << c.text;
    }
    EXPECT_FALSE(display_settings_parse_ini(nullptr, "[Display]\nvsync = 1\n"));
}

TEST(DisplaySettingsText, DamagedSectionLoadsWhatIsValid) {
    std::string text = "[Display]\nvsync = 1\n";
    // The length of 19 is 15 characters of key and separator plus 4 raw bytes; without it the
    // string would end at the zero byte.
    text += std::string("window_scale = \x01\xff\x00\x80", 19) + "\n";
    text += "show_fps = " + std::string(100000, '1') + "\n";
    text += std::string(70000, 'x') + "\n";
    text += std::string("\xc3\xa9\xfe=\x00", 5) + "\n";
    text += "crt_enabled = on";  // no final line feed
    DisplaySettings s;
    int refused = -1;
    EXPECT_TRUE(display_settings_parse_ini(&s, text, &refused));
    // Refused are the scale made of raw bytes, the 100,000 ones, the line without '=' and the
    // unknown key. Each costs only its own line, so the valid first and last lines still apply.
    EXPECT_EQ(refused, 4);
    EXPECT_TRUE(s.vsync);
    EXPECT_TRUE(s.crt_enabled);
    EXPECT_FALSE(s.show_fps);
    EXPECT_EQ(s.window_scale, 3);
}

// A section runs from its header to the next header, and its name matches without regard to case.
// What remains loses its trailing line breaks, carriage returns included, and gets "\n\n" before
// the body; when nothing remains, the body stands alone. Kept lines hold on to their own "\r\n".
// An empty body still leaves the separator, as "top\n\n" shows.
TEST(DisplaySettingsText, ReplaceSectionRemovesEveryCopyAndAppendsTheBody) {
    struct Case {
        const char* text;
        const char* section;
        const char* body;
        const char* expected;
    };
    const Case cases[] = {
        {"a=1\n[Display]\nx=1\n[Other]\ny=2\n[display]\nz\n", "Display", "B\n", "a=1\n[Other]\ny=2\n\nB\n"},
        {"", "Display", "B\n", "B\n"},
        {"[Display]\nx=1\n", "Display", "B\n", "B\n"},
        {"[KeyMap]\nup=W", "Display", "B\n", "[KeyMap]\nup=W\n\nB\n"},
        {"[KeyMap]\r\nup=W\r\n\r\n\r\n", "display", "B\n", "[KeyMap]\r\nup=W\n\nB\n"},
        {"  [DISPLAY]\t\r\nx=1\n  [Touch]\nk=v\n", "Display", "B\n", "  [Touch]\nk=v\n\nB\n"},
        // A header with a comment or blanks inside is another section: kept, the new copy goes last.
        {"[Display] ; mine\nx=1\n", "Display", "B\n", "[Display] ; mine\nx=1\n\nB\n"},
        {"[ Display ]\nx=1\n", "Display", "B\n", "[ Display ]\nx=1\n\nB\n"},
        {"top\n[Display]\n", "Display", "", "top\n\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ini_replace_section(c.text, c.section, c.body), c.expected) << c.text;
    }
}

TEST(DisplaySettingsText, LaterCopyWinsWhenTheReplacementKeptACommentedHeader) {
    // Saving keeps "[Display] # note" (not recognised as the section) and appends a new section after it;
    // the reader opens both, so the new values win on the next load.
    DisplaySettings saved;
    // 4 is neither the default 3 nor the old 2, so only the appended section can produce it.
    saved.window_scale = 4;
    const std::string file =
        ini_replace_section("[Display] # note\nwindow_scale = 2\n", "Display", display_settings_to_ini(saved));
    DisplaySettings loaded;
    EXPECT_TRUE(display_settings_parse_ini(&loaded, file));
    EXPECT_EQ(loaded.window_scale, 4);
}

}  // namespace
}  // namespace corvex
