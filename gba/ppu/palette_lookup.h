#pragma once
// Palette indexes to stack candidates, a run of pixels at a time. Layers first decode their pixels
// as palette indexes, one byte each, and turn a whole run into candidates here: on hosts with byte
// and word permutes that is a few vector instructions per 32 pixels instead of a load per pixel.

#include <cstdint>

namespace gba {

// out[i] for i < count: kNone (all ones) where indexes[i] & opaque_bits is 0, else
// (palette entry indexes[i]) << 6 | base. `palette` is 256 little-endian halfwords (the BG or OBJ
// half of palette RAM); `opaque_bits` is 0x0F for 16-colour indexes (bank x 16 + nibble) and 0xFF
// for 256-colour ones.
void indexes_to_candidates(uint32_t* out, const uint8_t* indexes, uint32_t count, const uint8_t* palette,
                           uint8_t opaque_bits, uint32_t base);

}  // namespace gba
