/*
 * Checks that replacing a file moves the new content over the target, and that a failed
 * replacement damages neither side. The fixture gives each test a fresh target holding "old" and a
 * temporary file holding "new".
 */
#include "platform/file_replace.h"

#include <gtest/gtest.h>

#include <fstream>
#include "tests/platform/test_files.h"

namespace corvex::platform {
namespace {

namespace fs = std::filesystem;
using kwy::testing::read_file;

class FileReplace : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = test_dir_.path();
        std::ofstream(dir_ / "target") << "old";
        std::ofstream(dir_ / "target.tmp") << "new";
    }
    kwy::testing::TestDir test_dir_;
    fs::path dir_;
};

TEST_F(FileReplace, ReplacesTheTargetInOneStep) {
    std::string error;
    ASSERT_TRUE(replace_file(dir_ / "target.tmp", dir_ / "target", &error)) << error;
    EXPECT_EQ(read_file(dir_ / "target"), "new");
    // The source name must be gone: the file was moved, not copied.
    EXPECT_FALSE(fs::exists(dir_ / "target.tmp"));
}

TEST_F(FileReplace, FailureLeavesBothFiles) {
    std::string error;
    EXPECT_FALSE(replace_file(dir_ / "missing.tmp", dir_ / "target", &error));
    EXPECT_NE(error.find("platform: "), std::string::npos) << error;
    EXPECT_EQ(read_file(dir_ / "target"), "old");

    // A folder with something in it cannot be replaced by a file, so this fails at the target,
    // while the first case failed at the source.
    fs::create_directories(dir_ / "folder" / "inside");
    EXPECT_FALSE(replace_file(dir_ / "target.tmp", dir_ / "folder", &error));
    EXPECT_EQ(read_file(dir_ / "target.tmp"), "new");
    EXPECT_TRUE(fs::is_directory(dir_ / "folder" / "inside"));
}

}  // namespace
}  // namespace corvex::platform
