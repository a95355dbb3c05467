/*
 * Checks the small text file in which the launcher remembers its game and BIOS paths, and the
 * lookup of the game configuration near the executable. Paths are written as "rom=" and "bios="
 * lines, go through "launcher.ini.tmp", and are read back by load, so the tests pin both the
 * format and what is left on disk when a save fails. Whether the remembered paths are usable is a
 * separate question, answered by ready() from the disk.
 */
#include "game/launcher_state.h"

#include <gtest/gtest.h>

#include <fstream>
#include "tests/platform/test_files.h"

namespace kwy {
namespace {

namespace fs = std::filesystem;
using kwy::testing::read_file;

class LauncherStateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = test_dir_.path();
        file_ = dir_ / "launcher.ini";
    }

    // Binary mode keeps the "\r\n" cases unchanged on platforms that translate line ends. The
    // stream is a temporary, so the file is closed before load opens it.
    void write(const std::string& text) { std::ofstream(file_, std::ios::binary) << text; }

    kwy::testing::TestDir test_dir_;
    fs::path dir_;
    fs::path file_;
};

TEST_F(LauncherStateTest, LoadsTheLastValueOfEachKey) {
    // Keys match in lower case at the start of a line, and the first "=" ends the key, so
    // "rom==starts with equals" yields "=starts with equals". A later line replaces an earlier
    // one, trailing blanks belong to the path, and a carriage return before the line feed is
    // dropped.
    const struct {
        const char* text;
        const char* rom;
        const char* bios;
    } cases[] = {
        {"bios=b1\nother=1\nrom=r1\nrom=r2\n", "r2", "b1"},
        {"ROM=upper\n rom=indented\nBios=x\n", "", ""},
        {"rom=\nbios=b\n", "", "b"},
        {"rom==starts with equals\n", "=starts with equals", ""},
        {"rom=trailing blanks  \nbios=no line feed", "trailing blanks  ", "no line feed"},
        {"rom=C:\\games\\q.gba\r\nbios=C:\\bios.bin\r\n", "C:\\games\\q.gba", "C:\\bios.bin"},
        {"[section]\n# rom=comment\nromx=1\n", "", ""},
    };
    for (const auto& c : cases) {
        write(c.text);
        const LauncherState state = LauncherState::load(file_);
        EXPECT_EQ(state.rom, c.rom) << c.text;
        EXPECT_EQ(state.bios, c.bios) << c.text;
    }
}

TEST_F(LauncherStateTest, MissingFileLoadsEmptyAndIsNotReady) {
    const LauncherState state = LauncherState::load(dir_ / "missing.ini");
    EXPECT_EQ(state.rom, "");
    EXPECT_EQ(state.bios, "");
    EXPECT_FALSE(state.ready());
}

TEST_F(LauncherStateTest, SavesTwoLinesAndReadsThemBack) {
    const LauncherState saved{"/games/Quorvane Halcyra=USA.gba ", ""};
    ASSERT_TRUE(saved.save(file_));
    EXPECT_EQ(read_file(file_), "rom=/games/Quorvane Halcyra=USA.gba \nbios=\n");
    EXPECT_FALSE(fs::exists(dir_ / "launcher.ini.tmp"));
    const LauncherState loaded = LauncherState::load(file_);
    EXPECT_EQ(loaded.rom, saved.rom);
    EXPECT_EQ(loaded.bios, "");
}

TEST_F(LauncherStateTest, RefusedSavesLeaveTheOldFile) {
    ASSERT_TRUE((LauncherState{"old.gba", "old.bin"}.save(file_)));
    const std::string old_text = read_file(file_);

    // Written as it stands, "a\nbios=/evil" would become two lines and load as a BIOS path. The
    // last case puts a folder in the temporary file's place and leaves it there, so a case that
    // needs a working save cannot follow it.
    const struct {
        const char* label;
        LauncherState state;
        void (*prepare)(const fs::path& dir);
    } cases[] = {
        {"line feed in the game path", {"a\nbios=/evil", "b"}, nullptr},
        {"carriage return in the BIOS path", {"a", "b\rrom=x"}, nullptr},
        {"temporary file cannot be written",
         {"a", "b"},
         [](const fs::path& dir) { fs::create_directories(dir / "launcher.ini.tmp" / "inside"); }},
    };
    for (const auto& c : cases) {
        if (c.prepare != nullptr) c.prepare(dir_);
        EXPECT_FALSE(c.state.save(file_)) << c.label;
        EXPECT_EQ(read_file(file_), old_text) << c.label;
    }
}

TEST_F(LauncherStateTest, FailedMoveRemovesTheTemporaryFile) {
    // A folder that is not empty cannot be replaced by a file, so the temporary file gets written
    // and the move after it fails.
    fs::create_directories(file_ / "inside");
    EXPECT_FALSE((LauncherState{"a", "b"}.save(file_)));
    EXPECT_FALSE(fs::exists(dir_ / "launcher.ini.tmp"));
    EXPECT_TRUE(fs::is_directory(file_ / "inside"));
}

TEST_F(LauncherStateTest, ReadyNeedsTwoRegularFiles) {
    std::ofstream(dir_ / "game.gba") << "g";
    std::ofstream(dir_ / "bios.bin") << "b";
    const std::string game = (dir_ / "game.gba").string();
    const std::string bios = (dir_ / "bios.bin").string();
    EXPECT_TRUE((LauncherState{game, bios}.ready()));
    EXPECT_FALSE((LauncherState{game, ""}.ready()));
    EXPECT_FALSE((LauncherState{"", bios}.ready()));
    EXPECT_FALSE((LauncherState{dir_.string(), bios}.ready()));
    // A name of 300 characters is over the usual limit of 255, so asking about the file gives an
    // error rather than "not found"; ready() must answer false without throwing.
    EXPECT_FALSE((LauncherState{game, (dir_ / std::string(300, 'x')).string()}.ready()));
}

TEST_F(LauncherStateTest, GameConfigurationBesideOrAboveTheExecutable) {
    const fs::path exe = dir_ / "bin" / "KWYRecomp";
    fs::create_directories(exe.parent_path());
    // The returned path need not exist, so a caller has to check it before use.
    EXPECT_EQ(resolve_game_config(exe), dir_ / "configs" / "kwy-us.toml") << "neither exists: the one above";
    fs::create_directories(dir_ / "bin" / "configs");
    std::ofstream(dir_ / "bin" / "configs" / "kwy-us.toml") << "[game]\n";
    EXPECT_EQ(resolve_game_config(exe), dir_ / "bin" / "configs" / "kwy-us.toml");
}

}  // namespace
}  // namespace kwy
