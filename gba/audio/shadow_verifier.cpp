/*
 * Turns paired hardware and shadow samples into a decision on whether the shadow may play. Each
 * sample set feeds four envelope followers, whose thinned-out values fill a window; a full window
 * yields a correlation and a level ratio, unless the hardware was near silent. The policy maps
 * these two numbers to a gain calibration, an accept or a strike. Control, strikes, gain and the
 * confirmation count persist between windows, so a verdict depends on the measurements before it.
 */
#include "gba/audio/shadow_verifier.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace gba {
namespace {

constexpr float kFollowerRate = 0.0075f;
constexpr double kSilentLevel = 0.002;
constexpr double kFlatSpread = 1e-10;
constexpr double kNoSpread = 1e-12;

double mean_of(const std::vector<float>& v) {
    double sum = 0.0;
    for (float x : v) sum += x;
    return sum / double(v.size());
}

// Pearson coefficient of hardware[lag0 + k] and shadow[lag0 - t + k]; false when either has no spread.
bool pair_correlation(const std::vector<float>& hw, const std::vector<float>& sh, size_t t, double* r) {
    constexpr size_t lag0 = ShadowSelfCheck::kMaxLag;
    // 1024 - 56 = 968 pairs at each lag, so coefficients compare equally long runs. The shadow
    // index spans 0 (t = 56, k = 0) to 1023 (t = 0, k = 967) and stays inside the window.
    constexpr size_t n = ShadowSelfCheck::kWindowEntries - lag0;
    double mx = 0.0, my = 0.0;
    for (size_t k = 0; k < n; ++k) {
        mx += hw[lag0 + k];
        my += sh[lag0 - t + k];
    }
    mx /= double(n);
    my /= double(n);
    double sxx = 0.0, syy = 0.0, sxy = 0.0;
    for (size_t k = 0; k < n; ++k) {
        const double x = hw[lag0 + k] - mx;
        const double y = sh[lag0 - t + k] - my;
        sxx += x * x;
        syy += y * y;
        sxy += x * y;
    }
    // Written as a negated test so that a NaN spread is refused too, before the division.
    if (!(sxx > kNoSpread && syy > kNoSpread)) return false;
    *r = sxy / std::sqrt(sxx * syy);
    return true;
}

}  // namespace

// [SECTION] Self-check

bool ShadowSelfCheck::push(float a, float b, float c, float d, float* correlation, float* ratio) {
    const float in[4] = {a, b, c, d};
    // One-pole follower of the absolute value, with a time constant of about 133 pushes. It
    // carries on across windows; only the entries are cleared.
    for (int i = 0; i < 4; ++i) env_[i] = env_[i] + (std::fabs(in[i]) - env_[i]) * kFollowerRate;

    if (++decimation_ < kDecimation) return false;
    decimation_ = 0;
    for (int i = 0; i < 4; ++i) history_[i].push_back(env_[i]);
    if (history_[0].size() < kWindowEntries) return false;

    const double mean_a = mean_of(history_[0]);
    const double mean_b = mean_of(history_[1]);
    const double mean_r = mean_of(history_[2]);
    const double mean_l = mean_of(history_[3]);
    const double canon = (mean_a + mean_b) * 0.5;
    if (canon >= kSilentLevel) {
        *ratio = float(((mean_r + mean_l) * 0.5) / canon);
        *correlation = measure_correlation(mean_a, mean_b);
    }
    // Silent windows are cleared as well, so the next measurement starts from 1024 fresh entries.
    for (std::vector<float>& h : history_) h.clear();
    return canon >= kSilentLevel;
}

float ShadowSelfCheck::measure_correlation(double mean_a, double mean_b) const {
    double spread = 0.0;
    for (size_t k = 0; k < kWindowEntries; ++k) {
        const double da = history_[0][k] - mean_a;
        const double db = history_[1][k] - mean_b;
        spread += da * da + db * db;
    }
    // A steady hardware level has no shape to correlate, so the level ratio alone decides.
    if (spread / double(kWindowEntries) <= kFlatSpread) return 1.0f;

    // Starting below any coefficient keeps a negative best result distinct from no result at all.
    float best = -std::numeric_limits<float>::infinity();
    for (size_t t = 0; t <= kMaxLag; t += 2) {
        double sum = 0.0;
        int counted = 0;
        double r = 0.0;
        if (pair_correlation(history_[0], history_[2], t, &r)) sum += r, ++counted;
        if (pair_correlation(history_[1], history_[3], t, &r)) sum += r, ++counted;
        if (counted != 0) best = std::max(best, float(sum / counted));
    }
    return std::isinf(best) ? 0.0f : best;
}

// [SECTION] Decision

int ShadowVerifier::judge(float a, float b, float c, float d) {
    float g = 0.0f, h = 0.0f;
    if (!self_check_.push(a, b, c, d, &g, &h)) return kNone;
    return apply(g, h);
}

int ShadowVerifier::apply(float g, float h) {
    if (!calibrated_ && g >= 0.7f) {
        if (h >= 0.85f && h <= 1.15f) return accept();
        if (h > 1.15f && h <= 5.0f) {
            // After six collected ratios without calibration the wider limits apply: 1.4 is
            // accepted, 2.0 is a strike.
            if (calibration_count_ <= 5) return collect(h);
            return h <= 1.6f ? accept() : strike(g, h);
        }
        if (h >= 0.2f && h < 0.85f) {
            if (calibration_count_ <= 5) return collect(h);
            return h >= 0.55f ? accept() : strike(g, h);
        }
        return strike(g, h);  // beyond 5, or below 0.2
    }
    const bool level_ok = h >= 0.55f && h <= 1.6f;
    if (g >= 0.5f) return level_ok ? accept() : strike(g, h);
    return weak(g, h, level_ok);
}

int ShadowVerifier::accept() {
    if (accepted_) {
        // Bad, good, bad, bad, bad counts 1, 0, 1, 2, 3 and loses control on the last.
        if (strikes_ > 0) --strikes_;
    } else if (++consecutive_accepts_ >= confirmations_needed_) {
        accepted_ = true;
        strikes_ = 0;
    }
    retry_hint_ = false;
    return kAccept;
}

int ShadowVerifier::strike(float g, float h) {
    if (accepted_) {
        if (++strikes_ >= kStrikesToDegrade) {
            char text[160];
            std::snprintf(
                text, sizeof text,
                "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)",
                double(g), double(h));
            degrade(text);
        }
    } else {
        consecutive_accepts_ = 0;
    }
    retry_hint_ = false;
    return kReject;
}

int ShadowVerifier::weak(float g, float h, bool hint) {
    strike(g, h);
    // Set after the strike, which clears the hint.
    retry_hint_ = hint;
    return kReject;
}

int ShadowVerifier::collect(float h) {
    // The newest three ratios overwrite the oldest. Ratios 1.9, 2.0 and 2.1 average 2.0 and lie
    // within 5 %, so a gain of 1 becomes 0.5.
    calibration_[calibration_count_ % 3] = h;
    ++calibration_count_;
    if (calibration_count_ >= 3) {
        const float mean = (calibration_[0] + calibration_[1] + calibration_[2]) / 3.0f;
        bool consistent = true;
        for (float r : calibration_) consistent = consistent && std::fabs(r / mean - 1.0f) < 0.1f;
        if (consistent) {
            gain_ = std::clamp(gain_ / mean, 0.25f, 4.0f);
            calibrated_ = true;
            strikes_ = 0;
        }
    }
    return kNone;
}

void ShadowVerifier::pause(const std::string& reason) {
    degrade(reason);
}

void ShadowVerifier::degrade(std::string reason) {
    message_ = std::move(reason);
    // Successive degradations require 2, 4, 8, then 16 accepts in a row. Calibration and gain are
    // kept.
    confirmations_needed_ = std::min(confirmations_needed_ * 2, kMaxConfirmations);
    accepted_ = false;
    strikes_ = 0;
    consecutive_accepts_ = 0;
}

}  // namespace gba
