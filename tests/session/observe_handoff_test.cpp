// The observe server's one-at-a-time request hand-off, with real server threads.

#include "runtime/session/observe_handoff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace {

using corvex::ObserveHandoff;
using corvex::ObserveKind;
using corvex::ObserveRequest;

// What one submit call gave its thread, copied out so the test thread can check it once the future
// is ready.
struct Reply {
    bool ok = false;
    std::string error;
    std::string reply;
};

// submit blocks until the request is served, refused or stopped, so it gets a thread of its own.
// std::launch::async matters: a deferred task would not start before get(), and wait_until_pending
// would spin forever. The hand-off is captured by reference and must outlive the future; kind and
// path are copied.
std::future<Reply> submit_async(ObserveHandoff& handoff, ObserveKind kind, const std::string& path) {
    return std::async(std::launch::async, [&handoff, kind, path] {
        ObserveRequest request;
        request.kind = kind;
        request.path = path;
        Reply reply;
        reply.ok = handoff.submit(request, &reply.error);
        return reply;
    });
}

// Polls until the other thread has queued its request. There is no timeout, so call it just after
// a submit that is expected to wait; a request that is refused at once would leave this loop
// running.
void wait_until_pending(ObserveHandoff& handoff) {
    while (!handoff.has_pending()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Save and load share one serving point, commands have another. Passing this list to serve_pending
// limits it to these two kinds.
constexpr std::initializer_list<ObserveKind> kStateKinds = {ObserveKind::Save, ObserveKind::Load};

TEST(observe_handoff, serves_a_queued_request_and_hands_back_its_result) {
    ObserveHandoff handoff;
    // With nothing queued, serve_pending returns false and does not call the handler.
    EXPECT_FALSE(handoff.serve_pending(kStateKinds, [](ObserveRequest&) { FAIL() << "nothing waits"; }));

    std::future<Reply> save = submit_async(handoff, ObserveKind::Save, "a.state");
    wait_until_pending(handoff);
    // The handler works on the waiting request: the ok and error it leaves there become submit's
    // return value and error string on the other thread.
    EXPECT_TRUE(handoff.serve_pending(kStateKinds, [](ObserveRequest& request) {
        EXPECT_EQ(request.kind, ObserveKind::Save);
        EXPECT_EQ(request.path, "a.state");
        request.ok = true;
    }));
    const Reply saved = save.get();
    EXPECT_TRUE(saved.ok);
    EXPECT_EQ(saved.error, "");

    std::future<Reply> load = submit_async(handoff, ObserveKind::Load, "b.state");
    wait_until_pending(handoff);
    handoff.serve_pending(kStateKinds, [](ObserveRequest& request) {
        EXPECT_EQ(request.kind, ObserveKind::Load);
        // ok is left unset here, which counts as a failure, and the error text travels back word
        // for word.
        request.error = "snapshot: bad magic (not a GBAS file)";
    });
    const Reply loaded = load.get();
    EXPECT_FALSE(loaded.ok);
    EXPECT_EQ(loaded.error, "snapshot: bad magic (not a GBAS file)");
    // Once the submitter has its result the slot is free again, even after a failed request.
    EXPECT_FALSE(handoff.has_pending());
}

TEST(observe_handoff, a_command_waits_for_its_own_serving_point_and_returns_its_reply) {
    ObserveHandoff handoff;
    int ran_on_server = 0;
    std::future<Reply> command = std::async(std::launch::async, [&] {
        ObserveRequest request;
        request.kind = ObserveKind::Command;
        // The command is just stored in the request by submit. It runs when the serving handler
        // calls it, which ran_on_server counts.
        request.command = [&ran_on_server](std::string& reply) {
            ++ran_on_server;
            reply = "{\"ok\":true}";
        };
        Reply reply;
        reply.ok = handoff.submit(request, &reply.error);
        // Read after submit returns, because the reply is written by the handler while this thread
        // waits.
        reply.reply = request.reply;
        return reply;
    });
    wait_until_pending(handoff);
    // The state requests' serving point leaves a command alone, and the command's a state request.
    EXPECT_FALSE(handoff.serve_pending(kStateKinds, [](ObserveRequest&) { FAIL() << "not a state request"; }));
    // A serving point that does not accept the kind leaves the request queued for the next one, so
    // the same command can still be served below.
    EXPECT_TRUE(handoff.has_pending());
    EXPECT_TRUE(handoff.serve_pending({ObserveKind::Command}, [](ObserveRequest& request) {
        request.command(request.reply);
        request.ok = true;
    }));
    const Reply served = command.get();
    EXPECT_TRUE(served.ok);
    EXPECT_EQ(served.reply, "{\"ok\":true}");
    EXPECT_EQ(ran_on_server, 1);

    std::future<Reply> save = submit_async(handoff, ObserveKind::Save, "a.state");
    wait_until_pending(handoff);
    // The same filter the other way round: a waiting save survives the command serving point and
    // is then served by the state one.
    EXPECT_FALSE(handoff.serve_pending({ObserveKind::Command}, [](ObserveRequest&) { FAIL() << "not a command"; }));
    handoff.serve_pending(kStateKinds, [](ObserveRequest& request) { request.ok = true; });
    EXPECT_TRUE(save.get().ok);
}

TEST(observe_handoff, refuses_a_second_request_while_one_waits) {
    ObserveHandoff handoff;
    std::future<Reply> first = submit_async(handoff, ObserveKind::Save, "first.state");
    wait_until_pending(handoff);
    // There is one slot for all kinds, so a command is refused as well as a second state request.
    // The refusal returns at once, which lets submit run on the test thread here.
    for (ObserveKind kind : {ObserveKind::Load, ObserveKind::Command}) {
        ObserveRequest second;
        second.kind = kind;
        second.path = "second.state";
        second.command = [](std::string&) { FAIL() << "a refused command never runs"; };
        std::string error;
        EXPECT_FALSE(handoff.submit(second, &error));
        EXPECT_EQ(error, "another request pending");
    }

    // The refused requests must not have overwritten the one in the slot, so the path is still the
    // first one.
    handoff.serve_pending(kStateKinds, [](ObserveRequest& request) {
        EXPECT_EQ(request.path, "first.state");
        request.ok = true;
    });
    EXPECT_TRUE(first.get().ok);
}

TEST(observe_handoff, stopping_wakes_the_waiter_and_refuses_later_requests) {
    ObserveHandoff handoff;
    std::future<Reply> waiting = submit_async(handoff, ObserveKind::Save, "a.state");
    wait_until_pending(handoff);
    // stop ends the wait without a handler: the blocked submit returns false with its own error,
    // and the slot is emptied.
    handoff.stop();
    const Reply reply = waiting.get();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, "shutting down");
    EXPECT_FALSE(handoff.has_pending());
    EXPECT_FALSE(handoff.serve_pending(kStateKinds, [](ObserveRequest&) { FAIL() << "nothing waits"; }));

    // Stopping is lasting. A submit after it fails straight away instead of waiting for a server
    // that will not serve again.
    ObserveRequest later;
    later.kind = ObserveKind::Command;
    later.command = [](std::string&) { FAIL() << "a refused command never runs"; };
    std::string error;
    EXPECT_FALSE(handoff.submit(later, &error));
    EXPECT_EQ(error, "shutting down");
    // The error string is optional; a null pointer still gives a plain refusal.
    EXPECT_FALSE(handoff.submit(later, nullptr));
}

}  // namespace
