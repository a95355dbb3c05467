// The assist tools through KWYRecomp as players and tools use them, each run its own process in this
// test's X server with a temporary HOME (the console output is in the log folder's latest.log):
// save-state slots and rewind from an assist script, suspend states on SIGTERM and their resume,
// fast-forward drawing only every fourth frame, and input recorded with keys pressed in the X server
// and replayed headless and in a window.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "game/supported_digests.h"
#include "generated_tables.h"
#include "runtime/dispatch.h"
#include "runtime/session/run_game.h"
#include "tests/game/child_process.h"
#include "tests/platform/test_files.h"
#include "tests/support/xvfb_display.h"

namespace {

namespace fs = std::filesystem;
using kwy::testing::ChildRun;
using kwy::testing::read_file;

size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The number after `prefix` on its first line in `text`, or -1.
long long number_after(const std::string& text, const std::string& prefix) {
    const size_t at = text.find(prefix);
    if (at == std::string::npos) return -1;
    return std::stoll(text.substr(at + prefix.size()));
}

fs::file_time_type written(const fs::path& path) {
    return fs::last_write_time(path);
}

class AssistProductTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(corvex::test::xvfb_display().empty()) << "Xvfb did not start";
        dir_ = std::make_unique<kwy::testing::TestDir>();
        fs::copy_file(KWY_TESTROM_STANDIN, at("g.gba"));
        fs::copy_file(KWY_TESTROM_KWY_BIOS, at("bios.bin"));
    }

    std::string at(const std::string& name) const { return (dir_->path() / name).string(); }
    std::string latest_log() const {
        return read_file(dir_->path() / ".local/state/KWYRecompiled/logs/latest.log");
    }

    std::vector<std::string> environment(std::vector<std::string> extra) const {
        std::vector<std::string> env = {"HOME=" + dir_->path().string(), "PATH=/usr/bin:/bin",
                                        "DISPLAY=" + corvex::test::xvfb_display(), "SDL_AUDIODRIVER=dummy",
                                        "SDL_RENDER_DRIVER=software"};
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }

    // The images, then `extra`. Every run starts without a battery save: the game counts its
    // power-ons there, which would make runs differ.
    std::vector<std::string> session(std::vector<std::string> extra) const {
        fs::remove(at("g.sav"));
        std::vector<std::string> args = {"--rom", at("g.gba"), "--bios", at("bios.bin")};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    ChildRun run(const std::vector<std::string>& extra, const std::vector<std::string>& env = {}) {
        return kwy::testing::run_child(KWY_PRODUCT, session(extra), environment(env));
    }

    // A window session ended by `signal` once it has played for about three seconds.
    ChildRun run_until_signal(int signal) {
        const auto started = std::chrono::steady_clock::now();
        return kwy::testing::signal_child_when(
            KWY_PRODUCT, session({"--window"}), environment({}),
            [&] {
                return latest_log().find("present-in-place ON") != std::string::npos &&
                       std::chrono::steady_clock::now() - started > std::chrono::seconds(3);
            },
            signal);
    }

    std::unique_ptr<kwy::testing::TestDir> dir_;
};

TEST_F(AssistProductTest, script_saves_rewinds_and_loads_a_slot) {
    const ChildRun run1 = run({"--window", "--frames", "400"},
                              {"CORVEX_ASSIST_SCRIPT=120:save1;240:rewind;300:load1"});
    ASSERT_EQ(run1.exit_code, 0) << run1.output << latest_log();
    std::string log = latest_log();
    EXPECT_EQ(count_of(log, "assist_script_event pump="), 3u) << log;
    EXPECT_NE(log.find("savestate_saved slot=1 path=\"" + at("g.state1") + "\"\n"), std::string::npos) << log;
    EXPECT_NE(log.find("savestate_loaded slot=1 path=\"" + at("g.state1") + "\" pc=0x"), std::string::npos) << log;
    EXPECT_EQ(count_of(log, "rewind_loaded frame="), 1u) << log;
    // Pump 240 comes at frame 239 at the latest (the first pump is at frame 0; a few more come from
    // guest steps without a frame); the history holds every 15th frame.
    const long long rewound = number_after(log, "rewind_loaded frame=");
    EXPECT_EQ(rewound % 15, 0) << log;
    EXPECT_LE(rewound, 239 - 60) << log;
    EXPECT_GT(rewound, 230 - 75) << log;

    // The step loop's own frame path pumps exactly once per frame: pump P comes at frame P - 1.
    const ChildRun run2 = run({"--window", "--frames", "400"},
                              {"CORVEX_ASSIST_SCRIPT=120:save1;240:rewind;300:load1", "CORVEX_PRESENT_IN_PLACE=0",
                               "CORVEX_FRAMEDUMP_DIR=" + at(""), "CORVEX_FRAMEDUMP_START=100",
                               "CORVEX_FRAMEDUMP_COUNT=100000"});
    ASSERT_EQ(run2.exit_code, 0) << run2.output << latest_log();
    log = latest_log();
    EXPECT_NE(log.find("\nrewind_loaded frame=165\n"), std::string::npos) << log;  // 239 - 60 = 179
    EXPECT_NE(log.find(" frame=119\n"), std::string::npos) << log;
    // Frame 119 was dumped again after the load, as the first frame shown (118 was not).
    const fs::path loaded_frame = at("f_000119.png");
    EXPECT_GT(written(loaded_frame), written(at("f_000239.png")));
    EXPECT_LT(written(at("f_000118.png")), written(at("f_000239.png")));
    const std::string after_load = read_file(loaded_frame);

    // The frame as it was when the state was saved.
    fs::remove(loaded_frame);
    const ChildRun run3 = run({"--window", "--frames", "400"},
                              {"CORVEX_PRESENT_IN_PLACE=0", "CORVEX_FRAMEDUMP_DIR=" + at(""),
                               "CORVEX_FRAMEDUMP_START=119", "CORVEX_FRAMEDUMP_COUNT=1"});
    ASSERT_EQ(run3.exit_code, 0) << run3.output << latest_log();
    EXPECT_FALSE(after_load.empty());
    EXPECT_TRUE(read_file(loaded_frame) == after_load);
}

TEST_F(AssistProductTest, sigterm_leaves_a_suspend_state_that_resumes) {
    const ChildRun ended = run_until_signal(SIGTERM);
    ASSERT_EQ(ended.exit_code, 0) << ended.output << latest_log();
    const std::string log = latest_log();
    EXPECT_NE(log.find("[corvex:runtime] terminating: save=flushed suspend_state=" + at("g.suspend.state") + "\n"),
              std::string::npos)
        << log;
    ASSERT_TRUE(fs::exists(at("g.suspend.state")));
    const std::string marker = read_file(at("g.suspend.pending"));
    ASSERT_TRUE(std::regex_match(marker, std::regex("[0-9]+\n"))) << marker;
    const std::string frame = marker.substr(0, marker.size() - 1);
    EXPECT_GT(std::stoll(frame), 0) << "the game ran before the signal";

    // A session that resumes suspend states picks it up and consumes the marker.
    corvex::set_dispatch_tables(&corvex::kGeneratedDispatchTables);
    corvex::RunOptions options{};
    options.title = "KWY STANDIN";
    options.expected_rom_sha1 = KWY_SUPPORTED_GAME_SHA1;
    options.resume_suspend_state = true;
    std::vector<std::string> words = {at("KWYRecomp"), "--rom", at("g.gba"), "--bios", at("bios.bin"), "--frames", "1"};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int status = corvex::run_game(static_cast<int>(argv.size()), argv.data(), options);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    corvex::set_dispatch_tables(nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("suspend_resumed path=\"" + at("g.suspend.state") + "\" frame=" + frame + "\n"),
              std::string::npos)
        << out;
    EXPECT_FALSE(fs::exists(at("g.suspend.pending")));

    const ChildRun loaded = run({"--load-state", at("g.suspend.state"), "--frames", "60"});
    EXPECT_EQ(loaded.exit_code, 0) << latest_log();
    EXPECT_NE(latest_log().find("savestate_loaded path=\"" + at("g.suspend.state") + "\" pc=0x"),
              std::string::npos)
        << latest_log();
    EXPECT_NE(latest_log().find(" frame=" + frame + "\n"), std::string::npos) << latest_log();
}

TEST_F(AssistProductTest, sigint_ends_without_a_suspend_state) {
    const ChildRun ended = run_until_signal(SIGINT);
    ASSERT_EQ(ended.exit_code, 0) << ended.output << latest_log();
    EXPECT_NE(latest_log().find("closed result=ok\n"), std::string::npos) << latest_log();
    EXPECT_FALSE(fs::exists(at("g.suspend.state")));
    EXPECT_FALSE(fs::exists(at("g.suspend.pending")));
}

TEST_F(AssistProductTest, fast_forward_draws_and_paces_every_fourth_frame) {
    fs::create_directory(at("drawn"));
    const ChildRun run1 = run({"--window", "--frames", "30"},
                              {"CORVEX_ASSIST_SCRIPT=1:fast_on", "CORVEX_PRESENT_IN_PLACE=0",
                               "CORVEX_FRAMEDUMP_DIR=" + at("drawn"), "CORVEX_FRAMEDUMP_COUNT=1000"});
    ASSERT_EQ(run1.exit_code, 0) << run1.output << latest_log();
    std::vector<long long> drawn;
    for (const fs::directory_entry& e : fs::directory_iterator(at("drawn"))) {
        drawn.push_back(std::stoll(e.path().stem().string().substr(2)));
    }
    std::sort(drawn.begin(), drawn.end());
    ASSERT_EQ(drawn.size(), 30u);
    for (size_t i = 0; i < drawn.size(); ++i) EXPECT_EQ(drawn[i], static_cast<long long>(4 * (i + 1)));
    EXPECT_NE(latest_log().find(" ppu_frames=120 frames_presented=30\n"), std::string::npos) << latest_log();
}

// The PNG files of a dump folder, by name.
std::vector<std::pair<std::string, std::string>> dumps_in(const fs::path& folder) {
    std::vector<std::pair<std::string, std::string>> dumps;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
        dumps.emplace_back(e.path().filename().string(), read_file(e.path()));
    }
    std::sort(dumps.begin(), dumps.end());
    return dumps;
}

TEST_F(AssistProductTest, recorded_keys_replay_the_same_game) {
    fs::create_directory(at("recorded"));
    fs::create_directory(at("replayed"));
    const std::vector<std::string> dumps = {"CORVEX_PRESENT_IN_PLACE=0", "CORVEX_FRAMEDUMP_COUNT=100000"};

    // A holds for a second once the window is shown (A is the X key by default); focusing a window
    // that is not mapped yet would fail.
    std::thread presser([&] {
        kwy::testing::run_child("/usr/bin/timeout",
                                {"60", "xdotool", "search", "--sync", "--onlyvisible", "--name", "Quorvane",
                                 "windowfocus", "sleep", "1", "keydown", "x", "sleep", "1", "keyup", "x"},
                                environment({}));
    });
    std::vector<std::string> env = dumps;
    env.push_back("CORVEX_INPUT_RECORD=" + at("t.txt"));
    env.push_back("CORVEX_FRAMEDUMP_DIR=" + at("recorded"));
    const ChildRun recorded = run({"--window", "--frames", "400"}, env);
    presser.join();
    ASSERT_EQ(recorded.exit_code, 0) << recorded.output << latest_log();

    const std::string trace = read_file(at("t.txt"));
    EXPECT_EQ(trace.rfind("# corvex-keyinput-v1\n# frame,keyinput_active_low\n0,0x03FF\n", 0), 0u) << trace;
    std::smatch pressed;
    ASSERT_TRUE(std::regex_search(trace, pressed, std::regex("\n([0-9]+),0x03FE\n"))) << trace;
    std::smatch last;
    ASSERT_TRUE(std::regex_search(trace, last, std::regex("\n([0-9]+),0x03FF\n$"))) << trace;
    // Pressing A only holds off the game's attract demo (it starts after 600 idle frames), so the
    // pictures part once the untouched run's demo has run for a while.
    const std::string past_the_trace = std::to_string(std::stoll(last[1]) + 700);

    const std::vector<std::string> replay = {"CORVEX_INPUT_REPLAY=" + at("t.txt")};
    ASSERT_EQ(run({"--frames", past_the_trace, "--dump-png", at("first.png")}, replay).exit_code, 0) << latest_log();
    ASSERT_EQ(run({"--frames", past_the_trace, "--dump-png", at("second.png")}, replay).exit_code, 0) << latest_log();
    ASSERT_EQ(run({"--frames", past_the_trace, "--dump-png", at("untouched.png")}).exit_code, 0) << latest_log();
    EXPECT_TRUE(read_file(at("first.png")) == read_file(at("second.png")));
    EXPECT_FALSE(read_file(at("first.png")) == read_file(at("untouched.png")));

    env = dumps;
    env.push_back("CORVEX_INPUT_REPLAY=" + at("t.txt"));
    env.push_back("CORVEX_FRAMEDUMP_DIR=" + at("replayed"));
    const ChildRun replayed = run({"--window", "--frames", "400"}, env);
    ASSERT_EQ(replayed.exit_code, 0) << replayed.output << latest_log();
    const auto recorded_dumps = dumps_in(at("recorded"));
    const auto replayed_dumps = dumps_in(at("replayed"));
    EXPECT_EQ(recorded_dumps.size(), 400u);
    ASSERT_EQ(replayed_dumps.size(), recorded_dumps.size());
    for (size_t i = 0; i < recorded_dumps.size(); ++i) {
        ASSERT_EQ(replayed_dumps[i].first, recorded_dumps[i].first);
        ASSERT_TRUE(replayed_dumps[i].second == recorded_dumps[i].second)
            << recorded_dumps[i].first << " differs; trace:\n" << trace;
    }
}

}  // namespace
