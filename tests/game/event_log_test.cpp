/*
 * Checks how events are logged: the timestamp text, the layout of an appended line, and the two
 * cases where no file can be written. Each fixture test gets a temporary HOME, so log_event()
 * writes below it and lines() reads the same file back.
 */
#include "game/event_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "game/build_info.h"
#include "tests/platform/scoped_env.h"
#include "tests/platform/test_files.h"

namespace kwy {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// 999 ms past 23:59:59 must be cut off, not rounded, or the leap-day case would roll over to 1
// March. The 2040 case lies beyond the range of a signed 32-bit second count, which ends in 2038.
TEST(EventLog, TimestampsAreUtcWholeSeconds) {
    const std::pair<system_clock::time_point, const char*> cases[] = {
        {system_clock::time_point{}, "1970-01-01T00:00:00Z"},
        {sys_days{2024y / February / 29d} + 23h + 59min + 59s + 999ms, "2024-02-29T23:59:59Z"},
        {sys_days{2000y / January / 1d} + 12h + 3min + 4s, "2000-01-01T12:03:04Z"},
        {sys_days{2040y / December / 31d} + 1s, "2040-12-31T00:00:01Z"},
    };
    for (const auto& [time, expected] : cases) EXPECT_EQ(utc_timestamp(time), expected);
}

class EventLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ = test_dir_.path();
        env_.clear_folder_variables();
        env_.set("HOME", home_.string());
    }

    std::vector<std::string> lines() const {
        std::ifstream in(home_ / ".local/state/KWYRecompiled/logs/kwy-recompiled.log");
        std::vector<std::string> result;
        for (std::string line; std::getline(in, line);) result.push_back(line);
        return result;
    }

    kwy::testing::ScopedEnv env_;
    kwy::testing::TestDir test_dir_;
    fs::path home_;
};

TEST_F(EventLogTest, AppendsOneLinePerEventWithTheBuildFields) {
    log_event("first");
    log_event("second event=1");
    const std::vector<std::string> written = lines();
    // An assertion, because the checks below index both lines.
    ASSERT_EQ(written.size(), 2u);
    const BuildInfo info = current_build_info();
    const std::string fields = " release=\"Beta 4\" version=0.4.0 build=" + info.commit +
                               " corvex=" + info.framework_commit + " os=" + build_os_tag() + " ";
    const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
    EXPECT_TRUE(std::regex_search(written[0], stamp)) << written[0];
    // The stamp is 20 characters long ("2000-01-01T12:03:04Z"), so the rest starts with the space
    // before release=.
    EXPECT_EQ(written[0].substr(20), fields + "first");
    EXPECT_EQ(written[1].substr(20), fields + "second event=1");
}

TEST_F(EventLogTest, WithoutAFolderNothingIsWritten) {
    // The directory itself stays; only the variable goes, so home_ can still be checked for stray
    // files.
    env_.unset("HOME");
    ::testing::internal::CaptureStdout();
    log_event("lost");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(fs::is_empty(home_));
}

TEST_F(EventLogTest, UnwritableFileStillEchoes) {
    // A directory in the log file's place makes opening it fail whatever the user's permissions.
    // The echo carries the stamp and the message but no build fields.
    fs::create_directories(home_ / ".local/state/KWYRecompiled/logs/kwy-recompiled.log");
    ::testing::internal::CaptureStdout();
    log_event("echoed");
    const std::string echo = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_match(echo, std::regex(R"(\[kwy\] \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ echoed\n)")))
        << echo;
}

}  // namespace
}  // namespace kwy
