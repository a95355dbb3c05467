#pragma once
// Frame-phase ring (CORVEX_FRAME_PHASE names its CSV): how long each window frame spent in the
// guest, rendering, presenting, sound, the host-service step and pacing. Keeps the newest 16,384
// frames; written once at shutdown.

#include <cstdint>
#include <string>
#include <vector>

namespace corvex {

struct FramePhaseSample {
    uint64_t frame = 0;
    uint32_t guest_us = 0;
    uint32_t render_us = 0;
    uint32_t present_us = 0;
    uint32_t audio_us = 0;
    uint32_t pump_us = 0;
    uint32_t pacer_us = 0;
    uint32_t compile_us = 0;  // the run-time compiler's time on this thread; none here, so 0
};

class FramePhaseRing {
  public:
    static constexpr size_t kCapacity = 16384;

    // On when CORVEX_FRAME_PHASE is set and not empty; its value is the CSV path.
    void read_setting();
    bool on() const { return !path_.empty(); }

    // One present point: t0 at its start, then after rendering, presenting, sound, the host-service
    // step and pacing (steady-clock nanoseconds).
    void record(uint64_t frame, uint64_t t0, uint64_t t1, uint64_t t2, uint64_t t3, uint64_t t4, uint64_t t5);

    // Writes the CSV of the newest min(count, 16,384) samples, oldest first, and reports it on standard
    // error. Nothing when off, empty, or the file cannot be opened.
    void write_csv() const;

    uint64_t count() const { return count_; }

  private:
    std::string path_;
    std::vector<FramePhaseSample> samples_;
    uint64_t count_ = 0;
    uint64_t last_end_ns_ = 0;
};

}  // namespace corvex
