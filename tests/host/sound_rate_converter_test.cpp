/*
 * Checks the converter that brings sound at four input rates to 65,536 samples a second. The
 * lowest rate is doubled by interpolation, the native one passes unchanged, and the higher two are
 * averaged in groups of two or four. A converter keeps its last output and any unfinished group
 * between calls, so most tests feed the same sound whole and in odd blocks and expect equal
 * results. One converter therefore serves one stream, in order.
 */
#include "host/sound_rate_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/host/tone_measure.h"

namespace corvex {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Against the output rate these mean two samples out for one in, one for one, one for two and one
// for four.
constexpr uint32_t kRates[] = {32768, 65536, 131072, 262144};

// Feeds the input in order, cycling through block_sizes, and joins the outputs. At least one size
// must be above zero, or the loop would not advance.
std::vector<int16_t> convert_in_blocks(SoundRateConverter* c, uint32_t rate, const std::vector<int16_t>& in,
                                       const std::vector<size_t>& block_sizes) {
    std::vector<int16_t> out;
    size_t at = 0;
    for (size_t i = 0; at < in.size(); ++i) {
        const size_t n = std::min(block_sizes[i % block_sizes.size()], in.size() - at);
        // Far more room than the largest growth tested here, which is two samples out for one in.
        std::vector<int16_t> block(n * 64 + 1);
        const size_t written = c->convert(rate, in.data() + at, n, block.data());
        out.insert(out.end(), block.begin(), block.begin() + written);
        at += n;
    }
    return out;
}

TEST(HostAudioConverter, DrainLimitCountsConvertedSamples) {
    // Upsampling doubles the count, so 1,024 inputs already fill 2,048 outputs. At 262,144 it
    // takes 4 * 2,048 = 8,192.
    EXPECT_EQ(SoundRateConverter::input_limit(32768, 2048), 1024u);
    EXPECT_EQ(SoundRateConverter::input_limit(65536, 2048), 2048u);
    EXPECT_EQ(SoundRateConverter::input_limit(131072, 2048), 4096u);
    EXPECT_EQ(SoundRateConverter::input_limit(262144, 2048), 8192u);

    // Even with a partial group carried in, a full drain converts to at most 2,048 samples.
    for (uint32_t rate : kRates) {
        SoundRateConverter c;
        std::vector<int16_t> in(SoundRateConverter::input_limit(rate, 2048), 1);
        std::vector<int16_t> out(4096);
        // Three samples leave one over at 131,072 and three at 262,144. In the second case 8,195
        // samples follow in total, which is still 2,048 whole groups.
        c.convert(rate, in.data(), 3, out.data());
        EXPECT_LE(c.convert(rate, in.data(), in.size(), out.data()), 2048u) << rate;
    }
}

TEST(HostAudioConverter, SineKeepsItsPitchAndLevelAcrossBlocks) {
    for (uint32_t rate : kRates) {
        SCOPED_TRACE(rate);
        std::vector<int16_t> in(rate / 4);  // 250 ms
        for (size_t i = 0; i < in.size(); ++i) {
            in[i] = static_cast<int16_t>(std::lround(12000 * std::sin(2 * kPi * 1000 * i / rate)));
        }
        SoundRateConverter whole;
        const std::vector<int16_t> one_piece = convert_in_blocks(&whole, rate, in, {in.size()});
        ASSERT_EQ(one_piece.size(), 16384u);
        SoundRateConverter blocks;
        // Sizes such as 1, 7 and 1,097 split groups in the middle, so a lost or repeated carry
        // would change the output.
        EXPECT_EQ(convert_in_blocks(&blocks, rate, in, {1, 7, 300, 1097, 2, 2048, 3}), one_piece);

        EXPECT_NEAR(measured_hz(one_piece, 65536), 1000, 1);
        int16_t peak = 0;
        for (int16_t v : one_piece) peak = std::max<int16_t>(peak, v);
        EXPECT_NEAR(peak, 12000, 12000 * 0.02);
    }
}

TEST(HostAudioConverter, NativeRatePassesBitExact) {
    std::mt19937 rng(23);
    std::vector<int16_t> in(5000);
    for (int16_t& v : in) v = static_cast<int16_t>(rng());
    // Both ends of the 16-bit range are placed by hand, as random values may miss them. The fixed
    // seed keeps the rest the same in each run.
    in[0] = -32768;
    in[1] = 32767;
    SoundRateConverter c;
    EXPECT_EQ(convert_in_blocks(&c, 65536, in, {1, 999, 2048}), in);
}

TEST(HostAudioConverter, StepIsInterpolatedUpAndAveragedDown) {
    struct Case {
        uint32_t rate;
        std::vector<int16_t> in;
        std::vector<int16_t> out;
    };
    // Going up, an input yields the midpoint from the previous sample, then itself; before the
    // first one the previous sample is 0. Halves round upward also below zero: -4999.5 gives -4999
    // and -1.5 gives -1. The full-scale row needs a sum wider than 16 bits.
    const Case cases[] = {
        // Rising: one sample behind, the step becomes a two-sample ramp.
        {32768, {0, 0, 10000, 10000}, {0, 0, 0, 0, 5000, 10000, 10000, 10000}},
        {32768, {0, -9999}, {0, 0, -4999, -9999}},
        // Falling: whole groups are averaged, halves rounded upward.
        {131072, {0, 0, 10000, 10000}, {0, 10000}},
        {131072, {0, 10000, 10000, 10000}, {5000, 10000}},
        {131072, {-1, 0, -3, 0}, {0, -1}},
        {262144, {0, 0, 0, 10000, 10000, 10000, 10000, 10000}, {2500, 10000}},
        {262144, {32767, 32767, 32767, 32767, -32768, -32768, -32768, -32768}, {32767, -32768}},
    };
    for (const Case& c : cases) {
        SoundRateConverter conv;
        std::vector<int16_t> out(c.in.size() * 2);
        // The buffer is sized for doubling and then cut to what was written, so the comparison
        // checks the count too.
        out.resize(conv.convert(c.rate, c.in.data(), c.in.size(), out.data()));
        EXPECT_EQ(out, c.out) << c.rate;
        // The same through blocks of one sample.
        SoundRateConverter single;
        EXPECT_EQ(convert_in_blocks(&single, c.rate, c.in, {1}), c.out) << c.rate;
    }
}

TEST(HostAudioConverter, RateChangeStartsFromTheLastOutput) {
    // One converter is kept through all four rates on purpose, since the state left by the
    // previous rate is what is tested.
    SoundRateConverter c;
    std::vector<int16_t> out(64);
    const int16_t high[] = {8000, 8000, 8000};
    // 131,072: one whole group and one carried sample.
    ASSERT_EQ(c.convert(131072, high, 3, out.data()), 1u);
    EXPECT_EQ(out[0], 8000);
    // At 65,536 the carried sample is dropped, not mixed into the first new sample.
    const int16_t native[] = {-100, 4000};
    ASSERT_EQ(c.convert(65536, native, 2, out.data()), 2u);
    EXPECT_EQ(out[0], -100);
    // At 32,768 the ramp starts from the last output (4,000), not from silence.
    const int16_t low[] = {0};
    ASSERT_EQ(c.convert(32768, low, 1, out.data()), 2u);
    // Half way from 4,000 to 0. Starting from silence would give 0 here.
    EXPECT_EQ(out[0], 2000);
    EXPECT_EQ(out[1], 0);
    // Back to 131,072: groups start afresh.
    const int16_t pair[] = {100, 300};
    ASSERT_EQ(c.convert(131072, pair, 2, out.data()), 1u);
    // The average of 100 and 300; the 8,000 carried earlier must not appear in it.
    EXPECT_EQ(out[0], 200);
}

}  // namespace
}  // namespace corvex
