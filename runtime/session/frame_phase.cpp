/*
 * Collects per-frame phase times in a fixed ring and writes them out as CSV. read_setting must
 * come first, since it sets the path that on() tests and allocates the samples; record then stores
 * without growing the vector.
 */
#include "runtime/session/frame_phase.h"

#include <cstdio>
#include <cstdlib>

namespace corvex {

namespace {

// Whole microseconds, rounded down. Stamps that are equal or reversed give 0 instead of an
// unsigned wrap.
uint32_t micros_between(uint64_t earlier, uint64_t later) {
    return later > earlier ? static_cast<uint32_t>((later - earlier) / 1000) : 0;
}

}  // namespace

void FramePhaseRing::read_setting() {
    const char* path = std::getenv("CORVEX_FRAME_PHASE");
    if (path == nullptr || path[0] == '\0') return;
    path_ = path;
    samples_.assign(kCapacity, FramePhaseSample{});
}

void FramePhaseRing::record(uint64_t frame, uint64_t t0, uint64_t t1, uint64_t t2, uint64_t t3, uint64_t t4,
                            uint64_t t5) {
    if (!on()) return;
    FramePhaseSample s;
    s.frame = frame;
    // Guest time is the gap since the previous record ended, so the first sample has none and
    // shows 0.
    s.guest_us = last_end_ns_ != 0 ? micros_between(last_end_ns_, t0) : 0;
    s.render_us = micros_between(t0, t1);
    s.present_us = micros_between(t1, t2);
    s.audio_us = micros_between(t2, t3);
    s.pump_us = micros_between(t3, t4);
    s.pacer_us = micros_between(t4, t5);
    last_end_ns_ = t5;
    samples_[count_ % kCapacity] = s;
    ++count_;
}

void FramePhaseRing::write_csv() const {
    if (!on() || count_ == 0) return;
    std::FILE* out = std::fopen(path_.c_str(), "w");
    if (out == nullptr) return;
    std::fputs("frame,guest_us,render_us,present_us,audio_us,pump_us,pacer_us,compile_us\n", out);
    // After 16,390 records, n is 16,384 and i starts at 6: slots 6 to 16,383 come first, then 0 to
    // 5, which hold the newest.
    const uint64_t n = count_ < kCapacity ? count_ : kCapacity;
    for (uint64_t i = count_ - n; i < count_; ++i) {
        const FramePhaseSample& s = samples_[i % kCapacity];
        std::fprintf(out, "%llu,%u,%u,%u,%u,%u,%u,%u\n", static_cast<unsigned long long>(s.frame), s.guest_us,
                     s.render_us, s.present_us, s.audio_us, s.pump_us, s.pacer_us, s.compile_us);
    }
    std::fclose(out);
    std::fprintf(stderr, "[frame-phase] dumped %llu frames -> %s\n", static_cast<unsigned long long>(n),
                 path_.c_str());
    std::fflush(stderr);
}

}  // namespace corvex
