// Observe mode through KWYRecomp as a tool uses it: the game plays in a window in this test's X server
// (with a temporary HOME; the console output is in the log folder's latest.log) while a loopback
// client reads it, and saves, loads, screenshots and keys go through the frame loop.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/debug/json_check.h"
#include "tests/debug/tcp_test_client.h"
#include "tests/game/child_process.h"
#include "tests/game/window_product_fixture.h"
#include "tests/platform/test_files.h"
#include "tests/support/xvfb_display.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kwy::testing::ChildRun;
using kwy::testing::read_file;
using kwy::testing::RunningChild;
using kwy_test::JsonCheck;
using kwy_test::TcpTestClient;

std::string error_of(const std::string& message) {
    return "{\"ok\":false,\"error\":\"" + message + "\"}";
}

// The number after `"name":` in a reply, or -1.
long long member(const std::string& reply, const std::string& name) {
    std::smatch m;
    if (!std::regex_search(reply, m, std::regex("\"" + name + "\":([0-9]+)"))) return -1;
    return std::stoll(m[1]);
}

class observe : public kwy::testing::WindowProductTest {
  protected:
    std::vector<std::string> session(std::vector<std::string> extra) const {
        std::vector<std::string> args = {"--rom", at("g.gba"), "--bios", at("bios.bin")};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    // Starts a window session observed on a free port and connects `client`; a port another process
    // took meanwhile is replaced.
    void start(TcpTestClient& client) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            port_ = kwy_test::free_loopback_port();
            ASSERT_NE(port_, 0);
            child_ = std::make_unique<RunningChild>(
                KWY_PRODUCT, session({"--window", "--tcp-observe", std::to_string(port_)}), environment());
            const std::string listening = "listening on 127.0.0.1:" + std::to_string(port_) + "\n";
            const std::string refused = "bind 127.0.0.1:" + std::to_string(port_) + " failed";
            for (int i = 0; i < 12000 && child_->running(); ++i) {
                const std::string log = latest_log();
                if (log.find(listening) != std::string::npos) {
                    ASSERT_TRUE(client.connect(port_));
                    return;
                }
                if (log.find(refused) != std::string::npos) break;
                std::this_thread::sleep_for(10ms);
            }
            child_->end(SIGKILL);
        }
        FAIL() << "the observe server never listened:\n" << latest_log();
    }

    std::string ask(TcpTestClient& client, const std::string& line) {
        const std::string reply = client.request(line);
        EXPECT_TRUE(JsonCheck::valid(reply)) << line << " -> " << reply;
        return reply;
    }

    long long frame_now(TcpTestClient& client) { return member(ask(client, R"({"cmd":"run_status"})"), "frame"); }

    // Waits until the game has played `frames` more frames.
    void play_on(TcpTestClient& client, long long frames) {
        const long long until = frame_now(client) + frames;
        for (int i = 0; i < 6000 && frame_now(client) < until; ++i) std::this_thread::sleep_for(10ms);
    }

    std::unique_ptr<RunningChild> child_;
    int port_ = 0;
};

TEST_F(observe, reads_live_and_queues_what_would_touch_the_game) {
    TcpTestClient c;
    start(c);
    EXPECT_NE(latest_log().find("[corvex:runtime] windowed observe TCP on 127.0.0.1:" + std::to_string(port_) +
                                " (reads, touch_*, game commands, queued savestates; no step)\n"),
              std::string::npos)
        << latest_log();

    EXPECT_EQ(ask(c, "ping"), "{\"ok\":true,\"who\":\"corvex_native\"}");
    play_on(c, 30);
    const std::string status = ask(c, R"({"cmd":"run_status"})");
    EXPECT_TRUE(std::regex_match(status, std::regex(R"(\{"ok":true,"run":"windowed","parked":false,"pc":"0x[0-9A-F]{8}",)"
                                                    R"("frame":[0-9]+,"vblank_starts":[0-9]+\})")))
        << status;
    EXPECT_GE(member(status, "frame"), 30) << "the game plays on its own";

    // No stepping, no run control, no fingerprints; I/O reads and the sound drain are refused.
    EXPECT_EQ(ask(c, R"({"cmd":"step"})"), error_of("step callback not wired"));
    EXPECT_EQ(ask(c, R"({"cmd":"step_inst"})"), error_of("step_inst callback not wired"));
    EXPECT_EQ(ask(c, R"({"cmd":"fp_save","path":"f.bin"})"),
              error_of("fp_save callback not wired (insn fingerprinting unavailable)"));
    EXPECT_EQ(ask(c, R"({"cmd":"read_io","addr":"0x04000000","len":4})"), error_of("not available in observe mode"));
    EXPECT_EQ(ask(c, R"({"cmd":"audio_samples","max":16})"), error_of("not available in observe mode"));
    // Memory reads and hashes are answered on the server's own thread.
    EXPECT_EQ(member(ask(c, R"({"cmd":"read_iwram","addr":"0x03000000","len":16})"), "len"), 16);
    EXPECT_NE(ask(c, R"({"cmd":"state_hash"})").find("\"hash\":\""), std::string::npos);

    // Queued to the frame loop and answered from there.
    const std::string shot = ask(c, R"({"cmd":"screenshot"})");
    ASSERT_EQ(shot.rfind("{\"ok\":true,\"w\":240,\"h\":160,\"data\":\"", 0), 0u) << shot.substr(0, 80);
    const std::string pixels = shot.substr(shot.find("\"data\":\"") + 8);
    EXPECT_EQ(pixels.size(), 240u * 160 * 6 + 2);
    EXPECT_NE(pixels.find_first_not_of("0\"}"), std::string::npos) << "the game drew something";
    EXPECT_EQ(ask(c, R"({"cmd":"m4a_dump"})").rfind("{\"ok\":true,", 0), 0u);
    EXPECT_EQ(ask(c, R"({"cmd":"set_keyinput","value":"0x3FF"})"), "{\"ok\":true}");
    EXPECT_EQ(ask(c, R"({"cmd":"set_break_pc","value":0})"), "{\"ok\":true}");
    EXPECT_EQ(ask(c, R"({"cmd":"set_keyinput"})"), error_of("missing value"));

    // A save served by the frame loop, then loaded back once the game has moved on.
    const long long before_save = frame_now(c);
    const std::string state = at("s.gbas");
    EXPECT_EQ(ask(c, "{\"cmd\":\"savestate_save\",\"path\":\"" + state + "\"}"),
              "{\"ok\":true,\"saved\":\"" + state + "\"}");
    const long long after_save = frame_now(c);
    EXPECT_NE(latest_log().find("observer_savestate_saved path=\"" + state + "\" ok=1\n"), std::string::npos)
        << latest_log();
    EXPECT_EQ(read_file(state).substr(0, 4), "GBAS");

    play_on(c, 120);
    const long long before_load = frame_now(c);
    ASSERT_GT(before_load, after_save + 100);
    const std::string loaded = ask(c, "{\"cmd\":\"savestate_load\",\"path\":\"" + state + "\"}");
    ASSERT_EQ(loaded.rfind("{\"ok\":true,\"pc\":", 0), 0u) << loaded;
    // The game went back to the saved frame (and may have played a few frames before the reply).
    EXPECT_GE(member(loaded, "frame"), before_save) << loaded;
    EXPECT_LT(member(loaded, "frame"), before_load) << loaded;
    EXPECT_NE(latest_log().find("observer_savestate_loaded path=\"" + state + "\" ok=1\n"), std::string::npos)
        << latest_log();

    // A failed load and a refused save come back as errors; the text file stays as it was.
    const std::string missing = ask(c, "{\"cmd\":\"savestate_load\",\"path\":\"" + at("none.gbas") + "\"}");
    EXPECT_EQ(missing.rfind("{\"ok\":false,\"error\":\"snapshot: ", 0), 0u) << missing;
    std::ofstream(at("notes.txt")) << "my notes\n";
    EXPECT_EQ(ask(c, "{\"cmd\":\"savestate_save\",\"path\":\"" + at("notes.txt") + "\"}"),
              error_of("refusing to overwrite a file that is not a save state: " + at("notes.txt")));
    EXPECT_EQ(read_file(at("notes.txt")), "my notes\n");

    // Closing the session stops the server first: the client is let go and the game ends cleanly.
    const ChildRun ended = child_->end(SIGINT);
    EXPECT_EQ(ended.exit_code, 0) << latest_log();
    EXPECT_TRUE(c.closed_by_server(10s));
    EXPECT_FALSE(TcpTestClient(port_).connected());
}

TEST_F(observe, quit_ends_the_server_and_the_game_plays_on) {
    TcpTestClient c;
    start(c);
    EXPECT_EQ(ask(c, R"({"cmd":"quit"})"), "{\"ok\":true,\"bye\":true}");
    EXPECT_TRUE(c.closed_by_server(10s));
    // The listening socket closes just after the client's.
    bool refused = false;
    for (int i = 0; i < 500 && !refused; ++i) {
        refused = !TcpTestClient(port_).connected();
        if (!refused) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(refused);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(child_->running());
    const ChildRun ended = child_->end(SIGINT);
    EXPECT_EQ(ended.exit_code, 0) << latest_log();
    EXPECT_NE(latest_log().find("\nfinal_pc=0x"), std::string::npos) << latest_log();
}

TEST_F(observe, a_port_in_use_ends_only_the_server) {
    corvex::platform::SocketHandle taken = corvex::platform::kInvalidSocket;
    ASSERT_EQ(corvex::platform::listen_on_loopback(0, 1, &taken), corvex::platform::ListenResult::Listening);
    const int port = corvex::platform::bound_port(taken);
    RunningChild child(KWY_PRODUCT, session({"--window", "--tcp-observe", std::to_string(port)}), environment());
    const std::string refused = "[corvex:runtime] tcp_debug_server: bind 127.0.0.1:" + std::to_string(port) + " failed";
    for (int i = 0; i < 12000 && child.running() && latest_log().find(refused) == std::string::npos; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(latest_log().find(refused), std::string::npos) << latest_log();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(child.running()) << "the game plays on";
    const ChildRun ended = child.end(SIGINT);
    corvex::platform::close_socket(taken);
    EXPECT_EQ(ended.exit_code, 0) << latest_log();
}

TEST_F(observe, a_session_without_a_window_has_no_observe_server) {
    const int port = kwy_test::free_loopback_port();
    ASSERT_NE(port, 0);
    const ChildRun run = kwy::testing::run_child(
        KWY_PRODUCT, session({"--no-window", "--frames", "5", "--tcp-observe", std::to_string(port)}), environment());
    EXPECT_EQ(run.exit_code, 0) << latest_log();
    EXPECT_EQ(latest_log().find("observe TCP"), std::string::npos) << latest_log();
    EXPECT_EQ(latest_log().find("tcp_debug_server"), std::string::npos) << latest_log();
}

}  // namespace
