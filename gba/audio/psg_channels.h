#pragma once
// The four programmable sound generator channels of the sound unit: two square waves (the first
// with a frequency sweep), the 4-bit wave channel and the noise channel. Each advances by one output
// sample per call. Timers run in CPU cycles; envelope, length and sweep clocks run in output samples
// scaled by the sample rate, so they keep their real-time rate at every SOUNDBIAS resolution.

#include <array>
#include <cstdint>

namespace gba {

// Rows indexed by duty, then by duty position; 1 is the high half of the wave.
inline constexpr uint8_t kDutyPatterns[4][8] = {
    {0, 0, 0, 0, 0, 0, 0, 1},  // 12.5 %
    {1, 0, 0, 0, 0, 0, 0, 1},  // 25 %
    {1, 0, 0, 0, 0, 1, 1, 1},  // 50 %
    {0, 1, 1, 1, 1, 1, 1, 0},  // 75 %
};

// Noise clock divisors by SOUND4CNT_H divisor code.
inline constexpr uint32_t kNoiseDiv[8] = {8, 16, 32, 48, 64, 80, 96, 112};

// Timing of one output sample: P cycles long, S = 2^24 / P samples per second.
struct SampleClock {
    uint32_t period;              // P: 512, 256, 128 or 64
    uint32_t samples_per_second;  // S
};

// Channels 1 and 2. Channel 2 has no sweep; its sweep fields stay zero.
struct SquareChannel {
    uint8_t active = 0;
    uint8_t duty = 2;             // 0-3
    uint8_t length_counter = 64;  // 1-64; loaded with 64 minus the written length
    uint8_t length_enable = 0;
    uint8_t env_initial = 0;  // 0-15
    uint8_t env_increase = 0;
    uint8_t env_step_time = 0;  // 0-7, 0 = no steps
    uint8_t volume = 0;         // 0-15
    uint16_t frequency = 0;     // 0-2047
    uint32_t freq_acc = 0;      // cycles toward the next duty step
    uint8_t duty_pos = 0;       // 0-7
    uint32_t env_counter = 0;   // samples since the last envelope step
    uint32_t length_clock = 0;  // samples since the last length step
    uint8_t sweep_shift = 0;    // 0-7
    uint8_t sweep_decrease = 0;
    uint8_t sweep_time = 0;      // 0-7, 0 = no steps
    uint32_t sweep_counter = 0;  // samples since the last sweep step
};

// Channel 3.
struct WaveChannel {
    uint8_t active = 0;
    uint8_t playback = 0;           // SOUND3CNT_L bit 7, the channel's DAC switch
    uint8_t two_bank = 0;           // 64-sample playback over both banks
    uint8_t bank_select = 0;        // 0 or 1
    uint16_t length_counter = 256;  // 1-256; loaded with 256 minus the written length
    uint8_t length_enable = 0;
    uint8_t volume_code = 0;  // 0-3
    uint8_t force75 = 0;
    uint16_t frequency = 0;  // 0-2047
    uint32_t freq_acc = 0;   // cycles toward the next sample step
    uint8_t sample_pos = 0;  // 0-63
    uint32_t length_clock = 0;
};

// Channel 4.
struct NoiseChannel {
    uint8_t active = 0;
    uint8_t length_counter = 64;  // 1-64
    uint8_t length_enable = 0;
    uint8_t env_initial = 0;
    uint8_t env_increase = 0;
    uint8_t env_step_time = 0;
    uint8_t volume = 0;
    uint8_t divisor_code = 0;  // 0-7
    uint8_t seven_bit = 0;
    uint8_t shift_clock = 0;  // 0-15
    uint16_t lfsr = 0x7FFF;   // 15 bits used
    uint32_t period_acc = 0;  // cycles toward the next shift
    uint32_t env_counter = 0;
    uint32_t length_clock = 0;
};

// Wave RAM: bank 0 (bytes 0-15) then bank 1 (bytes 16-31), two 4-bit samples per byte, high nibble first.
using WaveRam = std::array<uint8_t, 32>;

// Longest step length each timer can have (f = 0, or the largest noise divisor and shift). Saved
// accumulators are clamped below these so a damaged state cannot make one sample loop for long.
inline constexpr uint32_t kSquareStepMax = 16 * 2048;
inline constexpr uint32_t kWaveStepMax = 8 * 2048;
inline constexpr uint32_t kNoiseStepMax = (112u << 15) << 2;

// Trigger (bit 7 of the channel's high control byte). A square or noise channel whose envelope starts
// at 0 and falls stays silent; `with_sweep` also restarts channel 1's sweep clock. A wave channel
// starts only while playback is enabled, else it becomes inactive.
void square_trigger(SquareChannel& ch, bool with_sweep);
void wave_trigger(WaveChannel& ch);
void noise_trigger(NoiseChannel& ch);

// Advance by one output sample and return the output, -15..+15; an inactive channel returns 0 and does
// not advance. `with_sweep` selects channel 1's behaviour.
int square_sample(SquareChannel& ch, const SampleClock& clock, bool with_sweep);
int wave_sample(WaveChannel& ch, const WaveRam& ram, const SampleClock& clock);
int noise_sample(NoiseChannel& ch, const SampleClock& clock);

// Advance by `samples` output samples at once, leaving the channel exactly as that many calls of the
// sample functions above would (outputs aside): while nobody hears the unit, channel state is derived
// from the clock only when someone reads it or a register write changes it.
void advance_square(SquareChannel& ch, uint64_t samples, const SampleClock& clock, bool with_sweep);
void advance_wave(WaveChannel& ch, uint64_t samples, const SampleClock& clock);
void advance_noise(NoiseChannel& ch, uint64_t samples, const SampleClock& clock);

}  // namespace gba
