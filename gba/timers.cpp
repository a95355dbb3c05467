// The four timers of the I/O block: prescaled or cascading counts, reload at overflow, overflow
// interrupts, and the clock and refill requests of the two direct-sound FIFOs (timers 0 and 1).
// Start and reload take effect at the write itself (on purpose: the console delays them).

#include "gba/io.h"

#include "gba/audio/audio.h"

#include <algorithm>

namespace gba {

using namespace io_reg;

namespace {

// CPU cycles per tick by prescaler select (1, 64, 256, 1,024), as powers of two: steps and settles
// are frequent, so they shift rather than divide.
constexpr uint32_t kPrescaleShift[4] = {0, 6, 8, 10};

// The count after `ticks` more ticks when nobody sees the overflows on the way: each one reloads, so
// past the first the count runs round reload..0xFFFF.
uint16_t count_after(uint16_t counter, uint64_t ticks, uint16_t reload) {
    const uint64_t distance = 0x10000u - counter;
    if (ticks < distance) return static_cast<uint16_t>(counter + ticks);
    return static_cast<uint16_t>(reload + (ticks - distance) % (0x10000u - reload));
}

}  // namespace

void GbaIo::write_timer(uint32_t offset, uint16_t value) {
    settle_timers();
    store16(offset, value);
    if (offset & 1) return;  // odd offsets store the bytes only
    const int timer = static_cast<int>((offset - kTimerBase) / 4);
    if ((offset & 3) == 0) {
        timer_reload[timer] = value;  // the running count is not changed, only the later periods
    } else {
        const TimerControl old{timer_control[timer]};
        timer_control[timer] = value;
        if (TimerControl{value}.enabled() && !old.enabled()) {
            timer_counter[timer] = timer_reload[timer];
            timer_prescale_acc[timer] = 0;
            store16(kTimerBase + 4 * timer, timer_reload[timer]);
        }
    }
    refresh_timer_schedule();
}

void GbaIo::tick_timers(uint32_t cycles) {
    const uint64_t elapsed = timer_unsettled_cycles_ + cycles;
    if (elapsed < timer_quiet_cycles_) {
        timer_unsettled_cycles_ = elapsed;
        return;
    }
    // Stepping the counted cycles together with these ones gives what stepping them apart would,
    // since none of the counted ones reached an overflow that someone sees.
    timer_unsettled_cycles_ = 0;
    step_timers(elapsed);
    refresh_timer_schedule();
}

void GbaIo::step_timers(uint64_t cycles) {
    uint64_t overflows[4] = {0, 0, 0, 0};
    for (int t = 0; t < 4; ++t) {
        const TimerControl control{timer_control[t]};
        if (!control.enabled()) continue;
        uint64_t ticks;
        if (t > 0 && control.cascade()) {
            ticks = overflows[t - 1];
        } else {
            const uint64_t total = timer_prescale_acc[t] + cycles;
            const uint32_t shift = kPrescaleShift[control.prescaler()];
            ticks = total >> shift;
            timer_prescale_acc[t] = static_cast<uint32_t>(total & ((uint64_t{1} << shift) - 1));
        }
        if (ticks == 0) continue;
        if (!timer_overflow_is_seen(t)) {
            timer_counter[t] = count_after(timer_counter[t], ticks, timer_reload[t]);
            store16(kTimerBase + 4 * t, timer_counter[t]);
            continue;
        }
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
            if (t < 2 && audio) {
                if (timer_fifo_taken_[t] != 0) {
                    --timer_fifo_taken_[t];  // the sound unit plays this one from its clock
                } else {
                    timer_overflow_feeds_fifos(t);
                }
            }
            if (ticks == 0) break;
        }
        store16(kTimerBase + 4 * t, timer_counter[t]);
    }
}

bool GbaIo::timer_overflow_is_seen(int timer) const {
    if (TimerControl{timer_control[timer]}.irq()) return true;
    if (timer < 2 && audio && timer_fifo_taken_[timer] != GbaAudio::kEveryOverflow) return true;
    if (timer == 3) return false;
    const TimerControl next{timer_control[timer + 1]};
    return next.enabled() && next.cascade();
}

// The counted cycles reach no overflow anyone sees, so a cascading timer receives no tick and the
// free-running counts follow from the clock alone.
GbaIo::SettledTimers GbaIo::settled_timers() const {
    SettledTimers settled{timer_counter, timer_prescale_acc, {false, false, false, false}, {0, 0, 0, 0}};
    if (timer_unsettled_cycles_ == 0) return settled;
    for (int t = 0; t < 4; ++t) {
        const TimerControl control{timer_control[t]};
        if (!control.enabled() || (t > 0 && control.cascade())) continue;
        const uint64_t total = timer_prescale_acc[t] + timer_unsettled_cycles_;
        const uint32_t shift = kPrescaleShift[control.prescaler()];
        const uint64_t ticks = total >> shift;
        settled.prescale_acc[t] = static_cast<uint32_t>(total & ((uint64_t{1} << shift) - 1));
        if (ticks == 0) continue;
        settled.counter[t] = count_after(timer_counter[t], ticks, timer_reload[t]);
        settled.moved[t] = true;
        const uint64_t distance = 0x10000u - timer_counter[t];
        if (ticks >= distance) settled.overflows[t] = 1 + (ticks - distance) / (0x10000u - timer_reload[t]);
    }
    return settled;
}

std::array<uint8_t, GbaIo::kRegisterFileSize> GbaIo::settled_regs() const {
    std::array<uint8_t, kRegisterFileSize> copy = regs;
    const SettledTimers settled = settled_timers();
    for (int t = 0; t < 4; ++t) {
        if (!settled.moved[t]) continue;
        copy[kTimerBase + 4 * t] = static_cast<uint8_t>(settled.counter[t]);
        copy[kTimerBase + 4 * t + 1] = static_cast<uint8_t>(settled.counter[t] >> 8);
    }
    return copy;
}

void GbaIo::settle_timers() {
    if (timer_unsettled_cycles_ == 0) return;
    const SettledTimers settled = settled_timers();
    timer_counter = settled.counter;
    timer_prescale_acc = settled.prescale_acc;
    for (int t = 0; t < 4; ++t) {
        if (settled.moved[t]) store16(kTimerBase + 4 * t, timer_counter[t]);
    }
    for (int t = 0; t < 2; ++t) {
        if (timer_fifo_taken_[t] != GbaAudio::kEveryOverflow) timer_fifo_taken_[t] -= settled.overflows[t];
    }
    if (timer_quiet_cycles_ != UINT64_MAX) timer_quiet_cycles_ -= timer_unsettled_cycles_;
    timer_unsettled_cycles_ = 0;
}

void GbaIo::refresh_timer_schedule() {
    settle_timers();
    uint64_t quiet = UINT64_MAX;
    for (int t = 0; t < 4; ++t) {
        const TimerControl control{timer_control[t]};
        const bool counts_cycles = control.enabled() && !(t > 0 && control.cascade());
        const uint32_t shift = kPrescaleShift[control.prescaler()];
        const uint64_t need = uint64_t{0x10000u - timer_counter[t]} << shift;
        const uint64_t first = need > timer_prescale_acc[t] ? need - timer_prescale_acc[t] : 1;
        if (t < 2 && audio) timer_fifo_taken_[t] = follow_fifo_timer(t, counts_cycles ? first : 0);
        if (!counts_cycles || !timer_overflow_is_seen(t)) continue;
        // The overflows the sound unit takes pass unseen; the one after them is seen.
        const uint64_t taken = t < 2 && audio ? timer_fifo_taken_[t] : 0;
        quiet = std::min(quiet, first + (taken * (uint64_t{0x10000u - timer_reload[t]} << shift)));
    }
    timer_quiet_cycles_ = quiet;
}

uint64_t GbaIo::follow_fifo_timer(int timer, uint64_t first) {
    const TimerControl control{timer_control[timer]};
    const TimerControl next{timer_control[timer + 1]};
    // Overflows that raise an interrupt or clock the next timer are delivered one by one.
    if (first == 0 || control.irq() || (next.enabled() && next.cascade())) return audio->follow_timer(timer, 0, 0, {});
    const uint64_t period = uint64_t{0x10000u - timer_reload[timer]} << kPrescaleShift[control.prescaler()];
    return audio->follow_timer(timer, first, period,
                               {sound_fifo_dma_channel(0) >= 0, sound_fifo_dma_channel(1) >= 0});
}

// Each FIFO clocked by this timer is asked whether it needs a refill before the overflow steps it,
// so a FIFO that was low before the overflow is refilled even when the overflow popped nothing.
void GbaIo::timer_overflow_feeds_fifos(int timer) {
    audio->settle_fifos();  // the steps the unit played on itself came first
    const DirectSoundControl sound{reg16(kSoundcntH)};
    const bool need_a = sound.fifo_timer(0) == static_cast<uint32_t>(timer) && audio->fifo_needs_dma(0);
    const bool need_b = sound.fifo_timer(1) == static_cast<uint32_t>(timer) && audio->fifo_needs_dma(1);
    audio->timer_overflow(timer);
    if (need_a) run_sound_fifo_dma(0);
    if (need_b) run_sound_fifo_dma(1);
}

uint32_t GbaIo::cycles_until_next_timer_event() const {
    if (timer_quiet_cycles_ == UINT64_MAX) return 0xFFFFFFFF;
    return static_cast<uint32_t>(std::min<uint64_t>(timer_quiet_cycles_ - timer_unsettled_cycles_, 0xFFFFFFFF));
}

}  // namespace gba
