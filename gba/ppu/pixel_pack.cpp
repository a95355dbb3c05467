// Two forms of the colour output: four pixels per two stores anywhere, and 32 pixels per two byte
// permutes where the host has AVX-512 VBMI (chosen once at load time). Both write the same bytes.

#include "gba/ppu/pixel_pack.h"

#include <array>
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

// Where output byte k of a step of 32 pixels comes from, for a two-register byte permute of the
// red-green halfwords (bytes 0-63) and the blue halfwords (bytes 64-127, blue in the low byte).
constexpr std::array<uint8_t, 96> pixel_byte_sources() {
    std::array<uint8_t, 96> sources{};
    for (uint32_t k = 0; k < sources.size(); ++k) {
        const uint32_t pixel = k / 3;
        const uint32_t channel = k % 3;
        sources[k] = static_cast<uint8_t>(channel < 2 ? 2 * pixel + channel : 64 + 2 * pixel);
    }
    return sources;
}

// 32 pixels per step, one colour per 16-bit lane: the red and green bytes in one halfword and the
// blue byte in another, then two byte permutes give the 96 output bytes.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi"))) void pack_permute(uint8_t* out,
                                                                                  const uint16_t* colors,
                                                                                  uint32_t count) {
    alignas(64) static constexpr std::array<uint8_t, 96> kSources = pixel_byte_sources();
    const __m512i front = _mm512_loadu_si512(kSources.data());
    const __m512i back =
        _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(kSources.data() + 64)));
    const __m512i red = _mm512_set1_epi16(0x001F);
    const __m512i green = _mm512_set1_epi16(0x03E0);
    const __m512i green_low = _mm512_set1_epi16(0x0700);
    const __m512i blue_high = _mm512_set1_epi16(0x00F8);
    const __m512i blue_low = _mm512_set1_epi16(0x0007);
    for (uint32_t i = 0; i < count; i += 32) {
        const uint32_t n = count - i < 32 ? count - i : 32;
        // Masked loads wait for the colours just stored to reach the cache; plain ones take them
        // from the store queue. Only the end of the run is loaded masked.
        const __m512i c = n == 32
                              ? _mm512_loadu_si512(colors + i)
                              : _mm512_maskz_loadu_epi16(static_cast<__mmask32>((1ull << n) - 1), colors + i);
        // Each 5-bit channel v becomes (v << 3) | (v >> 2): red in the low byte, green in the high.
        const __m512i r = _mm512_and_si512(c, red);
        const __m512i g = _mm512_and_si512(c, green);
        const __m512i red_green = _mm512_or_si512(
            _mm512_or_si512(_mm512_slli_epi16(r, 3), _mm512_srli_epi16(r, 2)),
            _mm512_or_si512(_mm512_slli_epi16(g, 6), _mm512_and_si512(_mm512_slli_epi16(g, 1), green_low)));
        const __m512i blue = _mm512_or_si512(_mm512_and_si512(_mm512_srli_epi16(c, 7), blue_high),
                                             _mm512_and_si512(_mm512_srli_epi16(c, 12), blue_low));
        const __m512i first = _mm512_permutex2var_epi8(red_green, front, blue);
        const __m256i second = _mm512_castsi512_si256(_mm512_permutex2var_epi8(red_green, back, blue));
        // Whole-register stores cost less than masked ones; only the end of the run is masked.
        uint8_t* to = out + 3 * i;
        const uint32_t bytes = 3 * n;
        if (bytes == 96) {
            _mm512_storeu_si512(to, first);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 64), second);
        } else if (bytes > 64) {
            _mm512_storeu_si512(to, first);
            _mm256_mask_storeu_epi8(to + 64, static_cast<__mmask32>((1ull << (bytes - 64)) - 1), second);
        } else {
            _mm512_mask_storeu_epi8(to, bytes == 64 ? ~0ull : (1ull << bytes) - 1, first);
        }
    }
}

#pragma GCC diagnostic pop

PackFunction choose_pack() {
    return host_has_avx512vbmi() ? pack_permute : pack_words;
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
