#pragma once
// Dispatch: from a guest address to its translated function through the generated tables.
//
// The core reads the tables through one installed `DispatchTables` record, so the executable plugs
// in the generated tables at start-up and tests plug in their own. Until something is installed every
// table is empty and every address misses.
//
// Table order the lookup relies on:
// - main (every statically translated address above 0x3FFF) and BIOS (0x0000-0x3FFF): ascending by
//   address; several rows may share an address; within one (address, thumb) group of the BIOS table
//   the entry row comes first;
// - private (code the game copies into RAM): reached only through `private_keys` (strictly ascending
//   image << 33 | thumb << 32 | address) and `private_slots` (row number of each key).
// Guest thread only.

#include <cstdint>

#include "runtime/dispatch_table.h"

namespace corvex {

inline constexpr uint32_t kPrivateImageCount = 8;

struct DispatchTables {
    const DispatchEntry* main = nullptr;
    uint32_t main_count = 0;
    const DispatchEntry* bios = nullptr;
    uint32_t bios_count = 0;
    const DispatchEntry* private_rows = nullptr;
    uint32_t private_count = 0;  // also the length of private_keys and private_slots
    const uint64_t* private_keys = nullptr;
    const uint32_t* private_slots = nullptr;
    const char* const* private_image_ids = nullptr;  // kPrivateImageCount names, by image index
    // Lower-case hexadecimal SHA-1 of the game image and of the BIOS the tables were translated from;
    // null or empty when unknown (tables built by hand). A translation is only valid over those bytes.
    const char* game_sha1 = nullptr;
    const char* bios_sha1 = nullptr;
};

// Installs the tables dispatch reads from now on (null: empty tables) and empties the lookup cache.
// The record and the tables must outlive their use.
void set_dispatch_tables(const DispatchTables* tables);
const DispatchTables& dispatch_tables();

// What of `tables` may run over a game image and a BIOS with these digests: everything when the
// digests the tables recorded match (or were not recorded); without a match of the game image no main
// and no private rows; without a match of the BIOS no BIOS rows. The rows are not copied.
struct TablesForImages {
    DispatchTables tables;
    bool game_matches = true;
    bool bios_matches = true;
};
TablesForImages tables_for_images(const DispatchTables& tables, const char* game_sha1, const char* bios_sha1);

// The row for (pc with bit 0 clear, thumb) in `table`, through the 4,096-slot lookup cache; null
// when no row of that mode has the address.
const DispatchEntry* lookup_dispatch_row(const DispatchEntry* table, uint32_t count, uint32_t pc, bool thumb);

// One dispatch of `target` with the instruction set of CPSR.T (bit 0 of the target is ignored):
// trace event, RAM-code hook for 0x02000000-0x03FFFFFF and 0x06000000-0x06FFFFFF, then the BIOS
// table (pc <= 0x3FFF) or the main table; a hit sets g_runtime_resume_pc (row address for an interior
// row, else 0) and calls the row's function last; a miss is offered to the run-time library loader
// and then goes to runtime_dispatch_miss (runtime/self_heal.h) with the target unchanged. Before all
// of that (after the trace event), an address that g_runtime_force_interp_hook selects runs in the
// interpreter bridge instead.
void dispatch_once(uint32_t target);

}  // namespace corvex

extern "C" {

// 1 when the main or BIOS table has a row for (pc with bit 0 clear, thumb != 0); asks nothing else.
int runtime_has_static_entry(uint32_t pc, int thumb);

// 0 when image > 7 or no private row of that image matches (pc bit 0 clear, thumb != 0); otherwise
// sets g_runtime_resume_pc (row address for an interior row, else 0), calls the row's function and
// returns 1. No cache, no trace event.
int runtime_invoke_private_entry_in_image(uint32_t image, uint32_t pc, int thumb);
// The same for image 0.
int runtime_invoke_private_entry(uint32_t pc, int thumb);
// Index (0-7) of the private image named exactly `id`; -1 for an unknown name or a null pointer.
int runtime_private_image_handle(const char* id);

}  // extern "C"
