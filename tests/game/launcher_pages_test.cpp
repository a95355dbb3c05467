// The launcher's page bodies drawn into a Dear ImGui context without a window (font atlas built, no
// back end), their text logged to a buffer and checked.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "game/launcher/launcher_pages.h"
#include "game/launcher/launcher_session.h"
#include "game/launcher/launcher_support_page.h"
#include "tests/platform/test_files.h"

namespace kwy {
namespace {

namespace fs = std::filesystem;
using kwy::testing::TestDir;

// Each test starts from a private temporary folder, a launcher session opened with no saved paths,
// and a fresh Dear ImGui context. Tests then change the files or the session, call draw_page and
// search the text it returns, so they check wording and not positions or colours.
class LauncherPageText : public ::testing::Test {
  protected:
    void SetUp() override {
        // The XDG folders must point into dir_ before open_launcher_session runs below, or the
        // session would use the launcher settings and logs of whoever runs the tests.
        ASSERT_EQ(::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1), 0);
        ASSERT_EQ(::setenv("XDG_STATE_HOME", (dir_.path() / "state").c_str(), 1), 0);
        ASSERT_EQ(::setenv("SDL_AUDIODRIVER", "dummy", 1), 0);
        // Tests truncate the game file, so they work on copies and leave the shared test ROM
        // intact.
        fs::copy_file(KWY_TESTROM_STANDIN, game());
        fs::copy_file(KWY_TESTROM_KWY_BIOS, bios());
        open_launcher_session(session_, dir_.path() / "bin/KWYRecomp");
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // With a null name Dear ImGui neither loads nor writes its settings file, so an earlier
        // run cannot influence the window.
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        // NewFrame needs a built font atlas, which a renderer back end would normally ask for.
        // Requesting the pixels builds it. The atlas owns them, so the three results are ignored
        // and nothing is freed here.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    void TearDown() override {
        ImGui::DestroyContext(context_);
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_STATE_HOME");
    }

    fs::path game() const { return dir_.path() / "game.gba"; }
    fs::path bios() const { return dir_.path() / "bios.bin"; }

    // Validation here goes by changed path texts, not by file contents. A test that wants an
    // invalid file must therefore resize it before this call; resizing it afterwards and passing
    // the same two paths again would leave the old verdict in place.
    void use_files(const fs::path& rom, const fs::path& bios_path) {
        set_launcher_path(session_.rom_path, rom.string());
        set_launcher_path(session_.bios_path, bios_path.string());
        revalidate_changed_paths(session_);
    }

    // One frame of `body` in a window of the display's size; the text it drew, one item per line.
    std::string draw(const std::function<void()>& body, float width = 960, float height = 640) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(width, height);
        // A fixed step stands in for a clock, because Dear ImGui expects a positive time between
        // frames.
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("KWY", nullptr, ImGuiWindowFlags_NoTitleBar);
        // Logging attaches to the current window, so it starts after Begin, and it must start
        // before body because earlier text is not recorded. While it is on, Dear ImGui also
        // submits items outside the visible area, so a page taller than the window is still
        // captured.
        ImGui::LogToBuffer();
        body();
        // The log buffer is reached through the internal header. The text has to be copied out
        // before LogFinish, which clears the buffer.
        std::string text = ImGui::GetCurrentContext()->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        // Render closes the frame so that the next draw can begin one; nothing reads the draw
        // data.
        ImGui::Render();
        return text;
    }

    std::string draw_page(LauncherPage page, float width = 960, float height = 640) {
        // Setup and GameData share one drawing function that receives just the session, so this
        // field is what lets it choose between the "INITIAL SYSTEM CONFIGURATION" page with
        // CONTINUE and the "GAME DATA" page with SAVE GAME DATA.
        session_.page = page;
        return draw(
            [&] {
                switch (page) {
                    case LauncherPage::Setup:
                    case LauncherPage::GameData:
                        draw_game_data_page(session_);
                        break;
                    case LauncherPage::Home:
                        draw_home_page(session_, width - 40);
                        break;
                    case LauncherPage::Enhancements:
                        draw_enhancements_page(session_);
                        break;
                    case LauncherPage::Settings:
                        draw_settings_page(session_);
                        break;
                    case LauncherPage::About:
                        draw_about_page(session_);
                        break;
                    case LauncherPage::Support:
                        draw_support_page(session_);
                        break;
                }
            },
            width, height);
    }

    // A plain substring search: the order of the texts on the page is not checked. EXPECT instead
    // of ASSERT lets one run report all missing texts, each with the full page.
    static void expect_texts(const std::string& text, std::initializer_list<const char*> wanted) {
        for (const char* line : wanted) EXPECT_NE(text.find(line), std::string::npos) << line << "\n---\n" << text;
    }

    // Declared before session_, so it is destroyed after it and the folder outlives the session
    // that points into it.
    TestDir dir_;
    LauncherSession session_;
    ImGuiContext* context_ = nullptr;
};

TEST_F(LauncherPageText, SetupWithNothingConfigured) {
    const std::string text = draw_page(LauncherPage::Setup);
    expect_texts(text, {"INITIAL SYSTEM CONFIGURATION",
                        "Select your legally obtained game image and your Game Boy Advance BIOS.",
                        "Select your legally obtained game image", "Select Game File", "ROM: Not configured",
                        "Select your Game Boy Advance BIOS", "Select BIOS", "GBA BIOS: Not configured", "Revalidate",
                        "CONTINUE"});
    EXPECT_EQ(text.find("Invalid"), std::string::npos) << "no validator message for an empty path";
    EXPECT_TRUE(session_.needs_attention());
}

TEST_F(LauncherPageText, SetupShowsTheValidatorsMessage) {
    // Cutting the file to 4096 bytes makes the game invalid while the BIOS stays valid, which
    // shows that one bad file is enough to need attention.
    fs::resize_file(game(), 4096);
    use_files(game(), bios());
    const std::string text = draw_page(LauncherPage::Setup);
    expect_texts(text, {"ROM: Invalid", "Unsupported game file (expected USA revision 0).", "GBA BIOS: Valid"});
    EXPECT_TRUE(session_.needs_attention()) << "PLAY and CONTINUE stay disabled";
    // Narrow: no hints.
    const std::string narrow = draw_page(LauncherPage::Setup, 799, 640);
    EXPECT_EQ(narrow.find("Select your Game Boy Advance BIOS"), std::string::npos) << narrow;
}

TEST_F(LauncherPageText, GameDataWideAndNarrow) {
    use_files(game(), bios());
    // 800 and 799 are the two sides of the layout switch. At 800 the region and revision have a
    // line of their own, separated by blanks; at 799 they join the game's name on one line,
    // separated by slashes.
    const std::string wide = draw_page(LauncherPage::GameData, 800, 640);
    expect_texts(wide, {"GAME DATA", "Quorvane: Halcyra  /  USA  /  Revision 0", "Game: Quorvane: Halcyra",
                        "Region: USA     Revision: 0", "Change Game File", "Change BIOS", "ROM: Valid",
                        "GBA BIOS: Valid", "Advanced details", "SAVE GAME DATA", "Back to Home"});
    const std::string narrow = draw_page(LauncherPage::GameData, 799, 640);
    expect_texts(narrow, {"Game: Quorvane: Halcyra  /  Region: USA  /  Revision: 0"});
    EXPECT_EQ(narrow.find("Region: USA     Revision: 0"), std::string::npos) << narrow;
}

TEST_F(LauncherPageText, HomeStatesAndFeaturesLine) {
    // No paths are set yet. The PLAY label is found in this state too, because the log holds an
    // item's text whether or not it is enabled.
    const std::string attention = draw_page(LauncherPage::Home);
    expect_texts(attention, {"KWY RECOMPILED", "GAME DATA REQUIRES ATTENTION", "PLAY", "Game Data", "Enhancements",
                             "Settings", "Support", "About"});
    // The Home page reads its verdict from the session, so validating is enough to change the
    // banner; nothing has to be saved to "launcher.ini" first.
    use_files(game(), bios());
    const std::string verified = draw_page(LauncherPage::Home);
    expect_texts(verified, {"GAME DATA VERIFIED  /  USA", "SAVE STATES  \u00b7  REWIND  \u00b7  FAST FORWARD"});
    // A hero region of 360 or less: no features line.
    const std::string small = draw_page(LauncherPage::Home, 720, 400);
    EXPECT_EQ(small.find("FAST FORWARD"), std::string::npos) << small;
}

TEST_F(LauncherPageText, EnhancementsSettingsAbout) {
    expect_texts(draw_page(LauncherPage::Enhancements),
                 {"NATIVE ENHANCEMENTS", "Host runtime capabilities for play and presentation.", "SAVE STATES",
                  "9 selectable slots", "REWIND", "Recent play, ~15 sec history", "FAST FORWARD",
                  "4x target by default", "DISPLAY", "Resizable window + fullscreen", "CONTROLS",
                  "Keyboard / controller bindings", "COLOR MODELS", "Raw + 4 screen simulations",
                  "AVAILABLE IN-GAME", "AVAILABLE"});
    expect_texts(draw_page(LauncherPage::Settings),
                 {"SETTINGS", "Preferences are managed by the host runtime.", "IN-GAME MENU", "HOST CONFIGURATION",
                  "Keyboard and controller bindings load from your KWYRecompiled configuration folder.",
                  "Screen color model is selected at launch via [video].screen, --screen, or CORVEX_SCREEN."});
    // "KWY build: " and "Corvex:  " stop where the values begin, so the check does not depend on
    // which build is being tested.
    expect_texts(draw_page(LauncherPage::About),
                 {"ABOUT", "KWY Recompiled  /  Beta 4  /  Public Runtime Test", "Beta 4  (version 0.4.0)",
                  "KWY build: ", "Corvex:  ", "Experimental static recompilation project.",
                  "Independent fan and research project.", "BUILT WITH", "Corvex  /  plinth-ui", "Open Logs Folder",
                  "Support / Report Problem"});
}

TEST_F(LauncherPageText, SupportPageAndCrashNotice) {
    const std::string clean = draw_page(LauncherPage::Support);
    expect_texts(clean, {"SUPPORT", "Found a problem? Help us improve KWY Recompiled.", "Problem area:", "Other",
                         "Report Issue on GitHub", "Copy Bug Report", "Copy Diagnostic Info", "Open Log Folder",
                         "Open latest.log", "Copy Log Path", "Open Feedback Guide", "Copy Build Info",
                         "Refresh details", "No diagnostic data is uploaded automatically.",
                         "Windows security warning?", "What to send", "Build and system details",
                         "Recent log (latest.log)", "  Build "});
    EXPECT_EQ(clean.find("previous crash"), std::string::npos);
    // Nothing else in this test asks for the details, so drawing the page is what loaded them.
    EXPECT_TRUE(session_.details_loaded);

    // The notice follows this field on the next frame, so no crash logs have to be made. A crash
    // marker names the log files to send, while an unexpected end gets the more careful "may have
    // ended" wording.
    session_.previous_status = SessionStatus::CrashMarker;
    expect_texts(draw_page(LauncherPage::Support), {"A previous crash was detected.", "previous.log / last-crash.log"});
    session_.previous_status = SessionStatus::UnexpectedEnd;
    expect_texts(draw_page(LauncherPage::Support), {"The last session may have ended unexpectedly."});
}

TEST_F(LauncherPageText, DiagnosticInputFollowsTheSession) {
    // "yes" does not count as a request for strict mode, while "1" further down does.
    ASSERT_EQ(::setenv("CORVEX_STRICT_STATIC", "yes", 1), 0);
    DiagnosticInput input = launcher_diagnostic_input(session_);
    EXPECT_EQ(input.rom_state, kNotConfigured);
    EXPECT_FALSE(input.strict_requested);
    EXPECT_EQ(input.problem_area, "Other");
    // An empty path is reported as not configured and a damaged file as configured but invalid.
    // The BIOS is judged separately and stays valid.
    fs::resize_file(game(), 4096);
    use_files(game(), bios());
    ASSERT_EQ(::setenv("CORVEX_STRICT_STATIC", "1", 1), 0);
    input = launcher_diagnostic_input(session_);
    EXPECT_EQ(input.rom_state, kConfiguredInvalid);
    EXPECT_EQ(input.bios_state, kConfiguredValid);
    EXPECT_TRUE(input.strict_requested);
    ::unsetenv("CORVEX_STRICT_STATIC");
}

}  // namespace
}  // namespace kwy
