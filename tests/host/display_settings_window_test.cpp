// The window's display settings in a private X server (software renderer for exact pixels): loading and
// saving the [Display] section of config.ini, applying a whole record, the single setters, and what the
// CRT and colour profile settings do to chosen pixels.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gba/ppu/color_lut.h"
#include "host/display_settings.h"
#include "host/host_window.h"
#include "tests/platform/test_files.h"
#include "tests/support/xvfb_display.h"

namespace corvex {
namespace {

namespace fs = std::filesystem;
using kwy::testing::read_file;
using kwy::testing::TestDir;
using test::XWindowFacts;
using test::XWindowShot;

// Gives each test its own configuration folder. open() only attaches that folder, so a test
// decides itself when settings are loaded or saved.
class DisplaySettingsWindow : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running. The renderer variable has to be set
    // before a window opens, as SDL picks the driver when it creates the renderer.
    void SetUp() override {
        ASSERT_FALSE(test::xvfb_display().empty()) << "Xvfb did not start";
        ::setenv("SDL_RENDER_DRIVER", "software", 1);
    }

    // Opens a 240x160 window at `scale` whose configuration folder is the test's folder.
    void open(HostWindow* window, int scale = 3) {
        ASSERT_TRUE(window->open(scale, 240, 160, "display"));
        window->set_touch_config_dir(dir.path().c_str());
    }
    void write_config(const std::string& text) {
        std::ofstream out(dir.path() / "config.ini", std::ios::binary);
        out << text;
    }
    std::string config() const { return read_file(dir.path() / "config.ini"); }

    // Builds a guest frame as present() takes it: 3 bytes per pixel in the order red, green, blue,
    // with no padding between rows.
    static std::vector<unsigned char> solid(uint8_t r, uint8_t g, uint8_t b) {
        std::vector<unsigned char> frame(240 * 160 * 3);
        for (size_t i = 0; i < frame.size(); i += 3) {
            frame[i] = r;
            frame[i + 1] = g;
            frame[i + 2] = b;
        }
        return frame;
    }
    // Uses EXPECT_TRUE because a fatal ASSERT_ cannot stand in a function that returns a value;
    // facts() does the same.
    static XWindowShot shot() {
        XWindowShot s;
        EXPECT_TRUE(test::x_window_shot(&s));
        return s;
    }
    static XWindowFacts facts() {
        XWindowFacts f;
        EXPECT_TRUE(test::x_window_facts(&f));
        return f;
    }

    TestDir dir;
};

// The unknown key and the bad vsync word are the 2 ignored lines. The valid scale still applies
// and resizes the window to 2 * 240 by 2 * 160.
TEST_F(DisplaySettingsWindow, LoadedScaleSizesTheWindow) {
    write_config("[KeyMap]\nA=X\n[Display]\nwindow_scale = 2\nbogus = 1\nvsync = maybe\n");
    HostWindow window;
    open(&window);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(window.load_display_settings());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "host_window: ignored 2 invalid [Display] line(s)\n");
    EXPECT_EQ(window.window_scale(), 2);
    EXPECT_EQ(facts().width, 480);
    EXPECT_EQ(facts().height, 320);
}

// Loading needs an open window, a folder and at least one valid line. The last text in the loop
// has the right section, but its scale of 9 is out of range, so it too loads nothing.
TEST_F(DisplaySettingsWindow, NothingToLoadChangesNothing) {
    HostWindow closed;
    EXPECT_FALSE(closed.load_display_settings());

    HostWindow window;
    ASSERT_TRUE(window.open(3, 240, 160, "display"));
    write_config("[Display]\nwindow_scale = 2\n");
    EXPECT_FALSE(window.load_display_settings()) << "no configuration folder yet";
    window.set_touch_config_dir(dir.path().c_str());
    for (const char* text : {"", "[KeyMap]\nwindow_scale = 2\n", "[Display]\nwindow_scale = 9\n"}) {
        write_config(text);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(window.load_display_settings()) << text;
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(window.window_scale(), 3);
    }
    fs::remove(dir.path() / "config.ini");
    EXPECT_FALSE(window.load_display_settings());
    DisplaySettings defaults;
    defaults.vsync = window.vsync();  // whatever the renderer does
    EXPECT_EQ(window.display_settings(), defaults);
}

TEST_F(DisplaySettingsWindow, SavedSettingsComeBackAndOtherSectionsStay) {
    write_config("[KeyMap]\nA=X\n\n[Display]\nwindow_scale = 1\n[Launcher]\nrom=/games/kwy.gba\n[Touch]\npad=1\n");
    DisplaySettings wanted;
    wanted.window_scale = 4;
    wanted.scale_mode = ScaleMode::Integer;
    wanted.aspect = AspectMode::Stretch;
    wanted.filtering = 1;
    wanted.show_fps = true;
    wanted.presentation = PresentationMode::MonitorRefresh;
    wanted.crt_enabled = true;
    // Soft goes with 22; any other pair would come back with the preset changed to Custom.
    wanted.crt_preset = CrtPreset::Soft;
    wanted.scanline_strength = 22;
    wanted.color_profile = ColorProfile::GbaLike;
    {
        // The inner scope destroys this window before the second opens, so the second can get the
        // settings only from the file.
        HostWindow window;
        open(&window);
        window.set_display_settings(wanted);
        EXPECT_EQ(facts().width, 960);
        window.save_display_settings();
        wanted.vsync = window.vsync();  // whatever the renderer could do
        EXPECT_EQ(window.display_settings(), wanted);
    }
    EXPECT_EQ(config(), "[KeyMap]\nA=X\n\n[Launcher]\nrom=/games/kwy.gba\n[Touch]\npad=1\n\n" +
                            display_settings_to_ini(wanted));

    HostWindow again;
    open(&again);
    ASSERT_TRUE(again.load_display_settings());
    EXPECT_EQ(again.display_settings(), wanted);
    EXPECT_EQ(facts().width, 960);
}

// The failed save must report the cause once and leave the folder in place, not replace it with a
// new file.
TEST_F(DisplaySettingsWindow, UnreadableConfigIsLeftAloneWithOneLine) {
    fs::create_directory(dir.path() / "config.ini");  // a folder: unreadable even for root
    HostWindow window;
    open(&window);
    EXPECT_FALSE(window.load_display_settings());
    ::testing::internal::CaptureStderr();
    window.save_display_settings();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "host_window: not a regular file: " + (dir.path() / "config.ini").string() +
                        "; [Display] not saved\n");
    EXPECT_TRUE(fs::is_directory(dir.path() / "config.ini"));
}

// The window itself goes up to 8 (6 + 1 + 1, and 5 more change nothing), while the record and the
// file stop at 6. A larger saved value would be refused on the next load.
TEST_F(DisplaySettingsWindow, ScaleStepsStopAtEightAndSaveAsSix) {
    HostWindow window;
    open(&window, 6);
    window.adjust_scale(1);
    window.adjust_scale(1);
    window.adjust_scale(5);
    EXPECT_EQ(window.window_scale(), 8);
    EXPECT_EQ(facts().width, 1920);
    EXPECT_EQ(window.display_settings().window_scale, 6);
    window.save_display_settings();
    EXPECT_NE(config().find("window_scale = 6\n"), std::string::npos);
    window.adjust_scale(-20);
    EXPECT_EQ(window.window_scale(), 1);

    // In full screen the step does nothing, while a whole record still stores its scale.
    window.set_fullscreen(kWindowModeBorderless);
    ASSERT_EQ(window.fullscreen(), kWindowModeBorderless);
    window.adjust_scale(2);
    EXPECT_EQ(window.window_scale(), 1);
    // Starting from the current record keeps the window mode at borderless, so only the scale
    // differs when it is applied.
    DisplaySettings s = window.display_settings();
    s.window_scale = 5;
    window.set_display_settings(s);
    EXPECT_EQ(window.window_scale(), 5);
    EXPECT_EQ(window.fullscreen(), kWindowModeBorderless);
}

// The setters follow the same rules as the parser. Picking a named preset sets its strength, and a
// changed strength makes the preset Custom.
TEST_F(DisplaySettingsWindow, SingleSettersKeepPresetAndStrengthConsistent) {
    HostWindow window;
    ASSERT_TRUE(window.open(2, 240, 160, "sharp", nullptr, false, true));
    window.set_crt_preset(CrtPreset::Soft);
    EXPECT_EQ(window.display_settings().scanline_strength, 22);
    EXPECT_EQ(window.display_settings().crt_preset, CrtPreset::Soft);
    window.set_scanline_strength(22);  // no change: stays soft
    EXPECT_EQ(window.display_settings().crt_preset, CrtPreset::Soft);
    // 150 is clamped to 100 before it is stored.
    window.set_scanline_strength(150);
    EXPECT_EQ(window.display_settings().scanline_strength, 100);
    EXPECT_EQ(window.display_settings().crt_preset, CrtPreset::Custom);
    // Custom has no strength of its own, so the 100 stays; Strong below replaces it with 70.
    window.set_crt_preset(CrtPreset::Custom);
    EXPECT_EQ(window.display_settings().scanline_strength, 100);
    window.set_crt_preset(CrtPreset::Strong);
    EXPECT_EQ(window.display_settings().scanline_strength, 70);

    // Linear filtering replaces the sharp scaler.
    EXPECT_FALSE(window.linear_filter());
    window.set_linear_filter(true);
    EXPECT_TRUE(window.linear_filter());
    EXPECT_EQ(window.display_settings().filtering, 1);
    window.set_aspect_mode(AspectMode::Stretch);
    window.set_scale_mode(ScaleMode::Integer);
    EXPECT_EQ(window.display_settings().aspect, AspectMode::Stretch);
    EXPECT_EQ(window.display_settings().scale_mode, ScaleMode::Integer);
}

// The file names only the preset, so the strength of 70 has to come from it.
TEST_F(DisplaySettingsWindow, LoadedCrtPresetDarkensTheLines) {
    write_config("[Display]\ncrt_enabled = yes\ncrt_preset = strong\n");
    HostWindow window;
    open(&window);
    ASSERT_TRUE(window.load_display_settings());
    EXPECT_EQ(window.display_settings().scanline_strength, 70);
    const std::vector<unsigned char> white = solid(255, 255, 255);
    window.present(white.data());
    const XWindowShot s = shot();
    ASSERT_EQ(s.height, 480);
    // Strong (exponent 1.5) at strength 70, three rows per guest line: alphas 2, 32 and 80 over white.
    const int expected[3] = {253, 223, 175};
    // 37 leaves a remainder of 1 when divided by 3, so successive samples visit all three rows of
    // a guest line in turn.
    for (int y = 0; y < 480; y += 37) {
        EXPECT_NEAR(test::red_of(s.at(50, y)), expected[y % 3], 1) << "row " << y;
    }
    window.set_crt_enabled(false);
    window.present(white.data());
    EXPECT_EQ(shot().at(50, 1), 0xFFFFFFu);
}

TEST_F(DisplaySettingsWindow, GbaLikeProfileMapsColoursThroughTheClassicTable) {
    // The expected colour comes from the same kind of table the window should use, so the test
    // holds no copied table values.
    const runtime::ColorLut classic(runtime::ColorSettings{runtime::ScreenKind::classic, -1.0, 0});
    ASSERT_FALSE(classic.identity);
    const uint8_t r = 200, g = 96, b = 48;
    // The table is indexed by a 15-bit colour with red in the low bits and has 3 bytes per entry.
    // Here 200, 96 and 48 become 25, 12 and 6, so the index is 25 + 12 * 32 + 6 * 1024 = 6,553.
    const size_t entry = 3 * ((r >> 3) | (g >> 3) << 5 | (b >> 3) << 10);
    const uint32_t mapped =
        uint32_t{classic.table[entry]} << 16 | uint32_t{classic.table[entry + 1]} << 8 | classic.table[entry + 2];
    // If the table left this colour alone, the comparison after switching the profile on would
    // prove nothing.
    ASSERT_NE(mapped, 0xC86030u);

    HostWindow window;
    open(&window);
    const std::vector<unsigned char> frame = solid(r, g, b);
    window.present(frame.data());
    EXPECT_EQ(shot().at(300, 200), 0xC86030u);

    // The same frame is presented again after each change, since the pixels are checked on what
    // the next present() draws.
    window.set_color_profile(ColorProfile::GbaLike);
    EXPECT_EQ(window.display_settings().color_profile, ColorProfile::GbaLike);
    window.present(frame.data());
    EXPECT_EQ(shot().at(300, 200), mapped);

    window.set_color_profile(ColorProfile::Off);
    window.present(frame.data());
    EXPECT_EQ(shot().at(300, 200), 0xC86030u) << "off goes back to the screen given at open (raw)";
}

// Reuses the fixture unchanged so that the audio test is listed under a suite name of its own.
class HostAudioWindow : public DisplaySettingsWindow {};

TEST_F(HostAudioWindow, VolumeIsClampedOnTheWindow) {
    HostWindow window;
    // The volume can be read before open() and starts at 100, while audio reads as off until there
    // is a window.
    EXPECT_EQ(window.volume(), 100);
    EXPECT_FALSE(window.audio_enabled());
    open(&window);
    window.set_volume(250);
    EXPECT_EQ(window.volume(), 100);
    window.set_volume(-5);
    EXPECT_EQ(window.volume(), 0);
    window.set_volume(42);
    EXPECT_EQ(window.volume(), 42);
}

}  // namespace
}  // namespace corvex
