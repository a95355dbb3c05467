// The observe server's one-at-a-time request hand-off, with real server threads.

#include "runtime/session/observe_handoff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace {

using corvex::ObserveHandoff;
using corvex::ObserveRequest;

struct Reply {
    bool ok = false;
    std::string error;
};

std::future<Reply> submit_async(ObserveHandoff& handoff, bool is_save, const std::string& path) {
    return std::async(std::launch::async, [&handoff, is_save, path] {
        Reply reply;
        reply.ok = handoff.submit(is_save, path, &reply.error);
        return reply;
    });
}

void wait_until_pending(ObserveHandoff& handoff) {
    while (!handoff.has_pending()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(observe_handoff, serves_a_queued_request_and_hands_back_its_result) {
    ObserveHandoff handoff;
    EXPECT_FALSE(handoff.serve_pending([](ObserveRequest&) { FAIL() << "nothing waits"; }));

    std::future<Reply> save = submit_async(handoff, true, "a.state");
    wait_until_pending(handoff);
    EXPECT_TRUE(handoff.serve_pending([](ObserveRequest& request) {
        EXPECT_TRUE(request.is_save);
        EXPECT_EQ(request.path, "a.state");
        request.ok = true;
    }));
    const Reply saved = save.get();
    EXPECT_TRUE(saved.ok);
    EXPECT_EQ(saved.error, "");

    std::future<Reply> load = submit_async(handoff, false, "b.state");
    wait_until_pending(handoff);
    handoff.serve_pending([](ObserveRequest& request) {
        EXPECT_FALSE(request.is_save);
        request.error = "snapshot: bad magic (not a GBAS file)";
    });
    const Reply loaded = load.get();
    EXPECT_FALSE(loaded.ok);
    EXPECT_EQ(loaded.error, "snapshot: bad magic (not a GBAS file)");
    EXPECT_FALSE(handoff.has_pending());
}

TEST(observe_handoff, refuses_a_second_request_while_one_waits) {
    ObserveHandoff handoff;
    std::future<Reply> first = submit_async(handoff, true, "first.state");
    wait_until_pending(handoff);
    std::string error;
    EXPECT_FALSE(handoff.submit(false, "second.state", &error));
    EXPECT_EQ(error, "another request pending");

    handoff.serve_pending([](ObserveRequest& request) {
        EXPECT_EQ(request.path, "first.state");
        request.ok = true;
    });
    EXPECT_TRUE(first.get().ok);
}

TEST(observe_handoff, stopping_wakes_the_waiter_and_refuses_later_requests) {
    ObserveHandoff handoff;
    std::future<Reply> waiting = submit_async(handoff, true, "a.state");
    wait_until_pending(handoff);
    handoff.stop();
    const Reply reply = waiting.get();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, "shutting down");
    EXPECT_FALSE(handoff.has_pending());

    std::string error;
    EXPECT_FALSE(handoff.submit(true, "b.state", &error));
    EXPECT_EQ(error, "shutting down");
    EXPECT_FALSE(handoff.submit(true, "c.state", nullptr));
}

}  // namespace
