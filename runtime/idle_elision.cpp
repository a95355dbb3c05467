/*
 * Fast-forwards guest loops that repeat without changing anything. Each call of
 * runtime_idle_backedge compares the CPU, cycle count and disturbance epoch with the loop's record
 * from its previous visit, then overwrites that snapshot. Visit one takes the snapshot, visit two
 * measures a cycle distance, and visit three, if the distance is equal, lets skip_iterations move
 * the shared time counters.
 */
#include "runtime/idle_elision.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "runtime/cpu_state.h"
#include "runtime/guest_time.h"
#include "runtime/hang_watchdog.h"
#include "runtime/memory_bridge.h"
#include "runtime/translated_code_api.h"

extern "C" {
uint64_t g_idle_confirmed_sites = 0;
uint64_t g_idle_skipped_iters = 0;
uint64_t g_idle_skipped_cycles = 0;
}

namespace corvex {
namespace {

constexpr uint32_t kVcountAddress = 0x04000006;
constexpr int kSnapshotRegisters = 15;  // R0-R14; R15 is the site itself

// One loop head's state at its latest visit. `delta` means something only while has_delta is set,
// and `repeats` counts the later visits that confirmed it.
struct IdleSite {
    uint32_t regs[kSnapshotRegisters];
    uint32_t cpsr;
    uint64_t cycles;
    uint64_t epoch;
    uint64_t delta;
    int32_t repeats;
    uint8_t has_delta;
    uint8_t has_snapshot;
};

// Constructed before the exit report is registered below, so the report runs before it is destroyed.
std::unordered_map<uint32_t, IdleSite> g_idle_sites = [] {
    std::unordered_map<uint32_t, IdleSite> sites;
    sites.max_load_factor(1.0f);
    return sites;
}();

bool read_elision_switch() {
    const char* value = std::getenv("CORVEX_IDLE_ELISION");
    if (value != nullptr && std::strcmp(value, "0") == 0) return false;
    std::atexit([] {
        if (g_idle_skipped_cycles != 0) print_idle_report();
    });
    return true;
}

bool vcount_spin_elision_on() {
    static const bool on = [] {
        const char* value = std::getenv("CORVEX_VCOUNT_SPIN_ELISION");
        return value == nullptr || std::strcmp(value, "0") != 0;
    }();
    return on;
}

// The loop's first instruction (the site) was the last I/O read, and that read covered VCOUNT.
bool is_vcount_poll(uint32_t site) {
    // The range test accepts any access width: a word read at 0x04000004 ends at 0x04000008 and
    // covers VCOUNT, while a halfword read there ends at 0x04000006 and does not.
    return vcount_spin_elision_on() && g_last_mmio_read_pc == site && g_last_mmio_read_width != 0 &&
           g_last_mmio_read_addr <= kVcountAddress && g_last_mmio_read_addr + g_last_mmio_read_width > kVcountAddress;
}

bool same_registers(const IdleSite& site) {
    return site.cpsr == g_cpu.cpsr && std::memcmp(site.regs, g_cpu.R, sizeof site.regs) == 0;
}

void reset(IdleSite& site) {
    site.has_delta = 0;
    site.repeats = 0;
}

void store(IdleSite& site) {
    std::memcpy(site.regs, g_cpu.R, sizeof site.regs);
    site.cpsr = g_cpu.cpsr;
    site.has_snapshot = 1;
    site.cycles = g_runtime_cycles;
    site.epoch = g_idle_disturb_epoch;
}

// Advances guest time by the whole iterations of `delta` cycles that fit before the next device
// event, leaving between 1 and `delta` cycles of budget.
void skip_iterations(uint64_t now, uint64_t delta, bool vcount_poll) {
    const int64_t budget = g_event_budget;
    // `delta` must be non-zero for the division below; the caller ensures it by rejecting a
    // distance of 0.
    if (budget <= 0 || delta >= static_cast<uint64_t>(budget)) return;
    // Subtracting 1 keeps the event from being reached by the skip itself. With delta 30, a budget
    // of 100 gives 3 iterations and leaves 10 cycles; a budget of 90 gives 2 and leaves 30, not 0.
    const uint64_t iterations = (static_cast<uint64_t>(budget) - 1) / delta;
    const uint64_t skipped = iterations * delta;
    ++g_idle_confirmed_sites;
    g_idle_skipped_iters += iterations;
    g_idle_skipped_cycles += skipped;
    // Pending cycles, the clock and the budget must move by the same amount, or guest time and the
    // next event drift apart.
    g_pending_cycles += skipped;
    g_runtime_cycles = now + skipped;
    g_event_budget = budget - static_cast<int64_t>(skipped);
    if (vcount_poll) ++g_vcount_spin_progress;
}

}  // namespace

const bool g_idle_elision_on = read_elision_switch();

size_t idle_site_count() {
    return g_idle_sites.size();
}

void clear_idle_sites() {
    // The totals stay as they are; every loop must be confirmed from its first visit again.
    g_idle_sites.clear();
}

void print_idle_report() {
    std::fprintf(stderr, "[idle] elided %llu loop iterations (%llu cycles) over %llu skip ops across %zu site(s)\n",
                 static_cast<unsigned long long>(g_idle_skipped_iters),
                 static_cast<unsigned long long>(g_idle_skipped_cycles),
                 static_cast<unsigned long long>(g_idle_confirmed_sites), g_idle_sites.size());
}

}  // namespace corvex

using namespace corvex;

extern "C" void runtime_idle_backedge(uint32_t loop_target) {
    if (!g_idle_elision_on || g_runtime_shadow_tick != 0) return;
    const uint64_t now = g_runtime_cycles;
    const uint64_t epoch = g_idle_disturb_epoch;
    // A new record starts zeroed, so has_snapshot is 0 and the distance computed from its zero
    // cycle count is never used.
    IdleSite& site = g_idle_sites.try_emplace(loop_target).first->second;
    const bool vcount_poll = is_vcount_poll(loop_target);
    const uint64_t distance = now - site.cycles;
    // For a VCOUNT poll stored at epoch 7, epochs 7 and 8 pass and 9 does not.
    const bool quiet = epoch == site.epoch || (vcount_poll && site.epoch + 1 == epoch);
    if (!site.has_snapshot || !same_registers(site) || !quiet || distance == 0) {
        reset(site);
    } else if (site.has_delta && site.delta == distance) {
        // Past 2^31 - 1 confirmations the count wraps; the loop is then only stored.
        site.repeats = static_cast<int32_t>(static_cast<uint32_t>(site.repeats) + 1u);
        if (site.repeats > 0) skip_iterations(now, distance, vcount_poll);
    } else {
        // A changed distance becomes the new candidate, which the next visit has to confirm.
        site.delta = distance;
        site.has_delta = 1;
        site.repeats = 0;
    }
    // Stored after any skip, so the next distance is measured from the advanced clock and can
    // equal `delta` again.
    store(site);
}
