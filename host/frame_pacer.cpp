/*
 * Keeps a deadline one frame period ahead and, on each wait, sleeps and spins up to it, then moves
 * it one period on or restarts it from the clock after a long delay.
 */
#include "host/frame_pacer.h"

#include "platform/steady_clock.h"

namespace corvex {

namespace {

constexpr int64_t kOversleepNs = 1500000;

class SteadyPacerClock final : public PacerClock {
  public:
    int64_t now_ns() override { return platform::steady_now_ns(); }
    void sleep_until_ns(int64_t deadline_ns) override { platform::sleep_until_ns(deadline_ns); }
    void yield() override { platform::yield_processor(); }
};

PacerClock& steady_pacer_clock() {
    static SteadyPacerClock clock;
    return clock;
}

}  // namespace

FramePacer::FramePacer(double hz, PacerClock* clock)
    : clock_(clock != nullptr ? clock : &steady_pacer_clock()),
      period_ns_(hz > 0 ? static_cast<int64_t>(1e9 / hz + 0.5) : kConsoleFramePeriodNs),
      deadline_ns_(clock_->now_ns() + period_ns_) {}

void FramePacer::reset() {
    deadline_ns_ = clock_->now_ns() + period_ns_;
}

void FramePacer::wait_for_next_frame() {
    if (unpaced) {
        deadline_ns_ = clock_->now_ns();
        return;
    }
    const int64_t now = clock_->now_ns();
    if (now > deadline_ns_ + period_ns_) {
        deadline_ns_ = now + period_ns_;
        return;
    }
    if (now < deadline_ns_) clock_->sleep_until_ns(deadline_ns_);
    while (clock_->now_ns() < deadline_ns_) clock_->yield();
    const int64_t woke = clock_->now_ns();
    // Also reached without waiting: a call 5 ms late passes both waits and restarts the grid here.
    if (woke > deadline_ns_ + kOversleepNs) {
        deadline_ns_ = woke + period_ns_;
    } else {
        // Adding to the old deadline, not to the wake-up time, stops small errors adding up:
        // waking 0.3 ms late shortens the next wait by 0.3 ms.
        deadline_ns_ += period_ns_;
    }
}

}  // namespace corvex
