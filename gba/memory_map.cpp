/*
 * Stateless lookups for the guest address space. resolve_offset trusts the region it is given, so
 * pass it the result of classify for the same address.
 */
#include "gba/memory_map.h"

namespace gba {

Region classify(uint32_t address) {
    switch (address >> 24) {
        case 0x00: return address <= 0x3FFF ? Region::BIOS : Region::OPENBUS;
        case 0x02: return Region::EWRAM;
        case 0x03: return Region::IWRAM;
        case 0x04: return Region::IO;
        case 0x05: return Region::PAL;
        case 0x06: return Region::VRAM;
        case 0x07: return Region::OAM;
        case 0x08:
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D: return Region::ROM;
        case 0x0E:
        case 0x0F: return Region::SAVE;
        default: return Region::OPENBUS;
    }
}

uint32_t resolve_offset(uint32_t address, Region region) {
    switch (region) {
        case Region::BIOS: return address;
        case Region::EWRAM: return address & 0x3FFFF;
        case Region::IWRAM: return address & 0x7FFF;
        // Not masked, unlike the mirrored regions: offsets up to 0xFFFFFF can result, so users of
        // the offset must check it against their storage.
        case Region::IO: return address - 0x04000000u;
        case Region::PAL: return address & 0x3FF;
        case Region::VRAM: return address & 0x1FFFF;
        case Region::OAM: return address & 0x3FF;
        // Keeps 25 bits, so 0x08000000, 0x0A000000 and 0x0C000000 all give offset 0.
        case Region::ROM: return address & 0x1FFFFFF;
        case Region::SAVE: return address - 0x0E000000u;
        default: return 0;
    }
}

const char* region_name(Region region) {
    // Indexed by enumerator value, so the order must match Region.
    static const char* const kNames[] = {"BIOS", "EWRAM", "IWRAM", "IO",      "PAL",    "VRAM",
                                         "OAM",  "ROM",   "SAVE",  "OPENBUS", "UNKNOWN"};
    const auto index = static_cast<uint8_t>(region);
    return index < sizeof kNames / sizeof kNames[0] ? kNames[index] : "??";
}

}  // namespace gba
