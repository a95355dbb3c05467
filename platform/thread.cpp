/*
 * Runs functions on POSIX threads with a chosen stack size, in two ways. run_with_stack blocks
 * until the function ends and passes its exception on to the caller; JoinableThread returns at
 * once and must be joined before it is destroyed. Both start through start_with_stack, and both
 * prepare the crash stack inside the new thread before calling the function.
 */
#include "platform/thread.h"

#include "platform/crash_handler.h"

#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

namespace corvex::platform {

namespace {

// Lives on the stack of run_with_stack, which joins before returning, so the pointers stay valid
// for the whole thread.
struct ThreadCall {
    const std::function<void()>* fn;
    std::exception_ptr failure;
};

void* thread_main(void* arg) {
    auto* call = static_cast<ThreadCall*>(arg);
    // Guest code is what overflows stacks; without its own alternate stack the crash marker would
    // never be written for it.
    prepare_crash_stack_for_this_thread();
    try {
        (*call->fn)();
    } catch (...) {
        // An exception cannot cross from one thread to another by itself, and escaping the entry
        // function would end the process. It is stored here and thrown again after the join.
        call->failure = std::current_exception();
    }
    return nullptr;
}

// The pthread calls return their error code instead of setting errno, so it is passed in.
bool fail(std::string* error, const char* what, int code) {
    if (error != nullptr) *error = std::string("platform: ") + what + ": " + std::strerror(code);
    return false;
}

// Starts `entry(arg)` on a new thread with a stack of `stack_bytes`.
bool start_with_stack(pthread_t* thread, void* (*entry)(void*), void* arg, size_t stack_bytes,
                      std::string* error) {
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) return fail(error, "thread attributes", rc);
    rc = pthread_attr_setstacksize(&attr, stack_bytes);
    if (rc != 0) {
        pthread_attr_destroy(&attr);
        return fail(error, "stack size", rc);
    }
    rc = pthread_create(thread, &attr, entry, arg);
    // The attributes are needed only during creation, so they are released whether or not it
    // succeeded.
    pthread_attr_destroy(&attr);
    if (rc != 0) return fail(error, "thread start", rc);
    return true;
}

}  // namespace

bool run_with_stack(const std::function<void()>& fn, size_t stack_bytes, std::string* error) {
    ThreadCall call{&fn, nullptr};
    pthread_t thread;
    if (!start_with_stack(&thread, thread_main, &call, stack_bytes, error)) return false;
    pthread_join(thread, nullptr);
    // Read only after the join, which guarantees that the thread's write is finished and visible.
    if (call.failure) std::rethrow_exception(call.failure);
    return true;
}

JoinableThread::~JoinableThread() {
    // A thread still running would use this object after it is gone.
    if (started_) std::abort();
}

// Nothing is caught here, so the function must handle its own exceptions.
void* JoinableThread::main(void* self) {
    prepare_crash_stack_for_this_thread();
    static_cast<JoinableThread*>(self)->fn_();
    return nullptr;
}

bool JoinableThread::start(std::function<void()> fn, size_t stack_bytes, std::string* error) {
    if (started_) return fail(error, "thread start", EBUSY);
    // Stored before the thread exists, because the new thread reads it straight away. The object
    // must stay at the same address until joined.
    fn_ = std::move(fn);
    pthread_t thread;
    if (!start_with_stack(&thread, &JoinableThread::main, this, stack_bytes, error)) return false;
    handle_ = static_cast<unsigned long>(thread);
    started_ = true;
    return true;
}

void JoinableThread::join() {
    if (!started_) return;
    pthread_join(static_cast<pthread_t>(handle_), nullptr);
    // Clearing this lets the destructor pass and allows another start; a second join does nothing.
    started_ = false;
}

}  // namespace corvex::platform
