#pragma once
// The one steady clock of the host side: the frame pacer, the window's repeat schedule and later the
// touch clock all measure against it, so their deadlines can be compared with each other.

#include <cstdint>

namespace corvex::platform {

// Nanoseconds of CLOCK_MONOTONIC (any fixed origin; never goes backwards). Any thread.
int64_t steady_now_ns();

// Sleeps until the steady clock reaches `deadline_ns` (absolute, same clock as steady_now_ns).
// Returns at once when the deadline has passed; a signal does not cut the sleep short. Any thread.
void sleep_until_ns(int64_t deadline_ns);

// Gives the rest of this thread's time slice to other runnable threads.
void yield_processor();

}  // namespace corvex::platform
