// The shadow verifier: envelope measurements of the self-check and the accept / reject policy.

#include "gba/audio/shadow_verifier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace {

using gba::ShadowSelfCheck;
using gba::ShadowVerifier;

// Checks how a hardware audio stream and a shadow stream are compared, and what is decided from
// the result. The measurement tests push synthetic stereo samples one at a time until the
// self-check yields a correlation g and a level ratio h. The policy tests skip the audio and hand
// chosen g and h pairs straight to apply(), so the order of calls within a test matters: strikes,
// collected ratios and confirmations build up in the verifier. The last test joins both halves by
// streaming samples through judge() and comparing its report with a second self-check fed the same
// input.
constexpr int kWindow = 65536;  // pushes per measurement
constexpr double kPi = 3.14159265358979323846;

// A varying test signal: a tone whose loudness jumps every 8,192 samples to a pseudo-random level in
// 0.15 ... 0.55, with a little deterministic noise. The seed picks the levels.
struct Signal {
    uint32_t seed;
    double level = 1.0;
    // Depends on t and the seed alone, so a signal can be sampled at any time, in any order, and
    // give the same level. One window of 65,536 samples spans eight levels, which gives the
    // correlation something to follow.
    double envelope(double t) const {
        const double k = std::floor(t / 8192.0);
        const double r = std::sin(k * 12.9898 + seed * 78.233) * 43758.5453;
        // Subtracting the floor leaves a fraction from 0 up to 1 even when r is negative.
        return 0.15 + 0.4 * (r - std::floor(r));
    }
    float at(double t, bool inverted = false) const {
        // Mirroring around 0.35 keeps the inverted level in the same range: 0.15 becomes 0.55 and
        // 0.55 becomes 0.15. The shadow is then loud where the hardware is quiet, at a similar
        // average level.
        const double e = inverted ? 0.7 - envelope(t) : envelope(t);
        const double noise = 0.05 * std::sin(t * 12.9898 + seed * 78.233);
        return float(level * e * (std::sin(2 * kPi * t * 440.0 / 65536.0) + noise));
    }
};

struct Measurement {
    bool made = false;
    float g = 0.0f;
    float h = 0.0f;
    int pushes = 0;  // pushes until the measurement
};

// Pushes until a measurement is made (at most `limit` pushes); hardware and shadow from the callbacks.
Measurement measure(ShadowSelfCheck& check, int limit, const std::function<float(int)>& hw,
                    const std::function<float(int)>& shadow, int start = 0) {
    Measurement m;
    for (int i = 0; i < limit; ++i) {
        // A caller measuring twice passes the end of the first window as start, so the signal runs
        // on without a jump.
        const int t = start + i;
        // The second channel is the first at half level. The callbacks run twice per push, so they
        // must return the same value for the same t.
        if (check.push(hw(t), hw(t) * 0.5f, shadow(t), shadow(t) * 0.5f, &m.g, &m.h)) {
            m.made = true;
            m.pushes = i + 1;
            return m;
        }
    }
    return m;
}

TEST(ShadowSelfCheck, identical_envelopes_correlate_with_level_one_after_exactly_65536_pushes) {
    const Signal s{7};
    ShadowSelfCheck check;
    auto f = [&](int t) { return s.at(t); };
    // The limit equals the window, so a measurement that came even one push late would show up as
    // not made. With 1,024 entries per window, an entry covers 64 pushes.
    const Measurement m = measure(check, kWindow, f, f);
    ASSERT_TRUE(m.made) << "seed 7";
    EXPECT_EQ(m.pushes, kWindow);  // 1,023 entries give nothing; the 1,024th measures
    EXPECT_GT(m.g, 0.99f);
    EXPECT_NEAR(m.h, 1.0f, 1e-4);
    // The lists start empty again: the next measurement takes another full window.
    const Measurement next = measure(check, kWindow, f, f, kWindow);
    EXPECT_EQ(next.pushes, kWindow);
}

TEST(ShadowSelfCheck, level_ratio_lag_and_inverted_envelopes) {
    const Signal hw{3};
    // The same seed gives both signals the same envelope shape, so the doubled level moves h to 2
    // and leaves g near 1. This also fixes the direction of h: shadow over hardware.
    Signal loud{3};
    loud.level = 2.0;
    {
        ShadowSelfCheck check;
        const Measurement m = measure(
            check, kWindow, [&](int t) { return hw.at(t); }, [&](int t) { return loud.at(t); });
        ASSERT_TRUE(m.made);
        EXPECT_NEAR(m.h, 2.0f, 1e-3);
        EXPECT_GT(m.g, 0.99f);
    }
    {
        // The hardware trails the shadow by 20 envelope entries (1,280 samples): the lag search finds it.
        ShadowSelfCheck lagged;
        auto ahead = [&](int t) { return hw.at(t + 1280.0); };
        const Measurement m = measure(
            lagged, kWindow, [&](int t) { return hw.at(t); }, ahead);
        ASSERT_TRUE(m.made);
        EXPECT_GT(m.g, 0.97f);
    }
    {
        ShadowSelfCheck check;
        // The averages stay close, so h alone would pass this shadow; the negative g is what tells
        // it apart, and the lag search must not turn up a good match elsewhere.
        const Measurement m = measure(
            check, kWindow, [&](int t) { return hw.at(t); }, [&](int t) { return hw.at(t, true); });
        ASSERT_TRUE(m.made);
        EXPECT_LT(m.g, -0.5f);
        EXPECT_NEAR(m.h, 1.0f, 0.2f);
    }
}

TEST(ShadowSelfCheck, flat_canon_envelope_counts_as_correlated) {
    ShadowSelfCheck check;
    const Signal noise{11};
    auto dc = [](int) { return 0.5f; };
    auto shadow = [&](int t) { return noise.at(t); };
    ASSERT_TRUE(measure(check, kWindow, dc, shadow).made);  // the followers settle during this one
    // A constant hardware level has no variation to correlate with, so the result is exactly 1
    // rather than a computed value, although the shadow's envelope keeps changing.
    const Measurement m = measure(check, kWindow, dc, shadow, kWindow);
    ASSERT_TRUE(m.made);
    EXPECT_EQ(m.g, 1.0f);
}

TEST(ShadowSelfCheck, silence_never_measures) {
    ShadowSelfCheck check;
    const Signal s{5};
    // The shadow is loud throughout, so it is the quiet hardware side that holds the measurement
    // back, here for three full windows.
    const Measurement m = measure(
        check, 3 * kWindow, [](int) { return 0.001f; }, [&](int t) { return s.at(t); });
    EXPECT_FALSE(m.made);
}

// [SECTION] Policy

TEST(ShadowVerifier, first_good_measurement_takes_control_at_once) {
    ShadowVerifier v;
    EXPECT_EQ(v.apply(0.9f, 1.0f), ShadowVerifier::kAccept);
    EXPECT_TRUE(v.accepted());
    EXPECT_FLOAT_EQ(v.gain(), 1.0f);
    EXPECT_TRUE(v.message().empty());
}

TEST(ShadowVerifier, three_consistent_ratios_calibrate_the_gain_once) {
    ShadowVerifier v;
    EXPECT_EQ(v.apply(0.9f, 2.0f), ShadowVerifier::kNone);
    EXPECT_EQ(v.apply(0.9f, 2.1f), ShadowVerifier::kNone);
    EXPECT_FALSE(v.calibrated());
    // The third ratio completes the calibration but still returns kNone, so control has to wait
    // for a later accepted measurement. The gain is the reciprocal of 2.05, which brings a shadow
    // at about twice the level back to the hardware's.
    EXPECT_EQ(v.apply(0.9f, 2.05f), ShadowVerifier::kNone);
    EXPECT_TRUE(v.calibrated());
    EXPECT_FLOAT_EQ(v.gain(), 1.0f / 2.05f);
    EXPECT_FALSE(v.accepted());
    // Calibrated: the plain level window applies, and no further calibration happens.
    EXPECT_EQ(v.apply(0.9f, 2.0f), ShadowVerifier::kReject);
    EXPECT_EQ(v.apply(0.9f, 1.5f), ShadowVerifier::kAccept);
    EXPECT_FLOAT_EQ(v.gain(), 1.0f / 2.05f);
}

TEST(ShadowVerifier, inconsistent_ratios_collect_six_times_then_judge_by_level) {
    ShadowVerifier v;
    const float ratios[] = {2.0f, 3.0f, 4.0f, 0.3f, 1.3f, 0.5f};
    // Even 1.3 gives kNone here, although 1.6 is accepted further down: while ratios are being
    // collected, a level inside the window is not judged. The seventh call is the first to get a
    // verdict.
    for (float h : ratios) EXPECT_EQ(v.apply(0.8f, h), ShadowVerifier::kNone) << h;
    EXPECT_FALSE(v.calibrated());
    EXPECT_EQ(v.apply(0.8f, 1.7f), ShadowVerifier::kReject);
    EXPECT_EQ(v.apply(0.8f, 0.5f), ShadowVerifier::kReject);
    EXPECT_EQ(v.apply(0.8f, 1.6f), ShadowVerifier::kAccept);

    // Beyond 5 or below 0.2 never collects.
    ShadowVerifier w;
    EXPECT_EQ(w.apply(0.9f, 5.5f), ShadowVerifier::kReject);
    EXPECT_EQ(w.apply(0.9f, 0.1f), ShadowVerifier::kReject);
    EXPECT_FALSE(w.calibrated());
}

TEST(ShadowVerifier, poor_correlation_rows) {
    struct Case {
        float g, h;
        int verdict;
        bool hint;
    };
    // With g below 0.7 nothing is collected and a verdict comes at once. The rows bracket the
    // limits: g passes at 0.5 and fails at 0.4, h passes at 0.55 and 1.6 and fails at 1.7. The
    // hint appears where the level fits but the correlation does not.
    const Case cases[] = {
        {0.6f, 0.55f, ShadowVerifier::kAccept, false}, {0.5f, 1.6f, ShadowVerifier::kAccept, false},
        {0.4f, 1.0f, ShadowVerifier::kReject, true},   {0.6f, 1.7f, ShadowVerifier::kReject, false},
        {0.3f, 0.4f, ShadowVerifier::kReject, false},
    };
    for (const Case& c : cases) {
        // A new verifier per row keeps strikes and hints from carrying over.
        ShadowVerifier v;
        EXPECT_EQ(v.apply(c.g, c.h), c.verdict) << c.g << " " << c.h;
        EXPECT_EQ(v.retry_hint(), c.hint) << c.g << " " << c.h;
    }
}

TEST(ShadowVerifier, net_three_strikes_in_control_degrade_with_the_report) {
    ShadowVerifier v;
    ASSERT_EQ(v.apply(0.9f, 1.0f), ShadowVerifier::kAccept);
    // Once uncalibrated g >= 0.7 would collect a high ratio for calibration; 0.6 strikes it.
    const std::pair<float, float> steps[] = {{0.6f, 3.0f}, {0.9f, 1.0f}, {0.6f, 3.0f}, {0.6f, 3.0f}};
    // The accepted second step brings the count from 1 back to 0, so three bad measurements out of
    // four leave 2 strikes and control is kept.
    const uint32_t strikes[] = {1, 0, 1, 2};
    for (int i = 0; i < 4; ++i) {
        v.apply(steps[i].first, steps[i].second);
        EXPECT_EQ(v.strikes(), strikes[i]) << i;
        EXPECT_TRUE(v.accepted());
    }
    EXPECT_TRUE(v.message().empty());
    // A weak measurement counts as a strike too; its numbers go into the report with two decimals.
    EXPECT_EQ(v.apply(0.314f, 0.4166f), ShadowVerifier::kReject);
    EXPECT_FALSE(v.accepted());
    EXPECT_EQ(v.strikes(), 0u);
    EXPECT_EQ(v.confirmations_needed(), 2u);
    EXPECT_EQ(v.message(),
              "shadow/canon correlation 0.31, level ratio 0.42 (driver variant or unsupported feature)");
}

TEST(ShadowVerifier, each_degradation_doubles_the_confirmations_up_to_sixteen) {
    ShadowVerifier v;
    // Needs a verifier in control with no strikes, since exactly three bad measurements must lose
    // it. Clearing the message lets a later check see new text.
    auto degrade = [&] {
        ASSERT_TRUE(v.accepted());
        for (int i = 0; i < 3; ++i) v.apply(0.6f, 3.0f);
        ASSERT_FALSE(v.accepted());
        v.message().clear();
    };
    v.apply(0.9f, 1.0f);
    degrade();
    // One degradation raised the need from 1 to 2, so two accepted measurements regain control
    // before the next degradation.
    v.apply(0.9f, 1.0f);
    v.apply(0.9f, 1.0f);
    degrade();
    EXPECT_EQ(v.confirmations_needed(), 4u);
    // Four in a row are needed; a rejection in between starts the count again.
    v.apply(0.9f, 1.0f);
    v.apply(0.9f, 1.0f);
    v.apply(0.6f, 3.0f);
    for (int i = 0; i < 3; ++i) {
        v.apply(0.9f, 1.0f);
        EXPECT_FALSE(v.accepted()) << i;
    }
    v.apply(0.9f, 1.0f);
    EXPECT_TRUE(v.accepted());

    for (uint32_t want : {8u, 16u, 16u}) {
        degrade();
        EXPECT_EQ(v.confirmations_needed(), want);
        // Regains control with exactly the required number, which degrade() relies on in the next
        // round and pause() after the last.
        for (uint32_t i = 0; i < want; ++i) v.apply(0.9f, 1.0f);
    }
    v.pause("held by hand");
    EXPECT_FALSE(v.accepted());
    EXPECT_EQ(v.message(), "held by hand");
}

// [SECTION] The whole path on a stream

TEST(ShadowVerifier, follows_a_tracking_shadow_and_degrades_on_a_diverging_one) {
    const Signal hw{21};
    ShadowVerifier v;
    ShadowSelfCheck mirror;  // the same measurements, to know the numbers in the report
    int t = 0;
    auto run_window = [&](bool diverge, float* g, float* h) {
        int verdict = ShadowVerifier::kNone;
        bool measured = false;
        // t lives outside the lambda and keeps counting, so successive windows form one unbroken
        // stream and stay aligned with the measurements.
        for (int i = 0; i < kWindow; ++i, ++t) {
            const float a = hw.at(t), b = hw.at(t + 77.0);
            const float c = diverge ? hw.at(t, true) : a, d = diverge ? hw.at(t + 77.0, true) : b;
            const int r = v.judge(a, b, c, d);
            // The push stands before the || so that it runs for every sample; with measured first,
            // it would be skipped once that is true and the mirror would fall out of step.
            measured = mirror.push(a, b, c, d, g, h) || measured;
            if (r != ShadowVerifier::kNone) verdict = r;
        }
        EXPECT_TRUE(measured) << "seed 21, t " << t;
        return verdict;
    };
    float g = 0.0f, h = 0.0f;
    EXPECT_EQ(run_window(false, &g, &h), ShadowVerifier::kAccept);
    EXPECT_TRUE(v.accepted());
    EXPECT_EQ(run_window(false, &g, &h), ShadowVerifier::kAccept);

    for (int i = 0; i < 3; ++i) {
        // Checked before each window: control survives the first two rejections and is lost with
        // the third.
        EXPECT_TRUE(v.accepted()) << i;
        EXPECT_EQ(run_window(true, &g, &h), ShadowVerifier::kReject) << i;
    }
    EXPECT_FALSE(v.accepted());
    char expected[160];
    // g and h still hold the mirror's numbers from the third diverging window, the one that caused
    // the degradation.
    std::snprintf(expected, sizeof expected,
                  "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)",
                  double(g), double(h));
    EXPECT_EQ(v.message(), expected);
    // Shows that the correlation itself was too low, so the rejection does not rest on the level
    // ratio alone.
    EXPECT_LT(g, 0.5f);
}

}  // namespace
