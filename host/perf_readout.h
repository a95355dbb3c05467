#pragma once
// The text of the performance readout drawn over the picture (F10 with the full display settings): up
// to six lines of at most 111 characters from the presentation statistics and the strict-mode counters.

#include <cstdint>
#include <string>
#include <vector>

#include "host/host_window.h"

namespace corvex {

// EMU, PRESENT (rate and target), PRESENT (intervals and display), NOTE (only while presenting at the
// monitor's refresh, `present_period_ns` > 0), AUDIO and STRICT, in that order.
std::vector<std::string> perf_readout_lines(const HostPerfSnapshot& snapshot, int64_t present_period_ns,
                                            uint64_t dispatch_misses, uint64_t interpreted);

}  // namespace corvex
