#include "gba/audio/psg_channels.h"

namespace gba {
namespace {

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
    if (!clock_step(counter, (clock.samples_per_second >> 6) * step_time)) return;
    if (increase) {
        if (volume <= 14) ++volume;
    } else if (volume != 0) {
        --volume;
    }
}

// Length clock: one step per S / 256 samples. Returns false when the counter ran out in this sample.
template <typename Counter>
bool length_sample(uint32_t& clock_counter, Counter& length, bool enabled, const SampleClock& clock) {
    if (!enabled || !clock_step(clock_counter, clock.samples_per_second >> 8)) return true;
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
    if (!clock_step(ch.sweep_counter, (clock.samples_per_second >> 7) * ch.sweep_time)) return true;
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

    // Duty timer; the step length is never 0 because f is at most 2047.
    ch.freq_acc += clock.period;
    const uint32_t step = 16 * (2048 - (ch.frequency & 2047));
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
    const uint32_t step = 8 * (2048 - (ch.frequency & 2047));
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
    const uint32_t step = (kNoiseDiv[ch.divisor_code & 7] << (ch.shift_clock & 15)) << 2;
    while (ch.period_acc >= step) {
        ch.period_acc -= step;
        const uint16_t bit = (ch.lfsr ^ (ch.lfsr >> 1)) & 1;
        ch.lfsr = uint16_t((ch.lfsr >> 1) | (bit << 14));
        if (ch.seven_bit) ch.lfsr = uint16_t((ch.lfsr & ~0x40u) | (bit << 6));
    }

    envelope_sample(ch.env_counter, ch.volume, ch.env_step_time, ch.env_increase, clock);
    if (!length_sample(ch.length_clock, ch.length_counter, ch.length_enable, clock)) {
        ch.active = 0;
        return 0;
    }
    return (ch.lfsr & 1) ? -int(ch.volume) : ch.volume;
}

}  // namespace gba
