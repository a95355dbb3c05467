// The assist tools through KWYRecomp as players and tools use them, each run its own process in this
// test's X server with a temporary HOME (the console output is in the log folder's latest.log):
// save-state slots and rewind from an assist script, suspend states on SIGTERM and their resume,
// fast-forward drawing only every fourth frame, and input recorded with keys pressed in the X server
// and replayed headless and in a window.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "game/supported_digests.h"
#include "generated_tables.h"
#include "runtime/dispatch.h"
#include "runtime/session/run_game.h"
#include "tests/game/child_process.h"
#include "tests/game/window_product_fixture.h"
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

// The window is white until the first frame is presented, and the game fades its title in from
// black: a picture of more than one colour means the game's frames have run.
bool window_shows_the_game() {
    corvex::test::XWindowShot shot;
    if (!corvex::test::x_window_shot(&shot) || shot.pixels.empty()) return false;
    const uint32_t first = shot.pixels[0];
    return std::any_of(shot.pixels.begin(), shot.pixels.end(),
                       [&](uint32_t pixel) { return pixel != first; });
}

// The frame of an input trace's first line with A held, or -1.
long long frame_pressed(const std::string& trace) {
    std::smatch line;
    if (!std::regex_search(trace, line, std::regex("\n([0-9]+),0x03FE\n"))) return -1;
    return std::stoll(line[1]);
}

// The frame of the line after it, where A is let go again, or -1.
long long frame_released(const std::string& trace) {
    std::smatch line;
    if (!std::regex_search(trace, line, std::regex("\n[0-9]+,0x03FE\n([0-9]+),0x03FF\n"))) return -1;
    return std::stoll(line[1]);
}

bool dumped(const fs::path& folder, long long frame) {
    char name[32];
    std::snprintf(name, sizeof name, "f_%06lld.png", frame);
    return fs::exists(folder / name);
}

class AssistProductTest : public kwy::testing::WindowProductTest {
  protected:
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

    // A window session ended by `signal` once its window shows the game.
    ChildRun run_until_signal(int signal) {
        return kwy::testing::signal_child_when(
            KWY_PRODUCT, session({"--window"}), environment({}),
            [&] {
                return latest_log().find("present-in-place ON") != std::string::npos &&
                       window_shows_the_game();
            },
            signal);
    }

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

// Holds A (the X key by default) in the X server during a recording window session, paced by what
// the session has done rather than by the clock: its frame dumps and its input trace. The game reads
// keys from its fourth frame on (before, it is powering on), so A goes down once frame 10 is drawn
// and up once 30 frames have been drawn with it held. Each call of `done` takes the next step that is
// due; it answers true once the trace shows A let go and 10 more frames have been drawn.
class KeyPresser {
  public:
    KeyPresser(fs::path dumps, fs::path trace, std::vector<std::string> environment)
        : dumps_(std::move(dumps)), trace_(std::move(trace)), environment_(std::move(environment)) {}
    // A key left down would reach the windows of the tests after this one.
    ~KeyPresser() {
        if (down_ && !up_) xdotool({"keyup", "x"});
    }
    KeyPresser(const KeyPresser&) = delete;
    KeyPresser& operator=(const KeyPresser&) = delete;

    bool done() {
        const std::string trace = read_file(trace_);
        if (!focused_) {
            // Focusing a window that is not mapped yet would fail.
            xdotool({"search", "--sync", "--onlyvisible", "--name", "Quorvane", "windowfocus"});
            focused_ = true;
        } else if (!down_) {
            if (dumped(dumps_, 10)) {
                xdotool({"keydown", "x"});
                down_ = true;
            }
        } else if (!up_) {
            const long long pressed = frame_pressed(trace);
            if (pressed >= 0 && dumped(dumps_, pressed + 30)) {
                xdotool({"keyup", "x"});
                up_ = true;
            }
        } else {
            const long long released = frame_released(trace);
            return released >= 0 && dumped(dumps_, released + 10);
        }
        return false;
    }

  private:
    void xdotool(std::vector<std::string> args) const {
        args.insert(args.begin(), {"60", "xdotool"});
        kwy::testing::run_child("/usr/bin/timeout", args, environment_);
    }

    fs::path dumps_;
    fs::path trace_;
    std::vector<std::string> environment_;
    bool focused_ = false;
    bool down_ = false;
    bool up_ = false;
};

TEST_F(AssistProductTest, recorded_keys_replay_the_same_game) {
    fs::create_directory(at("recorded"));
    fs::create_directory(at("replayed"));
    const std::vector<std::string> dumps = {"CORVEX_PRESENT_IN_PLACE=0", "CORVEX_FRAMEDUMP_COUNT=100000"};

    // The recording session is closed (SIGINT) once A has been pressed and let go.
    std::vector<std::string> env = dumps;
    env.push_back("CORVEX_INPUT_RECORD=" + at("t.txt"));
    env.push_back("CORVEX_FRAMEDUMP_DIR=" + at("recorded"));
    KeyPresser presser(at("recorded"), at("t.txt"), environment({}));
    const ChildRun recorded = kwy::testing::signal_child_when(
        KWY_PRODUCT, session({"--window"}), environment(env), [&] { return presser.done(); }, SIGINT);
    ASSERT_EQ(recorded.exit_code, 0) << recorded.output << latest_log();

    const std::string trace = read_file(at("t.txt"));
    EXPECT_EQ(trace.rfind("# corvex-keyinput-v1\n# frame,keyinput_active_low\n0,0x03FF\n", 0), 0u) << trace;
    const long long pressed = frame_pressed(trace);
    const long long released = frame_released(trace);
    ASSERT_GE(pressed, 10) << trace;
    ASSERT_GE(released, pressed + 30) << trace;
    const std::string ending =
        "\n" + std::to_string(pressed) + ",0x03FE\n" + std::to_string(released) + ",0x03FF\n";
    EXPECT_EQ(trace.substr(trace.size() - std::min(trace.size(), ending.size())), ending) << trace;
    // Pressing A only holds off the game's attract demo (it starts after 600 idle frames), so the
    // pictures part once the untouched run's demo has run for a while.
    const std::string past_the_trace = std::to_string(released + 700);

    const std::vector<std::string> replay = {"CORVEX_INPUT_REPLAY=" + at("t.txt")};
    ASSERT_EQ(run({"--frames", past_the_trace, "--dump-png", at("first.png")}, replay).exit_code, 0) << latest_log();
    ASSERT_EQ(run({"--frames", past_the_trace, "--dump-png", at("second.png")}, replay).exit_code, 0) << latest_log();
    ASSERT_EQ(run({"--frames", past_the_trace, "--dump-png", at("untouched.png")}).exit_code, 0) << latest_log();
    EXPECT_TRUE(read_file(at("first.png")) == read_file(at("second.png")));
    EXPECT_FALSE(read_file(at("first.png")) == read_file(at("untouched.png")));

    // A window replay draws every frame the recording session drew, alike.
    const auto recorded_dumps = dumps_in(at("recorded"));
    EXPECT_GE(recorded_dumps.size(), static_cast<size_t>(released + 10));
    env = dumps;
    env.push_back("CORVEX_INPUT_REPLAY=" + at("t.txt"));
    env.push_back("CORVEX_FRAMEDUMP_DIR=" + at("replayed"));
    const ChildRun replayed = run({"--window", "--frames", std::to_string(recorded_dumps.size())}, env);
    ASSERT_EQ(replayed.exit_code, 0) << replayed.output << latest_log();
    const auto replayed_dumps = dumps_in(at("replayed"));
    ASSERT_EQ(replayed_dumps.size(), recorded_dumps.size());
    for (size_t i = 0; i < recorded_dumps.size(); ++i) {
        ASSERT_EQ(replayed_dumps[i].first, recorded_dumps[i].first);
        ASSERT_TRUE(replayed_dumps[i].second == recorded_dumps[i].second)
            << recorded_dumps[i].first << " differs; trace:\n" << trace;
    }
}

}  // namespace
