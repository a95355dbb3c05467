// The game configuration file and its region overrides, as fixtures in a temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/session/game_config.h"

namespace {

namespace fs = std::filesystem;

// Loads small configuration files from a temporary folder and checks the fields or the message
// that load_config leaves in Args. Tests write their files with write(), which returns the full
// path for config_path; region overrides go into the "config" folder that SetUp makes beside the
// main file. Writing a name again replaces the file, so one test can load several versions in
// turn. TearDown deletes the folder, so nothing passes from one test to the next.
class GameConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time, in one process or
        // in several, out of each other's folders.
        dir = fs::path(::testing::TempDir()) /
              ("game_config_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "config");
    }
    void TearDown() override { fs::remove_all(dir); }

    // The temporary stream closes at the end of its statement, so the text is on disk before the
    // path is returned. Binary mode keeps line ends as given, which the "\r\n" line of the first
    // test needs.
    std::string write(const std::string& name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
        return (dir / name).string();
    }

    fs::path dir;
};

TEST_F(GameConfigTest, sections_comments_quotes_and_placeholders) {
    corvex::Args args;
    args.config_path = write("game.toml",
                             "short_name = \"ignored before any section\"\n"
                             "[game]\r\n"
                             "short_name = \"kwy # not a comment\"  # a comment\n"
                             "[bios]\n"
                             "path = bios/gba.bin\n"
                             "sha1 = \"TBD\"\n"
                             "crc32 = 0xBAD1\n"
                             "hle = yes\n"
                             "skip_intro = 1\n"
                             "[rom]\n"
                             "path = \"/abs/game.gba\"\n"
                             "sha1 = ABCD\n"
                             "[save]\n"
                             "type = FLASH1M\n"
                             "size = 0x8000\n"
                             "path = \"\"\n"
                             "[video]\n"
                             "view_width = 100\n"
                             "widescreen = 16\n"
                             "screen = \"x\"\n"
                             "sharp_filter = TRUE\n"
                             "affine_filter = true\n"
                             "[audio]\n"
                             "shadow = 1\n"
                             "no equals sign here\n");
    // Both fields start with a value the file must remove, so that clearing the digest and writing
    // false can be seen.
    args.bios_sha1 = "builtin";
    args.bios_hle = true;
    std::string error;
    ASSERT_TRUE(corvex::load_config(&args, &error)) << error;
    EXPECT_EQ(args.short_name, "kwy # not a comment");
    // A relative path is joined to the folder of the configuration file, not to the working
    // directory; the absolute ROM path below stays as it is.
    EXPECT_EQ(args.bios_path, (dir / "bios/gba.bin").lexically_normal().string());
    EXPECT_EQ(args.bios_sha1, "") << "TBD clears the field";
    EXPECT_EQ(args.bios_crc32, 0xBAD1u);
    EXPECT_FALSE(args.bios_hle) << "only true or 1 is true, and the field is always written";
    EXPECT_EQ(args.bios_skip_intro, 1);
    EXPECT_EQ(args.rom_path, "/abs/game.gba");
    EXPECT_EQ(args.rom_sha1, "abcd");
    // Save type names ignore case, but the booleans do not: "TRUE" leaves sharp_filter false.
    EXPECT_EQ(args.save_type, gba::SaveType::Flash128K);
    EXPECT_EQ(args.save_size, 32768u);
    EXPECT_EQ(args.save_path, "") << "an empty path leaves the field";
    // The later widescreen line decides: 240 + 2 x 16 = 272, and the view_width of 100 has no say.
    // The line without an equals sign is passed over without an error.
    EXPECT_EQ(args.view_width, 272);
    EXPECT_EQ(args.screen, "x");
    EXPECT_FALSE(args.sharp_filter);
    EXPECT_TRUE(args.affine_filter);
    EXPECT_TRUE(args.audio_shadow);
}

TEST_F(GameConfigTest, quote_edge_cases) {
    corvex::Args args;
    args.config_path = write("q.toml", "[game]\nshort_name = \"a\"\n[video]\nscreen = \"\n");
    std::string error;
    ASSERT_TRUE(corvex::load_config(&args, &error)) << error;
    EXPECT_EQ(args.short_name, "a");
    EXPECT_EQ(args.screen, "\"") << "a single quote character stays";
}

TEST_F(GameConfigTest, bad_save_values_stop_with_the_message) {
    struct Case {
        const char* body;
        std::string message;
    };
    // The messages contain the full path, so it is built before the table and has to match the
    // file name written in the loop.
    const std::string path = (dir / "bad.toml").string();
    const Case cases[] = {
        {"[save]\ntype = flash\n",
         "invalid [save].type value \"flash\" in " + path + " (expected sram|eeprom|flash512|flash1m)"},
        {"[save]\nsize = 12k\n", "invalid [save].size value in " + path},
    };
    for (const Case& c : cases) {
        corvex::Args args;
        args.config_path = write("bad.toml", c.body);
        std::string error;
        EXPECT_FALSE(corvex::load_config(&args, &error));
        EXPECT_EQ(error, c.message);
    }
    corvex::Args args;
    args.config_path = write("wrap.toml", "[save]\nsize = -1\n");
    std::string error;
    ASSERT_TRUE(corvex::load_config(&args, &error));
    EXPECT_EQ(args.save_size, UINT64_MAX) << "a minus wraps; the save configuration refuses it later";
}

TEST_F(GameConfigTest, region_overrides_apply_in_order) {
    write("config/eu.toml", "[game]\ndefault_region = us\n[rom]\nsha1 = one\n[bios]\nsha1 = eu\n");
    write("config/a_b_eu.toml", "[rom]\nsha1 = two\n[game]\nshort_name = changed\n");
    write("config/ab_eu.toml", "[rom]\nsha1 = three\n");
    write("config/us.toml", "[rom]\nsha1 = never\n");
    corvex::Args args;
    args.config_path = write("game.toml", "[game]\nshort_name = a_b\ndefault_region = eu\n");
    std::string error;
    ASSERT_TRUE(corvex::load_config(&args, &error)) << error;
    EXPECT_EQ(args.rom_sha1, "three");
    EXPECT_EQ(args.bios_sha1, "eu");
    EXPECT_EQ(args.short_name, "changed");

    write("config/eu.toml", "[save]\ntype = bogus\n");
    // A fresh Args drops the values of the first load; game.toml itself is still on disk.
    args = corvex::Args{};
    args.config_path = (dir / "game.toml").string();
    EXPECT_FALSE(corvex::load_config(&args, &error)) << "a bad override ends the load";
}

// Region and short names become file names under "config": they may not lead out of it.
TEST_F(GameConfigTest, names_cannot_leave_the_configuration_folder) {
    // This file lies just outside "config", where "../evil_eu" would lead, so an escape would show
    // up as the digest "escaped".
    write("evil_eu.toml", "[rom]\nsha1 = escaped\n");
    write("config/eu.toml", "[rom]\nsha1 = region\n");
    struct Case {
        const char* config;
        bool ok;
        const char* sha1_or_error;
    };
    // A bad region stops the load, but a bad short name just loses its own override, so the region
    // file still applies. "en-GB_2" is a valid name without a file, which is no error and leaves
    // the digest empty.
    const Case cases[] = {
        {"[game]\ndefault_region = ../evil_eu\n", false,
         "invalid [game].default_region value \"../evil_eu\" in "},
        {"[game]\ndefault_region = e/u\n", false, "(expected letters, digits, '-' or '_')"},
        {"[game]\ndefault_region = e.u\n", false, "invalid [game].default_region"},
        {"[game]\nshort_name = ../evil\ndefault_region = eu\n", true, "region"},
        {"[game]\ndefault_region = eu\n", true, "region"},
        {"[game]\ndefault_region = en-GB_2\n", true, ""},
    };
    for (const Case& c : cases) {
        corvex::Args args;
        args.config_path = write("game.toml", c.config);
        std::string error;
        EXPECT_EQ(corvex::load_config(&args, &error), c.ok) << c.config << error;
        if (c.ok) {
            EXPECT_EQ(args.rom_sha1, c.sha1_or_error) << c.config;
        } else {
            EXPECT_NE(error.find(c.sha1_or_error), std::string::npos) << error;
        }
    }
}

// A value a message repeats is cut: a huge value cannot make a huge message (or log).
TEST_F(GameConfigTest, repeated_values_are_cut_in_messages) {
    corvex::Args args;
    args.config_path = write("game.toml", "[save]\ntype = " + std::string(1 << 20, 'x') + "\n");
    std::string error;
    EXPECT_FALSE(corvex::load_config(&args, &error));
    // Searching backwards from position 0 can match only at the start, so this tests a prefix
    // without scanning the rest.
    EXPECT_EQ(error.rfind("invalid [save].type value \"" + std::string(256, 'x') + "...\" in ", 0), 0u)
        << error.substr(0, 300);
    EXPECT_LT(error.size(), 1024u);
}

TEST_F(GameConfigTest, missing_files) {
    corvex::Args args;
    std::string error;
    // The working directory belongs to the whole process and is put back before TearDown deletes
    // the folder. The change is needed because the initial config_path is relative.
    const fs::path previous = fs::current_path();
    fs::current_path(dir);
    EXPECT_TRUE(corvex::load_config(&args, &error)) << "no game.toml is fine";
    fs::current_path(previous);
    args.config_path = (dir / "nope.toml").string();
    EXPECT_FALSE(corvex::load_config(&args, &error)) << "the caller ignores it because the file is missing";
    args.config_path.clear();
    EXPECT_TRUE(corvex::load_config(&args, &error));
}

TEST(ConfigPathTest, relative_values_join_the_folder) {
    // The ".." is folded into the result, so no such step is left in the path.
    EXPECT_EQ(corvex::resolve_config_path("/a/b", "../c/d.bin"), "/a/c/d.bin");
    EXPECT_EQ(corvex::resolve_config_path("/a/b", "/x/y"), "/x/y");
}

}  // namespace
