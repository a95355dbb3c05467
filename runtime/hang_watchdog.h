#pragma once
// The hang watchdog: notices a guest that runs for seconds without halting (a busy-spin freeze) and
// writes a one-time dump of its state to standard error and to "hang_dump.log", "hang_fp_tail.csv"
// and "hang_trace.csv" in the current folder. The dump never stops the guest.
//
// Switches (read once, at the first check): CORVEX_HANG_WATCHDOG (on when set, non-empty and not
// starting with '0'), CORVEX_HANG_SECONDS (the limit when its atoll value is above 0, else 4).
// Guest thread only.

#include <chrono>
#include <cstdint>
#include <functional>

extern "C" {
// Skips performed on VCOUNT polling loops by idle elision; a guest whose elided VCOUNT polls go on
// across frames counts as alive.
extern uint64_t g_vcount_spin_progress;
}

namespace corvex {

inline constexpr const char* kHangReason = "guest has not HALTed for several seconds — likely a busy-spin freeze";

// The limit that a CORVEX_HANG_SECONDS value (null when unset) gives.
int64_t hang_limit_seconds(const char* value);

// One watchdog. `check` runs at every yield test with that test's HALT flag; the clock is read once
// per 2^20 checks without a sign of life. Fires `on_trip` at most once.
class HangWatchdog {
  public:
    using Clock = std::chrono::nanoseconds (*)();
    HangWatchdog(int64_t limit_seconds, Clock clock, std::function<void()> on_trip);

    void check(bool halted);
    bool tripped() const { return tripped_; }

  private:
    int64_t limit_seconds_;
    Clock clock_;
    std::function<void()> on_trip_;
    bool started_ = false;
    std::chrono::nanoseconds last_life_{0};
    uint64_t last_vblank_starts_ = 0;
    uint64_t last_vcount_progress_ = 0;
    uint64_t calls_ = 0;
    bool tripped_ = false;
};

// Whether CORVEX_HANG_WATCHDOG switches the process's watchdog on. While on, translated code takes
// the full yield test at every instruction so that the watchdog sees it.
bool hang_watchdog_on();

// The process's watchdog check: step 6 of the yield test. Nothing while the switch is off.
void hang_watchdog_check(bool halted);

// Writes the hang dump for the published bus (nothing without one).
void dump_hang_state(const char* reason);

}  // namespace corvex
