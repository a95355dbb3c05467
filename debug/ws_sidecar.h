#pragma once
// Widescreen sidecar: a cache of the game world's background map entries (64 x 32 tiles for each of
// backgrounds 1-3, indexed by world tile) that answers the picture unit's requests for entries
// outside the native 240 x 160 window through g_ws_tilemap_provider. A developer feature, armed only
// by environment variables of guest addresses (decimal, 0x hex or leading-0 octal):
//
//   CORVEX_WS_SIDECAR          arms it when non-zero
//   CORVEX_WS_SC_BLOCK_FN      the game's block-drawing routine (required; bit 0 ignored)
//   CORVEX_WS_SC_TILEMAP_PTRS  three words: the game's tilemap buffers for BG1-BG3 (required)
//   CORVEX_WS_SC_MAPHEADER     the word the active fill passes in R0 (the active fill needs it)
//   CORVEX_WS_SC_MAINSTATE     the main state record; its word at +4 is the current frame callback
//   CORVEX_WS_SC_WORLD_CB      the frame callback current during world play (bit 0 ignored)
//   CORVEX_WS_SC_ACTIVE        active mode ('0' or empty: passive)
//   CORVEX_WS_SC_LOGDM         log every intercepted draw ("[ws-dm] ...")
//   CORVEX_WS_SC_CURCOORDS     two halfwords: the camera's tile column and row
//   CORVEX_WS_SC_CENTERX/_CENTERY/_C2X/_C2Y  view and lookup offsets in tiles (14, 9, 12, 14)
//   CORVEX_WS_SC_DUMP          the verify report's path (read by the session at shutdown)
//
// Passive mode watches the block routine (R1 = tilemap slot of the block's top-left tile, R2/R3 =
// world block x/y) to learn which world tile each slot shows and copies the game's tilemaps into the
// cache once per frame; it serves nothing. Active mode calls the block routine itself once per frame,
// in a sandbox, for the blocks of a band around the view that the cache lacks, catches the entries in
// scratch maps in VRAM and serves them; outside world play it turns the pillarbox on instead.
//
// Guest memory is read straight from the bus's arrays (EWRAM, IWRAM, VRAM; no mirroring; anything
// else reads 0). Armed for the rest of the process once armed. Guest thread only, no locking; the
// active fill must not be called from inside translated code.

#include <cstdint>

namespace corvex {

// Arms the sidecar (once): installs the function-entry hook (warning when it replaces another) and
// the tilemap provider. A missing required address is reported and leaves it unarmed.
void ws_sidecar_init_from_env();

bool ws_sidecar_enabled();
bool ws_sidecar_active_mode();

// Passive: copies the game's tilemap entries of every recorded slot into the cache.
void ws_sidecar_sync_frame();

// Active: renders the band's missing blocks through the game's routine in a sandbox (registers, the
// tilemap pointers, the shadow clock and the scratch maps' first 128 bytes are put back afterwards;
// other memory the routine writes stays written) and caches them under their world tiles.
void ws_sidecar_active_fill();

// The lookup for background `bg` (1-3) at view pixel (x, y) relative to the native window's top-left:
// 1 with *entry written when the cache holds that world tile, else 0 (never 2).
int ws_sidecar_tilemap_entry(uint32_t bg, int x, int y, uint16_t* entry);

// The verify report (text) for a view with `extra_px` pixels beyond the native width on its wider
// side. False, with nothing written, when unarmed, the path is null or empty, no bus is active or the
// file cannot be created.
bool ws_sidecar_dump(const char* path, int extra_px);

}  // namespace corvex

extern "C" {
// The function-entry hook: records the block routine's draws (not the sidecar's own calls).
void ws_sidecar_fn_entry_hook(uint32_t entry);
// g_ws_tilemap_provider: ws_sidecar_tilemap_entry.
int ws_sidecar_provider_adapter(uint32_t bg, int x, int y, uint16_t* entry);
}
