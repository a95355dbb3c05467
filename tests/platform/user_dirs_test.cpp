/*
 * Checks where per-user folders are placed, how private folders are created and which files count
 * as privately owned. The first test runs a table of environment settings against the three base
 * folders. The others work on real files in a temporary folder, whose mode is fixed beforehand so
 * that the results do not depend on how it was made.
 */
#include "platform/user_dirs.h"

#include "platform/file_ownership.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/platform/scoped_env.h"
#include "tests/platform/test_files.h"

namespace corvex::platform {
namespace {

namespace fs = std::filesystem;

// One set of variables with the folders it must give; an empty string means that no folder can be
// determined.
struct FolderCase {
    const char* label;
    std::vector<std::pair<const char*, const char*>> variables;
    const char* config;  // expected config_home
    const char* state;   // expected state_home
    const char* cache;   // expected cache_home
};

TEST(UserDirs, BaseFoldersFollowTheVariablesInOrder) {
    // The cases fix the order: APPDATA and LOCALAPPDATA, then an absolute XDG variable, then HOME.
    // With both of the first pair set, config takes the roaming one while state and cache take the
    // local one; with one set, all three use it. Empty or relative XDG values fall through to
    // HOME, and a relative HOME gives nothing.
    const FolderCase cases[] = {
        {"nothing set", {}, "", "", ""},
        {"home only", {{"HOME", "/h"}}, "/h/.config", "/h/.local/state", "/h/.cache"},
        {"xdg over home",
         {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_STATE_HOME", "/s"}, {"XDG_CACHE_HOME", "/k"}},
         "/c",
         "/s",
         "/k"},
        {"relative xdg ignored",
         {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "c"}, {"XDG_STATE_HOME", "./s"}, {"XDG_CACHE_HOME", "k"}},
         "/h/.config",
         "/h/.local/state",
         "/h/.cache"},
        {"empty xdg ignored",
         {{"HOME", "/h"}, {"XDG_CONFIG_HOME", ""}, {"XDG_STATE_HOME", ""}, {"XDG_CACHE_HOME", ""}},
         "/h/.config",
         "/h/.local/state",
         "/h/.cache"},
        {"relative home ignored", {{"HOME", "h"}}, "", "", ""},
        {"windows variables first",
         {{"HOME", "/h"},
          {"XDG_STATE_HOME", "/s"},
          {"XDG_CACHE_HOME", "/k"},
          {"APPDATA", "/roam"},
          {"LOCALAPPDATA", "/local"}},
         "/roam",
         "/local",
         "/local"},
        {"roaming only", {{"APPDATA", "/roam"}}, "/roam", "/roam", "/roam"},
        {"local only", {{"LOCALAPPDATA", "/local"}}, "/local", "/local", "/local"},
        {"empty roaming skipped",
         {{"APPDATA", ""}, {"LOCALAPPDATA", "/local"}},
         "/local",
         "/local",
         "/local"},
    };
    for (const FolderCase& c : cases) {
        // Built anew for each case, so its destructor restores the real environment before the
        // next one. Clearing comes first, or a HOME from the user's session would leak into cases
        // that leave it out.
        kwy::testing::ScopedEnv env;
        env.clear_folder_variables();
        for (const auto& [name, value] : c.variables) env.set(name, value);
        EXPECT_EQ(config_home(), fs::path(c.config)) << c.label;
        EXPECT_EQ(state_home(), fs::path(c.state)) << c.label;
        EXPECT_EQ(cache_home(), fs::path(c.cache)) << c.label;
    }
}

class PrivateDirectories : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = test_dir_.path();
        // mkdtemp makes the folder 0700; widening it to 0755 lets the tests tell an untouched
        // folder from one newly made private.
        fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    }

    static unsigned mode_of(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        // Only the nine permission bits are kept, so the file type does not disturb the
        // comparison.
        return info.st_mode & 0777;
    }

    kwy::testing::TestDir test_dir_;
    fs::path root_;
};

TEST_F(PrivateDirectories, CreatesMissingFoldersPrivateAndLeavesExistingOnes) {
    // All three levels below the root are missing, so the private mode must reach the intermediate
    // folders and not just the last one.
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
    // A regular file stands in the way, first as a parent and then as the target itself.
    std::ofstream(root_ / "file") << "x";
    std::error_code error;
    EXPECT_FALSE(create_private_directories(root_ / "file" / "below", error));
    EXPECT_TRUE(error);
    EXPECT_FALSE(create_private_directories(root_ / "file", error));
    EXPECT_TRUE(error);
    EXPECT_FALSE(create_private_directories(fs::path{}, error));
    EXPECT_TRUE(error);
    // A name of 300 characters is over the usual limit of 255, so the system itself refuses it.
    EXPECT_FALSE(create_private_directories(root_ / std::string(300, 'a'), error));
    EXPECT_TRUE(error);
}

TEST_F(PrivateDirectories, OwnershipCheckRefusesWhatOthersMayWrite) {
    const fs::path file = root_ / "lib.so";
    std::ofstream(file) << "x";
    // Sets 0600 explicitly, because the mode of a new file depends on the umask.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    std::string reason;
    EXPECT_TRUE(owned_privately(file, &reason)) << reason;
    EXPECT_TRUE(owned_privately(root_, &reason)) << "readable by others is fine: " << reason;
    // Each pass adds one write bit to 0600, giving 0620 and then 0602, so either bit alone must be
    // enough for refusal.
    for (fs::perms writable : {fs::perms::group_write, fs::perms::others_write}) {
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | writable);
        EXPECT_FALSE(owned_privately(file, &reason));
        EXPECT_EQ(reason, "writable by group or others");
    }
    EXPECT_FALSE(owned_privately(root_ / "missing", &reason));
    EXPECT_EQ(reason, "No such file or directory");
    // Someone else's file: root can make one; anyone else finds one at the root of the tree.
    fs::path foreign = "/";
    if (::geteuid() == 0) {
        foreign = file;
        // The loop left the file writable by others. Going back to 0600 makes ownership the one
        // ground for refusal.
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        // A group of -1 leaves the group unchanged.
        ASSERT_EQ(::chown(file.c_str(), 65534, static_cast<gid_t>(-1)), 0);
    }
    EXPECT_FALSE(owned_privately(foreign, &reason));
    EXPECT_EQ(reason, "not owned by this user");
}

}  // namespace
}  // namespace corvex::platform
