/*
 * Reads the switch once during static initialization and, when it is on, registers the report with
 * atexit, so the totals in the two C-linkage counters are printed at normal process exit.
 */
#include "runtime/phase_profile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
uint64_t g_prof_scanline_count = 0;
uint64_t g_prof_scanline_ns = 0;
}

namespace corvex {
namespace {

bool read_switch() {
    const char* value = std::getenv("CORVEX_PHASE_PROF");
    if (value == nullptr || std::strcmp(value, "0") == 0) return false;
    std::atexit(print_phase_profile);
    return true;
}

}  // namespace

const bool g_phase_prof = read_switch();

void print_phase_profile() {
    // With no scanline counted the average stays 0.0 instead of dividing by zero; 3000 ns over 2
    // calls gives 1500.0.
    const double average = g_prof_scanline_count != 0 ? static_cast<double>(g_prof_scanline_ns) /
                                                              static_cast<double>(g_prof_scanline_count)
                                                        : 0.0;
    std::fprintf(stderr, "[phase] render_scanline: %llu ns over %llu calls (avg %.1f ns/call)\n",
                 static_cast<unsigned long long>(g_prof_scanline_ns),
                 static_cast<unsigned long long>(g_prof_scanline_count), average);
}

}  // namespace corvex
