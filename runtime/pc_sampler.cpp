/*
 * Profiles the guest by polling its program counter from a second thread and counting how often
 * each address is seen. start_sampler launches the loop when the switch is set; the loop can print
 * interim reports, and an exit handler prints the last one. The histogram has no lock: the loop's
 * thread fills and reports it until the exit handler has joined that thread.
 */
#include "runtime/pc_sampler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "gba/ppu/ppu.h"
#include "platform/steady_clock.h"
#include "runtime/cpu_state.h"
#include "runtime/env_switch.h"
#include "runtime/guest_symbols.h"
#include "runtime/guest_time.h"
#include "runtime/memory_bridge.h"

namespace corvex {

// Constructed before any exit handler of the sampler is registered, so destroyed after it ran.
std::unordered_map<uint32_t, uint64_t> g_pc_hist;
std::atomic<bool> g_sampling{false};
std::thread g_sampler;

namespace {

// Pause between samples: 250000 ns gives at most 4000 samples a second.
constexpr int64_t kPeriodNs = 250000;
constexpr size_t kReportLines = 30;

void stop_sampler() {
    // Order matters: clearing the flag ends the loop, and the join must finish before the dump
    // reads the unlocked histogram.
    g_sampling.store(false);
    if (g_sampler.joinable()) g_sampler.join();
    dump_sample_hist("exit", false);
}

}  // namespace

void start_sampler() {
    if (!env_switch_set("CORVEX_SAMPLE")) return;
    // The exchange lets one caller through, so a repeated call neither replaces a running thread
    // nor registers a second handler. It also sets the flag before the loop first tests it.
    if (g_sampling.exchange(true)) return;
    g_sampler = std::thread(sampler_loop);
    std::atexit(stop_sampler);
}

void sampler_loop() {
    const long long live_seconds = [] {
        const char* value = std::getenv("CORVEX_SAMPLE_LIVE_SECONDS");
        return value != nullptr ? std::atoll(value) : 0;
    }();
    // Unset, zero, negative or non-numeric text gives 0, meaning no live reports; "5" gives
    // 5000000000 ns.
    const int64_t live_period_ns = live_seconds > 0 ? live_seconds * 1000000000 : 0;
    int64_t next_live = platform::steady_now_ns() + live_period_ns;
    while (g_sampling.load()) {
        // The guest thread writes R15 meanwhile; an untorn stale value only misplaces one sample.
        ++g_pc_hist[__atomic_load_n(&g_cpu.R[15], __ATOMIC_RELAXED)];
        if (live_period_ns > 0 && platform::steady_now_ns() >= next_live) {
            dump_sample_hist("live");
            next_live = platform::steady_now_ns() + live_period_ns;
        }
        // Counted from now, so a slow report delays later samples instead of causing a catch-up
        // burst.
        platform::sleep_until_ns(platform::steady_now_ns() + kPeriodNs);
    }
}

void dump_sample_hist(const char* label, bool session_running) {
    std::vector<std::pair<uint32_t, uint64_t>> pcs(g_pc_hist.begin(), g_pc_hist.end());
    std::sort(pcs.begin(), pcs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    uint64_t total = 0;
    for (const auto& entry : pcs) total += entry.second;
    // Also keeps the percentages below from dividing by zero.
    if (total == 0) return;
    std::fprintf(stderr, "[sample] %s samples=%llu current_pc=0x%08X cpsr=0x%08X cycles=%llu", label,
                 static_cast<unsigned long long>(total), g_cpu.R[15], g_cpu.cpsr,
                 static_cast<unsigned long long>(g_runtime_cycles));
    const gba::GbaPpu* ppu = session_running ? active_ppu() : nullptr;
    if (ppu != nullptr) {
        std::fprintf(stderr, " ppu_frame=%llu vcount=%u", static_cast<unsigned long long>(ppu->frame_count),
                     static_cast<unsigned>(ppu->vcount));
    }
    std::fputc('\n', stderr);
    for (size_t i = 0; i < pcs.size() && i < kReportLines; ++i) {
        uint32_t offset = 0;
        const char* name = gba_symbol_lookup(pcs[i].first, &offset);
        char suffix[128] = "";
        if (name != nullptr) std::snprintf(suffix, sizeof suffix, " <%s+0x%X>", name, offset);
        std::fprintf(stderr, "  0x%08X%s  %5.2f%%  (%llu)\n", pcs[i].first, suffix,
                     static_cast<double>(pcs[i].second) * 100.0 / static_cast<double>(total),
                     static_cast<unsigned long long>(pcs[i].second));
    }
    std::fflush(stderr);
}

}  // namespace corvex
