#pragma once
// The PC sampler: a thread of its own reads the guest's R15 every 250 µs into a histogram and prints
// "[sample]" reports, "live" every CORVEX_SAMPLE_LIVE_SECONDS (when above 0) and "exit" at process
// exit. Started by set_active_bus when CORVEX_SAMPLE is set at all, whatever its value.

#include <atomic>
#include <cstdint>
#include <thread>
#include <unordered_map>

namespace corvex {

extern std::unordered_map<uint32_t, uint64_t> g_pc_hist;  // sampler thread only, until it is joined
extern std::atomic<bool> g_sampling;
extern std::thread g_sampler;

// Starts the thread once per process (when the switch is on) and registers its stop-and-report
// handler with the exit handlers.
void start_sampler();
void sampler_loop();

// Prints the histogram's 30 most frequent PCs with their symbols; nothing when it is empty. The
// picture unit's frame and line are added only while `session_running`.
void dump_sample_hist(const char* label, bool session_running = true);

}  // namespace corvex
