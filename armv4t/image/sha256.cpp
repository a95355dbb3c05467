/*
 * Computes a SHA-256 digest in one call, with no state kept between calls. The input's whole
 * 64-byte blocks are compressed straight from the caller's memory, and what remains is padded in a
 * local buffer and compressed last. Eight 32-bit words carry the result from block to block, so
 * blocks must be processed in input order. Words are read and written by shifts, which makes the
 * digest independent of host byte order and the input free of alignment needs.
 */
#include "armv4t/image/sha256.h"

#include <cstdio>
#include <cstring>

namespace corvex {
namespace {

constexpr uint32_t kInitialState[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must stay within 1 to 31: with 0 the left shift would be by 32, which is undefined for a
// 32-bit value.
uint32_t rotr(uint32_t v, int n) {
    return (v >> n) | (v << (32 - n));
}

uint32_t load_be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Reads exactly 64 bytes at block and updates state in place; sums wrap modulo 2^32, as unsigned
// arithmetic does.
void compress(uint32_t state[8], const uint8_t* block) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(block + i * 4);
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t big_s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        uint32_t choose = (e & f) ^ (~e & g);
        uint32_t t1 = h + big_s1 + choose + kRoundConstants[i] + w[i];
        uint32_t big_s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
        uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        uint32_t t2 = big_s0 + majority;
        // The moves run from h down to a so that each copies a value not yet overwritten; e needs
        // the old d, and t1 and t2 are taken beforehand.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

}  // namespace

std::string Sha256Digest::hex() const {
    std::string text;
    text.reserve(64);
    char pair[3];
    for (uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

Sha256Digest sha256(const void* data, uint64_t length) {
    uint32_t state[8];
    std::memcpy(state, kInitialState, sizeof state);

    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    uint64_t whole = length / 64 * 64;
    for (uint64_t offset = 0; offset < whole; offset += 64) compress(state, bytes + offset);

    // The tail, the 0x80 marker and the bit length; a second block when fewer than 9 bytes stay free.
    uint8_t tail[128] = {};
    uint64_t rest = length - whole;
    // With length 0, data may be null, and memcpy must not be given a null pointer even for zero
    // bytes.
    if (rest != 0) std::memcpy(tail, bytes + whole, rest);
    tail[rest] = 0x80;
    // A rest of 55 gives 64 and one block; 56 gives 65, hence 128 and two.
    uint64_t tail_size = rest + 9 <= 64 ? 64 : 128;
    uint64_t bits = length * 8;
    // Stored big-endian in the final eight bytes: for length 3, bits is 24 and tail[63] becomes
    // 0x18.
    for (int i = 0; i < 8; ++i) tail[tail_size - 1 - i] = uint8_t(bits >> (8 * i));
    for (uint64_t offset = 0; offset < tail_size; offset += 64) compress(state, tail + offset);

    Sha256Digest digest;
    for (int i = 0; i < 8; ++i) {
        digest.bytes[i * 4 + 0] = uint8_t(state[i] >> 24);
        digest.bytes[i * 4 + 1] = uint8_t(state[i] >> 16);
        digest.bytes[i * 4 + 2] = uint8_t(state[i] >> 8);
        digest.bytes[i * 4 + 3] = uint8_t(state[i]);
    }
    return digest;
}

}  // namespace corvex
