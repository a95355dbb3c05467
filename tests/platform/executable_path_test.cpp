/*
 * Checks that the reported program path is absolute, names an existing regular file and ends in
 * this test binary's own file name.
 */
#include "platform/executable_path.h"

#include <gtest/gtest.h>

namespace corvex::platform {
namespace {

TEST(ExecutablePath, NamesThisTestProgram) {
    const std::filesystem::path path = executable_path();
    EXPECT_TRUE(path.is_absolute()) << path;
    EXPECT_EQ(path.filename(), std::string("platform_tests") + std::string(kExecutableSuffix));
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
}

}  // namespace
}  // namespace corvex::platform
