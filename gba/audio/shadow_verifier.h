#pragma once
// Whether the sound-driver shadow mixer may replace the direct-sound FIFOs in the mix. The verifier
// compares the loudness envelope of what the game really streams into the FIFOs (the hardware, or
// canon, signal) with the envelope of the shadow's own imitation of the driver's mix, one measurement
// per 65,536 output samples, and decides from the stream of measurements. It belongs to the shadow
// mixer and runs on the guest thread inside the sound unit's sample event.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace gba {

// Envelope correlation and level ratio of two stereo-ish signal pairs over one-second windows.
class ShadowSelfCheck {
  public:
    static constexpr uint32_t kDecimation = 64;     // pushes per envelope entry
    static constexpr size_t kWindowEntries = 1024;  // entries per measurement
    static constexpr size_t kMaxLag = 56;           // entries the hardware may trail the shadow

    // a, b: FIFO A and FIFO B samples scaled to -1 ... 1; c, d: the shadow's clamped hold sums, right
    // and left. Returns true when this push completed a measurement; then `correlation` (the best mean
    // Pearson coefficient of (A, right) and (B, left) over lags 0, 2, ... 56 entries, or 1 when the
    // hardware envelope is flat, 0 when no pair has any spread) and `ratio` (mean shadow level over mean
    // hardware level) are set. A window whose hardware level is below 0.002 is dropped without a result.
    bool push(float a, float b, float c, float d, float* correlation, float* ratio);

  private:
    float measure_correlation(double mean_a, double mean_b) const;

    std::array<float, 4> env_{};                 // hardware A, hardware B, shadow right, shadow left
    std::array<std::vector<float>, 4> history_;  // envelope entries, same order
    uint32_t decimation_ = 0;
};

// The decision over the self-check's measurements: accept (the shadow plays), reject, or no verdict.
class ShadowVerifier {
  public:
    enum Verdict : int { kNone = 0, kAccept = 1, kReject = 2 };

    static constexpr uint32_t kMaxConfirmations = 16;
    static constexpr uint32_t kStrikesToDegrade = 3;

    // Pushes one sample set (as `ShadowSelfCheck::push`) and, when a measurement results, returns
    // `apply` of it; otherwise kNone.
    int judge(float a, float b, float c, float d);

    // The policy for one measurement (g correlation, h level ratio). Not yet calibrated with g >= 0.7,
    // a level ratio off by more than 15 % but within 0.2 ... 5 is collected for calibration (at most six
    // times, returning kNone); three collected ratios within 10 % of their mean divide the gain by that
    // mean (clamped to 0.25 ... 4) once for good. Otherwise accept needs h in 0.55 ... 1.6 and g >= 0.5.
    // Accepting measurements give control after `confirmations_needed` in a row and pay back strikes
    // while in control; three net strikes in control degrade: control lost, confirmations needed doubled
    // (at most 16) and `message` set. A rejection with a good level but poor correlation sets the retry
    // hint.
    int apply(float g, float h);

    // Demotes the shadow by hand, as a degradation with `reason` as the message.
    void pause(const std::string& reason);

    bool accepted() const { return accepted_; }
    bool retry_hint() const { return retry_hint_; }
    bool calibrated() const { return calibrated_; }
    float gain() const { return gain_; }
    uint32_t strikes() const { return strikes_; }
    uint32_t confirmations_needed() const { return confirmations_needed_; }
    // The pending degradation report, empty when there is none; the taker empties it.
    std::string& message() { return message_; }

  private:
    int accept();
    int strike(float g, float h);
    int weak(float g, float h, bool hint);
    int collect(float h);
    void degrade(std::string reason);

    ShadowSelfCheck self_check_;
    uint32_t strikes_ = 0;
    float gain_ = 1.0f;
    bool calibrated_ = false;
    std::array<float, 3> calibration_{};
    uint32_t calibration_count_ = 0;
    bool accepted_ = false;
    uint32_t confirmations_needed_ = 1;
    uint32_t consecutive_accepts_ = 0;
    std::string message_;
    bool retry_hint_ = false;
};

}  // namespace gba
