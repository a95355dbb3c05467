// The four timers of the I/O block: prescaled or cascading counts, reload at overflow, overflow
// interrupts, and the clock and refill requests of the two direct-sound FIFOs (timers 0 and 1).
// Start and reload take effect at the write itself (on purpose: the console delays them).

#include "gba/io.h"

#include "gba/audio/audio.h"

namespace gba {

using namespace io_reg;

namespace {

// CPU cycles per tick by prescaler select (1, 64, 256, 1,024), as powers of two: the scheduler steps
// the timers at every device event, so they shift rather than divide.
constexpr uint32_t kPrescaleShift[4] = {0, 6, 8, 10};

}  // namespace

void GbaIo::write_timer(uint32_t offset, uint16_t value) {
    store16(offset, value);
    if (offset & 1) return;  // odd offsets store the bytes only
    const int timer = static_cast<int>((offset - kTimerBase) / 4);
    if ((offset & 3) == 0) {
        timer_reload[timer] = value;  // the running count is not changed
        return;
    }
    const TimerControl old{timer_control[timer]};
    timer_control[timer] = value;
    if (TimerControl{value}.enabled() && !old.enabled()) {
        timer_counter[timer] = timer_reload[timer];
        timer_prescale_acc[timer] = 0;
        store16(kTimerBase + 4 * timer, timer_reload[timer]);
    }
}

void GbaIo::tick_timers(uint32_t cycles) {
    uint64_t overflows[4] = {0, 0, 0, 0};
    for (int t = 0; t < 4; ++t) {
        const TimerControl control{timer_control[t]};
        if (!control.enabled()) continue;
        uint64_t ticks;
        if (t > 0 && control.cascade()) {
            ticks = overflows[t - 1];
        } else {
            const uint64_t total = static_cast<uint64_t>(timer_prescale_acc[t]) + cycles;
            const uint32_t shift = kPrescaleShift[control.prescaler()];
            ticks = total >> shift;
            timer_prescale_acc[t] = static_cast<uint32_t>(total & ((uint64_t{1} << shift) - 1));
        }
        if (ticks == 0) continue;
        for (;;) {
            const uint64_t distance = 0x10000u - timer_counter[t];
            if (ticks < distance) {
                timer_counter[t] = static_cast<uint16_t>(timer_counter[t] + ticks);
                break;
            }
            ticks -= distance;
            overflows[t] += 1;
            timer_counter[t] = timer_reload[t];
            if (control.irq()) request_irq(static_cast<uint16_t>(kIrqTimer0 << t));
            if (t < 2 && audio) timer_overflow_feeds_fifos(t);
            if (ticks == 0) break;
        }
        store16(kTimerBase + 4 * t, timer_counter[t]);
    }
}

// Each FIFO clocked by this timer is asked whether it needs a refill before the overflow steps it,
// so a FIFO that was low before the overflow is refilled even when the overflow popped nothing.
void GbaIo::timer_overflow_feeds_fifos(int timer) {
    const DirectSoundControl sound{reg16(kSoundcntH)};
    const bool need_a = sound.fifo_timer(0) == static_cast<uint32_t>(timer) && audio->fifo_needs_dma(0);
    const bool need_b = sound.fifo_timer(1) == static_cast<uint32_t>(timer) && audio->fifo_needs_dma(1);
    audio->timer_overflow(timer);
    if (need_a) run_sound_fifo_dma(0);
    if (need_b) run_sound_fifo_dma(1);
}

uint32_t GbaIo::cycles_until_next_timer_event() const {
    uint32_t result = 0xFFFFFFFF;
    for (int t = 0; t < 4; ++t) {
        const TimerControl control{timer_control[t]};
        if (!control.enabled() || (t > 0 && control.cascade())) continue;
        const uint64_t need = uint64_t{0x10000u - timer_counter[t]} << kPrescaleShift[control.prescaler()];
        const uint64_t candidate = need > timer_prescale_acc[t] ? need - timer_prescale_acc[t] : 1;
        if (candidate < result) result = static_cast<uint32_t>(candidate);
    }
    return result;
}

}  // namespace gba
