// Two forms of the colour output: four pixels per two stores anywhere, and 16 pixels per byte
// permute where the host has AVX-512 VBMI (chosen once at load time). Both write the same bytes.

#include "gba/ppu/pixel_pack.h"

#include <cstring>

#include "gba/ppu/cpu_features.h"
#include "gba/ppu/scanline.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define KWY_HAVE_PERMUTE_PACK 1
#endif

namespace gba {
namespace {

using PackFunction = void (*)(uint8_t*, const uint16_t*, uint32_t);

// A colour as a 32-bit word with red in the low byte: the channels spread 8 bits apart, each then
// widened to 8 bits by shifts and masks only, so that a run converts as vector code.
uint32_t rgb_word(uint32_t c) {
    const uint32_t spread = (c & 0x1Fu) | (c & 0x3E0u) << 3 | (c & 0x7C00u) << 6;
    return spread << 3 | ((spread >> 2) & 0x070707u);
}

// One vector pass to words, then four pixels in two stores at a time.
KWY_HOT_LOOP void pack_words(uint8_t* out, const uint16_t* colors, uint32_t count) {
    uint32_t words[kWideLineWidth];
    while (count > 0) {
        const uint32_t n = count < kWideLineWidth ? count : kWideLineWidth;
        for (uint32_t x = 0; x < n; ++x) words[x] = rgb_word(colors[x]);
        const uint32_t* p = words;
        const uint32_t* end = words + n;
        for (; end - p >= 4; p += 4, out += 12) {
            const uint64_t first =
                p[0] | static_cast<uint64_t>(p[1]) << 24 | static_cast<uint64_t>(p[2]) << 48;
            const uint32_t last = p[2] >> 16 | p[3] << 8;
            std::memcpy(out, &first, 8);
            std::memcpy(out + 8, &last, 4);
        }
        for (; p < end; ++p, out += 3) std::memcpy(out, p, 3);
        colors += n;
        count -= n;
    }
}

#ifdef KWY_HAVE_PERMUTE_PACK

// GCC 12's own AVX-512 headers build their "undefined" vectors from themselves, which its
// uninitialised-use check reports inside every caller.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The words of 16 pixels fill one register; one byte permute drops every fourth byte and moves the
// 48 that remain to the front.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi"))) void pack_permute(uint8_t* out,
                                                                                  const uint16_t* colors,
                                                                                  uint32_t count) {
    alignas(64) static constexpr uint8_t kOrder[64] = {
        0,  1,  2,  4,  5,  6,  8,  9,  10, 12, 13, 14, 16, 17, 18, 20, 21, 22, 24, 25, 26, 28,
        29, 30, 32, 33, 34, 36, 37, 38, 40, 41, 42, 44, 45, 46, 48, 49, 50, 52, 53, 54, 56, 57,
        58, 60, 61, 62, 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0};
    const __m512i order = _mm512_load_si512(kOrder);
    const __m512i red = _mm512_set1_epi32(0x1F);
    const __m512i green = _mm512_set1_epi32(0x3E0);
    const __m512i blue = _mm512_set1_epi32(0x7C00);
    const __m512i low3 = _mm512_set1_epi32(0x070707);
    for (uint32_t i = 0; i < count; i += 16) {
        const uint32_t n = count - i < 16 ? count - i : 16;
        // Masked loads wait for the colours just stored to reach the cache; plain ones take them
        // from the store queue. Only the end of the run is loaded masked.
        const __m256i halfwords =
            n == 16 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(colors + i))
                    : _mm256_maskz_loadu_epi16(static_cast<__mmask16>((1u << n) - 1), colors + i);
        const __m512i c = _mm512_cvtepu16_epi32(halfwords);
        const __m512i spread = _mm512_or_si512(
            _mm512_or_si512(_mm512_and_si512(c, red), _mm512_slli_epi32(_mm512_and_si512(c, green), 3)),
            _mm512_slli_epi32(_mm512_and_si512(c, blue), 6));
        const __m512i words = _mm512_or_si512(_mm512_slli_epi32(spread, 3),
                                              _mm512_and_si512(_mm512_srli_epi32(spread, 2), low3));
        const __m512i packed = _mm512_permutexvar_epi8(order, words);
        // A whole-register store costs less than a masked one, and the next step overwrites its
        // last 16 bytes; only the stores near the end of the run are masked.
        if (3 * (count - i) >= 64) {
            _mm512_storeu_si512(out + 3 * i, packed);
        } else {
            _mm512_mask_storeu_epi8(out + 3 * i, (1ull << (3 * n)) - 1, packed);
        }
    }
}

#pragma GCC diagnostic pop

PackFunction choose_pack() {
    return host_has_avx512bw() && __builtin_cpu_supports("avx512vbmi") ? pack_permute : pack_words;
}

#else

PackFunction choose_pack() {
    return pack_words;
}

#endif

}  // namespace

void colors_to_rgb24(uint8_t* out, const uint16_t* colors, uint32_t count) {
    static const PackFunction pack = choose_pack();
    pack(out, colors, count);
}

}  // namespace gba
