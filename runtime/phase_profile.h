#pragma once
// The phase profile: while CORVEX_PHASE_PROF is on (read at program start; on unless unset or exactly
// "0", so an empty value counts as on) the device scheduler times every scanline render, and a
// "[phase]" line reports the total at process exit. Guest thread only.

#include <cstdint>

extern "C" {
extern uint64_t g_prof_scanline_count;
extern uint64_t g_prof_scanline_ns;
}

namespace corvex {

extern const bool g_phase_prof;

// The "[phase]" report line.
void print_phase_profile();

}  // namespace corvex
