#pragma once
// Test-side compressors for the BIOS's unpacking calls: each returns a complete stream (header word
// first) that the BIOS decodes back to `data`. Plain and small rather than good at compressing.

#include <cstdint>
#include <vector>

namespace kwy_test {

// LZ77 (type 0x10): greedy matches of 3-18 bytes at distances of min_distance..4096.
std::vector<uint8_t> lz77_compress(const std::vector<uint8_t>& data, uint32_t min_distance = 2);

// Run-length (type 0x30): runs of 3-130 equal bytes, literals of 1-128.
std::vector<uint8_t> rl_compress(const std::vector<uint8_t>& data);

// Huffman (type 0x24, 4-bit units) over a complete tree of the sixteen nibble values; the size of
// `data` must be a multiple of 4.
std::vector<uint8_t> huff4_compress(const std::vector<uint8_t>& data);

// Difference filters: 8-bit (type 0x81) and 16-bit (type 0x82, little-endian halfwords).
std::vector<uint8_t> diff8_filter(const std::vector<uint8_t>& data);
std::vector<uint8_t> diff16_filter(const std::vector<uint8_t>& data);

}  // namespace kwy_test
