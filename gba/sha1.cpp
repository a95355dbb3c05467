#include "gba/sha1.h"

#include <cstdio>
#include <cstring>

namespace gba {
namespace {

uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

uint32_t load_be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void compress(uint32_t state[5], const uint8_t* block) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(block + i * 4);
    for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        uint32_t t = rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

}  // namespace

std::string Sha1Digest::hex() const {
    std::string text;
    text.reserve(40);
    char pair[3];
    for (uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

Sha1Digest sha1(const void* data, uint64_t length) {
    uint32_t state[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    const auto* bytes = static_cast<const uint8_t*>(data);

    uint64_t full = length - length % 64;
    for (uint64_t offset = 0; offset < full; offset += 64) compress(state, bytes + offset);

    // The tail, the 0x80 marker and the 64-bit bit length fill one block, or two when the tail
    // leaves fewer than 8 bytes for the length.
    uint8_t tail[128] = {};
    size_t tail_len = size_t(length - full);
    if (tail_len) std::memcpy(tail, bytes + full, tail_len);
    tail[tail_len] = 0x80;
    size_t blocks = tail_len < 56 ? 1 : 2;
    uint64_t bit_length = length * 8;
    for (int i = 0; i < 8; ++i) tail[blocks * 64 - 1 - i] = uint8_t(bit_length >> (8 * i));
    for (size_t i = 0; i < blocks; ++i) compress(state, tail + i * 64);

    Sha1Digest digest;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) digest.bytes[i * 4 + j] = uint8_t(state[i] >> (24 - 8 * j));
    return digest;
}

}  // namespace gba
