#pragma once
// Process-wide diagnostics of the I/O block: the capture ring of guest I/O writes (for the dump at
// the end of a run and the debug server's live query). Capture is switched on, once per process, by
// CORVEX_MMIO_CAP (set, non-empty, not starting with '0') or else by a non-empty CORVEX_MMIO_DUMP.
// The ring keeps the newest 262,144 writes; entry n of the sequence lives at index n mod 262,144.
// Everything here runs on the guest thread; readers on other threads accept torn entries.

#include <cstdint>

namespace gba {

// One captured I/O write (24 bytes).
struct MmioCapEntry {
    uint64_t cycles;   // g_runtime_cycles at the write
    uint32_t address;  // 0x04000000 + the I/O offset
    uint32_t value;    // zero-extended
    uint32_t size;     // 1, 2 or 4
    uint32_t pc;       // runtime_current_pc() at the write
};
static_assert(sizeof(MmioCapEntry) == 24);

constexpr uint64_t kMmioRingEntries = 0x40000;

// True while the I/O block carries out a word write as two halfword writes, so that the word is
// captured once, as size 4.
extern bool g_mmio_split;

// Whether capture is on (the switch is computed at the first call of any function here).
bool gba_mmio_cap_enabled();
// Writes captured so far (0 when capture never was on).
uint64_t gba_mmio_cap_total();
// Sequence number of the oldest entry still in the ring; 0 when capture is off.
uint64_t gba_mmio_cap_oldest();
// Copies up to `max` entries, oldest first, starting at sequence number max(from, oldest) into
// `out`; stores that first sequence number (or `from` when nothing can be copied because capture is
// off, the ring is empty, max is 0 or out is null) in `start`. Returns the number copied.
uint64_t gba_mmio_cap_query(uint64_t from, uint64_t max, MmioCapEntry* out, uint64_t& start);

// Records one write at I/O offset `offset` when capture is on, before the write takes effect. The
// ring is allocated (zeroed) at the first capture; when that fails the write is lost and the next one
// tries again.
void mmio_capture_write(uint32_t offset, uint32_t value, uint32_t size);

}  // namespace gba
