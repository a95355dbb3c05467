#pragma once
// Output colours to frame-buffer bytes. The frame buffer holds 3 bytes per pixel, which no vector
// store writes directly; on hosts with byte permutes a whole run packs a few vector instructions per
// 32 pixels instead of shifting and storing each pixel in parts.

#include <cstdint>

namespace gba {

// Writes colors[i] for i < count as red, green, blue bytes at out + 3 x i and nothing past
// out + 3 x count. Each BGR555 channel v (red bits 0-4, green 5-9, blue 10-14) becomes
// (v << 3) | (v >> 2), so 0 gives 0 and 31 gives 255; bit 15 is ignored.
void colors_to_rgb24(uint8_t* out, const uint16_t* colors, uint32_t count);

}  // namespace gba
