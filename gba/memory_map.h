#pragma once
// The console's address map: the one place that sorts a 32-bit guest address into a memory region
// and turns it into an offset within that region's storage, mirrors included. The bus classifies
// every access with these before it dispatches.

#include <cstdint>

namespace gba {

enum class Region : uint8_t {
    BIOS = 0,
    EWRAM = 1,
    IWRAM = 2,
    IO = 3,
    PAL = 4,
    VRAM = 5,
    OAM = 6,
    ROM = 7,  // the three wait-state windows 0x08-0x0D of the game image
    SAVE = 8,
    OPENBUS = 9,
    UNKNOWN = 10,  // never produced by classify; the bus treats it like OPENBUS
};

// Region of an address, by its top byte (0x00003FFF and below is BIOS, the rest of 0x00 and 0x01 and
// everything above 0x0FFFFFFF is OPENBUS).
Region classify(uint32_t address);

// Offset into the region's storage:
//   BIOS   address                 EWRAM  address & 0x3FFFF      IWRAM  address & 0x7FFF
//   IO     address - 0x04000000    PAL    address & 0x3FF        OAM    address & 0x3FF
//   VRAM   address & 0x1FFFF (offsets 0x18000-0x1FFFF lie beyond the 96 KiB of video memory)
//   ROM    address & 0x1FFFFFF     SAVE   address - 0x0E000000   others 0
// The upper VRAM half is deliberately not mirrored onto 0x10000-0x17FFF: the 32 KiB above the 96 KiB
// read as zero in every 128 KiB repetition.
uint32_t resolve_offset(uint32_t address, Region region);

// "BIOS", "EWRAM", ... as the enumerator names; "??" for any value above 10. For diagnostics.
const char* region_name(Region region);

}  // namespace gba
