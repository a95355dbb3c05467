#pragma once
// Idle-loop and polling elision. The code generator marks backward branches of loops that may only
// wait (nothing between loop head and branch changes memory or control flow); translated code calls
// runtime_idle_backedge (runtime/translated_code_api.h) on each taken iteration of them. A loop that
// comes round three times with the same registers and CPSR, no disturbance in between (any memory
// write, any read outside work RAM, BIOS and cartridge ROM, any device step) and two equal cycle
// distances is skipped forward by as many whole iterations as fit before the next device event: the
// skipped cycles join the pending cycles, so the devices see exactly the time the iterations would
// have taken. A loop whose first instruction reads VCOUNT may see one disturbance per iteration (the
// read itself).
//
// Switches: CORVEX_IDLE_ELISION (read at program start; off only for exactly "0"; when on, an exit
// report "[idle] elided ..." is printed if anything was skipped), CORVEX_VCOUNT_SPIN_ELISION (read at
// the first visit; off only for exactly "0"). Guest thread only.

#include <cstddef>
#include <cstdint>

extern "C" {
extern uint64_t g_idle_confirmed_sites;  // skip operations performed
extern uint64_t g_idle_skipped_iters;    // loop iterations skipped
extern uint64_t g_idle_skipped_cycles;   // guest cycles skipped
}

namespace corvex {

extern const bool g_idle_elision_on;

// Loop heads visited so far (each has a record).
size_t idle_site_count();

// Forgets every loop's record; for the timing-context restore.
void clear_idle_sites();

// The "[idle]" exit report line (printed by the exit handler only when cycles were skipped).
void print_idle_report();

}  // namespace corvex
