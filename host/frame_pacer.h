#pragma once
// Holds a windowed session to the guest's frame rate: after each emulated frame the session asks
// the pacer to wait until the next frame is due. An absolute sleep on the steady clock does the bulk
// of the wait and a short yielding spin trims it; a session that falls behind resynchronises instead
// of racing to catch up. Used by the thread that runs the frame loop only; holds no lock.

#include <cstdint>

namespace corvex {

// The time source of a pacer. The default is the platform's steady clock; tests inject their own.
class PacerClock {
  public:
    virtual ~PacerClock() = default;
    virtual int64_t now_ns() = 0;
    virtual void sleep_until_ns(int64_t deadline_ns) = 0;
    virtual void yield() = 0;
};

// The console's frame rate: 16,777,216 cycles per second over 280,896 cycles per frame.
inline constexpr double kConsoleFrameRateHz = 16777216.0 / 280896.0;
// Its period, also the period of a pacer given no usable rate.
inline constexpr int64_t kConsoleFramePeriodNs = 16742706;

class FramePacer {
  public:
    // period = 1e9 / hz rounded, or 16,742,706 ns when hz is not above 0. The first frame is due one
    // period from now. `clock` (not owned, outlives the pacer) replaces the steady clock when given.
    explicit FramePacer(double hz, PacerClock* clock = nullptr);

    // The next frame is due one period from now; time spent paused, in the background or loading a
    // state is not made up for.
    void reset();

    // Waits until the deadline and moves it one period on. A call more than one period late returns at
    // once with the deadline one period after now; a wake-up more than 1.5 ms late starts the grid
    // again from the wake-up; otherwise the grid is kept.
    void wait_for_next_frame();

    int64_t period_ns() const { return period_ns_; }
    // Steady-clock time at which the next frame is due (the window's repeat schedule aims before it).
    int64_t deadline_ns() const { return deadline_ns_; }

    // When set, waiting returns at once and the deadline follows the clock.
    bool unpaced = false;

  private:
    PacerClock* clock_;
    int64_t period_ns_;
    int64_t deadline_ns_;
};

}  // namespace corvex
