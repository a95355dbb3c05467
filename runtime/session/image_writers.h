#pragma once
// Pictures of the emulated screen without an image library: an uncompressed PNG (zlib stored
// blocks) and a 24-bit BMP. Input is RGB24, rows top to bottom, stride width x 3.

#include <cstdint>
#include <string>
#include <vector>

namespace corvex {

// The whole PNG file: signature, IHDR (8-bit truecolour), one IDAT with the zlib stream of stored
// blocks of at most 65,535 bytes over rows each led by filter byte 0, IEND.
std::vector<uint8_t> encode_png(const uint8_t* rgb, uint32_t width, uint32_t height);

// True when the file was opened and the whole image written (truncating).
bool write_png(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height);

// Bottom-up BGR rows padded to a multiple of 4 bytes after a 54-byte header (2835 pixels per metre).
// True when the file was opened and every write succeeded.
bool write_bmp(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height);

}  // namespace corvex
