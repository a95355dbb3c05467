// The battery-save flush and the names beside the game image.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "gba/cart/save_chip.h"
#include "runtime/session/battery_save.h"

namespace {

namespace fs = std::filesystem;

class BatterySaveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) /
              ("battery_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Every save written below must have this size, whatever part of the chip changed.
        chip.configure_sram(32768);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
    gba::GbaSave chip;
};

TEST_F(BatterySaveTest, unchanged_chip_touches_nothing) {
    const std::string path = (dir / "a.sav").string();
    // Having nothing to write counts as success, so true does not mean that a file exists.
    EXPECT_TRUE(corvex::flush_battery_save(chip, gba::SaveType::Sram, path, true));
    EXPECT_FALSE(fs::exists(path));
    // Even a changed chip is left alone when its save type is unknown, again with true as the
    // result.
    chip.dirty = true;
    EXPECT_TRUE(corvex::flush_battery_save(chip, gba::SaveType::Unknown, path, true));
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(BatterySaveTest, changed_chip_is_written_into_a_new_folder) {
    // The folder "new" does not exist yet, and the flush has to create it.
    const std::string path = (dir / "new" / "a.sav").string();
    chip.sram[5] = 0x42;
    // Writing to the array directly bypasses sram_write, so the test marks the change itself.
    chip.dirty = true;
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(corvex::flush_battery_save(chip, gba::SaveType::Sram, path, false));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "save_flushed path=\"" + path + "\" size=32768\n");
    EXPECT_FALSE(chip.dirty);
    EXPECT_EQ(fs::file_size(path), 32768u);
    // The image is first written under the .tmp name and then renamed, so none may remain after a
    // success.
    EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST_F(BatterySaveTest, failed_rename_keeps_the_old_save_and_the_new_image) {
    // A folder in the save's place cannot be replaced by a file.
    const fs::path save = dir / "a.sav";
    // The entry inside keeps the folder from being empty and later shows that it was not touched.
    fs::create_directories(save / "inside");
    chip.dirty = true;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(corvex::flush_battery_save(chip, gba::SaveType::Sram, save.string(), true));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[corvex:runtime] save rename failed: "), std::string::npos) << err;
    EXPECT_TRUE(fs::exists(save / "inside")) << "the old save is never removed";
    // The complete new image stays under the .tmp name, so a failed rename loses neither version.
    EXPECT_EQ(fs::file_size(save.string() + ".tmp"), 32768u);
    EXPECT_TRUE(chip.dirty) << "retried at the next flush";
}

// A save that is a link: the file it points to is written, in its own folder, and the link stays.
// (Replacing the link by a file left the real save with the old contents.)
TEST_F(BatterySaveTest, a_linked_save_is_written_through_the_link) {
    fs::create_directories(dir / "real");
    std::ofstream(dir / "real" / "game.sav") << "old";
    // A relative link, which counts from the folder holding the link and not from the working
    // directory. The next one is absolute and points to a file that does not exist yet, which the
    // flush must create.
    fs::create_symlink("real/game.sav", dir / "game.sav");
    fs::create_symlink(dir / "real" / "later.sav", dir / "dangling.sav");
    chip.sram_write(0, 0x5A);
    for (const char* name : {"game.sav", "dangling.sav"}) {
        // Set again in each round, because a successful flush clears it.
        chip.dirty = true;
        ASSERT_TRUE(corvex::flush_battery_save(chip, gba::SaveType::Sram, (dir / name).string(), true))
            << name;
        EXPECT_TRUE(fs::is_symlink(dir / name)) << name;
        // The temporary file belongs beside the real save, so none may appear next to the link.
        EXPECT_FALSE(fs::exists(dir / (std::string(name) + ".tmp"))) << name;
    }
    EXPECT_EQ(fs::file_size(dir / "real" / "game.sav"), 32768u);
    EXPECT_EQ(fs::file_size(dir / "real" / "later.sav"), 32768u);
    std::ifstream in(dir / "real" / "game.sav", std::ios::binary);
    EXPECT_EQ(in.get(), 0x5A);
}

// Only the last extension is replaced, so a.b.gba keeps a.b, and a name without an extension just
// gets the new ending.
TEST(StateNamesTest, names_follow_the_game_image) {
    EXPECT_EQ(corvex::state_slot_path("/g/game.gba", 3), "/g/game.state3");
    EXPECT_EQ(corvex::state_slot_path("/g/game", 3), "/g/game.state3");
    EXPECT_EQ(corvex::suspend_state_path("/g/a.b.gba"), "/g/a.b.suspend.state");
    EXPECT_EQ(corvex::suspend_marker_path("x.gba"), "x.suspend.pending");
    EXPECT_EQ(corvex::replace_extension("rom.gba", ".sav"), "rom.sav");
}

}  // namespace
