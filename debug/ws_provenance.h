#pragma once
// Widescreen provenance probe: a developer tool that measures how far the game's 32 x 32-tile
// background ring can supply a view wider than 240 pixels. It watches the game's routine that draws
// one 2 x 2-tile block into a tilemap and records, per tilemap slot, which world block was drawn
// there last; at shutdown it writes a report that classifies every tile column of background 1's
// widened span. It only reads guest registers and memory.
//
// Configured by guest addresses in the environment (decimal, 0x hex or leading-0 octal):
// CORVEX_WS_PROBE_BLOCK_FN (required, non-zero; bit 0 ignored), CORVEX_WS_PROBE_CAMERA,
// CORVEX_WS_PROBE_MAINSTATE, CORVEX_WS_PROBE_WORLD_CB (bit 0 ignored); the session reads
// CORVEX_WS_PROBE_DUMP for the report's path. The routine takes the tilemap slot of the block's
// top-left tile in R1 and the block's world x and y (in blocks) in R2 and R3.
//
// Once armed it stays armed for the rest of the process. Guest thread only, no locking.

#include <cstdint>

namespace corvex {

// Arms the probe from the environment (once) and installs its function-entry hook, replacing any
// other; prints "[ws-probe] armed: ..." on standard error. Without a routine address nothing happens.
void ws_provenance_init_from_env();

bool ws_provenance_armed();

// Writes the report to `path` (text) for a view with `extra_px` pixels beyond the native width on
// its wider side. False, with nothing written, when unarmed, the path is null or empty, no bus is
// active or the file cannot be created.
bool ws_provenance_dump(const char* path, int extra_px);

}  // namespace corvex

extern "C" {
// The function-entry hook: records the block routine's draws.
void ws_prov_fn_entry_hook(uint32_t entry);
}
