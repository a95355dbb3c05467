// The performance readout's text (host/perf_readout.h).
#include "host/perf_readout.h"

#include <cstdio>

namespace corvex {
namespace {

// Longer text is cut at 111 characters and still terminated. The arguments go through C varargs,
// so each type must match its conversion, which is why the callers cast 64-bit counters to
// unsigned long long for %llu.
template <typename... Args>
std::string line(const char* format, Args... args) {
    char buffer[112];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

}  // namespace

std::vector<std::string> perf_readout_lines(const HostPerfSnapshot& s, int64_t present_period_ns,
                                            uint64_t dispatch_misses, uint64_t interpreted) {
    // This text stays when the refresh rate is zero or negative.
    char display[24] = "n/a";
    if (s.monitor_refresh_hz > 0) std::snprintf(display, sizeof display, "%d Hz", s.monitor_refresh_hz);
    char target[40] = "native";
    if (present_period_ns > 0) {
        // Turns the period back into a rate, rounded to nearest: 16,666,667 ns gives 59.9999988,
        // shown as 60 where plain truncation would show 59.
        std::snprintf(target, sizeof target, "monitor %d Hz",
                      static_cast<int>(1e9 / static_cast<double>(present_period_ns) + 0.5));
    }
    std::vector<std::string> lines;
    lines.push_back(line("EMU     %6.2f fps (guest)  %5.2f ms", s.emu_fps, s.emu_mean_ms));
    lines.push_back(line("PRESENT %6.2f fps (host)  target %s", s.present_fps, target));
    lines.push_back(line("PRESENT %5.2f ms avg %5.2f max  jitter %4.2f ms  display %s", s.present_mean_ms,
                         s.present_max_ms, s.present_jitter_ms, display));
    // Tied to the same condition as the monitor target, so the result has five or six lines.
    if (present_period_ns > 0) lines.push_back("NOTE    repeated frames, not new gameplay frames");
    lines.push_back(line("AUDIO   underruns %llu (excl. paused)", static_cast<unsigned long long>(s.audio_underruns)));
    lines.push_back(line("STRICT  dispatch misses %llu  interpreted %llu", static_cast<unsigned long long>(dispatch_misses),
                         static_cast<unsigned long long>(interpreted)));
    return lines;
}

}  // namespace corvex
