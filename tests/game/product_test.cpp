// KWYRecomp itself, run as a separate process on the stand-in game with HOME and the XDG folders
// under a temporary folder: the console log, the events, the battery save and the crash marker.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "tests/game/child_process.h"
#include "tests/platform/test_files.h"

namespace {

namespace fs = std::filesystem;
using kwy::testing::ChildRun;
using kwy::testing::read_file;

class ProductTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::copy_file(KWY_TESTROM_STANDIN, game_image());
        environment_ = {"HOME=" + dir_.path().string(), "PATH=/usr/bin:/bin"};
    }

    fs::path game_image() const { return dir_.path() / "game.gba"; }
    fs::path log_dir() const { return dir_.path() / ".local/state/KWYRecompiled/logs"; }
    std::string latest_log() const { return read_file(log_dir() / "latest.log"); }

    std::vector<std::string> session_args(const char* frames) const {
        return {"--rom", game_image().string(), "--bios", KWY_TESTROM_KWY_BIOS, "--frames", frames};
    }

    ChildRun run(const std::vector<std::string>& args) {
        return kwy::testing::run_child(KWY_PRODUCT, args, environment_);
    }

    kwy::testing::TestDir dir_;
    std::vector<std::string> environment_;
};

TEST_F(ProductTest, HeadlessRunLogsItsStatusAndKeepsThePreviousLog) {
    const ChildRun first = run(session_args("120"));
    EXPECT_EQ(first.exit_code, 0) << latest_log();
    EXPECT_EQ(first.output, "") << "everything goes to the log";
    const std::string first_log = latest_log();
    for (const char* line :
         {"rom_validation=ok sha1=expected-usa-rev0", "bios_validation=ok sha1=expected",
          "\nself_heal_coverage=FULLY_STATIC dispatch_misses=0 interpreted_insns=0 healed_native=0\n",
          "closed result=ok\n"}) {
        EXPECT_NE(first_log.find(line), std::string::npos) << line << "\n" << first_log;
    }
    EXPECT_TRUE(fs::exists(dir_.path() / "game.sav")) << "the battery save lies beside the image";

    const ChildRun second = run(session_args("1"));
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(read_file(log_dir() / "previous.log"), first_log);
    EXPECT_NE(latest_log().find("previous_session=clean"), std::string::npos) << latest_log();
}

TEST_F(ProductTest, RefusedImageEndsWithStatusOne) {
    const ChildRun run_result = run({"--rom", game_image().string(), "--bios", KWY_TESTROM_KWY_BIOS,
                                     "--rom-sha1", std::string(40, '0'), "--frames", "1"});
    EXPECT_EQ(run_result.exit_code, 1);
    EXPECT_NE(latest_log().find("closed result=error"), std::string::npos) << latest_log();
}

TEST_F(ProductTest, RunEndedBySignalLeavesTheCrashMarker) {
    // timeout sends the signal long before a hundred million frames are played.
    const ChildRun killed = kwy::testing::run_child(
        "/usr/bin/timeout", {"-s", "SEGV", "2", KWY_PRODUCT, "--rom", game_image().string(), "--bios",
                             KWY_TESTROM_KWY_BIOS, "--frames", "100000000"},
        environment_);
    EXPECT_EQ(killed.exit_code, 124) << "timeout reports that it had to end the run";
    EXPECT_NE(latest_log().find("\nKWYRecompiled CRASH: signal=" + std::to_string(SIGSEGV)),
              std::string::npos)
        << latest_log();

    EXPECT_EQ(run(session_args("1")).exit_code, 0);
    EXPECT_NE(latest_log().find("previous_session=crash-marker"), std::string::npos) << latest_log();
}

// The supported game's RAM-code hook and milestone probe are installed but, with their switches off,
// say nothing; with them on they report after the session. The stand-in never enters the supported
// game's handlers, and the hook declines all it is asked (its digests cannot match).
TEST_F(ProductTest, MilestoneProbeAndRamCodeReportsOnlyWithTheirSwitches) {
    const ChildRun quiet = run(session_args("30"));
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(latest_log().find("kwy_milestones"), std::string::npos);
    EXPECT_EQ(latest_log().find("kwy_ram_dispatch"), std::string::npos);

    environment_.push_back("KWY_MILESTONE_TRACE=1");
    environment_.push_back("KWY_TRACE_RAM_DISPATCH=1");
    const ChildRun traced = run(session_args("30"));
    EXPECT_EQ(traced.exit_code, 0);
    const std::string log = latest_log();
    const size_t milestones = log.find("kwy_milestones intro_handler=NO intro_hits=0 title_handler=NO title_hits=0\n");
    const size_t summary = log.find("kwy_ram_dispatch_summary hook_calls=");
    EXPECT_NE(milestones, std::string::npos) << log;
    EXPECT_NE(summary, std::string::npos) << log;
    EXPECT_LT(milestones, summary) << "the milestone line comes first";
    EXPECT_NE(log.find(" qyv_part1=attempts:"), std::string::npos);
    EXPECT_NE(log.find("FULLY_STATIC"), std::string::npos) << log;
}

}  // namespace
