#pragma once
// The monitor-rate repeat schedule as pure arithmetic: which rate to re-present at for a display's
// refresh, the period of that rate, and how the next repeat tick follows the steady clock. The window
// (host_window_target.cpp) drives it with real time; tests drive it with chosen numbers.

#include <cstdint>

#include "host/display_settings.h"

namespace corvex {

// Refresh rates outside 24..1000 Hz count as unknown.
bool refresh_rate_valid(int32_t hz);

// CORVEX_FORCE_REFRESH_HZ: true with the rate when the text's atoi value lies in 24..1000.
bool parse_forced_refresh(const char* text, int32_t* hz);

// The repeat-present rate for a known refresh (0 = unknown): none in native mode, none below 90 Hz,
// the refresh itself up to 360 Hz, 360 above.
int32_t repeat_target_hz(int32_t refresh_hz, PresentationMode mode);

// Nanoseconds between repeats, rounded, at least 1; 0 for a target of 0 (repetition off).
int64_t repeat_period_ns(int32_t target_hz);

// The rate a period stands for, rounded; 0 while repetition is off.
int32_t repeat_rate_hz(int64_t period_ns);

// Moves the next tick to the first slot a present of `present_cost_ns` can still make from `now_ns`;
// after a stall of more than four periods it restarts one period after now instead of catching up.
int64_t reanchor_tick(int64_t next_tick_ns, int64_t now_ns, int64_t period_ns, int64_t present_cost_ns);

// Whether a repeat at `next_tick_ns` would end too close to `deadline_ns` (the frame pacer's deadline),
// allowing the smoothed present cost plus a margin (half the cost above 0.4 ms, else 0.2 ms).
bool repeat_too_late(int64_t next_tick_ns, int64_t deadline_ns, int64_t present_cost_ns);

// The smoothed present cost after one present that took `took_ns`: rises at once, decays by an eighth.
int64_t smooth_present_cost(int64_t cost_ns, int64_t took_ns);

}  // namespace corvex
