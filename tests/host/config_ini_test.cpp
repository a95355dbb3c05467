/*
 * Exercises rewrite_ini_section() and read_config_text() on real files in a temporary folder. A
 * save replaces one section of config.ini and keeps the rest, and a read reports Ok, Missing or
 * Failed. The cases compare whole files byte for byte and also check that a failed read or save
 * leaves the old contents, and the caller's string, as they were.
 */
#include "host/config_ini.h"

#include "host/display_settings.h"
#include "tests/platform/test_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace corvex {
namespace {

using kwy::testing::read_file;
using kwy::testing::TestDir;

// Binary mode keeps "\r\n" and zero bytes as given, which the byte comparisons rely on.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

TEST(DisplaySettingsFile, SaveKeepsTheOtherSectionsAndLoadsBack) {
    TestDir dir;
    const auto ini = dir.path() / "config.ini";
    // The section appears twice, in different case, and both copies must give way to a single one
    // at the end.
    write_file(ini,
               "[KeyMap]\nA=X\n\n[Display]\nwindow_scale = 2\n[Launcher]\nrom=/games/a.gba\n[Touch]\n"
               "pad_visible=1\n[display]\nvsync = 1\n");
    DisplaySettings s;
    s.window_scale = 5;
    s.crt_enabled = true;
    s.crt_preset = CrtPreset::Strong;
    // 70 is the strength that belongs to Strong; another value would load back as Custom and the
    // final comparison would fail.
    s.scanline_strength = 70;
    ASSERT_TRUE(rewrite_ini_section(dir.path(), "Display", display_settings_to_ini(s)));

    EXPECT_EQ(read_file(ini), "[KeyMap]\nA=X\n\n[Launcher]\nrom=/games/a.gba\n[Touch]\npad_visible=1\n\n" +
                                  display_settings_to_ini(s));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "config.ini.tmp"));

    std::string text;
    ASSERT_EQ(read_config_text(ini, &text), ConfigReadStatus::Ok);
    DisplaySettings loaded;
    // The saved value is 0, so starting from true shows that the line was really read.
    loaded.vsync = true;
    int refused = -1;
    EXPECT_TRUE(display_settings_parse_ini(&loaded, text, &refused));
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(loaded, s);

    // Saving again changes nothing.
    ASSERT_TRUE(rewrite_ini_section(dir.path(), "Display", display_settings_to_ini(s)));
    EXPECT_EQ(read_file(ini), text);
}

TEST(DisplaySettingsFile, MissingFileGetsTheSectionAlone) {
    TestDir dir;
    std::string text = "unchanged";
    EXPECT_EQ(read_config_text(dir.path() / "config.ini", &text), ConfigReadStatus::Missing);
    EXPECT_EQ(text, "unchanged");

    ASSERT_TRUE(rewrite_ini_section(dir.path(), "Display", display_settings_to_ini(DisplaySettings{})));
    EXPECT_EQ(read_file(dir.path() / "config.ini"), display_settings_to_ini(DisplaySettings{}));
}

TEST(DisplaySettingsFile, UnreadableFileIsLeftUntouchedWithOneLine) {
    // A folder named "config.ini" cannot be read whatever the user's rights (CI may run as root).
    TestDir dir;
    const auto ini = dir.path() / "config.ini";
    std::filesystem::create_directory(ini);
    write_file(ini / "inside", "keep");

    std::string text = "unchanged";
    std::string error;
    EXPECT_EQ(read_config_text(ini, &text, &error), ConfigReadStatus::Failed);
    EXPECT_EQ(text, "unchanged");
    EXPECT_EQ(error.rfind("host_window: ", 0), 0u) << error;
    EXPECT_NE(error.find(ini.string()), std::string::npos) << error;

    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(rewrite_ini_section(dir.path(), "Display", "[Display]\n"));
    const std::string said = ::testing::internal::GetCapturedStderr();
    // The save reports the reader's own error text with a suffix, so the reason and the path
    // appear in one line.
    EXPECT_EQ(said, error + "; [Display] not saved\n");
    EXPECT_TRUE(std::filesystem::is_directory(ini));
    EXPECT_EQ(read_file(ini / "inside"), "keep");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "config.ini.tmp"));
}

TEST(DisplaySettingsFile, FailedWriteKeepsTheOldFileAndSaysNothing) {
    TestDir dir;
    const auto ini = dir.path() / "config.ini";
    write_file(ini, "[KeyMap]\nA=X\n");
    // The temporary file's name is taken by a folder with something in it, so it cannot be written.
    std::filesystem::create_directory(dir.path() / "config.ini.tmp");
    write_file(dir.path() / "config.ini.tmp" / "x", "x");

    ::testing::internal::CaptureStderr();
    // Unlike an unreadable file, a failed write prints nothing; the false result is all the caller
    // gets.
    EXPECT_FALSE(rewrite_ini_section(dir.path(), "Display", "[Display]\n"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read_file(ini), "[KeyMap]\nA=X\n");
}

TEST(DisplaySettingsFile, ReadsBytesAsTheyAre) {
    TestDir dir;
    const auto ini = dir.path() / "config.ini";
    // The explicit length is needed because the text holds a zero byte: 11 + 11 bytes for the two
    // lines, then 2 more.
    const std::string bytes("[Display]\r\nvsync = 1\r\n\0\xff", 24);
    write_file(ini, bytes);
    std::string text;
    ASSERT_EQ(read_config_text(ini, &text), ConfigReadStatus::Ok);
    EXPECT_EQ(text, bytes);

    // An empty file counts as Ok, not Missing, and clears the text left by the previous read.
    write_file(ini, "");
    ASSERT_EQ(read_config_text(ini, &text), ConfigReadStatus::Ok);
    EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace corvex
