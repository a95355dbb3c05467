// The launcher's decisions and actions without a window: show or skip, window size, first page, the
// pickers' extension check, the colour key, and the page actions on the launcher session (validation,
// saving "launcher.ini", the way back, the hand-off to the session).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "game/launcher/launcher_options.h"
#include "game/launcher/launcher_pages.h"
#include "game/launcher/launcher_pickers.h"
#include "game/launcher/launcher_session.h"
#include "game/launcher/launcher_texture.h"
#include "tests/platform/test_files.h"

namespace kwy {
namespace {

namespace fs = std::filesystem;
using kwy::testing::read_file;
using kwy::testing::TestDir;

// The function both decides and edits: "--launcher" and "--no-launcher" are taken out of the
// arguments, and the rest keep their order for the session. "--launcher" wins over everything
// else, even between two "--no-launcher". Without it, "--no-launcher", a session option such as
// "--rom" or a set variable skips the launcher. "--config" alone does not.
TEST(LauncherShowOrSkip, ArgumentsAndSwitch) {
    struct Case {
        std::vector<std::string> args;
        const char* no_launcher;
        bool shown;
        std::vector<std::string> left;
    };
    // Options match as whole words in lower case, so "--rom=x.gba" and "--ROM" do not skip the
    // launcher. For the variable, empty text and values beginning with "0" count as off, which is
    // why "0ff" still shows it. A "0" does not force the launcher open when "--rom" is given.
    const Case cases[] = {
        {{"kwy"}, nullptr, true, {"kwy"}},
        {{"kwy", "--rom", "x.gba"}, nullptr, false, {"kwy", "--rom", "x.gba"}},
        {{"kwy", "--launcher", "--rom", "x.gba"}, nullptr, true, {"kwy", "--rom", "x.gba"}},
        {{"kwy", "--rom=x.gba"}, nullptr, true, {"kwy", "--rom=x.gba"}},
        {{"kwy", "--config", "game.toml"}, nullptr, true, {"kwy", "--config", "game.toml"}},
        {{"kwy", "--no-launcher"}, nullptr, false, {"kwy"}},
        {{"kwy", "--no-launcher", "--launcher", "--no-launcher"}, nullptr, true, {"kwy"}},
        {{"kwy", "--frames", "--tcp"}, nullptr, false, {"kwy", "--frames", "--tcp"}},
        {{"kwy", "--ROM", "x.gba"}, nullptr, true, {"kwy", "--ROM", "x.gba"}},
        {{"kwy"}, "yes", false, {"kwy"}},
        {{"kwy", "--launcher"}, "yes", true, {"kwy"}},
        {{"kwy", "--config", "game.toml"}, "1", false, {"kwy", "--config", "game.toml"}},
        {{"kwy"}, "0", true, {"kwy"}},
        {{"kwy"}, "0ff", true, {"kwy"}},
        {{"kwy"}, "", true, {"kwy"}},
        {{"kwy", "--rom", "x.gba"}, "0", false, {"kwy", "--rom", "x.gba"}},
    };
    for (const Case& c : cases) {
        // The call edits its argument list, so it gets a copy and the case keeps the original for
        // the failure message.
        std::vector<std::string> args = c.args;
        EXPECT_EQ(launcher_should_show(args, c.no_launcher), c.shown)
            << ::testing::PrintToString(c.args) << " CORVEX_NO_LAUNCHER=" << (c.no_launcher ? c.no_launcher : "(unset)");
        EXPECT_EQ(args, c.left) << ::testing::PrintToString(c.args);
    }
}

TEST(LauncherWindowSize, ParsesOnlyLargeEnoughSizes) {
    struct Case {
        const char* value;
        int width;
        int height;
    };
    // The smallest accepted size is 720 by 480. A value is taken or refused as a whole: "719x900"
    // gives 960 by 640, not 960 by 900.
    const Case cases[] = {{"1280x800", 1280, 800}, {"720x480", 720, 480}, {"719x900", 960, 640},
                          {"1280x479", 960, 640},  {"abc", 960, 640},     {nullptr, 960, 640},
                          {"1280", 960, 640},      {"x800", 960, 640}};
    for (const Case& c : cases) {
        const LauncherWindowSize size = launcher_window_size(c.value);
        EXPECT_EQ(size.width, c.width) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(size.height, c.height) << (c.value ? c.value : "(unset)");
    }
}

// A known preview word wins over the state of the files, so "home" opens Home even when they are
// not valid. Null, empty text and unknown words, including "Home" with a capital, fall back to the
// flag: Home when true, Setup when false.
TEST(LauncherFirstPage, PreviewWordsThenTheFilesDecide) {
    EXPECT_EQ(launcher_first_page(nullptr, true), LauncherPage::Home);
    EXPECT_EQ(launcher_first_page(nullptr, false), LauncherPage::Setup);
    EXPECT_EQ(launcher_first_page("support", true), LauncherPage::Support);
    EXPECT_EQ(launcher_first_page("home", false), LauncherPage::Home);
    EXPECT_EQ(launcher_first_page("data", false), LauncherPage::GameData);
    EXPECT_EQ(launcher_first_page("enhancements", false), LauncherPage::Enhancements);
    EXPECT_EQ(launcher_first_page("settings", false), LauncherPage::Settings);
    EXPECT_EQ(launcher_first_page("about", false), LauncherPage::About);
    EXPECT_EQ(launcher_first_page("Home", false), LauncherPage::Setup) << "not a preview word";
    EXPECT_EQ(launcher_first_page("Home", true), LauncherPage::Home);
    EXPECT_EQ(launcher_first_page("", true), LauncherPage::Home);
}

TEST(LauncherPickerExtension, PatternTable) {
    const char* const gba[] = {"*.gba"};
    const char* const tar[] = {"*.tar.gz"};
    // Null and empty entries are skipped, so the "*.bin" after them is still reached.
    const char* const mixed[] = {nullptr, "", "*.bin"};
    const char* const any[] = {"*"};
    const char* const any_dot[] = {"*.*"};
    const char* const bare_dot[] = {"*."};
    const char* const no_star[] = {"gba"};
    struct Case {
        const char* path;
        const char* const* patterns;
        int count;
        bool accepted;
    };
    // The text after the last dot of the file name is compared whole and without regard to case:
    // "rom.gba.bak" counts as "bak", and "bi" does not match "bin". A dot in a folder name is
    // ignored with either kind of slash. "*.tar.gz" does not match "x.tar.gz", since a pattern is
    // held against one extension. "*" and "*.*" accept names without a dot, while a count of zero
    // accepts nothing.
    const Case cases[] = {
        {"C:\\games\\rom.GBA", gba, 1, true},  {"/games/rom.gba", gba, 1, true},
        {"rom.gba.bak", gba, 1, false},        {"rom", gba, 1, false},
        {"C:\\dir.gba\\rom", gba, 1, false},   {"/dir.gba/rom", gba, 1, false},
        {"x.tar.gz", tar, 1, false},           {"bios.BIN", mixed, 3, true},
        {"bios.bi", mixed, 3, false},          {"rom", any, 1, true},
        {"rom", any_dot, 1, true},             {"rom.", bare_dot, 1, false},
        {"rom.gba", bare_dot, 1, false},       {"rom.gba", no_star, 1, false},
        {"rom.gba", gba, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(launcher_extension_allowed(c.path, c.patterns, c.count), c.accepted) << c.path;
    }
}

TEST(LauncherPickerBuffers, UnusableBufferOpensNoDialog) {
    // An empty PATH: any dialog program started would fail, and nothing must be started at all.
    const char* const gba[] = {"*.gba"};
    char out[8] = "keep";
    // launcher_try_pick_file keeps three outcomes apart: -1 for a buffer it cannot use, 0 for
    // nothing accepted, 1 for a chosen file. The simpler pickers below report the unusable buffer
    // as false or 0, the same as a cancel.
    EXPECT_EQ(launcher_try_pick_file("t", gba, 1, "d", nullptr, 16), -1);
    EXPECT_EQ(launcher_try_pick_file("t", gba, 1, "d", out, 0), -1);
    // With a stated size of 0 not even a terminating zero may be written, so the old text stays.
    EXPECT_STREQ(out, "keep");
    EXPECT_FALSE(launcher_pick_file("t", gba, 1, "d", nullptr, 16));
    EXPECT_EQ(launcher_pick_rom(nullptr, 16), 0);
    EXPECT_EQ(launcher_pick_folder(nullptr, out, 0), 0);
    EXPECT_EQ(launcher_pick_save_file(nullptr, gba, 1, "d", nullptr, 4), 0);
    EXPECT_EQ(launcher_native_file_picker_available(), 1);
}

TEST(LauncherColorKey, ToleranceTable) {
    struct Case {
        int tolerance;
        std::array<uint8_t, 4> alphas;
    };
    // The key colour here is 10, 20, 30, shared by the first two pixels. The third differs from it
    // by 1 in red, so tolerance 0 keeps it and tolerance 1 clears it. The fourth is far off and
    // goes at 255. A negative tolerance clears nothing, not even exact matches.
    const Case cases[] = {{0, {0, 0, 255, 255}}, {1, {0, 0, 0, 255}}, {255, {0, 0, 0, 0}}, {-5, {255, 255, 255, 255}}};
    for (const Case& c : cases) {
        uint8_t pixels[] = {10, 20, 30, 255, 10, 20, 30, 255, 11, 20, 30, 255, 200, 0, 0, 255};
        launcher_apply_colorkey(pixels, 4, c.tolerance);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(pixels[i * 4 + 3], c.alphas[i]) << "tolerance " << c.tolerance << " pixel " << i;
        EXPECT_EQ(pixels[8], 11) << "colours stay";
    }
    // With a count of zero there is no pixel to take a key from, and the buffer must stay as it
    // was.
    uint8_t none[] = {1, 2, 3, 4};
    launcher_apply_colorkey(none, 0, 0);
    EXPECT_EQ(none[3], 4);
}

TEST(LauncherTexture, MissingFileAndFreeDoNothing) {
    // No OpenGL context: only the paths that never reach OpenGL.
    const launcher_texture missing = launcher_texture_load("/nonexistent/picture.png");
    EXPECT_EQ(missing.id, 0u);
    EXPECT_EQ(missing.width, 0);
    EXPECT_EQ(missing.height, 0);
    launcher_texture_free(nullptr);
    // An id of 0 means there is no texture, so free returns without calling OpenGL and leaves the
    // width and height alone.
    launcher_texture empty{0, 5, 6};
    launcher_texture_free(&empty);
    EXPECT_EQ(empty.width, 5);
}

// A stand-in `zenity` first on PATH: it appends its arguments to "calls.txt" and answers a file
// chooser with `answer` (or exits 1, a cancel, when `answer` is empty); other dialogs just close.
class LauncherPickerDialogs : public ::testing::Test {
  protected:
    // PATH belongs to the whole process. Left unrestored, it would send later tests to a folder
    // that is deleted with dir_.
    void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

    void fake_zenity(const std::string& answer) {
        const fs::path script = dir_.path() / "zenity";
        // "$*" joins the arguments with blanks, so a call takes one line in "calls.txt" unless an
        // argument itself contains a line feed. The line is appended before the script answers, so
        // cancelled and refused dialogs are recorded too.
        std::ofstream(script) << "#!/bin/sh\n"
                              << "printf '%s\\n' \"$*\" >> '" << calls().string() << "'\n"
                              << "case \"$1\" in --file-selection) ;; *) exit 0 ;; esac\n"
                              << (answer.empty() ? std::string("exit 1\n") : "echo '" + answer + "'\n");
        // The script is found through PATH and started as a program, so it needs the execute
        // permission, which a newly written file lacks.
        fs::permissions(script, fs::perms::owner_all);
        ::setenv("PATH", (dir_.path().string() + ":/usr/bin:/bin").c_str(), 1);
    }

    fs::path calls() const { return dir_.path() / "calls.txt"; }

    TestDir dir_;
    // Read when the fixture is built, before fake_zenity can change PATH. The null check is needed
    // because a std::string must not be made from a null pointer.
    std::string saved_path_ = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    const char* const rom_patterns_[1] = {"*.gba"};
};

TEST_F(LauncherPickerDialogs, ChosenGameFileFillsTheRow) {
    // The capital extension passes the "*.gba" check, so the dialog's answer reaches the row with
    // its spelling unchanged.
    fake_zenity("/games/Quorvane.GBA");
    char row[kLauncherPathBytes] = "/old/path.gba";
    pick_launcher_file("ROM", rom_patterns_, row);
    EXPECT_STREQ(row, "/games/Quorvane.GBA");
    // The one label serves as both the dialog title and the filter's name. An exact match on the
    // whole file also shows that no refusal box followed.
    EXPECT_EQ(read_file(calls()), "--file-selection --title=ROM --file-filter=ROM | *.gba\n");
}

TEST_F(LauncherPickerDialogs, CancelLeavesTheRow) {
    fake_zenity("");
    char row[kLauncherPathBytes] = "/old/path.gba";
    pick_launcher_file("ROM", rom_patterns_, row);
    // The row keeps its path although the folder picker below empties its own buffer on a cancel,
    // so code that calls such a picker directly must not hand it text it wants to keep.
    EXPECT_STREQ(row, "/old/path.gba");
    char out[16] = "x";
    EXPECT_EQ(launcher_pick_folder(nullptr, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
}

TEST_F(LauncherPickerDialogs, WrongTypeShowsTheRefusalBox) {
    fake_zenity("/games/x.txt");
    char row[kLauncherPathBytes] = "";
    pick_launcher_file("ROM", rom_patterns_, row);
    EXPECT_STREQ(row, "");
    // These are two calls over three lines, because the message of the refusal box contains a line
    // feed. The check runs on the dialog's answer, since a dialog can return a file that its
    // filter does not list.
    EXPECT_EQ(read_file(calls()),
              "--file-selection --title=ROM --file-filter=ROM | *.gba\n"
              "--warning --title=ROM --text=That file type is not allowed for this picker.\n"
              "Please choose a file matching the filter.\n");
    char out[8] = "keep";
    // A refused file gives 0 and an emptied buffer, the same as a cancel, so a caller cannot tell
    // the two apart from the result.
    EXPECT_EQ(launcher_try_pick_file(nullptr, rom_patterns_, 1, "Games", out, sizeof out), 0);
    EXPECT_STREQ(out, "");
}

TEST_F(LauncherPickerDialogs, UnfilteredPickersTakeAnyFileCutToTheBuffer) {
    fake_zenity("/games/x.txt");
    char small[8] = {};
    EXPECT_EQ(launcher_pick_rom(small, sizeof small), 1);
    // "/games/x.txt" has 12 characters and the buffer 8 bytes, so 7 characters and the terminating
    // zero fit. The result is still 1: a caller is not told that the path was cut, and has to pass
    // a large enough buffer.
    EXPECT_STREQ(small, "/games/");
    char out[64] = {};
    EXPECT_EQ(launcher_try_pick_file("T", rom_patterns_, 0, "d", out, sizeof out), 1) << "no patterns: no check";
    EXPECT_STREQ(out, "/games/x.txt");
    // The save picker returns 1 for "x.txt" despite the "*.gba" pattern, so the pattern does not
    // restrict the name to save. A null title becomes "Save file".
    EXPECT_EQ(launcher_pick_save_file(nullptr, rom_patterns_, 1, "Games", out, sizeof out), 1);
    // The log already holds the calls made earlier in this test, so this searches for the text
    // instead of comparing the whole file.
    EXPECT_NE(read_file(calls()).find("--file-selection --save --confirm-overwrite --title=Save file"), std::string::npos)
        << read_file(calls());
}

// A launcher session over a private configuration folder, with the stand-in game and our BIOS copied
// into it.
class LauncherSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1), 0);
        ASSERT_EQ(::setenv("XDG_STATE_HOME", (dir_.path() / "state").c_str(), 1), 0);
        fs::copy_file(KWY_TESTROM_STANDIN, game());
        fs::copy_file(KWY_TESTROM_KWY_BIOS, bios());
        fs::create_directories(dir_.path() / "bin");
    }
    void TearDown() override {
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_STATE_HOME");
    }

    fs::path game() const { return dir_.path() / "game.gba"; }
    fs::path bios() const { return dir_.path() / "bios.bin"; }
    // This file is not created. The session uses the path to look for the configuration beside or
    // above it.
    fs::path executable() const { return dir_.path() / "bin/KWYRecomp"; }
    fs::path state_file() const { return dir_.path() / "config/KWYRecompiled/launcher.ini"; }
    // Returns the whole event log of the session, which is why the tests search it for one entry.
    std::string events() const { return read_file(dir_.path() / "state/KWYRecompiled/logs/kwy-recompiled.log"); }

    // Must run before open_launcher_session, which reads the file when it opens. The two lines
    // have the same form as a real save, so a test can compare the file with this text afterwards.
    void remember(const fs::path& rom, const fs::path& bios_path) {
        fs::create_directories(state_file().parent_path());
        std::ofstream(state_file()) << "rom=" << rom.string() << "\nbios=" << bios_path.string() << "\n";
    }

    TestDir dir_;
};

TEST_F(LauncherSessionTest, OpensOnTheRememberedFiles) {
    LauncherSession empty;
    open_launcher_session(empty, executable());
    EXPECT_EQ(empty.state_file, state_file());
    EXPECT_TRUE(fs::is_directory(state_file().parent_path())) << "the folder is created";
    EXPECT_STREQ(empty.rom_path, "");
    EXPECT_TRUE(empty.needs_attention());
    ASSERT_FALSE(empty.problem_area_names.empty());
    // The problem area is stored as an index into the list of names, hence the check above that
    // the list is not empty.
    EXPECT_STREQ(empty.problem_area_names[static_cast<size_t>(empty.problem_area)], "Other");

    remember(game(), bios());
    LauncherSession valid;
    open_launcher_session(valid, executable());
    EXPECT_EQ(std::string(valid.rom_path), game().string());
    // Opening has already validated the remembered path: the checked text equals the row, so
    // revalidate_changed_paths would find nothing to do.
    EXPECT_EQ(valid.rom_checked, game().string());
    EXPECT_FALSE(valid.needs_attention()) << valid.rom_error << valid.bios_error;
}

TEST_F(LauncherSessionTest, ValidatesOnlyChangedPathTexts) {
    LauncherSession session;
    open_launcher_session(session, executable());
    set_launcher_path(session.rom_path, game().string());
    revalidate_changed_paths(session);
    EXPECT_TRUE(session.rom_error.empty()) << session.rom_error;
    // An empty path also leaves an error text, which is what keeps needs_attention() true.
    EXPECT_FALSE(session.bios_error.empty()) << "not configured";

    // The file changes, the text does not: no second validation.
    fs::resize_file(game(), 1024);
    // The row still equals rom_checked, so the file is not read and the earlier verdict stands
    // although the file is now 1024 bytes long. This keeps a repeated call cheap, at the price of
    // missing changes on disk.
    revalidate_changed_paths(session);
    EXPECT_TRUE(session.rom_error.empty());
    // Revalidate reads both files again and leaves the checked texts alone.
    revalidate_files(session);
    EXPECT_EQ(session.rom_error, "Unsupported game file (expected USA revision 0).");
    EXPECT_EQ(session.status, "Check the selected files above.");
    EXPECT_NE(events().find("game_data=invalid"), std::string::npos);
    EXPECT_EQ(session.rom_checked, game().string());
}

TEST_F(LauncherSessionTest, RevalidateWithBothFilesValid) {
    LauncherSession session;
    open_launcher_session(session, executable());
    set_launcher_path(session.rom_path, game().string());
    set_launcher_path(session.bios_path, bios().string());
    // No revalidate_changed_paths call is needed first: this reads both files whatever the checked
    // texts say.
    revalidate_files(session);
    EXPECT_FALSE(session.needs_attention());
    EXPECT_EQ(session.status, "Both files validated.");
    EXPECT_NE(events().find("game_data=validated"), std::string::npos);
}

TEST_F(LauncherSessionTest, ContinueSavesAndGoesHome) {
    LauncherSession session;
    open_launcher_session(session, executable());
    // Old text is placed here to show that a successful save clears the status line.
    session.status = "old";
    set_launcher_path(session.rom_path, game().string());
    set_launcher_path(session.bios_path, bios().string());
    save_game_data(session);
    EXPECT_EQ(session.page, LauncherPage::Home);
    EXPECT_EQ(session.status, "");
    EXPECT_EQ(read_file(state_file()), "rom=" + game().string() + "\nbios=" + bios().string() + "\n");
}

TEST_F(LauncherSessionTest, FailedSaveStaysOnThePage) {
    LauncherSession session;
    open_launcher_session(session, executable());
    // The settings folder is created when the session opens, not when it saves, so a path in a
    // missing folder makes the save fail.
    session.state_file = dir_.path() / "missing-folder/launcher.ini";
    set_launcher_path(session.rom_path, game().string());
    save_game_data(session);
    // The page is still the one the session opened on without remembered files. A failed save must
    // not lead to Home, or the user would take the paths as stored.
    EXPECT_EQ(session.page, LauncherPage::Setup);
    EXPECT_EQ(session.status, "Could not save launcher settings.");
    EXPECT_NE(events().find("launcher_error=config_save"), std::string::npos);
    EXPECT_FALSE(fs::exists(session.state_file));
}

TEST_F(LauncherSessionTest, BackToHomeRestoresTheSavedPaths) {
    remember(game(), bios());
    LauncherSession session;
    open_launcher_session(session, executable());
    session.page = LauncherPage::GameData;
    // This edit exists just in the row. Going back reads the saved paths again and drops it, and
    // the comparison at the end shows that "launcher.ini" is not rewritten on the way.
    set_launcher_path(session.rom_path, "/elsewhere/other.gba");
    restore_saved_paths(session);
    EXPECT_EQ(session.page, LauncherPage::Home);
    EXPECT_EQ(std::string(session.rom_path), game().string());
    EXPECT_EQ(read_file(state_file()), "rom=" + game().string() + "\nbios=" + bios().string() + "\n");
}

TEST_F(LauncherSessionTest, HandOffAppendsTheFilesAndConfiguration) {
    remember(game(), bios());
    LauncherSession session;
    open_launcher_session(session, executable());
    const fs::path config = dir_.path() / "bin/configs/kwy-us.toml";
    fs::create_directories(config.parent_path());
    std::ofstream(config) << "[save]\ntype = \"sram\"\n";
    // Starts at "0" so that the "1" expected below can come from nowhere but the hand-off.
    ASSERT_EQ(::setenv("CORVEX_STRICT_STATIC", "0", 1), 0);

    std::vector<std::string> args = {"kwy", "--scale", "2"};
    EXPECT_EQ(hand_off_to_session(session, args), 0);
    // The user's own arguments stay in front and unchanged; the BIOS, game and configuration
    // follow as separate option and value entries, in this order.
    const std::vector<std::string> expected = {"kwy",   "--scale",        "2",     "--bios",        bios().string(),
                                               "--rom", game().string(), "--config", config.string()};
    EXPECT_EQ(args, expected);
    EXPECT_STREQ(std::getenv("CORVEX_STRICT_STATIC"), "1");
    EXPECT_NE(events().find("launch_requested rom=USA-TRVQ bios=validated"), std::string::npos);
    ::unsetenv("CORVEX_STRICT_STATIC");
}

TEST_F(LauncherSessionTest, HandOffWithoutConfigurationChangesNothing) {
    remember(game(), bios());
    LauncherSession session;
    open_launcher_session(session, executable());
    ASSERT_EQ(::setenv("CORVEX_STRICT_STATIC", "0", 1), 0);
    std::vector<std::string> args = {"kwy"};
    ::testing::internal::CaptureStderr();
    // Neither place holds a configuration, so the hand-off stops with 2 instead of 0. The lookup
    // must come before any change to the arguments or the environment, because the checks below
    // expect both as they were.
    EXPECT_EQ(hand_off_to_session(session, args), 2);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // The path named is the one above the executable's folder, which the lookup returns when
    // neither file exists.
    EXPECT_EQ(printed, "[kwy-launcher] missing game config: " + (dir_.path() / "configs/kwy-us.toml").string() + "\n");
    EXPECT_EQ(args, std::vector<std::string>{"kwy"});
    EXPECT_STREQ(std::getenv("CORVEX_STRICT_STATIC"), "0");
    ::unsetenv("CORVEX_STRICT_STATIC");
}

}  // namespace
}  // namespace kwy
