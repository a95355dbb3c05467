#pragma once
// Present cadence log (CORVEX_PRESENT_CADENCE): the timing of the last 16,384 presents, a summary
// line every 360 presents and a CSV at close, for diagnosing uneven frame delivery. Counter values
// are the SDL performance counter's; this module only does the arithmetic and the texts, so it runs
// without a window in tests.

#include <cstdint>
#include <string>
#include <vector>

namespace corvex {

struct PresentCadenceSample {
    uint64_t t = 0;            // performance counter just before presenting
    uint64_t dwm_refresh = 0;  // the compositor's refresh counter, 0 when unknown (always, here)
    uint32_t block_us = 0;     // time spent in the present call
    uint32_t gap_us = 0;       // time since the previous present, 0 for the first
    uint8_t fullscreen = 0;    // window mode not windowed
};

class PresentCadence {
  public:
    static constexpr size_t kRingSize = 16384;
    static constexpr uint64_t kSummaryEvery = 360;

    // `frequency`: performance-counter ticks per second (0 makes every duration 0).
    explicit PresentCadence(uint64_t frequency);

    // Records one present that ran from counter `t0` to `t1`. Returns true when this present completes
    // a block of 360, so the caller prints `summary_line`.
    bool record(uint64_t t0, uint64_t t1, uint64_t dwm_refresh, bool fullscreen);

    // "[present-cadence] n=... fps=... block_us p50=... rdel{...} dwm_hz=%.2f fs=%d/360" for the last
    // 360 samples, oldest first, with a line feed.
    std::string summary_line(double dwm_hz) const;

    // The CSV of the newest min(count, 16,384) samples, oldest first, after its header line. False when
    // the file cannot be opened or written.
    bool write_csv(const std::string& path) const;

    uint64_t count() const { return count_; }
    // Number of rows `write_csv` writes.
    uint64_t dumped_rows() const { return count_ < kRingSize ? count_ : kRingSize; }

  private:
    const PresentCadenceSample& sample_back(uint64_t age) const;  // age 0 = newest

    std::vector<PresentCadenceSample> ring_;
    uint64_t count_ = 0;
    uint64_t frequency_ = 0;
    uint64_t last_present_ = 0;
};

}  // namespace corvex
