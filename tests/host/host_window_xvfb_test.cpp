// The game window in a private X server (software renderer for exact pixels): opening, layout and
// scanlines read back from the server at chosen pixels, full screen, and the presentation log lines.

#include "host/host_window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gba/ppu/color_lut.h"
#include "tests/support/xvfb_display.h"

namespace corvex {
namespace {

using test::XWindowFacts;
using test::XWindowShot;

// Tests in this fixture share one private X server and one process environment. Each test opens
// its own HostWindow, presents RGB frames into it, then checks what the server reports rather than
// trusting the window's own account. Environment variables set by one test stay visible to later
// tests unless they are unset.
class HostWindowXvfb : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no window is opened without
        // a server.
        ASSERT_FALSE(test::xvfb_display().empty()) << "Xvfb did not start";
        ::setenv("SDL_RENDER_DRIVER", "software", 1);
    }

    // A frame of one colour at the window's surface size.
    static std::vector<unsigned char> solid(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
        // Three bytes a pixel with no padding between rows: 240x160 gives 115200 bytes. The cast
        // comes first so that the whole product is computed in size_t. The length is a multiple of
        // 3, which keeps i + 2 inside the buffer.
        std::vector<unsigned char> frame(static_cast<size_t>(w) * h * 3);
        for (size_t i = 0; i < frame.size(); i += 3) {
            frame[i] = r;
            frame[i + 1] = g;
            frame[i + 2] = b;
        }
        return frame;
    }

    // ASSERT_TRUE needs a function returning void, so a failed read is recorded with EXPECT_TRUE
    // and the test carries on with whatever is in s.
    static XWindowShot shot() {
        XWindowShot s;
        EXPECT_TRUE(test::x_window_shot(&s));
        return s;
    }
};

TEST_F(HostWindowXvfb, OpenWithNothingGivenIsA240x160FixedWindowCalledCorvex) {
    HostWindow window;
    // Scale, width, height and title are all left out here; the checks below pin the defaults that
    // stand in for them.
    ASSERT_TRUE(window.open(0, 0, 0, nullptr));
    EXPECT_TRUE(window.is_open());
    // Returns true although its arguments are not applied. The facts are read after this call, so
    // a width of 240 also shows that the 400 was dropped.
    EXPECT_TRUE(window.open(5, 400, 160, "ignored")) << "open on an open window changes nothing";
    XWindowFacts facts;
    ASSERT_TRUE(test::x_window_facts(&facts));
    EXPECT_EQ(facts.width, 240);
    EXPECT_EQ(facts.height, 160);
    EXPECT_FALSE(facts.resizable);
    // The base title shows when the rate readout is switched off again.
    window.set_fps_readout(true);
    window.set_fps_readout(false);
    ASSERT_TRUE(test::x_window_facts(&facts));
    EXPECT_EQ(facts.title, "corvex");
    EXPECT_EQ(window.window_scale(), 1);
    window.close();
    // A second close must be harmless.
    window.close();
    EXPECT_FALSE(window.is_open());
    EXPECT_FALSE(test::x_window_facts(&facts)) << "the window is gone";
}

TEST_F(HostWindowXvfb, ExtendedSurfaceMakesTheWindowResizable) {
    HostWindow window;
    ASSERT_TRUE(window.open(2, 400, 160, "wide"));
    XWindowFacts facts;
    ASSERT_TRUE(test::x_window_facts(&facts));
    // Surface size times scale: 400 * 2 = 800 and 160 * 2 = 320.
    EXPECT_EQ(facts.width, 800);
    EXPECT_EQ(facts.height, 320);
    EXPECT_TRUE(facts.resizable);
    EXPECT_EQ(facts.title, "wide");
}

TEST_F(HostWindowXvfb, WhiteFrameAtScaleThreeFillsTheWindow) {
    HostWindow window;
    ASSERT_TRUE(window.open(3, 240, 160, "white"));
    const std::vector<unsigned char> white = solid(240, 160, 255, 255, 255);
    window.present(white.data());
    const XWindowShot s = shot();
    ASSERT_EQ(s.width, 720);
    ASSERT_EQ(s.height, 480);
    // The four corners and the centre. At scale 3 the last column is 240 * 3 - 1 = 719 and the
    // last row 479, so a picture one pixel short or shifted would show up. Naming std::pair once
    // fixes the element type for the other braces.
    for (const auto& [x, y] : {std::pair{0, 0}, {719, 0}, {0, 479}, {719, 479}, {360, 240}}) {
        EXPECT_EQ(s.at(x, y), 0xFFFFFFu) << x << "," << y;
    }
}

TEST_F(HostWindowXvfb, ScreenKindColourTableAppliesToThePicture) {
    const runtime::ColorLut classic(runtime::ColorSettings{runtime::ScreenKind::classic, -1.0, 0});
    // With an identity table the check below could not tell an applied table from a missing one.
    ASSERT_FALSE(classic.identity);
    const uint8_t in[3] = {200, 96, 40};
    uint8_t expected[3] = {};
    // The expected colour comes from the same kind of table, so this test checks that the window
    // applies it, not which colours the table holds.
    classic.map_rgb888(in, expected, 1, 1);
    const std::vector<unsigned char> frame = solid(240, 160, in[0], in[1], in[2]);
    {
        // The block ends this window's life before the next one opens. The server helpers take no
        // window argument, so two windows at once would leave it unclear which was read.
        HostWindow window;
        ASSERT_TRUE(window.open(1, 240, 160, "classic", "classic"));
        window.present(frame.data());
        const uint32_t shown = shot().at(10, 10);
        EXPECT_EQ(shown, (uint32_t{expected[0]} << 16) | (uint32_t{expected[1]} << 8) | expected[2]);
    }
    {
        // CORVEX_SCREEN wins over the screen argument; "raw" is the identity.
        ::setenv("CORVEX_SCREEN", "raw", 1);
        HostWindow window;
        ASSERT_TRUE(window.open(1, 240, 160, "raw", "classic"));
        ::unsetenv("CORVEX_SCREEN");
        window.present(frame.data());
        // 200, 96, 40 is C8, 60, 28 in hex: the input colour, unchanged. The variable is already
        // unset by now, so the choice made in open has to last.
        EXPECT_EQ(shot().at(10, 10), 0xC86028u);
    }
}

TEST_F(HostWindowXvfb, PresentationLineOnlyWhenTheLayoutChanges) {
    HostWindow window;
    ASSERT_TRUE(window.open(2, 240, 160, "layout"));
    const std::vector<unsigned char> frame = solid(240, 160, 0, 0, 0);
    // Capture starts after open, which keeps the lines logged while opening out of the exact
    // comparison below.
    testing::internal::CaptureStderr();
    // Three presents with one layout must log a single line, on the first.
    for (int i = 0; i < 3; ++i) window.present(frame.data());
    // The fitted factor is already whole, 480 / 240 = 320 / 160 = 2, so integer mode has nothing
    // to round.
    window.set_scale_mode(ScaleMode::Integer);
    window.present(frame.data());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log,
              "host_window: presentation drawable=480x320 output=480x320 window=480x320 viewport=0,0 240x160 "
              "logical=240x160 layout=0,0 480x320\n")
        << "integer scaling gives the same rectangle here, so no second line";
}

TEST_F(HostWindowXvfb, TitleReadoutEveryHalfSecondAfterTheFirstPresent) {
    ::setenv("LANG", "C.UTF-8", 0);  // a desktop session's locale, where the readout's dash is UTF-8
    HostWindow window;
    ASSERT_TRUE(window.open(1, 240, 160, "Game"));
    window.set_title("Game");
    window.set_fps_readout(true);
    const std::vector<unsigned char> frame = solid(240, 160, 0, 0, 0);
    // The argument is a running total of emulated frames, not an increment; the loop below goes on
    // from 2.
    window.note_emulated_frames(1);
    window.present(frame.data());
    XWindowFacts facts;
    ASSERT_TRUE(test::x_window_facts(&facts));
    EXPECT_EQ(facts.title, "Game") << "never on the first present after switching it on";
    const uint32_t start = SDL_GetTicks();
    // 1100 ms spans two half-second periods, leaving room for the title to be updated. The
    // unsigned subtraction stays right even if the tick counter wraps.
    for (uint64_t f = 2; SDL_GetTicks() - start < 1100; ++f) {
        window.note_emulated_frames(f);
        window.present(frame.data());
        // Limits the loop to under about 200 presents a second, still far above the 10 fps checked
        // below.
        SDL_Delay(5);
    }
    window.service_events();  // sends what SDL still holds for the server
    ASSERT_TRUE(test::x_window_facts(&facts));
    // rfind with position 0 tests for a prefix. The three escaped bytes are the UTF-8 dash; the
    // rates after it vary from run to run, so just the fixed parts are matched.
    EXPECT_EQ(facts.title.rfind("Game \xE2\x80\x94 EMU ", 0), 0u) << facts.title;
    EXPECT_NE(facts.title.find(" | PRESENT "), std::string::npos) << facts.title;
    EXPECT_EQ(facts.title.substr(facts.title.size() - 4), " fps") << facts.title;
    EXPECT_GT(window.perf_snapshot().present_fps, 10.0);
    window.set_fps_readout(false);
    window.service_events();
    ASSERT_TRUE(test::x_window_facts(&facts));
    EXPECT_EQ(facts.title, "Game");
}

TEST_F(HostWindowXvfb, SurfaceSizeChangesKeepOrReplaceTheTexture) {
    HostWindow window;
    ASSERT_TRUE(window.open(1, 240, 160, "surface"));
    // Asking for the current size succeeds, while a zero dimension is refused.
    EXPECT_TRUE(window.set_surface_size(240, 160));
    EXPECT_FALSE(window.set_surface_size(0, 160));
    EXPECT_TRUE(window.set_surface_size(400, 160));
    // The new surface is drawn extended: a 400x160 picture letterboxed into the 240x160 window.
    const std::vector<unsigned char> red = solid(400, 160, 255, 0, 0);
    // present takes a bare pointer, so the frame must match the current surface size. A 240x160
    // buffer here would be too short for the 400x160 surface.
    window.present(red.data());
    const XWindowShot s = shot();
    // Fitting 400 into 240 gives a factor of 0.6, so the picture is 240x96 and starts at row (160
    // - 96) / 2 = 32. Row 80 lies inside it and row 2 in the band above.
    EXPECT_EQ(s.at(120, 80), 0xFF0000u);
    EXPECT_EQ(s.at(120, 2), 0x070B14u) << "the band above the picture is the clear colour";
}

TEST_F(HostWindowXvfb, CrtLiteScanlinesDarkenEachGuestLine) {
    HostWindow window;
    ASSERT_TRUE(window.open(3, 240, 160, "crt"));
    window.set_crt_enabled(true);
    window.set_crt_preset(CrtPreset::Lite);
    EXPECT_EQ(window.display_settings().scanline_strength, 40);
    const std::vector<unsigned char> white = solid(240, 160, 255, 255, 255);
    window.present(white.data());
    const XWindowShot s = shot();
    ASSERT_EQ(s.height, 480);
    // At scale 3 each guest line covers three output rows, each darker than the one before; y % 3
    // picks the row within the line.
    const int expected[3] = {252, 229, 207};
    // 53 leaves remainder 2 when divided by 3, so the samples run through remainders 0, 2, 1, 0
    // and so on. A step divisible by 3 would test one kind of row only.
    for (int y = 0; y < 480; y += 53) {
        const int got = test::red_of(s.at(100, y));
        EXPECT_NEAR(got, expected[y % 3], 1) << "row " << y;
        // Equal red and blue show that the darkening does not tint white.
        EXPECT_EQ(test::red_of(s.at(100, y)), test::blue_of(s.at(100, y)));
    }
    // Strength 0 (custom) draws no scanlines.
    window.set_scanline_strength(0);
    window.present(white.data());
    // Row 2 is the darkest of its guest line with scanlines on, about 207, so full white here
    // shows they are gone.
    EXPECT_EQ(shot().at(100, 2), 0xFFFFFFu);
}

TEST_F(HostWindowXvfb, BorderlessFullScreenLetterboxesTheFittedPicture) {
    HostWindow window;
    ASSERT_TRUE(window.open(3, 240, 160, "full"));
    testing::internal::CaptureStderr();
    window.set_fullscreen(1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(window.fullscreen(), 1);
    // The match stops at the @ so that the refresh rate after it does not matter.
    EXPECT_NE(log.find("host_window: fullscreen-borderless display=0 mode=1280x720@"), std::string::npos) << log;
    const std::vector<unsigned char> white = solid(240, 160, 255, 255, 255);
    ASSERT_TRUE(test::x_window_fill_screen());
    XWindowShot s;
    // The window learns its new size from the server's events; the picture follows once it has.
    for (int i = 0; i < 100; ++i) {
        window.service_events();
        window.present(white.data());
        s = shot();
        // The width alone is not enough, since the server may resize the window before a picture
        // is drawn at the new size. Column 1179 is the last one the fitted picture reaches.
        if (s.width == 1280 && s.at(1179, 360) == 0xFFFFFFu) break;
        SDL_Delay(10);
    }
    ASSERT_EQ(s.width, 1280);
    ASSERT_EQ(s.height, 720);
    // The height decides the fit: 720 / 160 = 4.5, so the picture is 1080 wide with (1280 - 1080)
    // / 2 = 100 columns of clear colour on each side. White runs from column 100 to 1179, and both
    // edges are checked to the pixel.
    EXPECT_EQ(s.at(50, 360), 0x070B14u);
    EXPECT_EQ(s.at(99, 360), 0x070B14u);
    EXPECT_EQ(s.at(100, 360), 0xFFFFFFu);
    EXPECT_EQ(s.at(1179, 360), 0xFFFFFFu);
    EXPECT_EQ(s.at(1180, 360), 0x070B14u);
}

TEST_F(HostWindowXvfb, FullScreenToggledTenTimesKeepsPresenting) {
    HostWindow window;
    ASSERT_TRUE(window.open(2, 240, 160, "toggle"));
    const std::vector<unsigned char> frame = solid(240, 160, 10, 200, 30);
    for (int i = 0; i < 10; ++i) {
        // Even rounds go full screen and odd ones go back, so the tenth round, i = 9, ends
        // windowed.
        window.set_fullscreen(i % 2 == 0 ? 1 : 0);
        window.service_events();
        window.present(frame.data());
    }
    EXPECT_EQ(window.fullscreen(), 0);
    window.set_fullscreen(7);  // clamped to exclusive; a server that refuses keeps the old mode
    EXPECT_TRUE(window.fullscreen() == 2 || window.fullscreen() == 0);
    window.present(frame.data());
}

TEST_F(HostWindowXvfb, RefreshLinesAtOpenAndWithAForcedMonitorRate) {
    HostWindow window;
    // The refresh line is written during open, so capture has to begin before it.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(window.open(1, 240, 160, "rate"));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("host_window: monitor refresh unknown, presentation native, repeat-present target 0 Hz\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(window.present_target_hz(), 0);
    // With a target of 0 Hz there is no tick to wait for, and the call says so with false.
    EXPECT_FALSE(window.wait_presentation_tick());

    ::setenv("CORVEX_FORCE_REFRESH_HZ", "144", 1);
    testing::internal::CaptureStderr();
    window.set_presentation_mode(PresentationMode::MonitorRefresh);
    window.set_presentation_mode(PresentationMode::MonitorRefresh);  // nothing changed: no second line
    log = testing::internal::GetCapturedStderr();
    ::unsetenv("CORVEX_FORCE_REFRESH_HZ");
    // Comparing the whole log, not searching it, is what catches a repeated line.
    EXPECT_EQ(log, "host_window: monitor refresh 144 Hz, presentation monitor, repeat-present target 144 Hz\n");
    // The override is already unset, so the 144 must have been kept from the mode change.
    EXPECT_EQ(window.present_target_hz(), 144);
    EXPECT_EQ(window.monitor_refresh_hz(), 144);
    EXPECT_TRUE(window.wait_presentation_tick());
    EXPECT_EQ(window.perf_snapshot().present_target_hz, 144);
}

TEST_F(HostWindowXvfb, PresentCadenceSummaryAndCsv) {
    const std::string csv = (std::filesystem::path(::testing::TempDir()) / "cadence_window.csv").string();
    // A file left by an earlier run could otherwise satisfy the header check.
    std::filesystem::remove(csv);
    ::setenv("CORVEX_PRESENT_CADENCE", "1", 1);
    ::setenv("CORVEX_PRESENT_CADENCE_DUMP", csv.c_str(), 1);
    // Both variables are set before the window exists and stay set until after close, which writes
    // the dump.
    HostWindow window;
    ASSERT_TRUE(window.open(1, 240, 160, "cadence"));
    const std::vector<unsigned char> frame = solid(240, 160, 1, 2, 3);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 360; ++i) window.present(frame.data());
    std::string log = testing::internal::GetCapturedStderr();
    const size_t at = log.find("[present-cadence] n=360 ");
    // Must be fatal: with npos as the start, the substr below would throw.
    ASSERT_NE(at, std::string::npos) << log;
    const std::string line = log.substr(at, log.find('\n', at) - at);
    // All 360 presents are counted under na, and the dwm rate stays at zero.
    EXPECT_NE(line.find("na:360}"), std::string::npos) << line;
    EXPECT_NE(line.find("dwm_hz=0.00"), std::string::npos) << line;
    testing::internal::CaptureStderr();
    // Captured separately because the CSV is written, and its line logged, on close.
    window.close();
    log = testing::internal::GetCapturedStderr();
    ::unsetenv("CORVEX_PRESENT_CADENCE");
    ::unsetenv("CORVEX_PRESENT_CADENCE_DUMP");
    EXPECT_NE(log.find("[present-cadence] dumped 360 presents -> " + csv), std::string::npos) << log;
    std::ifstream in(csv);
    std::string header;
    ASSERT_TRUE(std::getline(in, header));
    EXPECT_EQ(header, "idx,t_ms,gap_us,block_us,dwm_refresh,rdelta,fullscreen");
}

TEST_F(HostWindowXvfb, ClosedWindowAnswersNeutralValues) {
    HostWindow window;
    int w = -1, h = -1;
    EXPECT_FALSE(window.drawable_size(&w, &h));
    EXPECT_FALSE(window.set_surface_size(240, 160));
    EXPECT_FALSE(window.wait_for_foreground());
    // 96 dots per inch divided by 25.4 mm gives 3.7795277.
    EXPECT_FLOAT_EQ(window.px_per_mm(), 3.7795277f);
    EXPECT_EQ(window.window_scale(), 1);
    EXPECT_EQ(window.volume(), 100);
    EXPECT_EQ(window.fast_forward_multiplier(), 4);
    EXPECT_TRUE(window.assist_tools_enabled());
    // A closed window reports quit, so a loop driven by pump ends instead of spinning.
    EXPECT_TRUE(window.pump().quit);
    EXPECT_EQ(window.perf_snapshot().present_target_hz, 0);
    // With no window open, even a null frame must be harmless.
    window.present(nullptr);
    window.service_events();
}

TEST_F(HostWindowXvfb, TouchDensityFromTheDisplayOrAUsableOverride) {
    HostWindow window;
    ASSERT_TRUE(window.open(1, 240, 160, "density"));
    const float measured = window.px_per_mm();
    // 40 dpi is the lower limit for a usable density, about 1.57 pixels per mm.
    EXPECT_GE(measured, 40.0f / 25.4f);
    window.close();
    ::setenv("CORVEX_TOUCH_DPI", "30", 1);  // below 40: ignored
    ASSERT_TRUE(window.open(1, 240, 160, "density"));
    // A rejected override must fall back to the density measured from the display, not to a fixed
    // default.
    EXPECT_FLOAT_EQ(window.px_per_mm(), measured);
    window.close();
    ::setenv("CORVEX_TOUCH_DPI", "254", 1);
    ASSERT_TRUE(window.open(1, 240, 160, "density"));
    // 254 / 25.4 = 10 pixels per mm exactly.
    EXPECT_FLOAT_EQ(window.px_per_mm(), 10.0f);
    ::unsetenv("CORVEX_TOUCH_DPI");
}

TEST_F(HostWindowXvfb, ForcedDrawableSizeHoldsForTheProcess) {
    ::setenv("CORVEX_FORCE_DRAWABLE", "1920x1080", 1);
    HostWindow window;
    ASSERT_TRUE(window.open(1, 240, 160, "drawable"));
    int w = 0, h = 0;
    ASSERT_TRUE(window.drawable_size(&w, &h));
    // The window itself was opened at 240x160, so this size can only come from the variable.
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    ::setenv("CORVEX_FORCE_DRAWABLE", "0x1080", 1);  // read once: still the first value
    ASSERT_TRUE(window.drawable_size(&w, &h));
    EXPECT_EQ(w, 1920);
    ::unsetenv("CORVEX_FORCE_DRAWABLE");
}

TEST_F(HostWindowXvfb, WaitForForegroundReturnsOnQuitOrForeground) {
    HostWindow window;
    ASSERT_TRUE(window.open(1, 240, 160, "background"));
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    // Queued before the wait begins, so the call finds an event at once and does not block the
    // test.
    SDL_PushEvent(&quit);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(window.wait_for_foreground());
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log,
              "host_window: background \xE2\x80\x94 emulation suspended\n"
              "host_window: terminated while suspended\n");
    SDL_Event foreground{};
    foreground.type = SDL_APP_DIDENTERFOREGROUND;
    SDL_PushEvent(&foreground);
    testing::internal::CaptureStderr();
    // The same window can wait again after a quit; the earlier event was consumed and does not
    // decide this result.
    EXPECT_TRUE(window.wait_for_foreground());
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("host_window: foreground \xE2\x80\x94 emulation resumed\n"), std::string::npos) << log;
}

TEST_F(HostWindowXvfb, ClosingTheWindowIsAQuitInThePump) {
    HostWindow window;
    ASSERT_TRUE(window.open(1, 240, 160, "pump"));
    // Checks that an ordinary pump after opening does not report quit, so the true below comes
    // from the pushed event.
    EXPECT_FALSE(window.pump().quit);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    const HostPumpResult result = window.pump();
    EXPECT_TRUE(result.quit);
    // The GBA key register is active low: ten set bits mean that none of the ten buttons is held.
    EXPECT_EQ(result.keyinput, 0x3FF);
}

}  // namespace
}  // namespace corvex
