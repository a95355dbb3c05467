#pragma once
// The observe server's requests on their way to the window session.
//
// The observe server runs on its own thread beside a window session; the machine may only be saved,
// loaded or otherwise touched on the main thread, at the host-service step. A server thread queues
// one request at a time and waits; the host-service step serves it under the same lock (the work
// included) and wakes every waiter. One hand-off per session, alive until the server thread has
// been joined.

#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>

namespace corvex {

enum class ObserveKind {
    Save,     // save the machine to `path`
    Load,     // load it from `path`
    Command,  // run `command` on the main thread; it writes `reply`
};

// One request; it lives on the waiting server thread's stack.
struct ObserveRequest {
    ObserveKind kind = ObserveKind::Load;
    std::string path;
    std::function<void(std::string& reply)> command;
    std::string reply;
    std::string error;  // the failure's reason, when `ok` is false
    bool done = false;
    bool ok = false;
};

class ObserveHandoff {
  public:
    // Server thread: queues `request` and blocks until the session has served it. Returns its result,
    // with the reason in `error` on failure. Refused at once with "another request pending" while
    // another request waits, and with "shutting down" once `stop` was called (also when that happens
    // while waiting). `error` may be null.
    bool submit(ObserveRequest& request, std::string* error);

    // Main thread: when a request of one of `kinds` waits, runs `serve` on it under the lock (it sets
    // `ok` and `error` or `reply`), then marks it done and wakes the waiters. False when no such
    // request was waiting.
    bool serve_pending(std::initializer_list<ObserveKind> kinds, const std::function<void(ObserveRequest&)>& serve);

    // Whether a request waits to be served. Any thread.
    bool has_pending();

    // The session is shutting the server down: every waiting and later `submit` is refused.
    void stop();

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    ObserveRequest* pending_ = nullptr;
};

}  // namespace corvex
