// The debug server over a real loopback socket with a context of counters only: stopping it from
// another thread in every state, one client at a time, and requests a browser would send.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "debug/tcp_debug_server.h"
#include "tests/debug/tcp_test_client.h"

namespace {

using namespace std::chrono_literals;
using corvex::debug::TcpDebugServer;
using kwy_test::TcpTestClient;

// A server on its own thread, on a free port (a new one whenever another process took the last).
class RunningServer {
  public:
    // The server thread starts here because run blocks until the server ends. Each attempt
    // publishes its port before calling run, so the test thread can connect meanwhile. A false
    // return means that listening failed and leads to a new port; after twenty failures result
    // becomes 0.
    explicit RunningServer(const TcpDebugServer::Context& context) : context_(context) {
        thread_ = std::thread([this] {
            for (int attempt = 0; attempt < 20; ++attempt) {
                port_.store(kwy_test::free_loopback_port());
                if (server_.run(port_.load(), context_)) {
                    result_.store(1);
                    return;
                }
            }
            result_.store(0);
        });
    }
    // stop has to come before join, or join would wait forever for a run that is still serving. A
    // test may already have called stop, and a second call does no harm.
    ~RunningServer() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    // Connects once the server listens.
    bool connect(TcpTestClient& client) {
        // The port is loaded anew on each try because the server thread may have moved to another
        // one. It is 0 until the first is chosen. With 5 ms between tries this gives up after
        // about ten seconds.
        for (int i = 0; i < 2000; ++i) {
            const int port = port_.load();
            if (port != 0 && client.connect(port)) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    int port() const { return port_.load(); }
    TcpDebugServer& server() { return server_; }
    // -1 while run has not returned, else whether it returned true.
    int result() const { return result_.load(); }
    bool wait_for_return(std::chrono::milliseconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (result() < 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
        // Looks once more after the loop, so a return right at the deadline still counts.
        return result() >= 0;
    }

  private:
    // A copy, so tests can pass a temporary context.
    TcpDebugServer::Context context_;
    TcpDebugServer server_;
    // Atomic like the result, because the server thread writes it while the test thread reads.
    std::atomic<int> port_{0};
    std::atomic<int> result_{-1};
    std::thread thread_;
};

TEST(tcp_transport, stop_before_listening_returns_at_once) {
    TcpDebugServer server;
    // A stop given before run must be remembered. If run forgot it, the call below would block
    // with nobody left to end it.
    server.stop();
    server.stop();
    int port = 0;
    bool ran = false;
    // Tries again only when run returns false because the port was taken in the meantime.
    for (int attempt = 0; attempt < 20 && !ran; ++attempt) {
        port = kwy_test::free_loopback_port();
        ran = server.run(port, TcpDebugServer::Context{});
    }
    EXPECT_TRUE(ran);
    TcpTestClient late;
    EXPECT_FALSE(late.connect(port));
}

TEST(tcp_transport, stop_ends_accept_and_a_client_session) {
    {
        // The braces make this an object; with empty parentheses in their place the line would
        // declare a function.
        RunningServer waiting(TcpDebugServer::Context{});
        TcpTestClient probe;
        ASSERT_TRUE(waiting.connect(probe));
        // The connection has proved that the server is listening. Closing it sends the server back
        // to waiting for a client, the state in which stop has to reach it.
        probe.close();
        waiting.server().stop();
        ASSERT_TRUE(waiting.wait_for_return());
        EXPECT_EQ(waiting.result(), 1);
    }
    RunningServer serving(TcpDebugServer::Context{});
    TcpTestClient client;
    ASSERT_TRUE(serving.connect(client));
    EXPECT_EQ(client.request("ping"), "{\"ok\":true,\"who\":\"corvex_native\"}");
    // The answered ping shows that the session is being served, so this stop has to end a
    // connection as well as the server.
    serving.server().stop();
    EXPECT_TRUE(client.closed_by_server());
    ASSERT_TRUE(serving.wait_for_return());
    EXPECT_EQ(serving.result(), 1);
}

TEST(tcp_transport, one_client_at_a_time_and_quit_ends_the_server) {
    RunningServer running(TcpDebugServer::Context{});
    TcpTestClient first;
    ASSERT_TRUE(running.connect(first));
    TcpTestClient second(running.port());
    ASSERT_TRUE(second.connected());  // waits in the backlog
    // The system accepts the connection and keeps these bytes although the server has not taken
    // the client yet, so sending succeeds and no reply comes.
    second.send("ping\n");
    EXPECT_FALSE(second.read_line(300ms).has_value());
    EXPECT_EQ(first.request("{\"cmd\":\"frame\"}"), "{\"ok\":true,\"frame\":0}");
    first.close();
    // The ping is not sent again: the reply is for the one that waited, once closing the first
    // client let the server accept the second.
    EXPECT_EQ(second.read_line().value_or(""), "{\"ok\":true,\"who\":\"corvex_native\"}");
    EXPECT_EQ(second.request("{\"cmd\":\"quit\"}"), "{\"ok\":true,\"bye\":true}");
    EXPECT_TRUE(second.closed_by_server());
    ASSERT_TRUE(running.wait_for_return());
    EXPECT_EQ(running.result(), 1);
    TcpTestClient late;
    EXPECT_FALSE(late.connect(running.port()));
}

TEST(tcp_transport, a_browser_request_closes_the_connection_without_running_anything) {
    for (const char* first_line : {"POST /x HTTP/1.1", "GET / HTTP/1.1", "Origin: http://example.com"}) {
        std::atomic<int> continued{0};
        TcpDebugServer::Context context;
        // Runs on the server's thread, hence the atomic counter. The counter and context are
        // declared before the server so that they outlive its thread.
        context.continue_run = [&] { ++continued; };
        RunningServer running(context);
        TcpTestClient client;
        ASSERT_TRUE(running.connect(client));
        // A valid command follows the web headers in the same send. The first line alone must end
        // the session, with neither a reply nor the callback running.
        client.send(std::string(first_line) + "\r\nHost: 127.0.0.1\r\n\r\n{\"cmd\":\"continue\"}\n");
        EXPECT_TRUE(client.closed_by_server()) << first_line;
        EXPECT_EQ(client.unread(), "") << first_line;
        EXPECT_EQ(continued.load(), 0) << first_line;
        // The server goes on serving the next tool.
        TcpTestClient next(running.port());
        EXPECT_EQ(next.request("ping"), "{\"ok\":true,\"who\":\"corvex_native\"}");
    }
}

}  // namespace
