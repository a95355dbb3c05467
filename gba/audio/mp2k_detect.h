#pragma once
// Finding the MP2K sound driver (the common GBA music library, also called m4a) in a game image. The
// console bus runs the detection when the game image is attached and hands the result to the sound
// unit's shadow mixer; the debug server offers it as a command.

#include "gba/crc32.h"

#include <cstdint>
#include <vector>

namespace gba {

// One detection hit.
struct Mp2kSig {
    uint64_t rom_offset = 0;   // bytes from the start of the image
    uint32_t ram_address = 0;  // the driver's main routine in RAM as the image points at it (bit 0: Thumb)
};

// Register of the reflected CRC-32 (0xEDB88320, start 0xFFFFFFFF) after `length` bytes, without the
// final inversion; the second detection pass fingerprints 48-byte code windows with it.
inline uint32_t crc32_window(const uint8_t* data, uint64_t length) {
    return ~crc32(data, length);
}

// At most 4 hits, in image order. Pass one looks for the driver's literal pool at word-aligned offsets
// (state pointer 0x03007FF0, identifier 0x68736D53, a RAM routine address that is odd or a multiple of
// 4, VCOUNT 0x04000006, 0x350), one hit per distinct routine address. Only when it finds nothing, pass
// two looks for the first even offset whose 48-byte window fingerprints as the driver's code and takes
// the word 116 bytes further as the routine address when it points into RAM. A null or short image
// gives an empty list; nothing is read outside [data, data + size).
std::vector<Mp2kSig> mp2k_detect(const uint8_t* data, uint64_t size);

}  // namespace gba
