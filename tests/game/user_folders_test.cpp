/*
 * Checks which configuration and log folders follow from the environment variables, and that an
 * empty path can't be created as a folder. Each case starts from cleared folder variables, sets
 * its own and compares both results.
 */
#include "game/user_folders.h"

#include <gtest/gtest.h>

#include "tests/platform/scoped_env.h"

namespace kwy {
namespace {

namespace fs = std::filesystem;

TEST(UserFolders, ProductFoldersInTheBaseFolders) {
    const struct {
        const char* label;
        std::vector<std::pair<const char*, const char*>> variables;
        const char* config;
        const char* logs;
    } cases[] = {
        {"home only", {{"HOME", "/h"}}, "/h/.config/KWYRecompiled", "/h/.local/state/KWYRecompiled/logs"},
        {"xdg",
         {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_STATE_HOME", "/s"}},
         "/c/KWYRecompiled",
         "/s/KWYRecompiled/logs"},
        {"windows variables",
         {{"APPDATA", "/roam"}, {"LOCALAPPDATA", "/local"}},
         "/roam/KWYRecompiled",
         "/local/KWYRecompiled/logs"},
        {"nothing set: no folder, never the temporary folder", {}, "", ""},
    };
    for (const auto& c : cases) {
        // A new object for each case, cleared before setting, so neither the machine's variables
        // nor an earlier case can leak in.
        kwy::testing::ScopedEnv env;
        env.clear_folder_variables();
        for (const auto& [name, value] : c.variables) env.set(name, value);
        EXPECT_EQ(user_config_dir(), fs::path(c.config)) << c.label;
        EXPECT_EQ(user_log_dir(), fs::path(c.logs)) << c.label;
    }
}

TEST(UserFolders, CreatingAnEmptyFolderFails) {
    // The empty path is what the lookups return when no variable is set, so creation has to report
    // failure for it.
    EXPECT_FALSE(create_user_dir(fs::path{}));
}

}  // namespace
}  // namespace kwy
