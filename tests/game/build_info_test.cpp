/*
 * Checks how facts about a build become text, and that the running build reports true ones. The
 * formatting tests pass in their own values, so their expected text depends on neither the machine
 * nor the commit. The last test instead compares what the build reports about itself with the
 * compiler's macros and with uname.
 */
#include "game/build_info.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <regex>

namespace kwy {
namespace {

// The values are matched to the members of BuildInfo by position, so a member added or moved there
// shifts the values after it, often without a compile error. The two SHA texts differ, which lets
// the formatting test notice swapped commits.
BuildInfo release_values() {
    return BuildInfo{"Beta 4",
                     "beta",
                     "0.4.0",
                     "0123456789abcdef0123456789abcdef01234567",
                     "89abcdef0123456789abcdef0123456789abcdef-dirty",
                     "",
                     "GNU 12.2.0",
                     "Release",
                     "Linux x86_64"};
}

TEST(BuildInfo, FormatsSevenLabelledLines) {
    EXPECT_EQ(build_headline(release_values()), "KWY Recompiled Beta 4");
    EXPECT_EQ(format_build_info(release_values()),
              "KWY Recompiled Beta 4 (beta channel, version 0.4.0)\n"
              "KWY SHA: 0123456789abcdef0123456789abcdef01234567\n"
              "Corvex SHA: 89abcdef0123456789abcdef0123456789abcdef-dirty\n"
              "plinth-ui SHA: Unknown\n"
              "Compiler: GNU 12.2.0\n"
              "Build type: Release\n"
              "Platform: Linux x86_64\n");
}

TEST(BuildInfo, EmptyFieldsPrintUnknown) {
    EXPECT_EQ(build_headline(BuildInfo{}), "KWY Recompiled Unknown");
    EXPECT_EQ(format_build_info(BuildInfo{}),
              "KWY Recompiled Unknown (Unknown channel, version Unknown)\n"
              "KWY SHA: Unknown\nCorvex SHA: Unknown\nplinth-ui SHA: Unknown\n"
              "Compiler: Unknown\nBuild type: Unknown\nPlatform: Unknown\n");
}

TEST(BuildInfo, ShortShaKeepsTheDirtySuffix) {
    // A hash is cut to seven characters, and a text of seven or fewer stays whole. The suffix is
    // set aside first and put back after the cut, so 40 digits plus "-dirty" give "0123456-dirty".
    const std::pair<std::string, std::string> cases[] = {
        {"", "unknown"},
        {"abc", "abc"},
        {"0123456", "0123456"},
        {"0123456789abcdef0123456789abcdef01234567", "0123456"},
        {"0123456789abcdef0123456789abcdef01234567-dirty", "0123456-dirty"},
        {"-dirty", "-dirty"},
    };
    for (const auto& [commit, expected] : cases) EXPECT_EQ(short_sha(commit), expected) << commit;
}

TEST(BuildInfo, CurrentBuildNamesTheRealCompilerAndSystem) {
    const BuildInfo info = current_build_info();
    EXPECT_EQ(info.release, "Beta 4");
    EXPECT_EQ(info.channel, "beta");
    EXPECT_EQ(info.version, "0.4.0");
    // The outer group is optional, so a build without a known commit passes too. Otherwise the
    // commit must be exactly 40 lower-case hex digits, with at most one "-dirty" after them.
    const std::regex commit(R"(([0-9a-f]{40}(-dirty)?)?)");
    EXPECT_TRUE(std::regex_match(info.commit, commit)) << info.commit;
    EXPECT_EQ(info.framework_commit, info.commit);

    const std::string gnu_version = "GNU " + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) +
                                    "." + std::to_string(__GNUC_PATCHLEVEL__);
    EXPECT_EQ(info.compiler, gnu_version) << "the tests are built by the same compiler";
    EXPECT_FALSE(info.build_type.empty());

    utsname system{};
    ASSERT_EQ(::uname(&system), 0);
    EXPECT_EQ(info.platform, std::string(system.sysname) + " " + system.machine);
    std::string tag = std::string(system.sysname) + "-" + system.machine;
    // On 64-bit Linux this turns "Linux-x86_64" into "linux-x86_64". The cast to unsigned char
    // matters because tolower is undefined for negative values other than EOF.
    for (char& c : tag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(build_os_tag(), tag);
}

}  // namespace
}  // namespace kwy
