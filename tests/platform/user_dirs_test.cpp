#include "platform/user_dirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/platform/scoped_env.h"
#include "tests/platform/test_files.h"

namespace corvex::platform {
namespace {

namespace fs = std::filesystem;

struct FolderCase {
    const char* label;
    std::vector<std::pair<const char*, const char*>> variables;
    const char* config;  // expected config_home
    const char* state;   // expected state_home
};

TEST(UserDirs, BaseFoldersFollowTheVariablesInOrder) {
    const FolderCase cases[] = {
        {"nothing set", {}, "", ""},
        {"home only", {{"HOME", "/h"}}, "/h/.config", "/h/.local/state"},
        {"xdg over home", {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_STATE_HOME", "/s"}}, "/c", "/s"},
        {"relative xdg ignored",
         {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "c"}, {"XDG_STATE_HOME", "./s"}},
         "/h/.config",
         "/h/.local/state"},
        {"empty xdg ignored",
         {{"HOME", "/h"}, {"XDG_CONFIG_HOME", ""}, {"XDG_STATE_HOME", ""}},
         "/h/.config",
         "/h/.local/state"},
        {"relative home ignored", {{"HOME", "h"}}, "", ""},
        {"windows variables first",
         {{"HOME", "/h"}, {"XDG_STATE_HOME", "/s"}, {"APPDATA", "/roam"}, {"LOCALAPPDATA", "/local"}},
         "/roam",
         "/local"},
        {"roaming only", {{"APPDATA", "/roam"}}, "/roam", "/roam"},
        {"local only", {{"LOCALAPPDATA", "/local"}}, "/local", "/local"},
        {"empty roaming skipped", {{"APPDATA", ""}, {"LOCALAPPDATA", "/local"}}, "/local", "/local"},
    };
    for (const FolderCase& c : cases) {
        kwy::testing::ScopedEnv env;
        env.clear_folder_variables();
        for (const auto& [name, value] : c.variables) env.set(name, value);
        EXPECT_EQ(config_home(), fs::path(c.config)) << c.label;
        EXPECT_EQ(state_home(), fs::path(c.state)) << c.label;
    }
}

class PrivateDirectories : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = test_dir_.path();
        fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    }

    static unsigned mode_of(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 0777;
    }

    kwy::testing::TestDir test_dir_;
    fs::path root_;
};

TEST_F(PrivateDirectories, CreatesMissingFoldersPrivateAndLeavesExistingOnes) {
    const fs::path target = root_ / "state" / "KWYRecompiled" / "logs";
    std::error_code error;
    ASSERT_TRUE(create_private_directories(target, error)) << error.message();
    EXPECT_EQ(mode_of(root_ / "state"), 0700u);
    EXPECT_EQ(mode_of(root_ / "state" / "KWYRecompiled"), 0700u);
    EXPECT_EQ(mode_of(target), 0700u);
    EXPECT_EQ(mode_of(root_), 0755u);

    EXPECT_TRUE(create_private_directories(target, error)) << "an existing folder is fine";
}

TEST_F(PrivateDirectories, FailsWithoutThrowing) {
    std::ofstream(root_ / "file") << "x";
    std::error_code error;
    EXPECT_FALSE(create_private_directories(root_ / "file" / "below", error));
    EXPECT_TRUE(error);
    EXPECT_FALSE(create_private_directories(root_ / "file", error));
    EXPECT_TRUE(error);
    EXPECT_FALSE(create_private_directories(fs::path{}, error));
    EXPECT_TRUE(error);
    EXPECT_FALSE(create_private_directories(root_ / std::string(300, 'a'), error));
    EXPECT_TRUE(error);
}

}  // namespace
}  // namespace corvex::platform
