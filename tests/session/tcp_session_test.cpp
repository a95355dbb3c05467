// The TCP debugger from the outside: the session driver started with --tcp on a free port, driven
// over a real loopback socket by a tool's requests, in a private folder with copies of the images.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "game/supported_digests.h"
#include "platform/child_process.h"
#include "tests/debug/json_check.h"
#include "tests/debug/tcp_test_client.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kwy_test::JsonCheck;
using kwy_test::TcpTestClient;

// A file that does not exist yet reads as an empty string, so log() can be polled before the
// driver has written anything. Binary mode keeps save-state bytes unchanged.
std::string text_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& path, const std::string& text) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the driver is asked to open the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Tracks one driver process at a time in `child`. A positive pid means it has not been waited for
// yet; start_on() and exit_status() set the pid to -1 once they have, and a test may then start
// another driver in the same folder.
class tcp_session : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test name keep test processes running side by side out of each
        // other's folders; remove_all clears what an earlier process with the same id may have
        // left.
        dir = fs::path(::testing::TempDir()) / ("tcp_session_" + std::to_string(::getpid()) + "_" + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The driver writes game.sav beside the ROM, so it works on copies and leaves the source
        // images alone.
        fs::copy_file(KWY_TESTROM_STANDIN, dir / "game.gba");
        fs::copy_file(KWY_TESTROM_KWY_BIOS, dir / "bios.bin");
    }
    void TearDown() override {
        // The minus sign below addresses the child's whole process group, so the guard matters:
        // with a pid of -1 the call would go to process 1, and with 0 to the test's own group. The
        // wait comes before remove_all so that the driver is not still writing into the folder.
        if (child.pid > 0) {
            ::kill(-child.pid, SIGKILL);
            corvex::platform::wait_child(child, 10s);
        }
        fs::remove_all(dir);
    }

    // Starts the driver and connects `client`; a port another process took meanwhile is replaced.
    void start(TcpTestClient& client, std::vector<std::string> extra = {}) {
        // A driver that ends before listening costs one attempt, and the next attempt asks for a
        // new port. ASSERT and FAIL need a void function and return only from this one, not from
        // the test that called it.
        for (int attempt = 0; attempt < 10; ++attempt) {
            port = kwy_test::free_loopback_port();
            ASSERT_NE(port, 0);
            if (start_on(port, extra) == Started::Listening) {
                ASSERT_TRUE(client.connect(port));
                return;
            }
        }
        FAIL() << "the driver never listened:\n" << log();
    }

    // Ended also stands for a driver whose listening line did not appear within the polling time.
    enum class Started { Listening, Ended };

    // Starts the driver on `port` and waits until it listens or ends.
    Started start_on(int port_number, const std::vector<std::string>& extra) {
        std::vector<std::string> argv = {KWY_SESSION_DRIVER, "--bios", (dir / "bios.bin").string(), "--rom",
                                         (dir / "game.gba").string(), "--tcp", std::to_string(port_number)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        corvex::platform::ChildStreams streams;
        streams.output_path = (dir / "driver.log").string();
        std::string error;
        // The child inherits the working directory at the moment it is spawned, so relative paths
        // in requests, such as "s.gbas", land in the test's folder. The test process returns to
        // its own directory at once.
        const fs::path previous = fs::current_path();
        fs::current_path(dir);
        const bool spawned = corvex::platform::spawn_child(argv, streams, &child, &error);
        fs::current_path(previous);
        EXPECT_TRUE(spawned) << error;
        const std::string listening = "listening on 127.0.0.1:" + std::to_string(port_number);
        // 6000 rounds with a 10 ms pause give the driver at least a minute. The log is read before
        // the process is checked, so a driver that announced the port and then ended still counts
        // as Listening.
        for (int i = 0; i < 6000; ++i) {
            if (log().find(listening) != std::string::npos) return Started::Listening;
            int status = 0;
            // WNOHANG makes waitpid return 0 while the driver runs and its pid once it has ended.
            // That call also reaps the process, so the status must be kept here for exit_status().
            if (::waitpid(child.pid, &status, WNOHANG) == child.pid) {
                // An ordinary exit gives its code, a signal its negated number: exit code 1
                // becomes 1, death by SIGKILL becomes -9.
                ended_status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
                child.pid = -1;
                return Started::Ended;
            }
            std::this_thread::sleep_for(10ms);
        }
        return Started::Ended;
    }

    // The driver's exit status once it ended by itself (-1 after a minute).
    int exit_status() {
        // start_on() has already reaped a driver that ended early, so there is nothing left to
        // wait for. A status obtained by the wait below is returned but not stored in
        // ended_status, so ask once per session.
        if (child.pid <= 0) return ended_status;
        const corvex::platform::ChildEnd end = corvex::platform::wait_child(child, 60s);
        child.pid = -1;
        return end.timed_out ? -1 : end.status;
    }

    std::string log() const { return text_of(dir / "driver.log"); }

    // Checks that the reply is valid JSON and returns its raw text, so callers can compare it byte
    // for byte. A bad reply is recorded as a failure, but the test goes on.
    std::string ask(TcpTestClient& client, const std::string& line) {
        const std::string reply = client.request(line);
        EXPECT_TRUE(JsonCheck::valid(reply)) << line << " -> " << reply;
        return reply;
    }

    fs::path dir;
    int port = 0;
    corvex::platform::ChildProcess child;
    int ended_status = -1;
};

// The message is inserted as it stands, without escaping, so it must already be in the form it has
// inside a JSON string.
std::string error_of(const std::string& message) {
    return "{\"ok\":false,\"error\":\"" + message + "\"}";
}

TEST_F(tcp_session, starts_paused_at_reset_and_answers_the_basics) {
    TcpTestClient c;
    start(c);
    EXPECT_EQ(ask(c, "ping"), "{\"ok\":true,\"who\":\"corvex_native\"}");
    // Command names are case-sensitive, and even an empty line gets a reply.
    EXPECT_EQ(ask(c, "PING"), error_of("unknown command"));
    EXPECT_EQ(ask(c, ""), error_of("unknown command"));
    EXPECT_EQ(ask(c, R"({"cmd":"run_status"})"),
              "{\"ok\":true,\"run\":\"paused\",\"parked\":true,\"pc\":\"0x00000000\",\"cpsr\":\"0x000000D3\","
              "\"frame\":0,\"vblank_starts\":0}");
    // This reply gives decimal numbers where run_status gives hex strings: cpsr 211 is the same
    // value as 0x000000D3 above.
    EXPECT_EQ(ask(c, R"({"cmd":"registers"})"),
              "{\"ok\":true,\"r0\":0,\"r1\":0,\"r2\":0,\"r3\":0,\"r4\":0,\"r5\":0,\"r6\":0,\"r7\":0,\"r8\":0,\"r9\":0,"
              "\"r10\":0,\"r11\":0,\"r12\":0,\"r13\":50364384,\"r14\":0,\"r15\":0,\"cpsr\":211}");
    EXPECT_EQ(ask(c, R"({"cmd":"state_hash"})"),
              "{\"ok\":true,\"cycles\":0,\"iwram\":\"1d08ce74c4230383\",\"ewram\":\"2469b722f7cd0383\","
              "\"vram\":\"c6ba2821652f0383\",\"pal\":\"c8a6259ce7a13383\",\"oam\":\"c8a6259ce7a13383\","
              "\"hash\":\"9b95b1ea3136e144\"}");
    // Matching order: "frame" comes before "step", so nothing runs.
    EXPECT_EQ(ask(c, R"({"cmd":"step","frame":1})"), "{\"ok\":true,\"frame\":0}");
    EXPECT_EQ(ask(c, R"({"cmd":"run_frames","n":1000001})"), error_of("n too large"));
    EXPECT_EQ(ask(c, R"({"cmd":"run_frames","n":0})"), "{\"ok\":true,\"frames\":0,\"frame\":0}");
    EXPECT_EQ(ask(c, R"({"cmd":"run_frames"})"), error_of("missing n"));
    // Three frames from reset leave the counter at 2, not 3, so the number of frames run and the
    // frame number must not be mixed up.
    EXPECT_EQ(ask(c, R"({"cmd":"run_frames","n":3})"), "{\"ok\":true,\"frames\":3,\"frame\":2}");

    // 0x03007FF0 is 50364400 in decimal, and 16 bytes from there end exactly at the end of the 32
    // KiB IWRAM. The reply is the prefix, two hex digits per byte (32) and the closing quote and
    // brace (2). One byte more is refused.
    const std::string tail = ask(c, R"({"cmd":"read_iwram","addr":"0x03007FF0","len":16})");
    EXPECT_EQ(tail.rfind("{\"ok\":true,\"base\":50364400,\"len\":16,\"data\":\"", 0), 0u) << tail;
    EXPECT_EQ(tail.size(), std::string("{\"ok\":true,\"base\":50364400,\"len\":16,\"data\":\"").size() + 32 + 2);
    EXPECT_EQ(ask(c, R"({"cmd":"read_iwram","addr":"0x03007FF0","len":17})"), error_of("out of range"));
    // A small bare number is taken as an offset into the region: 16 becomes 0x03000010, which is
    // 50331664.
    EXPECT_NE(ask(c, R"({"cmd":"read_iwram","addr":16,"len":4})").find("\"base\":50331664"), std::string::npos);
    // The address is just past the last byte of the 256 KiB EWRAM; a read of length zero is still
    // accepted there and gives empty data.
    EXPECT_NE(ask(c, R"({"cmd":"read_ewram","addr":"0x02040000","len":0})").find("\"data\":\"\""), std::string::npos);
    EXPECT_EQ(ask(c, R"({"cmd":"read_io","addr":"0x04000000","len":1024})").rfind("{\"ok\":true,", 0), 0u);

    EXPECT_EQ(ask(c, R"({"cmd":"quit"})"), "{\"ok\":true,\"bye\":true}");
    EXPECT_TRUE(c.closed_by_server());
    EXPECT_EQ(exit_status(), 0) << log();
    // Quitting closes the listening socket too, not just the client's connection.
    TcpTestClient late;
    EXPECT_FALSE(late.connect(port));
    EXPECT_TRUE(fs::exists(dir / "game.sav"));
    EXPECT_EQ(log().find("final_pc="), std::string::npos);  // no summary lines in this mode
}

TEST_F(tcp_session, frames_lines_by_their_line_feeds_and_limits_them) {
    TcpTestClient c;
    start(c);
    // One send carries two complete requests and the start of a third. The carriage return before
    // the first line feed must not become part of the command, and the cut request must wait for
    // its remainder.
    c.send("ping\r\n{\"cmd\":\"frame\"}\n{\"cmd\":\"fr");
    EXPECT_EQ(c.read_line().value_or(""), "{\"ok\":true,\"who\":\"corvex_native\"}");
    EXPECT_EQ(c.read_line().value_or(""), "{\"ok\":true,\"frame\":0}");
    EXPECT_FALSE(c.read_line(200ms).has_value());
    c.send("ame\"}\n");
    EXPECT_EQ(c.read_line().value_or(""), "{\"ok\":true,\"frame\":0}");

    // Exactly the limit without a line feed: the server waits; the line feed then gets its reply.
    c.send(std::string(262144, 'x'));
    EXPECT_FALSE(c.read_line(500ms).has_value());
    c.send("\n");
    EXPECT_EQ(c.read_line().value_or(""), error_of("unknown command"));

    // A second tool waits until the first goes.
    TcpTestClient second(port);
    // The system completes the connection while it is still queued at the listening socket, so
    // connecting succeeds and the ping can be sent before the server accepts this client.
    ASSERT_TRUE(second.connected());
    second.send("ping\n");
    EXPECT_FALSE(second.read_line(300ms).has_value());

    // One byte over the limit: the 37-byte reply, then the connection is closed.
    c.send(std::string(262145, 'y'));
    EXPECT_TRUE(c.closed_by_server());
    EXPECT_EQ(c.unread(), error_of("line too long") + "\n");
    // The JSON text has 36 characters and the line feed makes 37.
    EXPECT_EQ(c.unread().size(), 37u);
    // This answers the ping sent earlier, which stayed in the socket until the first connection
    // closed; nothing is sent again.
    EXPECT_EQ(second.read_line().value_or(""), "{\"ok\":true,\"who\":\"corvex_native\"}");
}

TEST_F(tcp_session, save_states_round_trip_and_refuse_what_they_must) {
    TcpTestClient c;
    start(c);
    ask(c, R"({"cmd":"run_frames","n":5})");
    // Keeps the rest of the reply including its closing brace, so frame 4 gives the text "4}". The
    // later search for it then cannot match frame 40, and the last session's expected reply is
    // complete without adding a brace.
    const std::string frame_at_save = ask(c, R"({"cmd":"frame"})").substr(std::string("{\"ok\":true,\"frame\":").size());
    EXPECT_EQ(ask(c, R"({"cmd":"savestate_save","path":"s.gbas"})"), "{\"ok\":true,\"saved\":\"s.gbas\"}");
    const std::string saved = text_of(dir / "s.gbas");
    // The checks and edits below reach byte 47: magic at 0, a four-byte field at 4, the
    // 40-character ROM digest at 8. A shorter file would make them fail in confusing ways, so stop
    // here.
    ASSERT_GE(saved.size(), 52u);
    EXPECT_EQ(saved.substr(0, 4), "GBAS");
    // The length is given because the literal contains zero bytes; without it the string would end
    // after the first byte.
    EXPECT_EQ(saved.substr(4, 4), std::string("\x02\0\0\0", 4));
    EXPECT_EQ(saved.substr(8, 40), KWY_SUPPORTED_GAME_SHA1);
    const std::string hash_at_save = ask(c, R"({"cmd":"state_hash"})");

    // Damaged copies: the container's own reasons, inside valid JSON.
    std::string bad_magic = saved;
    bad_magic[0] = 'X';
    write_text(dir / "magic.gbas", bad_magic);
    std::string other_game = saved;
    // Picks a digit that surely differs from the old one, so the copy has a wrong but well-formed
    // digest.
    other_game[8] = other_game[8] == '0' ? '1' : '0';
    write_text(dir / "other.gbas", other_game);
    // 50 bytes keep the magic and the whole digest, which ends at byte 48, so the length is what
    // gets the file refused.
    write_text(dir / "short.gbas", saved.substr(0, 50));
    EXPECT_EQ(ask(c, R"({"cmd":"savestate_load","path":"magic.gbas"})"), error_of("snapshot: bad magic (not a GBAS file)"));
    EXPECT_EQ(ask(c, R"({"cmd":"savestate_load","path":"other.gbas"})"),
              error_of("snapshot: ROM SHA-1 mismatch (state was saved against a different ROM)"));
    EXPECT_EQ(ask(c, R"({"cmd":"savestate_load","path":"short.gbas"})"), error_of("snapshot: truncated header"));

    // Moves the game past the saved point, so that the load has something to undo.
    ask(c, R"({"cmd":"run_frames","n":4})");
    const std::string loaded = ask(c, R"({"cmd":"savestate_load","path":"s.gbas"})");
    EXPECT_EQ(loaded.rfind("{\"ok\":true,\"pc\":", 0), 0u) << loaded;
    EXPECT_NE(loaded.find(",\"frame\":" + frame_at_save), std::string::npos) << loaded;
    const std::string hash_after_load = ask(c, R"({"cmd":"state_hash"})");
    // Loading restarts the cycle count, so whole replies cannot be compared. The 120 characters
    // taken below start at the iwram entry and stop inside the oam digits, before the combined
    // hash.
    EXPECT_NE(hash_after_load.find("\"cycles\":0,"), std::string::npos);
    // The memories are those saved; only the cycle count (and so the combined hash) restarted.
    EXPECT_EQ(hash_after_load.substr(hash_after_load.find("\"iwram\""), 120),
              hash_at_save.substr(hash_at_save.find("\"iwram\""), 120));

    // The path is unescaped for the file name and escaped again in the reply, so the file on disk
    // has a plain quote in its name.
    EXPECT_EQ(ask(c, R"({"cmd":"savestate_save","path":"q\"uote.gbas"})"), "{\"ok\":true,\"saved\":\"q\\\"uote.gbas\"}");
    EXPECT_TRUE(fs::exists(dir / "q\"uote.gbas"));

    write_text(dir / "notes.txt", "keep me\n");
    EXPECT_EQ(ask(c, R"({"cmd":"savestate_save","path":"notes.txt"})"),
              error_of("refusing to overwrite a file that is not a save state: notes.txt"));
    EXPECT_EQ(text_of(dir / "notes.txt"), "keep me\n");
    EXPECT_EQ(ask(c, R"({"cmd":"fp_save","path":"notes.txt"})"),
              error_of("refusing to overwrite a file that is not a fingerprint file: notes.txt"));
    EXPECT_EQ(text_of(dir / "notes.txt"), "keep me\n");
    EXPECT_EQ(ask(c, R"({"cmd":"quit"})"), "{\"ok\":true,\"bye\":true}");
    EXPECT_EQ(exit_status(), 0) << log();

    // A later session starts from the saved state.
    TcpTestClient again;
    // The first driver was reaped by exit_status(), so the fixture can hold a second one. The
    // relative path works because start_on() spawns it in the same folder.
    start(again, {"--load-state", "s.gbas"});
    EXPECT_EQ(ask(again, R"({"cmd":"frame"})"), "{\"ok\":true,\"frame\":" + frame_at_save);
    EXPECT_NE(log().find("savestate_loaded path=\"s.gbas\""), std::string::npos) << log();
    ask(again, R"({"cmd":"quit"})");
    EXPECT_EQ(exit_status(), 0);
}

TEST_F(tcp_session, refuses_to_step_a_running_core_and_requests_from_a_web_page) {
    TcpTestClient c;
    start(c);
    EXPECT_EQ(ask(c, R"({"cmd":"continue"})"), "{\"ok\":true,\"run\":\"running\"}");
    EXPECT_EQ(ask(c, R"({"cmd":"step_inst"})"), error_of("core not parked (running/wedged) \xE2\x80\x94 pause first"));
    const std::string paused = ask(c, R"({"cmd":"pause"})");
    EXPECT_NE(paused.find("\"run\":\"paused\",\"parked\":true"), std::string::npos) << paused;
    const std::string before = ask(c, R"({"cmd":"registers"})");
    const std::string stepped = ask(c, R"({"cmd":"step_inst"})");
    EXPECT_EQ(stepped.rfind("{\"ok\":true,\"pc\":", 0), 0u) << stepped;
    // One instruction must change at least one register value.
    EXPECT_NE(ask(c, R"({"cmd":"registers"})"), before);

    const std::string status = ask(c, R"({"cmd":"run_status"})");
    // The last line is a valid request that would set the core running if it were read as one. The
    // server must close without a reply, and the unchanged run_status on a new connection shows
    // that the request had no effect.
    c.send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n{\"cmd\":\"continue\"}\n");
    EXPECT_TRUE(c.closed_by_server());
    EXPECT_EQ(c.unread(), "");
    TcpTestClient next(port);
    EXPECT_EQ(ask(next, R"({"cmd":"run_status"})"), status);  // nothing ran
    ask(next, R"({"cmd":"quit"})");
    EXPECT_EQ(exit_status(), 0);
}

TEST_F(tcp_session, a_stop_signal_ends_the_server_in_every_state) {
    for (const bool connected : {false, true}) {
        TcpTestClient c;
        start(c);
        ask(c, R"({"cmd":"run_frames","n":3})");  // the game writes its battery save
        // Connected, the server waits in the client's receive; otherwise in accept.
        if (connected) {
            EXPECT_EQ(ask(c, "ping"), "{\"ok\":true,\"who\":\"corvex_native\"}");
        } else {
            c.close();
        }
        // Gives the server time to settle in the receive or accept call that the signal is meant
        // to interrupt.
        std::this_thread::sleep_for(100ms);
        ::kill(child.pid, SIGTERM);
        EXPECT_EQ(exit_status(), 0) << log();
        EXPECT_NE(log().find("SIGTERM received; ending the session"), std::string::npos) << log();
        EXPECT_TRUE(fs::exists(dir / "game.sav"));
        // Without this the second round would find the first round's save and pass even if its own
        // session wrote none.
        fs::remove(dir / "game.sav");
    }
}

TEST_F(tcp_session, a_port_in_use_ends_the_session) {
    corvex::platform::SocketHandle holder = corvex::platform::kInvalidSocket;
    // Port 0 lets the system choose a free port, which bound_port() then reads back. The socket
    // stays open until the end, so the driver cannot get that port.
    ASSERT_EQ(corvex::platform::listen_on_loopback(0, 1, &holder), corvex::platform::ListenResult::Listening);
    const int taken = corvex::platform::bound_port(holder);
    // Calls start_on() directly because start() would move on to another port and hide the
    // failure.
    EXPECT_EQ(start_on(taken, {}), Started::Ended);
    EXPECT_EQ(exit_status(), 1);
    EXPECT_NE(log().find("[corvex:runtime] tcp_debug_server: bind 127.0.0.1:" + std::to_string(taken) + " failed"),
              std::string::npos)
        << log();
    corvex::platform::close_socket(holder);
}

// Random and oversized lines over one connection: one valid JSON reply per complete line, and the
// session still answers afterwards. Commands that would end the session, run it for long or write
// files are left out of the templates; random bytes almost never spell one.
TEST_F(tcp_session, ten_thousand_hostile_lines_get_one_valid_reply_each) {
    TcpTestClient c;
    start(c);
    // The fixed seed gives the same lines on each run of a build, so a failure can be repeated.
    std::mt19937 random(0x7C9D2026);
    auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    const char* const commands[] = {"ping",          "frame",       "run_status", "read_oam",   "read_pal",
                                    "read_vram",     "read_iwram",  "read_ewram", "read_io",    "matrix_state",
                                    "m4a_detect",    "symbol",      "ppu_state",  "audio_cap",  "audio_state",
                                    "audio_trace",   "runtime_trace", "cyc_anchor", "irq_cap",  "mmio_cap",
                                    "state_hash",    "registers",   "counters",   "misses",     "set_keyinput",
                                    "audio_samples", "step"};
    // 18446744073709551616 is 2^64, one more than a 64-bit value can hold. The lone quote and the
    // empty entry break the request's JSON itself.
    const char* const numbers[] = {"0", "16", "0x03007FF0", "\"0x02000000\"", "18446744073709551616",
                                   "99999999999999999999999999", "-5", "0x", "0xFFFFFFFFFFFFFFFF", "1e9", "\"", ""};
    auto random_line = [&]() {
        std::string line;
        switch (pick(5)) {
            case 0: {  // random bytes
                const size_t n = pick(300);
                for (size_t i = 0; i < n; ++i) {
                    char b = static_cast<char>(random() & 0xFF);
                    // A line feed inside the random bytes would split the line into two requests
                    // and upset the count of replies.
                    line += b == '\n' ? ' ' : b;
                }
                break;
            }
            case 1: {  // a well-formed request with hostile numbers
                line = std::string("{\"cmd\":\"") + commands[pick(std::size(commands))] + "\",\"addr\":" +
                       numbers[pick(std::size(numbers))] + ",\"len\":" + numbers[pick(std::size(numbers))] +
                       ",\"count\":" + numbers[pick(std::size(numbers))] + ",\"pc\":" + numbers[pick(std::size(numbers))] +
                       "}";
                break;
            }
            case 2: {  // truncated JSON
                line = std::string("{\"cmd\":\"") + commands[pick(std::size(commands))] + "\",\"addr\":\"0x0300";
                // The new length runs from 0 to the full size, so both an empty line and an uncut
                // one can occur.
                line.resize(pick(line.size() + 1));
                break;
            }
            case 3:  // unbalanced quotes
                line = std::string("{\"cmd\":\"") + commands[pick(std::size(commands))] + "\"\"\",\"path\":\"a\\\"";
                break;
            default:  // oversized, still under the limit
                // At most 1000 + 99999 = 100999 copies of one character, well under the
                // 262144-byte limit that would close the connection.
                line = std::string(1000 + pick(100000), "x\"{:,0"[pick(6)]);
                break;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A line a browser would send closes the connection; keep them out of this test.
        if (line.rfind("Host:", 0) == 0 || line.rfind("GET ", 0) == 0) line.insert(0, " ");
        return line;
    };
    size_t replies = 0;
    for (int batch = 0; batch < 100; ++batch) {
        std::string packet;
        // Replies are read after each hundred lines. If all ten thousand were sent first, unread
        // replies could fill the socket buffers until both sides were blocked in a send.
        for (int i = 0; i < 100; ++i) packet += random_line() + "\n";
        ASSERT_TRUE(c.send(packet));
        for (int i = 0; i < 100; ++i) {
            const std::optional<std::string> reply = c.read_line();
            ASSERT_TRUE(reply.has_value()) << "line " << replies << "\n" << log();
            ASSERT_TRUE(JsonCheck::valid(*reply)) << reply->substr(0, 300);
            ++replies;
        }
    }
    EXPECT_EQ(replies, 10000u);
    // A surplus reply would show up here; otherwise the ping below could be given an answer meant
    // for an earlier line.
    EXPECT_FALSE(c.read_line(100ms).has_value());
    EXPECT_EQ(ask(c, "ping"), "{\"ok\":true,\"who\":\"corvex_native\"}");
    ask(c, R"({"cmd":"quit"})");
    EXPECT_EQ(exit_status(), 0) << log();
}

}  // namespace
