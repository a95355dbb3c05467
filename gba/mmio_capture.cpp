/*
 * Keeps recent guest I/O writes in a ring addressed by a running sequence number.
 * mmio_capture_write fills the slot for the current count and then advances it; queries derive the
 * surviving range from that same count.
 */
#include "gba/mmio_capture.h"

#include "gba/runtime_link.h"

#include <cstdlib>
#include <new>

namespace gba {

// mmio_capture_write does not test this flag, so leaving out the halfword captures is up to its
// callers.
bool g_mmio_split = false;

namespace {

MmioCapEntry* g_mmio_ring = nullptr;
uint64_t g_mmio_write = 0;

bool compute_capture_switch() {
    const char* cap = std::getenv("CORVEX_MMIO_CAP");
    // A value of 0 here does not force capture off: a dump setting still enables it.
    if (cap && cap[0] != '\0' && cap[0] != '0') return true;
    const char* dump = std::getenv("CORVEX_MMIO_DUMP");
    return dump && dump[0] != '\0';
}

bool mmio_cap_enabled() {
    static const bool enabled = compute_capture_switch();
    return enabled;
}

// After 0x40005 writes, entries 0 to 4 are overwritten and the oldest is 5.
uint64_t oldest_in_ring() { return g_mmio_write >= kMmioRingEntries ? g_mmio_write - kMmioRingEntries : 0; }

}  // namespace

bool gba_mmio_cap_enabled() { return mmio_cap_enabled(); }

uint64_t gba_mmio_cap_total() { return g_mmio_write; }

uint64_t gba_mmio_cap_oldest() { return mmio_cap_enabled() ? oldest_in_ring() : 0; }

uint64_t gba_mmio_cap_query(uint64_t from, uint64_t max, MmioCapEntry* out, uint64_t& start) {
    start = from;
    if (!mmio_cap_enabled() || !g_mmio_ring || max == 0 || !out) return 0;
    // Overwritten entries are skipped; a caller sees the gap by comparing start with from.
    const uint64_t first = from < oldest_in_ring() ? oldest_in_ring() : from;
    start = first;
    if (first >= g_mmio_write) return 0;
    const uint64_t available = g_mmio_write - first;
    const uint64_t count = available < max ? available : max;
    // The mask equals a modulo only while the ring size is a power of two.
    for (uint64_t i = 0; i < count; ++i) out[i] = g_mmio_ring[(first + i) & (kMmioRingEntries - 1)];
    return count;
}

void mmio_capture_write(uint32_t offset, uint32_t value, uint32_t size) {
    if (!mmio_cap_enabled()) return;
    if (!g_mmio_ring) {
        // Allocated once and kept for the process: the dump at shutdown reads it.
        g_mmio_ring = new (std::nothrow) MmioCapEntry[kMmioRingEntries]();
        if (!g_mmio_ring) return;
    }
    MmioCapEntry& entry = g_mmio_ring[g_mmio_write & (kMmioRingEntries - 1)];
    entry.cycles = g_runtime_cycles;
    entry.address = 0x04000000u + offset;
    entry.value = value;
    entry.size = size;
    entry.pc = runtime_current_pc();
    ++g_mmio_write;
}

}  // namespace gba
