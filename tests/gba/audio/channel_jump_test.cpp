// Advancing a generator channel by many samples at once (what an unmixed unit does when someone reads
// it) against stepping it one sample at a time: known answers for the clocks, then every field equal
// over many random channel states, sample counts and rates.

#include "gba/audio/psg_channels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <tuple>

namespace {

using gba::SampleClock;

// Cycles per sample, then samples per second.
constexpr SampleClock kClock256{256, 65536};  // SOUNDBIAS resolution 1
// Each pair multiplies to the same 16,777,216 cycles per second, for example 512 x 32,768.
constexpr SampleClock kClocks[] = {{512, 32768}, {256, 65536}, {128, 131072}, {64, 262144}};

// Ties references to the fields so that two channels compare in one step. The channel must live
// until the comparison is done. A field missing from this list is not compared, so a new field in
// the channel has to be added here too.
auto fields(const gba::SquareChannel& c) {
    return std::tie(c.active, c.duty, c.length_counter, c.length_enable, c.env_initial, c.env_increase,
                    c.env_step_time, c.volume, c.frequency, c.freq_acc, c.duty_pos, c.env_counter,
                    c.length_clock, c.sweep_shift, c.sweep_decrease, c.sweep_time, c.sweep_counter);
}

auto fields(const gba::WaveChannel& c) {
    return std::tie(c.active, c.playback, c.two_bank, c.bank_select, c.length_counter, c.length_enable,
                    c.volume_code, c.force75, c.frequency, c.freq_acc, c.sample_pos, c.length_clock);
}

auto fields(const gba::NoiseChannel& c) {
    return std::tie(c.active, c.length_counter, c.length_enable, c.env_initial, c.env_increase,
                    c.env_step_time, c.volume, c.divisor_code, c.seven_bit, c.shift_clock, c.lfsr,
                    c.period_acc, c.env_counter, c.length_clock);
}

// The reference result: one call per sample. The channel is taken by value, so the caller's
// starting state can be used again.
gba::SquareChannel stepped(gba::SquareChannel c, uint64_t n, const SampleClock& clock, bool sweep) {
    for (uint64_t i = 0; i < n; ++i) gba::square_sample(c, clock, sweep);
    return c;
}

// The same start and arguments through the single call under test, again on a copy.
gba::SquareChannel jumped(gba::SquareChannel c, uint64_t n, const SampleClock& clock, bool sweep) {
    gba::advance_square(c, n, clock, sweep);
    return c;
}

TEST(GbaAudioChannelJump, known_answers_for_envelope_length_and_sweep) {
    // S = 65,536: an envelope step per 1,024 samples per step time, a length step per 256 samples and
    // a sweep step per 512 samples per sweep time.
    gba::SquareChannel falling;
    falling.active = 1;
    falling.volume = 15;
    falling.env_step_time = 1;
    // Five envelope steps take 15 down to 10. Seven more samples stay in the counter, and 100,000
    // samples hold about 97 steps, so the volume must stop at 0 and not wrap.
    EXPECT_EQ(jumped(falling, 5 * 1024, kClock256, false).volume, 10);
    EXPECT_EQ(jumped(falling, 5 * 1024 + 7, kClock256, false).env_counter, 7u);
    EXPECT_EQ(jumped(falling, 100000, kClock256, false).volume, 0);

    gba::SquareChannel rising = falling;
    rising.volume = 3;
    rising.env_increase = 1;
    rising.env_step_time = 7;
    // One step takes 7 x 1,024 = 7,168 samples. One sample short of the eleventh step only ten
    // have happened, so 3 becomes 13; forty steps stop at the ceiling of 15.
    EXPECT_EQ(jumped(rising, 7 * 1024 * 11 - 1, kClock256, false).volume, 13);
    EXPECT_EQ(jumped(rising, 7 * 1024 * 40, kClock256, false).volume, 15);

    gba::SquareChannel timed;
    timed.active = 1;
    timed.length_enable = 1;
    timed.length_counter = 3;
    // 767 = 2 x 256 + 255, so two length steps are done and the third is one sample away. Sample
    // 768 makes it and turns the channel off.
    const gba::SquareChannel before_end = jumped(timed, 767, kClock256, false);
    EXPECT_EQ(std::tie(before_end.active, before_end.length_counter, before_end.length_clock),
              std::make_tuple(uint8_t{1}, uint8_t{1}, uint32_t{255}));
    const gba::SquareChannel at_end = jumped(timed, 768, kClock256, false);
    EXPECT_EQ(std::tie(at_end.active, at_end.length_counter), std::make_tuple(uint8_t{0}, uint8_t{0}));
    // A silent channel does not advance further: the clocks stop in the sample it ran out.
    EXPECT_EQ(jumped(timed, 5000, kClock256, false).length_clock, 0u);

    gba::SquareChannel swept;
    swept.active = 1;
    swept.frequency = 1024;
    swept.sweep_shift = 1;
    swept.sweep_time = 1;
    // The first sweep step adds the frequency shifted right by one: 1,024 + 512 = 1,536.
    EXPECT_EQ(jumped(swept, 512, kClock256, true).frequency, 1536);
    // The second step would give 1,536 + 768 = 2,304, above the 11-bit limit of 2,047. The channel
    // stops and the frequency keeps its last valid value.
    const gba::SquareChannel overflowed = jumped(swept, 1024, kClock256, true);
    EXPECT_EQ(std::tie(overflowed.active, overflowed.frequency), std::make_tuple(uint8_t{0}, uint16_t{1536}));
    // 16 x (2048 - 1024) = 16,384 cycles per duty step through sample 512 (8 steps), then 8,192 cycles
    // per step for the 88 samples after the sweep (2 steps, 6,144 cycles over).
    const gba::SquareChannel duty = jumped(swept, 600, kClock256, true);
    // The first eight steps bring the duty position round to 0, so the two later ones leave it at
    // 2.
    EXPECT_EQ(std::tie(duty.duty_pos, duty.freq_acc), std::make_tuple(uint8_t{2}, uint32_t{6144}));
}

TEST(GbaAudioChannelJump, a_square_channel_jumped_equals_stepped) {
    // The fixed seed makes each run use the same states, so a failing round can be repeated.
    std::mt19937 rng(2122);
    const auto pick = [&](uint32_t below) { return uint32_t(rng() % below); };
    // Many counts sit just before, on and just after 256, 512 and 1,024, where the length, sweep
    // and envelope clocks step at 65,536 samples per second.
    const uint64_t counts[] = {0, 1, 2, 255, 256, 257, 511, 512, 1023, 1024, 1025, 4096, 9000, 40000};
    for (int round = 0; round < 300; ++round) {
        const SampleClock& clock = kClocks[round % 4];
        gba::SquareChannel c;
        c.active = pick(8) != 0;
        c.duty = uint8_t(pick(4));
        c.length_counter = uint8_t(pick(65));
        c.length_enable = pick(2);
        c.env_initial = uint8_t(pick(16));
        c.env_increase = pick(2);
        c.env_step_time = uint8_t(pick(8));
        c.volume = uint8_t(pick(16));
        // A third of the rounds use 2,040 to 2,047. There a duty step lasts as little as 16
        // cycles, so one sample spans many steps, and an upward sweep soon overflows.
        c.frequency = uint16_t(pick(3) == 0 ? 2040 + pick(8) : pick(2048));
        c.freq_acc = pick(2 * 16 * 2048);  // past the step too, as after a frequency write
        c.duty_pos = uint8_t(pick(8));
        // The counters may start past their own period. At 65,536 samples per second the length
        // clock ranges up to 511 against a period of 256, so the jump must treat an overdue step
        // as stepping does.
        c.env_counter = pick(clock.samples_per_second / 8);
        c.length_clock = pick(clock.samples_per_second / 128);
        c.sweep_shift = uint8_t(pick(8));
        c.sweep_decrease = pick(2);
        c.sweep_time = uint8_t(pick(8));
        c.sweep_counter = pick(clock.samples_per_second / 16);
        for (uint64_t n : counts) {
            // Both settings run from the same start, so sweep state is also checked for staying
            // put when sweep is off.
            for (bool sweep : {true, false}) {
                SCOPED_TRACE(testing::Message() << "round " << round << " samples " << n << " sweep " << sweep);
                const gba::SquareChannel a = stepped(c, n, clock, sweep);
                const gba::SquareChannel b = jumped(c, n, clock, sweep);
                ASSERT_EQ(fields(b), fields(a));
            }
        }
        // Jumps in pieces add up to one jump.
        gba::SquareChannel pieces = c;
        // 3 + 700 + 1 + 5,000 = 5,704. The pieces end between clock steps, so each call has to
        // leave its partial counts for the next.
        for (uint64_t n : {3u, 700u, 1u, 5000u}) gba::advance_square(pieces, n, clock, true);
        ASSERT_EQ(fields(pieces), fields(jumped(c, 5704, clock, true))) << round;
    }
}

TEST(GbaAudioChannelJump, a_wave_channel_jumped_equals_stepped) {
    std::mt19937 rng(3122);
    const auto pick = [&](uint32_t below) { return uint32_t(rng() % below); };
    // advance_wave takes no wave memory, so the contents can't matter to the compared fields;
    // wave_sample just needs something to read.
    const gba::WaveRam ram{};
    // 70,000 samples outlast a full length of 256 steps at 65,536 samples per second, which is 256
    // x 256 = 65,536 samples.
    const uint64_t counts[] = {0, 1, 255, 256, 257, 1024, 30000, 70000};
    for (int round = 0; round < 300; ++round) {
        const SampleClock& clock = kClocks[round % 4];
        gba::WaveChannel c;
        c.active = pick(8) != 0;
        c.playback = pick(8) != 0;
        c.two_bank = pick(2);
        c.bank_select = pick(2);
        // 0 to 256 inclusive; 256 would not fit in eight bits.
        c.length_counter = uint16_t(pick(257));
        c.length_enable = pick(2);
        c.volume_code = uint8_t(pick(4));
        c.force75 = pick(2);
        c.frequency = uint16_t(pick(2048));
        c.freq_acc = pick(2 * 8 * 2048);
        c.sample_pos = uint8_t(pick(64));  // above 31 too, as after leaving two-bank mode
        c.length_clock = pick(clock.samples_per_second / 128);
        for (uint64_t n : counts) {
            gba::WaveChannel a = c;
            // The sample values are dropped, since only the state left behind is compared.
            for (uint64_t i = 0; i < n; ++i) gba::wave_sample(a, ram, clock);
            gba::WaveChannel b = c;
            gba::advance_wave(b, n, clock);
            ASSERT_EQ(fields(b), fields(a)) << "round " << round << " samples " << n;
        }
    }
}

TEST(GbaAudioChannelJump, a_noise_channel_jumped_equals_stepped_past_the_register_period) {
    std::mt19937 rng(4122);
    const auto pick = [&](uint32_t below) { return uint32_t(rng() % below); };
    // At P = 512 and the fastest shift clock (32 cycles) a sample makes 16 shifts, so 40,000 samples
    // pass the 15-bit register's period many times over.
    const uint64_t counts[] = {0, 1, 2, 7, 8, 9, 300, 2049, 40000};
    for (int round = 0; round < 200; ++round) {
        const SampleClock& clock = kClocks[round % 4];
        gba::NoiseChannel c;
        c.active = pick(8) != 0;
        c.length_counter = uint8_t(pick(65));
        // Enabled in a quarter of the rounds only. At 65,536 samples per second even 64 length
        // steps end after 16,384 samples, which would cut the longest run short.
        c.length_enable = pick(4) == 0;
        c.env_initial = uint8_t(pick(16));
        c.env_increase = pick(2);
        c.env_step_time = uint8_t(pick(8));
        c.volume = uint8_t(pick(16));
        c.divisor_code = uint8_t(pick(8));
        c.seven_bit = pick(2);
        // Two thirds of the rounds use 0 or 1, the fast clocks with many shifts in a sample; the
        // rest cover all 16 codes.
        c.shift_clock = uint8_t(pick(3) == 0 ? pick(16) : pick(2));
        // Any 15-bit value, zero included.
        c.lfsr = uint16_t(pick(0x8000));
        c.period_acc = pick(1024);
        c.env_counter = pick(clock.samples_per_second / 8);
        c.length_clock = pick(clock.samples_per_second / 128);
        for (uint64_t n : counts) {
            gba::NoiseChannel a = c;
            for (uint64_t i = 0; i < n; ++i) gba::noise_sample(a, clock);
            gba::NoiseChannel b = c;
            gba::advance_noise(b, n, clock);
            // The shift register is among the compared fields, so a jump must land on the exact
            // bit pattern and not merely on the right timing.
            ASSERT_EQ(fields(b), fields(a)) << "round " << round << " samples " << n;
        }
    }
}

}  // namespace
