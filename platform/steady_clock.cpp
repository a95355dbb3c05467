/*
 * Keeps time as a single 64-bit nanosecond count and converts to and from timespec at the system
 * calls.
 */
#include "platform/steady_clock.h"

#include <cerrno>
#include <ctime>

#include <sched.h>

namespace corvex::platform {

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;

}  // namespace

int64_t steady_now_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * kNanosPerSecond + now.tv_nsec;
}

void sleep_until_ns(int64_t deadline_ns) {
    if (deadline_ns <= 0) return;
    timespec until{};
    // A deadline of 2500000000 splits into 2 seconds and 500000000 nanoseconds.
    until.tv_sec = static_cast<time_t>(deadline_ns / kNanosPerSecond);
    until.tv_nsec = static_cast<long>(deadline_ns % kNanosPerSecond);
    // The deadline is absolute, so repeating the call unchanged adds no drift.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

void yield_processor() {
    sched_yield();
}

}  // namespace corvex::platform
