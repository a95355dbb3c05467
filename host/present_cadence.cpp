/*
 * Stores the timing of each present in a fixed ring and reduces it to a summary line or a CSV.
 * count_ is both the running total and, modulo the ring size, the next slot, and sample_back
 * counts back from it. Both outputs walk from oldest to newest because refresh deltas need the
 * preceding sample. There is no locking, so recording and reading must not overlap.
 */
#include "host/present_cadence.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

namespace corvex {

namespace {

uint32_t saturated_us(uint64_t ticks, uint64_t frequency) {
    // The product passes 64 bits above about 1.8e13 ticks, hence the wider type. The frequency
    // must not be zero; record checks that. Results stop at the 32-bit maximum, about 71 minutes.
    const unsigned __int128 us = static_cast<unsigned __int128>(ticks) * 1000000u / frequency;
    return us > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                     : static_cast<uint32_t>(us);
}

// Element at floor((n - 1) * q) of the sorted list; 0 for an empty list.
uint32_t percentile(std::vector<uint32_t> values, double q) {
    if (values.empty()) return 0;
    // The list is a copy, so the caller's order is untouched. For 360 values and q = 0.95 the
    // index is floor(341.05) = 341.
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(static_cast<double>(values.size() - 1) * q)];
}

}  // namespace

PresentCadence::PresentCadence(uint64_t frequency) : ring_(kRingSize), frequency_(frequency) {}

bool PresentCadence::record(uint64_t t0, uint64_t t1, uint64_t dwm_refresh, bool fullscreen) {
    PresentCadenceSample s;
    s.t = t0;
    s.dwm_refresh = dwm_refresh;
    s.fullscreen = fullscreen ? 1 : 0;
    if (frequency_ != 0) {
        s.block_us = saturated_us(t1 - t0, frequency_);
        // Measured from start to start, so the gap includes the time the previous present blocked.
        // A zero last_present_ means there was none yet.
        s.gap_us = last_present_ != 0 ? saturated_us(t0 - last_present_, frequency_) : 0;
    }
    last_present_ = t0;
    ring_[count_ % kRingSize] = s;
    ++count_;
    return count_ % kSummaryEvery == 0;
}

const PresentCadenceSample& PresentCadence::sample_back(uint64_t age) const {
    // The age must be below both count_ and the ring size, or the subtraction wraps or the slot
    // holds a newer sample.
    return ring_[(count_ - 1 - age) % kRingSize];
}

std::string PresentCadence::summary_line(double dwm_hz) const {
    const uint64_t n = std::min<uint64_t>(count_, kSummaryEvery);
    std::vector<uint32_t> blocks, gaps;
    uint64_t gap_sum = 0;
    int fullscreen = 0;
    std::array<int, 6> bins{};
    int na = 0;
    bool have_previous = false;
    uint64_t previous = 0;
    for (uint64_t i = 0; i < n; ++i) {
        const PresentCadenceSample& s = sample_back(n - 1 - i);
        blocks.push_back(s.block_us);
        // Zero marks a gap that was not measured, so it stays out of the median and the mean.
        if (s.gap_us != 0) {
            gaps.push_back(s.gap_us);
            gap_sum += s.gap_us;
        }
        fullscreen += s.fullscreen;
        if (s.dwm_refresh == 0) {
            ++na;
            // An unknown refresh breaks the chain: the next known one only starts a new pair.
            have_previous = false;
            continue;
        }
        // Refresh counters 100, 101, 101, 108 add one each to bins 1, 0 and 5+.
        if (have_previous) ++bins[std::min<uint64_t>(s.dwm_refresh - previous, 5)];
        previous = s.dwm_refresh;
        have_previous = true;
    }
    // The reciprocal of the mean gap: gaps averaging 16,667 us give about 60.
    const double fps = gap_sum != 0 ? static_cast<double>(gaps.size()) * 1e6 / static_cast<double>(gap_sum) : 0.0;
    char line[320];
    std::snprintf(line, sizeof(line),
                  "[present-cadence] n=%llu fps=%.2f block_us p50=%u p95=%u max=%u gap_us p50=%u "
                  "rdel{0:%d 1:%d 2:%d 3:%d 4:%d 5+:%d na:%d} dwm_hz=%.2f fs=%d/%d\n",
                  static_cast<unsigned long long>(count_), fps, percentile(blocks, 0.5), percentile(blocks, 0.95),
                  blocks.empty() ? 0u : *std::max_element(blocks.begin(), blocks.end()), percentile(gaps, 0.5),
                  bins[0], bins[1], bins[2], bins[3], bins[4], bins[5], na, dwm_hz, fullscreen,
                  static_cast<int>(kSummaryEvery));
    return line;
}

bool PresentCadence::write_csv(const std::string& path) const {
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) return false;
    std::fputs("idx,t_ms,gap_us,block_us,dwm_refresh,rdelta,fullscreen\n", out);
    const uint64_t n = dumped_rows();
    const uint64_t oldest_t = n != 0 ? sample_back(n - 1).t : 0;
    uint64_t last_refresh = 0;
    for (uint64_t i = 0; i < n; ++i) {
        const PresentCadenceSample& s = sample_back(n - 1 - i);
        const double t_ms =
            frequency_ != 0 ? static_cast<double>(s.t - oldest_t) * 1000.0 / static_cast<double>(frequency_) : 0.0;
        // -1 marks a row without a delta. Unlike in the summary, the last known refresh survives
        // unknown rows, so a delta here can span them.
        long long rdelta = -1;
        if (s.dwm_refresh != 0) {
            if (last_refresh != 0) rdelta = static_cast<long long>(s.dwm_refresh - last_refresh);
            last_refresh = s.dwm_refresh;
        }
        // The index is the present's running number from 0: after 20,000 presents the first row is
        // 3,616.
        std::fprintf(out, "%llu,%.3f,%u,%u,%llu,%lld,%u\n", static_cast<unsigned long long>(count_ - n + i), t_ms,
                     s.gap_us, s.block_us, static_cast<unsigned long long>(s.dwm_refresh), rdelta,
                     static_cast<unsigned>(s.fullscreen));
    }
    const bool written = std::ferror(out) == 0;
    // fclose flushes what is still buffered and can fail itself. It comes first in the condition
    // so that the file is closed even after a write error.
    return std::fclose(out) == 0 && written;
}

}  // namespace corvex
