/*
 * Builds compressed or filtered byte streams from plain data, as input for tests of decoders. Each
 * encoder starts with a four-byte header holding a type and the unpacked size, appends its encoded
 * body and ends on a four-byte boundary. The encoders keep no state between calls.
 */
#include "tests/runtime/bios_call_fixtures.h"

#include <cstddef>

using std::size_t;

namespace kwy_test {

namespace {

// The size is stored in 24 bits, low byte first: 0x1234 becomes 34 12 00. Larger sizes lose their
// upper bits.
std::vector<uint8_t> header(uint8_t type, size_t size) {
    return {type, static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
            static_cast<uint8_t>(size >> 16)};
}

void pad_to_word(std::vector<uint8_t>& out) {
    while (out.size() % 4 != 0) out.push_back(0);
}

}  // namespace

// Needs a min_distance of at least 1, since at 0 the data would match itself. With distance 1,
// five equal bytes become one literal and a copy of length 4: flags 0x40, literal, 10 00.
std::vector<uint8_t> lz77_compress(const std::vector<uint8_t>& data, uint32_t min_distance) {
    std::vector<uint8_t> out = header(0x10, data.size());
    size_t i = 0;
    while (i < data.size()) {
        // The flag byte is reserved first and filled in as its eight items, highest bit first,
        // turn out to be copies or literals.
        const size_t flag_at = out.size();
        out.push_back(0);
        for (int bit = 7; bit >= 0 && i < data.size(); --bit) {
            size_t best_len = 0, best_dist = 0;
            for (size_t dist = min_distance; dist <= 4096 && dist <= i; ++dist) {
                size_t len = 0;
                while (len < 18 && i + len < data.size() && data[i + len] == data[i + len - dist]) ++len;
                // The strict comparison keeps the nearest of equally long matches.
                if (len > best_len) {
                    best_len = len;
                    best_dist = dist;
                }
            }
            if (best_len >= 3) {
                out[flag_at] |= static_cast<uint8_t>(1u << bit);
                const size_t d = best_dist - 1;
                // Lengths 3 to 18 fit four bits as 0 to 15, and distances 1 to 4096 fit twelve
                // bits as 0 to 4095.
                out.push_back(static_cast<uint8_t>(((best_len - 3) << 4) | (d >> 8)));
                out.push_back(static_cast<uint8_t>(d));
                i += best_len;
            } else {
                out.push_back(data[i++]);
            }
        }
    }
    pad_to_word(out);
    return out;
}

std::vector<uint8_t> rl_compress(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out = header(0x30, data.size());
    size_t i = 0;
    while (i < data.size()) {
        size_t run = 1;
        while (run < 130 && i + run < data.size() && data[i + run] == data[i]) ++run;
        if (run >= 3) {
            // Runs of 3 to 130 are stored as 0 to 127 under the top bit: four equal bytes give
            // 0x81 and the byte.
            out.push_back(static_cast<uint8_t>(0x80 | (run - 3)));
            out.push_back(data[i]);
            i += run;
            continue;
        }
        size_t lit = 0;
        while (lit < 128 && i + lit < data.size()) {
            // Literals stop where three equal bytes begin. The run test above failed at i, so at
            // least one literal is taken and lit - 1 cannot wrap.
            if (i + lit + 2 < data.size() && data[i + lit] == data[i + lit + 1] &&
                data[i + lit] == data[i + lit + 2])
                break;
            ++lit;
        }
        out.push_back(static_cast<uint8_t>(lit - 1));
        for (size_t k = 0; k < lit; ++k) out.push_back(data[i + k]);
        i += lit;
    }
    pad_to_word(out);
    return out;
}

std::vector<uint8_t> huff4_compress(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out = header(0x24, data.size());
    // Tree in heap order: node k at +5 (root) or +5 + k; children of k are 2k+1 and 2k+2, the
    // sixteen leaves (k = 15..30) hold the nibble values.
    out.push_back(15);  // the stream starts at +6 + 2 * 15 = +36
    for (uint32_t k = 0; k < 31; ++k) {
        if (k >= 15) {
            out.push_back(static_cast<uint8_t>(k - 15));
            continue;
        }
        // Children lie at the node's even address + 2 * offset + 2. For k = 5 at +10 the offset is
        // 2, giving +16, which is node 11. From k = 7 on both children are leaves, hence 0xC0.
        const uint32_t offset = k == 0 ? 0 : (k % 2 == 1 ? (k - 1) / 2 : k / 2);
        out.push_back(static_cast<uint8_t>(offset | (k >= 7 ? 0xC0 : 0)));
    }
    uint32_t word = 0;
    int used = 0;
    auto put_bit = [&](uint32_t b) {
        word |= b << (31 - used);
        if (++used == 32) {
            for (int s = 0; s < 32; s += 8) out.push_back(static_cast<uint8_t>(word >> s));
            word = 0;
            used = 0;
        }
    };
    for (uint8_t byte : data) {
        // The low nibble goes first, and its code is its own four bits. Byte 0x12 gives 0010 0001,
        // which fills the word from the top as 0x21000000 and is written as 00 00 00 21.
        for (uint32_t nibble : {byte & 0xFu, static_cast<uint32_t>(byte >> 4)}) {
            for (int bit = 3; bit >= 0; --bit) put_bit((nibble >> bit) & 1u);
        }
    }
    if (used > 0) {
        for (int s = 0; s < 32; s += 8) out.push_back(static_cast<uint8_t>(word >> s));
    }
    return out;
}

std::vector<uint8_t> diff8_filter(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out = header(0x81, data.size());
    uint8_t previous = 0;
    for (uint8_t b : data) {
        // The difference wraps modulo 256, so 5 followed by 3 is stored as 05 FE.
        out.push_back(static_cast<uint8_t>(b - previous));
        previous = b;
    }
    pad_to_word(out);
    return out;
}

std::vector<uint8_t> diff16_filter(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out = header(0x82, data.size());
    uint16_t previous = 0;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        const uint16_t v = static_cast<uint16_t>(data[i] | (data[i + 1] << 8));
        // Wraps modulo 65536: 0x00FF after 0x0100 gives 0xFFFF.
        const uint16_t d = static_cast<uint16_t>(v - previous);
        out.push_back(static_cast<uint8_t>(d));
        out.push_back(static_cast<uint8_t>(d >> 8));
        previous = v;
    }
    pad_to_word(out);
    return out;
}

}  // namespace kwy_test
