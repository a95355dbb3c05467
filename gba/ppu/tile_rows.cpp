// Two forms of the tile-row decode: a row at a time anywhere, and 16 rows per step with AVX-512
// gathers and byte shuffles where the host has them (chosen once). Both give the same bytes.

#include "gba/ppu/tile_rows.h"

#include <cstring>

#include "gba/ppu/cpu_features.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define KWY_HAVE_VECTOR_TILE_ROWS 1
#endif

namespace gba {
namespace {

constexpr uint32_t kVramBytes = 0x18000;

using DecodeFunction = void (*)(uint64_t*, const uint16_t*, const uint8_t*, uint32_t, uint32_t, bool);

// The flips are masks, since map entries flip at random in busy scenes.
uint64_t row_indexes16(const uint8_t* vram, uint16_t entry, uint32_t y, uint32_t char_base) {
    const uint32_t r = (y & 7u) ^ (((entry >> 11) & 1u) * 7);
    uint32_t bits;
    std::memcpy(&bits, vram + char_base + (entry & 0x3FFu) * 32 + r * 4, sizeof bits);
    uint64_t spread = nibbles_to_bytes(bits);
    // A horizontal flip reverses the bytes.
    const uint64_t flip = 0ull - ((entry >> 10) & 1u);
    spread ^= (__builtin_bswap64(spread) ^ spread) & flip;
    return spread | (entry >> 12) * 0x1010101010101010ull;
}

uint64_t row_indexes256(const uint8_t* vram, uint16_t entry, uint32_t y, uint32_t char_base) {
    const uint32_t r = (y & 7u) ^ (((entry >> 11) & 1u) * 7);
    const uint32_t address = char_base + (entry & 0x3FFu) * 64 + r * 8;
    // Rows lie wholly inside or wholly past the end of VRAM.
    if (address >= kVramBytes) return 0;
    uint64_t row;
    std::memcpy(&row, vram + address, sizeof row);
    return (entry & 0x400u) ? __builtin_bswap64(row) : row;
}

void decode_each(uint64_t* rows, const uint16_t* entries, const uint8_t* vram, uint32_t char_base, uint32_t y,
                 bool colors256) {
    if (colors256) {
        for (uint32_t t = 0; t < kLineTiles; ++t) rows[t] = row_indexes256(vram, entries[t], y, char_base);
    } else {
        for (uint32_t t = 0; t < kLineTiles; ++t) rows[t] = row_indexes16(vram, entries[t], y, char_base);
    }
}

#ifdef KWY_HAVE_VECTOR_TILE_ROWS

// GCC 12's own AVX-512 headers build their "undefined" vectors from themselves, which its
// uninitialised-use check reports inside every caller.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#define KWY_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))

// Eight rows of 16 colours, one per 64-bit lane, from their row words in the low half of each lane:
// every byte is doubled, the even copies keep the low nibble and the odd ones the high nibble.
KWY_AVX512 __m512i spread_nibbles(__m512i words) {
    const __m512i doubled = _mm512_shuffle_epi8(
        words, _mm512_set_epi8(11, 11, 10, 10, 9, 9, 8, 8, 3, 3, 2, 2, 1, 1, 0, 0, 11, 11, 10, 10, 9, 9, 8, 8, 3, 3,
                               2, 2, 1, 1, 0, 0, 11, 11, 10, 10, 9, 9, 8, 8, 3, 3, 2, 2, 1, 1, 0, 0, 11, 11, 10,
                               10, 9, 9, 8, 8, 3, 3, 2, 2, 1, 1, 0, 0));
    const __m512i low = _mm512_set1_epi8(0x0F);
    return _mm512_mask_blend_epi8(0xAAAAAAAAAAAAAAAAull, _mm512_and_si512(doubled, low),
                                  _mm512_and_si512(_mm512_srli_epi16(doubled, 4), low));
}

// Reverses the bytes of the 64-bit lanes selected by `flip`.
KWY_AVX512 __m512i flip_rows(__m512i rows, __mmask8 flip) {
    const __m512i reversed = _mm512_shuffle_epi8(
        rows, _mm512_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0,
                              1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
                              11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7));
    return _mm512_mask_blend_epi64(flip, rows, reversed);
}

KWY_AVX512 void decode_vector(uint64_t* rows, const uint16_t* entries, const uint8_t* vram, uint32_t char_base,
                              uint32_t y, bool colors256) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i row_in_tile = _mm512_set1_epi32(static_cast<int>(y & 7u));
    const __m512i base = _mm512_set1_epi32(static_cast<int>(char_base));
    for (uint32_t first = 0; first < kLineTiles; first += 16) {
        const uint32_t count = kLineTiles - first < 16 ? kLineTiles - first : 16;
        const __mmask16 lanes = static_cast<__mmask16>((1u << count) - 1);
        const __m512i entry = _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(lanes, entries + first));
        const __mmask16 vflip = _mm512_test_epi32_mask(entry, _mm512_set1_epi32(0x800));
        const __mmask16 hflip = _mm512_test_epi32_mask(entry, _mm512_set1_epi32(0x400));
        const __m512i r = _mm512_mask_xor_epi32(row_in_tile, vflip, row_in_tile, _mm512_set1_epi32(7));
        const __m512i tile = _mm512_and_si512(entry, _mm512_set1_epi32(0x3FF));
        __m512i halves[2];
        if (!colors256) {
            // The largest address, 0xC000 + 1023 x 32 + 28, lies well inside VRAM.
            const __m512i address =
                _mm512_add_epi32(base, _mm512_add_epi32(_mm512_slli_epi32(tile, 5), _mm512_slli_epi32(r, 2)));
            const __m512i words = _mm512_mask_i32gather_epi32(zero, lanes, address, vram, 1);
            // Bank x 16 in the low byte of each lane, then copied to all eight bytes.
            const __m512i bank = _mm512_slli_epi32(_mm512_srli_epi32(entry, 12), 4);
            const __m512i broadcast_low = _mm512_set4_epi64(0x0808080808080808ll, 0, 0x0808080808080808ll, 0);
            for (uint32_t h = 0; h < 2; ++h) {
                const __m256i half_words = h == 0 ? _mm512_castsi512_si256(words) : _mm512_extracti64x4_epi64(words, 1);
                const __m256i half_bank = h == 0 ? _mm512_castsi512_si256(bank) : _mm512_extracti64x4_epi64(bank, 1);
                const __m512i spread = spread_nibbles(_mm512_cvtepu32_epi64(half_words));
                const __m512i banks = _mm512_shuffle_epi8(_mm512_cvtepu32_epi64(half_bank), broadcast_low);
                halves[h] = _mm512_or_si512(flip_rows(spread, static_cast<__mmask8>(hflip >> (8 * h))), banks);
            }
        } else {
            const __m512i address =
                _mm512_add_epi32(base, _mm512_add_epi32(_mm512_slli_epi32(tile, 6), _mm512_slli_epi32(r, 3)));
            const __mmask16 inside =
                _mm512_mask_cmplt_epu32_mask(lanes, address, _mm512_set1_epi32(static_cast<int>(kVramBytes)));
            for (uint32_t h = 0; h < 2; ++h) {
                const __m256i half_address =
                    h == 0 ? _mm512_castsi512_si256(address) : _mm512_extracti64x4_epi64(address, 1);
                const __m512i texels = _mm512_mask_i32gather_epi64(zero, static_cast<__mmask8>(inside >> (8 * h)),
                                                                   half_address, vram, 1);
                halves[h] = flip_rows(texels, static_cast<__mmask8>(hflip >> (8 * h)));
            }
        }
        _mm512_mask_storeu_epi64(rows + first, static_cast<__mmask8>(lanes), halves[0]);
        _mm512_mask_storeu_epi64(rows + first + 8, static_cast<__mmask8>(lanes >> 8), halves[1]);
    }
}

#undef KWY_AVX512
#pragma GCC diagnostic pop

DecodeFunction choose_decode() {
    return host_has_avx512bw() ? decode_vector : decode_each;
}

#else

DecodeFunction choose_decode() {
    return decode_each;
}

#endif

}  // namespace

void decode_tile_rows(uint64_t* rows, const uint16_t* entries, const uint8_t* vram, uint32_t char_base,
                      uint32_t y, bool colors256) {
    static const DecodeFunction decode = choose_decode();
    decode(rows, entries, vram, char_base, y, colors256);
}

}  // namespace gba
