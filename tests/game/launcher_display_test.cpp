// KWYRecomp's launcher in a private 1920x1080 X server, run as the product is run: captures of its
// pages (kept as test artefacts), an unwritable capture path, PLAY clicked with xdotool and the game
// window that follows, and a hand-off without the game configuration. Also the Support page's actions
// in record mode (KWY_SUPPORT_TEST_DIR), which need SDL's clipboard.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "game/launcher/launcher_session.h"
#include "game/redaction.h"
#include "game/launcher/launcher_support_page.h"
#include "tests/game/child_process.h"
#include "tests/platform/test_files.h"
#include "tests/support/xvfb_display.h"

namespace kwy {
namespace {

namespace fs = std::filesystem;
using kwy::testing::ChildRun;
using kwy::testing::read_file;
using kwy::testing::TestDir;

struct Rgb {
    int r, g, b;
};

// A capture read back as top-first RGB rows.
struct Capture {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;
    // Rows follow one another without gaps: in a capture 960 wide, at(10, 10) is pixel 9610. There
    // is no range check, so callers make sure of the size first.
    Rgb at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// On failure the capture keeps what it held before, and SDL_GetError() has the reason for the
// caller's message.
bool read_capture(const fs::path& path, Capture* capture) {
    SDL_Surface* loaded = SDL_LoadBMP(path.c_str());
    if (loaded == nullptr) return false;
    // RGBA32 fixes the byte order as R, G, B, A on any machine, which the offsets 0, 1 and 2 below
    // depend on.
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(loaded);
    if (rgba == nullptr) return false;
    capture->width = rgba->w;
    capture->height = rgba->h;
    capture->pixels.clear();
    for (int y = 0; y < rgba->h; ++y) {
        // Rows are found by the pitch, since a surface may pad them beyond four bytes per pixel.
        const uint8_t* row = static_cast<const uint8_t*>(rgba->pixels) + static_cast<size_t>(y) * rgba->pitch;
        for (int x = 0; x < rgba->w; ++x) capture->pixels.push_back({row[x * 4], row[x * 4 + 1], row[x * 4 + 2]});
    }
    SDL_FreeSurface(rgba);
    return true;
}

// The tolerance holds for each channel on its own: with 2, an accent pixel may have red from 253,
// green 120 to 124 and blue 24 to 28.
bool near(Rgb pixel, Rgb want, int tolerance) {
    return std::abs(pixel.r - want.r) <= tolerance && std::abs(pixel.g - want.g) <= tolerance &&
           std::abs(pixel.b - want.b) <= tolerance;
}

std::string describe(Rgb p) {
    return "(" + std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) + ")";
}

// The accent colour. The tests take it as the mark of an enabled main button: there must be none
// of it on the first setup page, and on the home page its box is PLAY.
constexpr Rgb kEnergy{255, 122, 26};

// The box of the pixels within 2 of the accent colour; false when there are none.
bool accent_box(const Capture& capture, int* left, int* top, int* right, int* bottom) {
    *left = capture.width;
    *top = capture.height;
    *right = -1;
    *bottom = -1;
    // The bounds start inverted, so the first matching pixel sets all four. The edges are
    // inclusive, which is why widths are computed as right - left + 1; a right edge still at -1
    // means that nothing matched.
    for (int y = 0; y < capture.height; ++y) {
        for (int x = 0; x < capture.width; ++x) {
            if (!near(capture.at(x, y), kEnergy, 2)) continue;
            *left = std::min(*left, x);
            *right = std::max(*right, x);
            *top = std::min(*top, y);
            *bottom = std::max(*bottom, y);
        }
    }
    return *right >= 0;
}

// Starts the product as a child with all its folders inside one temporary directory, and judges it
// by its exit code, its two logs and the captures it writes.
class LauncherDisplay : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(corvex::test::xvfb_display().empty()) << "no X server";
        fs::copy_file(KWY_TESTROM_STANDIN, game());
        fs::copy_file(KWY_TESTROM_KWY_BIOS, bios());
    }

    fs::path game() const { return dir_.path() / "game.gba"; }
    fs::path bios() const { return dir_.path() / "bios.bin"; }
    // This path and the two logs below follow from the XDG folders that environment() passes to
    // the child, so they have to change together.
    fs::path state_file() const { return dir_.path() / "config/KWYRecompiled/launcher.ini"; }
    // The event log, one line per event; console() reads latest.log, where the launcher's own
    // messages go.
    std::string events() const { return read_file(dir_.path() / "state/KWYRecompiled/logs/kwy-recompiled.log"); }
    std::string console() const { return read_file(dir_.path() / "state/KWYRecompiled/logs/latest.log"); }

    // Writes the launcher's state as if both files had been chosen in an earlier session. Without
    // this call the launcher starts in setup.
    void remember_files() {
        fs::create_directories(state_file().parent_path());
        std::ofstream(state_file()) << "rom=" << game().string() << "\nbios=" << bios().string() << "\n";
    }

    std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> env = {"HOME=" + dir_.path().string(),
                                        "XDG_CONFIG_HOME=" + (dir_.path() / "config").string(),
                                        "XDG_STATE_HOME=" + (dir_.path() / "state").string(),
                                        "DISPLAY=" + corvex::test::xvfb_display(),
                                        "SDL_AUDIODRIVER=dummy",
                                        "PATH=/usr/bin:/bin"};
        // In the sanitizer build the product's leak check is off: the OpenGL driver that the launcher's
        // back end loads and unloads keeps allocations that LeakSanitizer can no longer name by library.
        if (std::getenv("LSAN_OPTIONS") != nullptr) env.push_back("LSAN_OPTIONS=detect_leaks=0");
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }

    // One capture of the launcher, kept under `name` among the test artefacts.
    ChildRun capture(const std::string& name, const std::vector<std::string>& extra, Capture* shot) {
        const fs::path path = fs::path(KWY_LAUNCHER_ARTEFACTS) / (name + ".bmp");
        fs::create_directories(path.parent_path());
        // The artefact folder outlives the test run, so an old picture has to go, or it could pass
        // for a new one.
        fs::remove(path);
        std::vector<std::string> env = environment(extra);
        env.push_back("KWY_LAUNCHER_CAPTURE=" + path.string());
        // No signal is sent: after a successful capture the launcher is expected to close by
        // itself, with status 0.
        const ChildRun run = kwy::testing::run_child(KWY_PRODUCT, {}, env);
        // Not an assertion, so on failure the caller goes on with a shot of 0 by 0 and has to
        // check the size before it reads pixels.
        EXPECT_TRUE(read_capture(path, shot)) << name << ": " << SDL_GetError() << "\n" << console();
        return run;
    }

    TestDir dir_;
};

TEST_F(LauncherDisplay, FirstRunOpensSetupWithContinueDisabled) {
    Capture shot;
    const ChildRun run = capture("setup", {}, &shot);
    EXPECT_EQ(run.exit_code, 0) << console();
    // The sizes are asserted because the pixel reads further down have no range check.
    ASSERT_EQ(shot.width, 960);
    ASSERT_EQ(shot.height, 640);
    const std::string log = events();
    const size_t setup = log.find("game_data=setup_required");
    ASSERT_NE(setup, std::string::npos) << log;
    // Searched from the setup event on, so the launcher must have closed after it.
    EXPECT_NE(log.find("launcher_closed", setup), std::string::npos) << log;
    int left, top, right, bottom;
    EXPECT_FALSE(accent_box(shot, &left, &top, &right, &bottom)) << "CONTINUE is disabled";
    EXPECT_TRUE(near(shot.at(10, 10), {7, 11, 18}, 3)) << describe(shot.at(10, 10));
    EXPECT_TRUE(near(shot.at(32, shot.height - 32), {13, 20, 31}, 3)) << describe(shot.at(32, shot.height - 32));
}

TEST_F(LauncherDisplay, RememberedFilesOpenHomeWithPlay) {
    remember_files();
    Capture shot;
    const ChildRun run = capture("home", {}, &shot);
    EXPECT_EQ(run.exit_code, 0) << console();
    EXPECT_NE(events().find("game_data=validated"), std::string::npos) << events();
    int left, top, right, bottom;
    // The box is only meaningful when an accent pixel was found, so this one is an assertion.
    ASSERT_TRUE(accent_box(shot, &left, &top, &right, &bottom)) << "PLAY is enabled";
    // PLAY, 230 by 62, centred in the hero region.
    EXPECT_NEAR(right - left + 1, 230, 4);
    EXPECT_NEAR(bottom - top + 1, 62, 4);
    // For a button from x = 365 to 594 the width is 230 and the middle 479, well within 4 of half
    // the 960-pixel window.
    EXPECT_NEAR((left + right) / 2, 480, 4);
}

TEST_F(LauncherDisplay, EveryPreviewPageAndSize) {
    remember_files();
    struct Case {
        const char* name;
        const char* page;
        const char* size;
        int width;
        int height;
    };
    // A null size leaves the size variable unset and expects the default 960x640. The widths 719
    // and 720 lie on either side of the smallest one accepted: the first falls back to the
    // default, the second is kept.
    const Case cases[] = {
        {"preview-home", "home", nullptr, 960, 640},
        {"preview-enhancements", "enhancements", nullptr, 960, 640},
        {"preview-settings", "settings", nullptr, 960, 640},
        {"preview-data", "data", nullptr, 960, 640},
        {"preview-about", "about", nullptr, 960, 640},
        {"preview-support", "support", nullptr, 960, 640},
        {"data-800", "data", "800x640", 800, 640},
        {"data-799", "data", "799x640", 799, 640},
        {"data-719", "data", "719x640", 960, 640},  // below the minimum: falls back
        {"home-720x480", "home", "720x480", 720, 480},
    };
    for (const Case& c : cases) {
        std::vector<std::string> extra = {std::string("KWY_LAUNCHER_PREVIEW_PAGE=") + c.page};
        if (c.size != nullptr) extra.push_back(std::string("KWY_LAUNCHER_WINDOW_SIZE=") + c.size);
        Capture shot;
        const ChildRun run = capture(c.name, extra, &shot);
        EXPECT_EQ(run.exit_code, 0) << c.name;
        EXPECT_EQ(shot.width, c.width) << c.name;
        EXPECT_EQ(shot.height, c.height) << c.name;
        // Skips the pixel check when the capture failed, which has been reported by then.
        if (shot.width > 0) {
            EXPECT_TRUE(near(shot.at(10, 10), {7, 11, 18}, 3)) << c.name << " " << describe(shot.at(10, 10));
        }
    }
    // "support" logs setup_required even with valid files.
    EXPECT_NE(events().find("game_data=setup_required"), std::string::npos);
}

TEST_F(LauncherDisplay, UnwritableCapturePathIsReportedAndTheLauncherGoesOn) {
    // The parent folder does not exist, so saving the picture must fail.
    const std::string path = (dir_.path() / "no-such-folder/shot.bmp").string();
    // Here the launcher does not close after the capture, so the test waits for the failure
    // message and ends the child with SIGTERM. That must still be an orderly exit, with status 0
    // and launcher_closed in the event log.
    const ChildRun run = kwy::testing::signal_child_when(
        KWY_PRODUCT, {}, environment({"KWY_LAUNCHER_CAPTURE=" + path}),
        [&] { return console().find("[kwy-launcher] capture failed: ") != std::string::npos; }, SIGTERM);
    EXPECT_EQ(run.exit_code, 0) << run.output << console();
    const std::string text = console();
    const size_t line = text.find("[kwy-launcher] capture failed: " + path + ": ");
    EXPECT_NE(line, std::string::npos) << text;
    // The message's prefix is 15 characters long, so starting 20 further on is past the beginning
    // of the first "capture failed" and only a second report can match.
    EXPECT_EQ(text.find("capture failed", line + 20), std::string::npos) << "reported once";
    EXPECT_NE(events().find("launcher_closed"), std::string::npos) << events();
    EXPECT_FALSE(fs::exists(path));
}

// Clicks PLAY in the launcher window when it is there.
void click_play(const std::string& display, int x, int y) {
    // The name is a regular expression, in which a bare | would mean "or"; hence the backslash.
    const ChildRun found = kwy::testing::run_child("/usr/bin/xdotool", {"search", "--name", "KWY Recompiled \\| Beta 4"},
                                                   {"DISPLAY=" + display});
    // No window yet is normal early on. The callers' conditions run again and again, so this try
    // is simply dropped.
    if (found.exit_code != 0 || found.output.empty()) return;
    // xdotool prints one window id per line; the first is used.
    const std::string window = found.output.substr(0, found.output.find('\n'));
    // The position is relative to the window, so coordinates measured in a capture can be used
    // unchanged. The pause lets the launcher see the pointer arrive before the click.
    kwy::testing::run_child(
        "/usr/bin/xdotool",
        {"mousemove", "--window", window, std::to_string(x), std::to_string(y), "sleep", "0.3", "click", "1"},
        {"DISPLAY=" + display});
}

TEST_F(LauncherDisplay, PlayHandsTheFilesToTheGameWindow) {
    remember_files();
    Capture shot;
    // A first run, only to find out where PLAY is drawn; its centre is then clicked in the second,
    // live run.
    capture("play-source", {}, &shot);
    int left, top, right, bottom;
    ASSERT_TRUE(accent_box(shot, &left, &top, &right, &bottom));
    const int x = (left + right) / 2;
    const int y = (top + bottom) / 2;

    std::string game_window_title;
    const std::string display = corvex::test::xvfb_display();
    const ChildRun run = kwy::testing::signal_child_when(
        KWY_PRODUCT, {}, environment(),
        [&] {
            // Clicked again until the launcher takes it: a click before its first frame is lost.
            if (events().find("launch_requested") == std::string::npos) click_play(display, x, y);
            // The title is stored outside the lambda because the window is gone by the time it is
            // checked. The signal waits for both the title and the icon event, so the game is
            // known to have come up before it is told to stop.
            corvex::test::XWindowFacts facts;
            if (corvex::test::x_window_facts(&facts)) game_window_title = facts.title;
            return game_window_title == "Quorvane: Halcyra" &&
                   events().find("game_window_icon=applied") != std::string::npos;
        },
        SIGTERM);
    EXPECT_EQ(run.exit_code, 0) << run.output << console();
    EXPECT_EQ(game_window_title, "Quorvane: Halcyra");
    const std::string log = events();
    // Each search starts at the previous hit, so the events must come in this order. A missing one
    // leaves the position alone, and the rest are still checked. The log also holds the capture
    // run's events, so game_data=validated may be found there.
    size_t at = 0;
    for (const char* event : {"game_data=validated", "launch_requested rom=USA-TRVQ bios=validated",
                              "rom_validation=ok sha1=expected-usa-rev0", "bios_validation=ok sha1=expected",
                              "strict_static=requested", "game_window_icon=applied", "closed result=ok"}) {
        const size_t found = log.find(event, at);
        EXPECT_NE(found, std::string::npos) << event << "\n" << log;
        if (found != std::string::npos) at = found;
    }
}

TEST_F(LauncherDisplay, PlayWithoutGameConfigurationEndsWithStatusOne) {
    remember_files();
    // A copy of the product with no "configs" beside it or above it.
    const fs::path product = dir_.path() / "bin/KWYRecomp";
    // In the test directory the game configuration is on no path near the executable, while the
    // rest of the launcher works as usual.
    fs::create_directories(product.parent_path());
    fs::copy_file(KWY_PRODUCT, product);
    Capture shot;
    const fs::path path = dir_.path() / "source.bmp";
    // Done by hand because capture() starts KWY_PRODUCT, not the copy.
    kwy::testing::run_child(product.string(), {}, [&] {
        std::vector<std::string> env = environment();
        env.push_back("KWY_LAUNCHER_CAPTURE=" + path.string());
        return env;
    }());
    ASSERT_TRUE(read_capture(path, &shot)) << console();
    int left, top, right, bottom;
    ASSERT_TRUE(accent_box(shot, &left, &top, &right, &bottom));

    const std::string display = corvex::test::xvfb_display();
    const ChildRun run = kwy::testing::signal_child_when(
        product.string(), {}, environment(),
        [&] {
            // Once the request is logged there is no more clicking, so the hand-off is asked for
            // through the same PLAY button as in the working case.
            if (events().find("launch_requested") == std::string::npos) {
                click_play(display, (left + right) / 2, (top + bottom) / 2);
            }
            // A condition that is never met means it never asks for the signal, so status 1 must
            // be the product's own.
            return false;  // it ends by itself
        },
        SIGTERM);
    EXPECT_EQ(run.exit_code, 1) << console();
    // The path named is "configs" beside the "bin" folder, so the search has gone one level up
    // from the executable.
    EXPECT_NE(console().find("[kwy-launcher] missing game config: " + (dir_.path() / "configs/kwy-us.toml").string()),
              std::string::npos)
        << console();
    // The newline pins the event as the end of its line, with no further fields.
    EXPECT_NE(events().find("launcher_error\n"), std::string::npos) << events();
}

// The Support page's actions in record mode, over a launcher session.
class LauncherSupportActions : public ::testing::Test {
  protected:
    // These tests call the launcher's code in this process, so the folders are set in its own
    // environment, and before the session is opened on them.
    void SetUp() override {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        ASSERT_EQ(::setenv("HOME", dir_.path().c_str(), 1), 0);
        ASSERT_EQ(::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1), 0);
        ASSERT_EQ(::setenv("XDG_STATE_HOME", (dir_.path() / "state").c_str(), 1), 0);
        ASSERT_EQ(::setenv("KWY_SUPPORT_TEST_DIR", record().c_str(), 1), 0);
        // The bug report has to show this as "Strict: requested".
        ASSERT_EQ(::setenv("CORVEX_STRICT_STATIC", "1", 1), 0);
        fs::create_directories(record());
        // The executable's path is only a name here; no such file is created.
        open_launcher_session(session_, dir_.path() / "bin/KWYRecomp");
    }
    void TearDown() override {
        // Removed again so that the next test in this process does not start with folders that are
        // gone.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "KWY_SUPPORT_TEST_DIR", "CORVEX_STRICT_STATIC"}) {
            ::unsetenv(name);
        }
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    fs::path record() const { return dir_.path() / "record"; }

    TestDir dir_;
    LauncherSession session_;
};

TEST_F(LauncherSupportActions, ReportsGoThroughTheClipboardAndTheIssueForm) {
    // Each action overwrites session_.status, so it is checked before the next one runs. In record
    // mode the copied text lands in clipboard.txt.
    run_support_action(session_, SupportAction::CopyBugReport);
    EXPECT_EQ(session_.status, "Bug report copied to the clipboard.");
    const std::string report = read_file(record() / "clipboard.txt");
    // rfind() from position 0 can only match at the very start, which makes this a prefix check.
    EXPECT_EQ(report.rfind("## KWY Recompiled bug report\n\n### Build\nKWY: ", 0), 0u) << report;
    EXPECT_NE(report.find("### Problem area\nOther\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Strict: requested"), std::string::npos) << report;

    // This action both copies the report and opens the form. The whole of opener.txt is compared,
    // so exactly one address may have been recorded by then, and the copy action before must have
    // opened nothing.
    run_support_action(session_, SupportAction::ReportIssue);
    EXPECT_EQ(session_.status, "Bug report copied. Paste it into the GitHub issue that just opened.");
    const std::string opened = read_file(record() / "opener.txt");
    EXPECT_EQ(opened, "url\t" + issue_url() + "\n");
}

TEST_F(LauncherSupportActions, LogActions) {
    // Nothing has written latest.log in this test's state folder, so opening it must fail with a
    // message.
    run_support_action(session_, SupportAction::OpenLatestLog);
    EXPECT_EQ(session_.status, "Could not open latest.log (no log yet, or no default app).");
    run_support_action(session_, SupportAction::CopyLogPath);
    EXPECT_EQ(session_.status, "Log path copied to the clipboard.");
    // The state folder lies below HOME, and the copied path must have that part shortened to "~",
    // which keeps the user's folder name out of it.
    EXPECT_EQ(read_file(record() / "clipboard.txt"), "~/state/KWYRecompiled/logs/latest.log");
    // The test directory has no such file, so the action falls back to the built-in text.
    run_support_action(session_, SupportAction::OpenFeedbackGuide);
    EXPECT_EQ(session_.status, "FEEDBACK.md not found: the instructions are shown below.");
    run_support_action(session_, SupportAction::CopyBuildInfo);
    EXPECT_EQ(session_.status, "Build info copied to the clipboard.");
}

}  // namespace
}  // namespace kwy

// The tests need a main of their own to register the X server. It must be added before
// RUN_ALL_TESTS(), which sets it up ahead of the first test and takes it down after the last;
// googletest owns the object and deletes it.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new corvex::test::XvfbEnvironment("1920x1080x24"));
    return RUN_ALL_TESTS();
}
