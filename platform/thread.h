#pragma once
// Threads with a stack of a chosen size. Guest code runs nested native calls (direct calls,
// interrupts taken synchronously, presentation in place) and needs a deeper stack than a platform's
// default thread gives.

#include <cstddef>
#include <functional>
#include <string>

namespace corvex::platform {

// Stack size for the thread that runs guest code.
inline constexpr size_t kGuestStackBytes = size_t{16} * 1024 * 1024;

// Runs `fn` on a new thread with a stack of at least `stack_bytes`, and its own alternate signal stack
// for the crash handler, and waits for it to finish. An exception that leaves `fn` is rethrown in the
// caller. Returns false with a reason in `error` (when not null) when the thread cannot be created;
// `fn` has not run then.
bool run_with_stack(const std::function<void()>& fn, size_t stack_bytes, std::string* error = nullptr);

// A thread with a stack of at least a chosen size (and its own alternate signal stack) that runs
// beside its owner until `join`. An exception that leaves the function ends the process, as it
// would on any other thread. The owner joins before destroying it.
class JoinableThread {
  public:
    JoinableThread() = default;
    ~JoinableThread();
    JoinableThread(const JoinableThread&) = delete;
    JoinableThread& operator=(const JoinableThread&) = delete;

    // Starts `fn`; false with a reason in `error` (when not null) when the thread cannot be created.
    // Only one start per object.
    bool start(std::function<void()> fn, size_t stack_bytes, std::string* error = nullptr);
    // Waits for the function to return; nothing when the thread never started or was joined.
    void join();
    bool joinable() const { return started_; }

  private:
    static void* main(void* self);
    std::function<void()> fn_;
    unsigned long handle_ = 0;
    bool started_ = false;
};

}  // namespace corvex::platform
