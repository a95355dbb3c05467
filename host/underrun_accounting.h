#pragma once
// The audio underruns to show the user. The resampling bridge counts every output frame it had to hold
// for want of input; while the session holds the guest (paused, or the settings menu open) nothing is
// pushed, so those holds, and the ones in the first 400 ms after the guest is released (the prebuffer
// refilling), are the user's doing and are excluded.
//
// Plain arithmetic on the bridge's running count and a millisecond clock; the caller reads the count under
// the bridge's lock and passes SDL's ticks (32-bit milliseconds, wrapping).

#include <cstdint>

namespace corvex {

class UnderrunAccounting {
  public:
    static constexpr uint32_t kGraceMs = 400;

    // The session holds (true) or releases (false) the guest; `underruns` is the bridge's count now.
    // Holding folds a grace period still pending; releasing excludes what was counted while held and
    // starts the grace period. Repeating the current state does nothing.
    void set_held(bool held, uint64_t underruns, uint32_t now_ms);

    // While a grace period is pending: raises its high-water mark to `underruns` and closes it once its
    // time has come (its underruns then stay excluded for good). Called once per frame and by `events`.
    void fold_grace(uint64_t underruns, uint32_t now_ms);

    // The underruns to report: `underruns` less everything excluded (counted while held or during a grace
    // period, the current ones included), never below 0. Closes a grace period whose time has come.
    uint64_t events(uint64_t underruns, uint32_t now_ms);

    bool held() const { return held_; }
    bool grace_pending() const { return grace_deadline_ != 0; }

  private:
    bool held_ = false;
    uint64_t count_at_hold_ = 0;
    uint64_t excluded_ = 0;
    uint64_t grace_start_ = 0;
    uint64_t grace_high_water_ = 0;
    uint32_t grace_deadline_ = 0;  // SDL ticks; 0: no grace period
};

}  // namespace corvex
