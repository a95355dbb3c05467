// Two forms of the palette look-up: one load per pixel anywhere, and 32 pixels per step with AVX-512
// word permutes where the host has them (chosen once at load time). Both give the same candidates.

#include "gba/ppu/palette_lookup.h"

#include <cstring>

#include "gba/ppu/cpu_features.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define KWY_HAVE_PERMUTE_LOOKUP 1
#endif

namespace gba {
namespace {

using LookupFunction = void (*)(uint32_t*, const uint8_t*, uint32_t, const uint8_t*, uint8_t, uint32_t);

void lookup_each(uint32_t* out, const uint8_t* indexes, uint32_t count, const uint8_t* palette,
                 uint8_t opaque_bits, uint32_t base) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t index = indexes[i];
        uint16_t color;
        std::memcpy(&color, palette + index * 2, sizeof color);
        out[i] = (index & opaque_bits) != 0 ? static_cast<uint32_t>(color) << 6 | base : ~0u;
    }
}

#ifdef KWY_HAVE_PERMUTE_LOOKUP

// GCC 12's own AVX-512 headers build their "undefined" vectors from themselves, which its
// uninitialised-use check reports inside every caller.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

// The palette lives in eight registers of 32 entries; a two-register permute picks among 64 entries
// by an index's low six bits, and bits 6 and 7 choose which of the four results a pixel takes.
__attribute__((target("avx512f,avx512bw,avx512vl"))) void lookup_permute(
    uint32_t* out, const uint8_t* indexes, uint32_t count, const uint8_t* palette, uint8_t opaque_bits,
    uint32_t base) {
    // Eight named registers: held in an array, the compiler keeps them in memory.
    const __m512i entries0 = _mm512_loadu_si512(palette);
    const __m512i entries1 = _mm512_loadu_si512(palette + 64);
    const __m512i entries2 = _mm512_loadu_si512(palette + 128);
    const __m512i entries3 = _mm512_loadu_si512(palette + 192);
    const __m512i entries4 = _mm512_loadu_si512(palette + 256);
    const __m512i entries5 = _mm512_loadu_si512(palette + 320);
    const __m512i entries6 = _mm512_loadu_si512(palette + 384);
    const __m512i entries7 = _mm512_loadu_si512(palette + 448);
    const __m512i bit6 = _mm512_set1_epi16(0x40);
    const __m512i bit7 = _mm512_set1_epi16(0x80);
    const __m256i opaque_mask = _mm256_set1_epi8(static_cast<char>(opaque_bits));
    const __m512i base_bits = _mm512_set1_epi32(static_cast<int>(base));
    const __m512i none = _mm512_set1_epi32(-1);
    for (uint32_t i = 0; i < count; i += 32) {
        const uint32_t n = count - i < 32 ? count - i : 32;
        const __mmask32 lanes = n == 32 ? ~0u : (1u << n) - 1;
        const __m256i bytes = _mm256_maskz_loadu_epi8(lanes, indexes + i);
        const __m512i index = _mm512_cvtepu8_epi16(bytes);
        const __m512i q0 = _mm512_permutex2var_epi16(entries0, index, entries1);
        const __m512i q1 = _mm512_permutex2var_epi16(entries2, index, entries3);
        const __m512i q2 = _mm512_permutex2var_epi16(entries4, index, entries5);
        const __m512i q3 = _mm512_permutex2var_epi16(entries6, index, entries7);
        const __mmask32 high64 = _mm512_test_epi16_mask(index, bit6);
        const __mmask32 high128 = _mm512_test_epi16_mask(index, bit7);
        const __m512i colors = _mm512_mask_mov_epi16(_mm512_mask_mov_epi16(q0, high64, q1), high128,
                                                     _mm512_mask_mov_epi16(q2, high64, q3));
        const __mmask32 opaque = _mm256_test_epi8_mask(bytes, opaque_mask);
        const __m512i first = _mm512_cvtepu16_epi32(_mm512_castsi512_si256(colors));
        const __m512i second = _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(colors, 1));
        const __m512i first_out = _mm512_mask_or_epi32(none, static_cast<__mmask16>(opaque),
                                                       _mm512_slli_epi32(first, 6), base_bits);
        const __m512i second_out = _mm512_mask_or_epi32(none, static_cast<__mmask16>(opaque >> 16),
                                                        _mm512_slli_epi32(second, 6), base_bits);
        _mm512_mask_storeu_epi32(out + i, static_cast<__mmask16>(lanes), first_out);
        _mm512_mask_storeu_epi32(out + i + 16, static_cast<__mmask16>(lanes >> 16), second_out);
    }
}

#pragma GCC diagnostic pop

LookupFunction choose_lookup() {
    return host_has_avx512bw() ? lookup_permute : lookup_each;
}

#else

LookupFunction choose_lookup() {
    return lookup_each;
}

#endif

}  // namespace

void indexes_to_candidates(uint32_t* out, const uint8_t* indexes, uint32_t count, const uint8_t* palette,
                           uint8_t opaque_bits, uint32_t base) {
    static const LookupFunction lookup = choose_lookup();
    lookup(out, indexes, count, palette, opaque_bits, base);
}

}  // namespace gba
