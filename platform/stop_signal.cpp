#include "platform/stop_signal.h"

#include <signal.h>
#include <time.h>

#include <atomic>
#include <cstdint>

namespace corvex::platform {

namespace {

// Lock-free, so storing it from the handler is async-signal-safe.
std::atomic<int> g_stop{0};
static_assert(std::atomic<int>::is_always_lock_free);

std::atomic<bool> g_installed{false};

// When the pending request came, on the monotonic clock (clock_gettime is async-signal-safe).
std::atomic<int64_t> g_first_ns{0};
static_assert(std::atomic<int64_t>::is_always_lock_free);

// A request repeated sooner than this is the same request delivered twice (a supervisor such as
// timeout signals the process and then its whole group), not the user asking again.
constexpr int64_t kRepeatAfterNs = 1'000'000'000;

int64_t now_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

StopSignal from_number(int number) {
    switch (number) {
        case SIGINT:
            return StopSignal::Interrupt;
        case SIGTERM:
            return StopSignal::Terminate;
        case SIGHUP:
            return StopSignal::HangUp;
        default:
            return StopSignal::None;
    }
}

void on_stop_signal(int number) {
    const int64_t now = now_ns();
    const int previous = g_stop.exchange(static_cast<int>(from_number(number)));
    if (previous == static_cast<int>(StopSignal::None)) {
        g_first_ns.store(now);
        return;
    }
    if (now - g_first_ns.load() < kRepeatAfterNs) return;
    // Asked again before the first request was served: end now, by the signal's own default action.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    ::sigaction(number, &plain, nullptr);
    ::raise(number);
}

}  // namespace

bool install_stop_signal_handlers() {
    if (g_installed.exchange(true)) return true;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    // Interrupted system calls resume; the flag is read at the next safe point anyway.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    bool ok = true;
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) ok = ::sigaction(number, &action, nullptr) == 0 && ok;
    return ok;
}

StopSignal stop_signal() {
    return static_cast<StopSignal>(g_stop.load());
}

const char* stop_signal_name(StopSignal signal) {
    switch (signal) {
        case StopSignal::Interrupt:
            return "SIGINT";
        case StopSignal::Terminate:
            return "SIGTERM";
        case StopSignal::HangUp:
            return "SIGHUP";
        case StopSignal::None:
            break;
    }
    return "none";
}

void clear_stop_signal() {
    g_stop.store(static_cast<int>(StopSignal::None));
}

}  // namespace corvex::platform
