/*
 * Derives a repeat period from a refresh rate and keeps the next tick on that period's grid. No
 * state is held here: the caller stores the returned tick and cost and passes them back in. Times
 * are nanoseconds and must come from one clock.
 */
#include "host/repeat_schedule.h"

#include <algorithm>
#include <cstdlib>

namespace corvex {

namespace {

// Floor division: the schedule's halving rounds toward minus infinity.
int64_t floor_div(int64_t a, int64_t b) {
    const int64_t q = a / b;
    // Plain division truncates toward zero: -3 / 2 is -1, while this returns -2.
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

bool refresh_rate_valid(int32_t hz) {
    return hz >= 24 && hz <= 1000;
}

bool parse_forced_refresh(const char* text, int32_t* hz) {
    if (text == nullptr) return false;
    const int value = std::atoi(text);
    // Text without a leading number parses as 0 and is refused, leaving the output untouched.
    if (!refresh_rate_valid(value)) return false;
    *hz = value;
    return true;
}

int32_t repeat_target_hz(int32_t refresh_hz, PresentationMode mode) {
    // 60 Hz gives 0 (no repeats), 144 stays 144 and 500 becomes 360.
    if (mode != PresentationMode::MonitorRefresh || refresh_hz <= 0 || refresh_hz < 90) return 0;
    return std::min(refresh_hz, 360);
}

int64_t repeat_period_ns(int32_t target_hz) {
    if (target_hz <= 0) return 0;
    return std::max<int64_t>(1, static_cast<int64_t>(1e9 / target_hz + 0.5));
}

int32_t repeat_rate_hz(int64_t period_ns) {
    return period_ns > 0 ? static_cast<int32_t>(1e9 / static_cast<double>(period_ns) + 0.5) : 0;
}

int64_t reanchor_tick(int64_t next_tick_ns, int64_t now_ns, int64_t period_ns, int64_t present_cost_ns) {
    if (period_ns <= 0) return next_tick_ns;
    // More than four periods late, the old grid is dropped and a new one starts from now.
    if (now_ns - next_tick_ns > 4 * period_ns) return now_ns + period_ns;
    const int64_t floor = now_ns - present_cost_ns + floor_div(period_ns, 2);
    // Advances by whole periods, rounded up, to keep the phase. With period 10, tick 100, now 117
    // and cost 3, the floor is 119 and the tick becomes 120.
    if (next_tick_ns < floor) next_tick_ns += (floor - next_tick_ns + period_ns - 1) / period_ns * period_ns;
    return next_tick_ns;
}

bool repeat_too_late(int64_t next_tick_ns, int64_t deadline_ns, int64_t present_cost_ns) {
    // The margin is half the cost but at least 200,000 ns; a cost of 1,000,000 needs 1,500,000
    // before the deadline.
    const int64_t margin = present_cost_ns > 400001 ? present_cost_ns / 2 : 200000;
    return next_tick_ns > deadline_ns - (present_cost_ns + margin);
}

int64_t smooth_present_cost(int64_t cost_ns, int64_t took_ns) {
    const int64_t d = std::max<int64_t>(0, took_ns);
    // A slower present counts at once, a faster one by an eighth: cost 800 and then 400 gives (400
    // + 5600) / 8 = 750.
    return d > cost_ns ? d : floor_div(d + 7 * cost_ns, 8);
}

}  // namespace corvex
