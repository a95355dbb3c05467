#include "gba/audio/psg_channels.h"

#include <algorithm>

namespace gba {
namespace {

// The sample clocks' thresholds in output samples: the envelope steps once per (S / 64) x n samples,
// the length counter once per S / 256, channel 1's sweep once per (S / 128) x t.
uint32_t envelope_threshold(const SampleClock& clock, uint8_t step_time) {
    return (clock.samples_per_second >> 6) * step_time;
}
uint32_t length_threshold(const SampleClock& clock) {
    return clock.samples_per_second >> 8;
}
uint32_t sweep_threshold(const SampleClock& clock, const SquareChannel& ch) {
    return (clock.samples_per_second >> 7) * ch.sweep_time;
}

// The cycles of one step of each channel's frequency timer; never 0, as f is at most 2047.
uint32_t square_step_cycles(const SquareChannel& ch) {
    return 16 * (2048 - (ch.frequency & 2047));
}
uint32_t wave_step_cycles(const WaveChannel& ch) {
    return 8 * (2048 - (ch.frequency & 2047));
}
uint32_t noise_step_cycles(const NoiseChannel& ch) {
    return (kNoiseDiv[ch.divisor_code & 7] << (ch.shift_clock & 15)) << 2;
}

// A clock counted in output samples: the step happens once every `threshold` samples.
bool clock_step(uint32_t& counter, uint32_t threshold) {
    if (counter + 1 >= threshold) {
        counter = 0;
        return true;
    }
    ++counter;
    return false;
}

// Envelope clock: one volume step per (S / 64) x n samples.
void envelope_sample(uint32_t& counter, uint8_t& volume, uint8_t step_time, bool increase,
                     const SampleClock& clock) {
    if (step_time == 0) return;
    if (!clock_step(counter, envelope_threshold(clock, step_time))) return;
    if (increase) {
        if (volume <= 14) ++volume;
    } else if (volume != 0) {
        --volume;
    }
}

// Length clock: one step per S / 256 samples. Returns false when the counter ran out in this sample.
template <typename Counter>
bool length_sample(uint32_t& clock_counter, Counter& length, bool enabled, const SampleClock& clock) {
    if (!enabled || !clock_step(clock_counter, length_threshold(clock))) return true;
    if (length != 0) {
        --length;
        if (length == 0) return false;
    }
    return true;
}

// Channel 1's sweep: one frequency step per (S / 128) x t samples. Returns false on an overflow
// past 2047, which silences the channel.
bool sweep_sample(SquareChannel& ch, const SampleClock& clock) {
    if (ch.sweep_time == 0) return true;
    if (!clock_step(ch.sweep_counter, sweep_threshold(clock, ch))) return true;
    const uint32_t f = ch.frequency;
    const uint32_t delta = ch.sweep_shift == 0 ? f : f >> ch.sweep_shift;
    if (ch.sweep_decrease) {
        if (f >= delta) ch.frequency = uint16_t(f - delta);
        return true;
    }
    if (f + delta > 2047) return false;
    ch.frequency = uint16_t(f + delta);
    return true;
}

// One noise shift: the XOR of the two low bits enters at bit 14 (and at bit 6 in 7-bit mode).
void noise_shift(NoiseChannel& ch) {
    const uint16_t bit = (ch.lfsr ^ (ch.lfsr >> 1)) & 1;
    ch.lfsr = uint16_t((ch.lfsr >> 1) | (bit << 14));
    if (ch.seven_bit) ch.lfsr = uint16_t((ch.lfsr & ~0x40u) | (bit << 6));
}

// [SECTION] Many samples at once

// The sample (counted from 1) at which a sample clock next steps: `clock_step` steps when counter + 1
// reaches the threshold, and then once every `threshold` samples (every sample for a threshold of 0 or 1).
uint64_t first_clock_step(uint32_t counter, uint32_t threshold) {
    return uint64_t{counter} + 1 >= threshold ? 1 : threshold - counter;
}

uint64_t clock_period(uint32_t threshold) {
    return threshold <= 1 ? 1 : threshold;
}

// Runs a sample clock for n samples; returns how many steps it took.
uint64_t run_clock(uint32_t& counter, uint32_t threshold, uint64_t n) {
    const uint64_t first = first_clock_step(counter, threshold);
    if (n < first) {
        counter += uint32_t(n);  // below the threshold, so it fits
        return 0;
    }
    const uint64_t after = n - first;
    counter = uint32_t(after % clock_period(threshold));
    return 1 + after / clock_period(threshold);
}

// The sample (from 1) at which an enabled length counter runs out, or 0 when it never does (a counter
// already at 0 only counts its clock).
template <typename Counter>
uint64_t length_expiry(uint32_t clock_counter, Counter length, bool enabled, const SampleClock& clock) {
    if (!enabled || length == 0) return 0;
    const uint32_t threshold = length_threshold(clock);
    return first_clock_step(clock_counter, threshold) + uint64_t(length - 1) * clock_period(threshold);
}

template <typename Counter>
void run_length(uint32_t& clock_counter, Counter& length, bool enabled, uint64_t n,
                const SampleClock& clock) {
    if (!enabled) return;
    const uint64_t steps = run_clock(clock_counter, length_threshold(clock), n);
    length = Counter(length - std::min<uint64_t>(steps, length));
}

void run_envelope(uint32_t& counter, uint8_t& volume, uint8_t step_time, bool increase, uint64_t n,
                  const SampleClock& clock) {
    if (step_time == 0) return;
    const uint64_t steps = run_clock(counter, envelope_threshold(clock, step_time), n);
    volume = increase ? uint8_t(std::min<uint64_t>(15, uint64_t{volume} + steps))
                      : uint8_t(volume - std::min<uint64_t>(steps, volume));
}

// A cycle timer that gains P per sample and steps once per `step` cycles; returns the steps taken.
uint64_t run_timer(uint32_t& acc, uint32_t step, uint64_t n, uint32_t period) {
    if (n == 0) return 0;
    const uint64_t total = acc + n * period;
    acc = uint32_t(total % step);
    return total / step;
}

// The samples a run lasts: those asked for, or up to the one in which the channel falls silent when
// that comes first (0 means never).
uint64_t run_until(uint64_t samples, uint64_t silenced_at) {
    return silenced_at != 0 && silenced_at <= samples ? silenced_at : samples;
}

// The register comes back to the same value after this many shifts: 32,767 for every state of the
// 15-bit register; in 7-bit mode the low seven bits repeat every 127 shifts and, from the eighth shift
// on, the high bits only hold copies of recent ones.
uint64_t noise_shifts_needed(uint64_t shifts, bool seven_bit) {
    if (!seven_bit) return shifts % 32767;
    return shifts <= 8 + 127 ? shifts : 8 + (shifts - 8) % 127;
}

}  // namespace

void square_trigger(SquareChannel& ch, bool with_sweep) {
    ch.active = 1;
    if (ch.length_counter == 0) ch.length_counter = 64;
    ch.freq_acc = 0;
    ch.duty_pos = 0;
    ch.env_counter = 0;
    ch.length_clock = 0;
    if (with_sweep) ch.sweep_counter = 0;
    ch.volume = ch.env_initial;
    if (ch.env_initial == 0 && !ch.env_increase) ch.active = 0;
}

void wave_trigger(WaveChannel& ch) {
    if (!ch.playback) {
        ch.active = 0;
        return;
    }
    ch.active = 1;
    if (ch.length_counter == 0) ch.length_counter = 256;
    ch.sample_pos = 0;
    ch.freq_acc = 0;
    ch.length_clock = 0;
}

void noise_trigger(NoiseChannel& ch) {
    ch.active = 1;
    if (ch.length_counter == 0) ch.length_counter = 64;
    ch.period_acc = 0;
    ch.env_counter = 0;
    ch.length_clock = 0;
    ch.lfsr = 0x7FFF;
    ch.volume = ch.env_initial;
    if (ch.env_initial == 0 && !ch.env_increase) ch.active = 0;
}

int square_sample(SquareChannel& ch, const SampleClock& clock, bool with_sweep) {
    if (!ch.active) return 0;

    // Duty timer.
    ch.freq_acc += clock.period;
    const uint32_t step = square_step_cycles(ch);
    if (ch.freq_acc >= step) {
        const uint32_t steps = ch.freq_acc / step;
        ch.freq_acc -= steps * step;
        ch.duty_pos = uint8_t((ch.duty_pos + steps) & 7);
    }

    envelope_sample(ch.env_counter, ch.volume, ch.env_step_time, ch.env_increase, clock);
    if (!length_sample(ch.length_clock, ch.length_counter, ch.length_enable, clock)) ch.active = 0;
    // The sweep still runs in the sample in which the length ran out.
    if (with_sweep && !sweep_sample(ch, clock)) ch.active = 0;
    if (!ch.active) return 0;

    return kDutyPatterns[ch.duty & 3][ch.duty_pos & 7] ? ch.volume : -int(ch.volume);
}

int wave_sample(WaveChannel& ch, const WaveRam& ram, const SampleClock& clock) {
    if (!ch.active || !ch.playback) return 0;

    ch.freq_acc += clock.period;
    const uint32_t step = wave_step_cycles(ch);
    if (ch.freq_acc >= step) {
        const uint32_t steps = ch.freq_acc / step;
        ch.freq_acc -= steps * step;
        const uint32_t span = ch.two_bank ? 64 : 32;
        ch.sample_pos = uint8_t((ch.sample_pos + steps) % span);
    }

    if (!length_sample(ch.length_clock, ch.length_counter, ch.length_enable, clock)) {
        ch.active = 0;
        return 0;
    }

    // Two-bank mode starts in the selected bank and runs on into the other one.
    const uint32_t k = (ch.bank_select & 1) * 32u + ch.sample_pos;
    const uint8_t byte = ram[(k >> 1) % 32];
    const int n = (k & 1) ? (byte & 0x0F) : (byte >> 4);
    static constexpr int kMultiplier[4] = {0, 1, 1, 1};
    static constexpr int kDivisor[4] = {1, 1, 2, 4};
    const int centred = 2 * n - 15;
    if (ch.force75) return centred * 3 / 4;
    return centred * kMultiplier[ch.volume_code & 3] / kDivisor[ch.volume_code & 3];
}

int noise_sample(NoiseChannel& ch, const SampleClock& clock) {
    if (!ch.active) return 0;

    // The shift period is at least 8 << 2 cycles, so it is never 0.
    ch.period_acc += clock.period;
    const uint32_t step = noise_step_cycles(ch);
    while (ch.period_acc >= step) {
        ch.period_acc -= step;
        noise_shift(ch);
    }

    envelope_sample(ch.env_counter, ch.volume, ch.env_step_time, ch.env_increase, clock);
    if (!length_sample(ch.length_clock, ch.length_counter, ch.length_enable, clock)) {
        ch.active = 0;
        return 0;
    }
    return (ch.lfsr & 1) ? -int(ch.volume) : ch.volume;
}

void advance_square(SquareChannel& ch, uint64_t samples, const SampleClock& clock, bool with_sweep) {
    if (!ch.active || samples == 0) return;
    const uint64_t length_out = length_expiry(ch.length_clock, ch.length_counter, ch.length_enable, clock);
    uint64_t run = run_until(samples, length_out);
    bool silenced = length_out != 0 && length_out <= samples;

    // The duty timer runs at the frequency of the moment, which only the sweep changes: advance it in
    // spans ending at each sweep step (the step comes after the sample's duty step).
    uint64_t done = 0;
    const auto advance_duty = [&](uint64_t n) {
        ch.duty_pos =
            uint8_t((ch.duty_pos + run_timer(ch.freq_acc, square_step_cycles(ch), n, clock.period)) & 7);
    };
    if (with_sweep && ch.sweep_time != 0) {
        const uint32_t threshold = sweep_threshold(clock, ch);
        for (;;) {
            const uint64_t next = done + first_clock_step(ch.sweep_counter, threshold);
            if (next > run) {
                ch.sweep_counter += uint32_t(run - done);  // no step left, so below the threshold
                break;
            }
            advance_duty(next - done);
            done = next;
            ch.sweep_counter = 0;
            const uint32_t f = ch.frequency;
            const uint32_t delta = ch.sweep_shift == 0 ? f : f >> ch.sweep_shift;
            if (ch.sweep_decrease) {
                ch.frequency = uint16_t(f - delta);
            } else if (f + delta > 2047) {
                run = done;  // the overflow silences the channel in this sample
                silenced = true;
                break;
            } else {
                ch.frequency = uint16_t(f + delta);
            }
        }
    }
    advance_duty(run - done);

    run_envelope(ch.env_counter, ch.volume, ch.env_step_time, ch.env_increase, run, clock);
    run_length(ch.length_clock, ch.length_counter, ch.length_enable, run, clock);
    if (silenced) ch.active = 0;
}

void advance_wave(WaveChannel& ch, uint64_t samples, const SampleClock& clock) {
    if (!ch.active || !ch.playback || samples == 0) return;
    const uint64_t length_out = length_expiry(ch.length_clock, ch.length_counter, ch.length_enable, clock);
    const uint64_t run = run_until(samples, length_out);

    const uint64_t steps = run_timer(ch.freq_acc, wave_step_cycles(ch), run, clock.period);
    if (steps != 0) ch.sample_pos = uint8_t((ch.sample_pos + steps) % (ch.two_bank ? 64 : 32));
    run_length(ch.length_clock, ch.length_counter, ch.length_enable, run, clock);
    if (length_out != 0 && length_out <= samples) ch.active = 0;
}

void advance_noise(NoiseChannel& ch, uint64_t samples, const SampleClock& clock) {
    if (!ch.active || samples == 0) return;
    const uint64_t length_out = length_expiry(ch.length_clock, ch.length_counter, ch.length_enable, clock);
    const uint64_t run = run_until(samples, length_out);

    const uint32_t step = noise_step_cycles(ch);
    const uint64_t shifts =
        noise_shifts_needed(run_timer(ch.period_acc, step, run, clock.period), ch.seven_bit);
    for (uint64_t i = 0; i < shifts; ++i) noise_shift(ch);
    run_envelope(ch.env_counter, ch.volume, ch.env_step_time, ch.env_increase, run, clock);
    run_length(ch.length_clock, ch.length_counter, ch.length_enable, run, clock);
    if (length_out != 0 && length_out <= samples) ch.active = 0;
}

}  // namespace gba
