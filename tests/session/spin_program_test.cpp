// The spin programs (testroms/spin) in whole headless sessions of their own drivers: spin_wait gives
// the same picture and IWRAM with idle elision on, off and on the forced interpreter; spin_hang trips
// the hang watchdog once and writes its three files, while spin_wait and the stand-in game never do.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/game/child_process.h"

namespace {

namespace fs = std::filesystem;

// Frames 120-179 wait by polling VCOUNT, the others by polling the VBlank flag.
//
// The watchdog measures host time. spin_wait's longest stretch between two HALTs is one of its
// VCOUNT-polling frames (about 10 ms, 200 ms in the sanitizer build); its limit leaves room for the
// stalls of a loaded machine (a sanitizer run has been held up for over a second there), and its run
// lasts about twice that limit or more, so a watchdog that missed the HALTs would trip.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kEqualityFrames = 200;
constexpr int kWatchdogFrames = 600;  // the sanitizer build runs long past the one-second limit anyway
constexpr int kSpinWaitWatchdogFrames = 900;
constexpr const char* kSpinWaitLimitSeconds = "5";
#else
constexpr int kEqualityFrames = 240;
// The watchdog reads the clock once per 2^20 checks, so the hanging run must make several million of
// them after its first second, however fast the frames go by.
constexpr int kWatchdogFrames = 30000;
constexpr int kSpinWaitWatchdogFrames = 6000;
constexpr const char* kSpinWaitLimitSeconds = "1";
#endif
constexpr size_t kFramesDoneOffset = 8;
constexpr const char* kHangBlock = "[hang-watchdog] guest has not HALTed for several seconds";

std::vector<uint8_t> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

struct SpinRun {
    kwy::testing::ChildRun child;
    std::vector<uint8_t> iwram;
    std::vector<uint8_t> picture;
};

class SpinProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) / ("spin_program_" + std::to_string(::getpid()) + "_" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // One session of `driver` on a fresh copy of `image` in its own folder (where the hang dump's
    // files land), with the image's digest and `environment` added to a private HOME.
    SpinRun run(const std::string& name, const std::string& driver, const std::string& image, int frames,
                std::vector<std::string> environment, bool with_digest = true) {
        const fs::path folder = dir / name;
        fs::create_directories(folder);
        fs::copy_file(image, folder / "game.gba");
        fs::create_symlink(driver, folder / "driver");
        environment.push_back("HOME=" + folder.string());
        environment.push_back("CORVEX_IWRAM_DUMP=" + (folder / "iwram").string());
        std::vector<std::string> args{"--bios", KWY_TESTROM_KWY_BIOS, "--rom", (folder / "game.gba").string(),
                                      "--frames", std::to_string(frames), "--dump-png",
                                      (folder / "picture.png").string()};
        if (with_digest) {
            args.push_back("--rom-sha1");
            args.push_back(file_text(image + ".sha1").substr(0, 40));
        }
        const fs::path original = fs::current_path();
        fs::current_path(folder);
        SpinRun run;
        run.child = kwy::testing::run_child((folder / "driver").string(), args, environment);
        fs::current_path(original);
        run.iwram = file_bytes(folder / "iwram");
        run.picture = file_bytes(folder / "picture.png");
        return run;
    }

    fs::path dir;
};

uint32_t frames_done(const SpinRun& run) {
    uint32_t value = 0;
    if (run.iwram.size() >= kFramesDoneOffset + 4) std::memcpy(&value, run.iwram.data() + kFramesDoneOffset, 4);
    return value;
}

using IdleElisionSpinWait = SpinProgram;

TEST_F(IdleElisionSpinWait, same_picture_and_memory_with_elision_on_off_and_interpreted) {
    const SpinRun on = run("on", KWY_SPIN_WAIT_DRIVER, KWY_TESTROM_SPIN_WAIT, kEqualityFrames, {});
    const SpinRun off = run("off", KWY_SPIN_WAIT_DRIVER, KWY_TESTROM_SPIN_WAIT, kEqualityFrames,
                            {"CORVEX_IDLE_ELISION=0"});
    const SpinRun interpreted = run("interpreted", KWY_SPIN_WAIT_DRIVER, KWY_TESTROM_SPIN_WAIT, kEqualityFrames,
                                    {"CORVEX_STRICT_STATIC=0", "CORVEX_FORCE_INTERP=1"});
    for (const SpinRun* r : {&on, &off, &interpreted}) {
        ASSERT_EQ(r->child.exit_code, 0) << r->child.output;
        ASSERT_EQ(r->iwram.size(), 32768u) << r->child.output;
        ASSERT_FALSE(r->picture.empty());
        // One frame's row per VBlank: none is lost to a skipped wait.
        EXPECT_GE(frames_done(*r), static_cast<uint32_t>(kEqualityFrames - 2)) << r->child.output;
    }
    EXPECT_NE(on.child.output.find("[idle] elided "), std::string::npos) << on.child.output;
    EXPECT_EQ(off.child.output.find("[idle]"), std::string::npos) << off.child.output;
    EXPECT_EQ(on.picture, off.picture);
    EXPECT_EQ(on.iwram, off.iwram);
    EXPECT_EQ(on.picture, interpreted.picture);
    EXPECT_EQ(on.iwram, interpreted.iwram);
}

using HangWatchdogSpinPrograms = SpinProgram;

TEST_F(HangWatchdogSpinPrograms, spin_hang_dumps_once_with_its_three_files) {
    const SpinRun hang = run("hang", KWY_SPIN_HANG_DRIVER, KWY_TESTROM_SPIN_HANG, kWatchdogFrames,
                             {"CORVEX_HANG_WATCHDOG=1", "CORVEX_HANG_SECONDS=1"});
    ASSERT_EQ(hang.child.exit_code, 0) << hang.child.output;
    EXPECT_EQ(count_of(hang.child.output, kHangBlock), 1u) << hang.child.output;
    for (const char* file : {"hang_dump.log", "hang_fp_tail.csv", "hang_trace.csv"}) {
        EXPECT_TRUE(fs::exists(dir / "hang" / file)) << file;
    }
    EXPECT_EQ(file_text(dir / "hang" / "hang_dump.log").rfind("reason=guest has not HALTed", 0), 0u);
}

// The watchdog's only sign of life is a HALT seen by the yield test: spin_wait HALTs every frame, so a
// limit far below the run's length holds; the stand-in game's longer stretches without HALT are given
// the default limit, so a loaded test machine does not make it look frozen.
TEST_F(HangWatchdogSpinPrograms, spin_wait_and_the_stand_in_never_trip_it) {
    const SpinRun wait =
        run("wait", KWY_SPIN_WAIT_DRIVER, KWY_TESTROM_SPIN_WAIT, kSpinWaitWatchdogFrames,
            {"CORVEX_HANG_WATCHDOG=1", std::string("CORVEX_HANG_SECONDS=") + kSpinWaitLimitSeconds});
    const SpinRun standin = run("standin", KWY_SESSION_DRIVER, KWY_TESTROM_STANDIN, kWatchdogFrames / 4,
                                {"CORVEX_HANG_WATCHDOG=1"}, false);
    for (const SpinRun* r : {&wait, &standin}) {
        ASSERT_EQ(r->child.exit_code, 0) << r->child.output;
        EXPECT_EQ(r->child.output.find("[hang-watchdog]"), std::string::npos) << r->child.output;
    }
    EXPECT_FALSE(fs::exists(dir / "wait" / "hang_dump.log"));
    EXPECT_FALSE(fs::exists(dir / "standin" / "hang_dump.log"));
}

}  // namespace
