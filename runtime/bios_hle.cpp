/*
 * Carries out numbered BIOS calls directly on the guest's registers and memory.
 * `bios_hle_set_mode` installs or clears the hook to `bios_hle_call`, whose switch typically runs
 * one helper per number. A helper takes its arguments from `R`, reaches guest memory through the
 * bus functions, leaves its results in `R` and returns a cycle count, which the switch then passes
 * to `runtime_tick`. Helpers therefore must not tick themselves. `bios_hle_boot_skip` stands apart
 * from this path and works in either mode.
 */
#include "runtime/bios_hle.h"

#include <bit>
#include <cmath>
#include <initializer_list>

#include "runtime/cpu_state.h"
#include "runtime/translated_code_api.h"

namespace gba {

namespace {

// Kept for reporting only: `bios_hle_call` does not consult it, and the hook pointer decides
// whether calls arrive there.
BiosHleMode g_mode = BiosHleMode::Lle;

// Alias of the live register file, not a copy. A helper that still needs an argument after writing
// a result must have read it into a local first.
uint32_t* const R = g_cpu.R;

// [SECTION] Arithmetic

uint32_t leading_zeros(uint32_t v) {
    return static_cast<uint32_t>(std::countl_zero(v));
}

// Div/DivArm: quotient, remainder, |quotient|, truncating toward zero; the cost grows with the
// quotient's bit length as the BIOS's shift-and-subtract loop does.
uint32_t divide(int32_t n, int32_t d) {
    // INT32_MIN / -1 does not fit in int32_t and is undefined in C++, so the wrapped result is
    // written out by hand before the division is reached.
    if (d == -1 && n == INT32_MIN) {
        R[0] = 0x80000000u;
        R[1] = 0;
        R[3] = 0x80000000u;
        return 24;
    }
    uint32_t k;
    // Division by zero still yields register values: the quotient becomes 1 or -1 by the sign of
    // `n`, and the remainder is `n` itself. `k` = 32 is the leading-zero count of a zero divisor,
    // so the cost formula below keeps working.
    if (d == 0) {
        if (n < 0) {
            R[0] = 0xFFFFFFFFu;
            R[1] = static_cast<uint32_t>(n);
            R[3] = 1;
            return 427;
        }
        R[0] = 1;
        R[1] = static_cast<uint32_t>(n);
        R[3] = 1;
        k = 32;
    } else {
        const int32_t q = n / d;
        R[0] = static_cast<uint32_t>(q);
        R[1] = static_cast<uint32_t>(n % d);
        // Negating in unsigned arithmetic keeps INT32_MIN / 1 defined; its magnitude is
        // 0x80000000.
        R[3] = q < 0 ? 0u - static_cast<uint32_t>(q) : static_cast<uint32_t>(q);
        k = leading_zeros(static_cast<uint32_t>(d));
    }
    if (n == 0) return 24;
    // The difference in leading zeros estimates the loop's steps. For 100 / 7 it is 29 - 25 = 4,
    // so the cost is 4 * 13 + 11 = 63. Signed arithmetic matters because a divisor longer than the
    // dividend gives a negative difference, which is raised to 1.
    const int32_t steps =
        static_cast<int32_t>(k) - static_cast<int32_t>(leading_zeros(static_cast<uint32_t>(n)));
    return static_cast<uint32_t>(steps > 1 ? steps : 1) * 13 + 11;
}

// Sqrt by the BIOS's Newton iteration, counting its cycles.
uint32_t square_root() {
    const uint32_t x = R[0];
    if (x == 0) return 53;
    uint32_t c = 15;
    uint32_t e = 1;
    if (x > 1) {
        uint32_t h = x;
        // Finds a starting power of two that is not below the integer root, so the iteration only
        // has to descend. For x = 100 the pairs (h, e) run (50, 2), (25, 4), (12, 8), (6, 16), and
        // the start is 16.
        do {
            h >>= 1;
            e <<= 1;
            c += 6;
        } while (e < h);
    }
    for (;;) {
        c += 6;
        uint32_t d = e;
        const uint32_t half = x / 2;
        // Shifts the divisor up until it exceeds half of `x`, so that the loop below starts at the
        // quotient's top bit. For x = 100 and e = 16, `d` goes 16, 32, 64.
        for (;;) {
            c += 5;
            if (d > half) break;
            const uint32_t before = d;
            d <<= 1;
            if (before == half) break;
        }
        uint32_t q = 0;
        uint32_t r = x;
        // Shift-and-subtract division of `x` by `e`, walking `d` back down to `e`. With 100 and 16
        // the quotient builds up as 1, 3, 6.
        for (;;) {
            c += 8;
            q <<= 1;
            if (r >= d) {
                q += 1;
                r -= d;
            }
            if (d == e) break;
            d >>= 1;
        }
        // Newton step: the mean of the estimate and x / estimate. For x = 100 the estimates run
        // 16, 11, 10; the next mean is again 10, and the first one that is not smaller ends the
        // loop with the rounded-down root.
        const uint32_t next = static_cast<uint32_t>((static_cast<uint64_t>(e) + q) / 2);
        if (next < e) {
            e = next;
            continue;
        }
        break;
    }
    R[0] = e;
    return c;
}

// Multiplies as unsigned so that a product beyond 32 bits wraps, where a signed overflow would be
// undefined.
int32_t mul32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// Cost of one multiply by its product's significant bytes.
uint32_t product_cost(int32_t p) {
    const uint32_t v = static_cast<uint32_t>(p);
    // Tests whether the bits from `from` upwards are all zeros or all ones, which means they only
    // extend a smaller value. 0x1234 fails at 8 and passes at 16, giving cost 2; 0xFFFFFF80 passes
    // at 8, giving cost 1.
    const auto all_same = [&](int from) {
        const uint32_t top = v >> from;
        return top == 0 || top == (0xFFFFFFFFu >> from);
    };
    if (all_same(8)) return 1;
    if (all_same(16)) return 2;
    if (all_same(24)) return 3;
    return 4;
}

// Result of one arctangent, including the intermediates `a` and `b`, because the callers must
// leave them in guest registers: both store `a` in R1, and only `arctan_call` stores `b` in R3.
struct ArcTan {
    int32_t angle;
    int32_t a;
    int32_t b;
    uint32_t cycles;
};

// Evaluates a polynomial in -(i * i) by Horner's scheme, with 14 fraction bits throughout. An
// input of 0x4000 (1.0) gives a = -0x4000 and a final b = 0x8000, so the angle is 0x4000 * 0x8000
// >> 16 = 0x2000, an eighth of the 0x10000 full circle. The order of the terms is the order of the
// powers, highest first.
ArcTan arctan(int32_t i) {
    static constexpr int32_t kTerms[6] = {0x91C, 0xFB6, 0x16AA, 0x2081, 0x3651, 0xA2F9};
    uint32_t cycles = 37;
    const int32_t sq = mul32(i, i);
    cycles += product_cost(sq);
    const int32_t a = -(sq >> 14);
    int32_t p = mul32(0xA9, a);
    cycles += product_cost(p);
    int32_t b = (p >> 14) + 0x390;
    for (int32_t k : kTerms) {
        p = mul32(b, a);
        cycles += product_cost(p);
        b = (p >> 14) + k;
    }
    const int16_t angle = static_cast<int16_t>(static_cast<uint32_t>(mul32(i, b)) >> 16);
    return {angle, a, b, cycles};
}

uint32_t arctan_call() {
    const ArcTan t = arctan(static_cast<int32_t>(R[0]));
    R[0] = static_cast<uint32_t>(t.angle);
    R[1] = static_cast<uint32_t>(t.a);
    R[3] = static_cast<uint32_t>(t.b);
    return t.cycles;
}

// Reduces the full circle to ratios between -1 and 1, the range in which the polynomial is used.
// When |y| is the larger side the ratio is inverted and its angle subtracted from a quarter or
// three-quarter turn; otherwise it is added to 0 or a half turn. For x = -1, y = 1 the ratio is
// -0x4000, its angle -0x2000, and the result 0x8000 - 0x2000 = 0x6000, or 135 degrees.
uint32_t arctan2_call() {
    const int32_t x = static_cast<int32_t>(R[0]);
    const int32_t y = static_cast<int32_t>(R[1]);
    R[3] = 0x170;
    // Points on an axis are answered directly, which also keeps a zero divisor away from `ratio`.
    // The origin counts as angle 0.
    if (y == 0 || x == 0) {
        R[0] = y == 0 ? (x >= 0 ? 0u : 0x8000u) : (y > 0 ? 0x4000u : 0xC000u);
        R[1] = static_cast<uint32_t>(y);
        return 11;
    }
    // atan of (num << 14) / den, truncated toward zero.
    const auto ratio = [](int32_t num, int32_t den) {
        return arctan(static_cast<int32_t>(static_cast<uint32_t>(num) << 14) / den);
    };
    ArcTan t{};
    int32_t base = 0;
    int32_t sign = 1;
    if (y > 0) {
        if (x > 0) {
            if (y <= x) {
                t = ratio(y, x);
            } else {
                t = ratio(x, y);
                base = 0x4000;
                sign = -1;
            }
        } else if (y > -x) {
            t = ratio(x, y);
            base = 0x4000;
            sign = -1;
        } else {
            t = ratio(y, x);
            base = 0x8000;
        }
    } else if (x < 0) {
        if (y <= x) {
            t = ratio(x, y);
            base = 0xC000;
            sign = -1;
        } else {
            t = ratio(y, x);
            base = 0x8000;
        }
    } else if (x >= -y) {
        t = ratio(y, x);
    } else {
        t = ratio(x, y);
        base = 0xC000;
        sign = -1;
    }
    // The mask turns a negative sum into a full-circle angle: x = 1, y = -1 gives -0x2000, stored
    // as 0xE000.
    R[0] = static_cast<uint32_t>(base + sign * t.angle) & 0xFFFFu;
    R[1] = static_cast<uint32_t>(t.a);
    return t.cycles;
}

// [SECTION] Copies

uint32_t copy_cost(int32_t count) {
    return static_cast<uint32_t>(2 * static_cast<uint32_t>(count) + 10);
}

// Moves one unit at a time in ascending order, so an overlapping copy to a higher address picks up
// units already written. A fill reads the source again for each unit.
void copy_units(uint32_t src, uint32_t dst, uint32_t count, bool fill, bool words) {
    for (uint32_t i = 0; i < count; ++i) {
        if (words) {
            bus_write_u32(dst + 4 * i, bus_read_u32(fill ? src : src + 4 * i));
        } else {
            bus_write_u16(dst + 2 * i, bus_read_u16(fill ? src : src + 2 * i));
        }
    }
}

// R2 packs the whole request: the unit count in bits 0-20, fill in bit 24, and words instead of
// halfwords in bit 26.
uint32_t cpu_set() {
    const uint32_t count = R[2] & 0x1FFFFF;
    copy_units(R[0], R[1], count, (R[2] & (1u << 24)) != 0, (R[2] & (1u << 26)) != 0);
    return copy_cost(static_cast<int32_t>(count));
}

// The console rounds the word count up to whole blocks of eight.
uint32_t cpu_fast_set() {
    // The cost uses the count before rounding: a request for 9 words writes 16 and is charged 2 *
    // 9 + 10 = 28 cycles.
    const uint32_t count = R[2] & 0x1FFFFF;
    copy_units(R[0], R[1], (count + 7) & ~7u, (R[2] & (1u << 24)) != 0, true);
    return copy_cost(static_cast<int32_t>(count));
}

// [SECTION] Affine set-ups

// sin(k * pi / 128) in single precision for the angle's high byte.
float sine(uint32_t step) {
    static const auto kTable = [] {
        struct {
            float v[65];
        } t{};
        for (int k = 0; k <= 64; ++k)
            t.v[k] = static_cast<float>(std::sin(k * 3.14159265358979323846 / 128.0));
        return t;
    }();
    step &= 0xFF;
    // Only a quarter wave is stored. Bit 6 mirrors the index and bit 7 negates the value: step
    // 0x50 reads entry 64 - 16 = 48. Step 0x40 reads entry 64, the peak, which is why the table
    // has 65 entries and not 64.
    const float s = kTable.v[(step & 0x40) ? 64 - (step & 0x3F) : (step & 0x3F)];
    return (step & 0x80) ? -s : s;
}

// A quarter turn ahead of the sine; `sine` masks the step, so the sum may pass 255.
float cosine(uint32_t step) {
    return sine(step + 64);
}

// The cast truncates toward zero, so small negative values become 0 and not -1. Callers that write
// 16 bits keep the low half of the result.
int32_t fixed_8_8(float v) {
    return static_cast<int32_t>(v * 256.0f);
}

// Turns 20-byte source records into 16-byte records of four matrix entries and a start point. The
// start point is the origin minus the matrix applied to the centre. With angle 0, scale 1.0,
// origin 0 and centre (120, 80), the matrix is 0x100, 0, 0, 0x100 and the start is -120 * 256 and
// -80 * 256. A count of zero or less writes nothing.
uint32_t bg_affine_set() {
    uint32_t src = R[0];
    uint32_t dst = R[1];
    const int32_t count = static_cast<int32_t>(R[2]);
    for (int32_t n = count; n > 0; --n, src += 20, dst += 16) {
        const float ox = static_cast<float>(static_cast<int32_t>(bus_read_u32(src))) / 256.0f;
        const float oy = static_cast<float>(static_cast<int32_t>(bus_read_u32(src + 4))) / 256.0f;
        const float cx = static_cast<float>(static_cast<int16_t>(bus_read_u16(src + 8)));
        const float cy = static_cast<float>(static_cast<int16_t>(bus_read_u16(src + 10)));
        const float sx = static_cast<float>(static_cast<int16_t>(bus_read_u16(src + 12))) / 256.0f;
        const float sy = static_cast<float>(static_cast<int16_t>(bus_read_u16(src + 14))) / 256.0f;
        const uint32_t step = bus_read_u16(src + 16) >> 8;
        const float pa = sx * cosine(step);
        const float pb = -sx * sine(step);
        const float pc = sy * sine(step);
        const float pd = sy * cosine(step);
        bus_write_u16(dst + 0, static_cast<uint16_t>(fixed_8_8(pa)));
        bus_write_u16(dst + 2, static_cast<uint16_t>(fixed_8_8(pb)));
        bus_write_u16(dst + 4, static_cast<uint16_t>(fixed_8_8(pc)));
        bus_write_u16(dst + 6, static_cast<uint16_t>(fixed_8_8(pd)));
        bus_write_u32(dst + 8, static_cast<uint32_t>(fixed_8_8(ox - (cx * pa + cy * pb))));
        bus_write_u32(dst + 12, static_cast<uint32_t>(fixed_8_8(oy - (cx * pc + cy * pd))));
    }
    return static_cast<uint32_t>(60 * static_cast<uint32_t>(count) + 10);
}

// R3 is the byte distance between the four entries of one matrix. With 2 they are packed together;
// with 8 they land at offsets 0, 8, 16 and 24, and the next matrix starts at 32. Source records
// are 8 bytes apart although only the first 6 are read.
uint32_t obj_affine_set() {
    uint32_t src = R[0];
    uint32_t dst = R[1];
    const uint32_t stride = R[3];
    const int32_t count = static_cast<int32_t>(R[2]);
    for (int32_t n = count; n > 0; --n, src += 8, dst += 4 * stride) {
        const float sx = static_cast<float>(static_cast<int16_t>(bus_read_u16(src))) / 256.0f;
        const float sy = static_cast<float>(static_cast<int16_t>(bus_read_u16(src + 2))) / 256.0f;
        const uint32_t step = bus_read_u16(src + 4) >> 8;
        bus_write_u16(dst, static_cast<uint16_t>(fixed_8_8(sx * cosine(step))));
        bus_write_u16(dst + stride, static_cast<uint16_t>(fixed_8_8(-sx * sine(step))));
        bus_write_u16(dst + 2 * stride, static_cast<uint16_t>(fixed_8_8(sy * sine(step))));
        bus_write_u16(dst + 3 * stride, static_cast<uint16_t>(fixed_8_8(sy * cosine(step))));
    }
    return static_cast<uint32_t>(40 * static_cast<uint32_t>(count) + 10);
}

// [SECTION] Unpacking

constexpr uint32_t kUnpackCost = 45;

uint32_t bit_unpack() {
    const uint32_t desc = R[2];
    const uint32_t length = bus_read_u16(desc);
    const uint32_t src_width = bus_read_u8(desc + 2);
    const uint32_t dst_width = bus_read_u8(desc + 3);
    uint32_t offset = bus_read_u32(desc + 4);
    const bool src_ok = src_width == 1 || src_width == 2 || src_width == 4 || src_width == 8;
    const bool dst_ok = dst_width == 1 || dst_width == 2 || dst_width == 4 || dst_width == 8 ||
                        dst_width == 16 || dst_width == 32;
    // An unsupported width leaves memory and R0-R3 unchanged, and the call still costs its fixed
    // amount.
    if (!src_ok || !dst_ok) return kUnpackCost;
    const bool zero_too = (offset >> 31) != 0;
    offset &= 0x7FFFFFFFu;
    const uint32_t mask = (1u << src_width) - 1;
    uint32_t src = R[0];
    uint32_t dst = R[1];
    uint32_t word = 0;
    uint32_t pos = 0;
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t byte = bus_read_u8(src++);
        for (uint32_t bit = 0; bit < 8; bit += src_width) {
            const uint32_t unit = (byte >> bit) & mask;
            // The offset is added to non-zero units, and to zero units only when bit 31 of the
            // offset word was set. Widening 1 to 4 bits with offset 2 and that bit clear turns
            // byte 0x05 into the word 0x00000303.
            if (unit != 0 || zero_too) word |= (unit + offset) << pos;
            pos += dst_width;
            // Output leaves in whole words only, so units left in `word` when the source ends are
            // not written.
            if (pos >= 32) {
                bus_write_u32(dst, word);
                dst += 4;
                word = 0;
                pos = 0;
            }
        }
    }
    R[0] = src;
    R[1] = dst;
    return kUnpackCost;
}

// The unpacked bytes: byte writes, or (Vram forms) halfword writes with the byte for an even
// address held back until its partner is known; a final held byte is never written.
class Output {
  public:
    Output(uint32_t dst, bool vram) : dst_(dst), vram_(vram) {}

    void put(uint8_t b) {
        if (!vram_) {
            bus_write_u8(dst_, b);
        } else if ((dst_ & 1u) == 0) {
            // Nothing reaches memory yet; the odd address that follows writes both bytes in one
            // halfword.
            held_ = b;
        } else {
            bus_write_u16(dst_ - 1, static_cast<uint16_t>(held_ | (b << 8)));
        }
        ++dst_;
    }

    // A byte already unpacked; through a halfword read in the Vram forms.
    uint8_t get(uint32_t address) const {
        if (!vram_) return bus_read_u8(address);
        return static_cast<uint8_t>(bus_read_u16(address & ~1u) >> ((address & 1u) * 8));
    }

    uint32_t dst() const { return dst_; }

  private:
    uint32_t dst_;
    bool vram_;
    uint8_t held_ = 0;
};

uint32_t lz77(bool vram) {
    uint32_t src = R[0];
    // The upper 24 bits of the header are the unpacked size in bytes; the low byte is not checked.
    uint32_t size = bus_read_u32(src & ~3u) >> 8;
    src += 4;
    Output out(R[1], vram);
    uint32_t cycles = 20;
    uint32_t flags = 0;
    int flags_left = 0;
    while (size > 0) {
        if (flags_left == 0) {
            flags = bus_read_u8(src++);
            flags_left = 8;
            cycles += 14;
        }
        // Flag bits are used from the top down, one for each literal or block.
        const bool block = (flags & 0x80u) != 0;
        flags <<= 1;
        --flags_left;
        if (!block) {
            out.put(bus_read_u8(src++));
            --size;
            cycles += 32;
            continue;
        }
        const uint32_t b0 = bus_read_u8(src++);
        const uint32_t b1 = bus_read_u8(src++);
        // A block takes two bytes and covers lengths 3-18 and distances 1-4096. The bytes 0x21
        // 0x05 mean length 2 + 3 = 5 and distance 0x105 + 1 = 262.
        const uint32_t length = (b0 >> 4) + 3;
        const uint32_t distance = (((b0 & 0xFu) << 8) | b1) + 1;
        // Copying byte by byte lets a block read its own output: distance 1 repeats the last byte.
        // The size test cuts a block that would run past the end, while the cost below still
        // counts its full length.
        for (uint32_t i = 0; i < length && size > 0; ++i) {
            out.put(out.get(out.dst() - distance));
            --size;
        }
        cycles += vram ? 74 + 14 * (length - 3) : 62 + 10 * (length - 3);
    }
    R[0] = src;
    R[1] = out.dst();
    R[3] = 0;
    return cycles;
}

uint32_t run_length(bool vram) {
    uint32_t src = R[0] & ~3u;
    uint32_t size = bus_read_u32(src) >> 8;
    // Zero bytes needed to bring the size to a multiple of four: size 5 gives 3.
    const uint32_t pad = (0u - size) & 3u;
    src = R[0] + 4;
    Output out(R[1], vram);
    while (size > 0) {
        const uint32_t flag = bus_read_u8(src++);
        // With the top bit set, one byte is repeated; otherwise literals follow. Flag 0x82 repeats
        // a byte 2 + 3 = 5 times, and flag 0x02 copies 2 + 1 = 3 bytes. Both loops also stop once
        // the size is used up.
        if (flag & 0x80u) {
            const uint8_t value = bus_read_u8(src++);
            for (uint32_t n = (flag & 0x7Fu) + 3; n > 0 && size > 0; --n, --size) out.put(value);
        } else {
            for (uint32_t n = flag + 1; n > 0 && size > 0; --n, --size) out.put(bus_read_u8(src++));
        }
    }
    uint32_t end = out.dst();
    if (!vram) {
        for (uint32_t i = 0; i < pad; ++i) bus_write_u8(end++, 0);
    } else {
        const uint32_t limit = out.dst() + pad;
        // Padding goes out as halfwords from the next even address. With 5 bytes written from an
        // even start and a pad of 3, the single halfword at offset 6 is cleared and R1 ends at
        // offset 8.
        for (uint32_t a = (out.dst() + 1) & ~1u; a < limit; a += 2) {
            bus_write_u16(a, 0);
            end = a + 2;
        }
    }
    R[0] = src;
    R[1] = end;
    return kUnpackCost;
}

uint32_t diff8_wram() {
    uint32_t src = R[0] & ~3u;
    const uint32_t size = bus_read_u32(src) >> 8;
    src += 4;
    uint32_t dst = R[1];
    uint8_t sum = 0;
    for (uint32_t i = 0; i < size; ++i) {
        // Each source byte is a difference added modulo 256, the first one to zero: 10, 5, 0xFF
        // unpack to 10, 15, 14.
        sum = static_cast<uint8_t>(sum + bus_read_u8(src++));
        bus_write_u8(dst++, sum);
    }
    R[0] = src;
    R[1] = dst;
    return kUnpackCost;
}

uint32_t diff8_vram() {
    uint32_t src = R[0] & ~3u;
    int32_t size = static_cast<int32_t>(bus_read_u32(src) >> 8);
    src += 4;
    uint32_t dst = R[1];
    uint8_t sum = 0;
    for (;;) {
        const uint32_t at = src++;
        const uint8_t before = sum;
        sum = static_cast<uint8_t>(sum + bus_read_u8(at));
        // The source starts word-aligned, so an even address holds the first byte of a pair; its
        // sum waits in `before` until the odd one completes the halfword. The size is tested only
        // after a write, so size 5 produces 6 bytes and size 0 still produces 2.
        if ((at & 1u) == 0) continue;
        bus_write_u16(dst, static_cast<uint16_t>(before | (sum << 8)));
        dst += 2;
        size -= 2;
        if (size <= 0) break;
    }
    R[0] = src;
    R[1] = dst;
    return kUnpackCost;
}

uint32_t diff16() {
    uint32_t src = R[0] & ~3u;
    const uint32_t size = bus_read_u32(src) >> 8;
    src += 4;
    uint32_t dst = R[1];
    uint16_t sum = 0;
    // The size counts bytes, so an odd one is rounded up: 5 bytes become 3 halfwords.
    for (uint32_t i = 0; i < (size + 1) / 2; ++i) {
        sum = static_cast<uint16_t>(sum + bus_read_u16(src));
        src += 2;
        bus_write_u16(dst, sum);
        dst += 2;
    }
    R[0] = src;
    R[1] = dst;
    return kUnpackCost;
}

uint32_t huffman() {
    const uint32_t base = R[0] & ~3u;
    const uint32_t header = bus_read_u32(base);
    uint32_t width = header & 0xFu;
    if (width == 0) width = 8;
    // Of the values four bits can hold, only 2, 4 and 8 pass. They divide 32 evenly, which the
    // exact test `pos == 32` below depends on.
    if (width == 1 || 32 % width != 0) return kUnpackCost;
    int32_t size = static_cast<int32_t>(header >> 8);
    const uint32_t unit_mask = (1u << width) - 1;
    const uint32_t root = base + 5;
    // The byte at base + 4 gives the tree's length, and the bit stream starts right behind the
    // tree: a value of 3 puts it at base + 12.
    uint32_t stream = base + 6 + 2 * bus_read_u8(base + 4);
    uint32_t dst = R[1];
    uint32_t node = root;
    uint32_t word = 0;
    uint32_t pos = 0;
    while (size > 0) {
        const uint32_t bits = bus_read_u32(stream);
        stream += 4;
        for (int bit = 31; bit >= 0 && size > 0; --bit) {
            const uint32_t b = (bits >> bit) & 1u;
            const uint32_t value = bus_read_u8(node);
            // A node's low six bits give the distance to its pair of children, and `b` picks one
            // of them. The root at base + 5 with distance 0 has its children at base + 6 and base
            // + 7. Bit 7 marks child 0 as a data byte and bit 6 marks child 1.
            const uint32_t child = (node & ~1u) + 2 * (value & 0x3Fu) + 2 + b;
            if (value & (b ? 0x40u : 0x80u)) {
                word |= (bus_read_u8(child) & unit_mask) << pos;
                pos += width;
                if (pos == 32) {
                    bus_write_u32(dst, word);
                    dst += 4;
                    // `size` is signed because a size that is not a multiple of four passes below
                    // zero here: 6 goes to 2, then to -2, which ends both loops.
                    size -= 4;
                    word = 0;
                    pos = 0;
                }
                node = root;
            } else {
                node = child;
            }
        }
    }
    R[0] = stream;
    R[1] = dst;
    return kUnpackCost;
}

// [SECTION] Sound

// Only the bias level (bits 0-9) moves, to 0x200 or 0; the resolution bits stay.
uint32_t sound_bias() {
    constexpr uint32_t kSoundBias = 0x04000088;
    const uint16_t old = bus_read_u16(kSoundBias);
    bus_write_u16(kSoundBias, static_cast<uint16_t>((old & ~0x3FFu) | (R[0] != 0 ? 0x200u : 0u)));
    return kUnpackCost;
}

uint32_t midi_key_to_freq() {
    const float f = static_cast<float>(bus_read_u32(R[0] + 4));
    // Twelve keys make an octave, and the fine value adds 1/256 of a key. Key 180 returns the
    // stored frequency itself, key 168 half of it, and key 60 a 1024th.
    const float exponent = (180.0f - static_cast<float>(R[1]) - static_cast<float>(R[2]) / 256.0f) / 12.0f;
    R[0] = static_cast<uint32_t>(f / std::exp2(exponent));
    return kUnpackCost;
}

}  // namespace

// Mode and hook change together; setting the hook elsewhere would make `bios_hle_mode` report the
// wrong state.
void bios_hle_set_mode(BiosHleMode mode) {
    g_mode = mode;
    g_bios_hle_hook = mode == BiosHleMode::Hle ? &bios_hle_call : nullptr;
}

BiosHleMode bios_hle_mode() {
    return g_mode;
}

const char* bios_hle_mode_name(BiosHleMode mode) {
    switch (mode) {
        case BiosHleMode::Lle:
            return "LLE (recompiled BIOS)";
        case BiosHleMode::Hle:
            return "HLE (with LLE fallback)";
    }
    return "unknown";
}

int bios_hle_call(uint32_t number, uint32_t) {
    uint32_t cycles = 0;
    switch (number) {
        case 0x06:
            cycles = divide(static_cast<int32_t>(R[0]), static_cast<int32_t>(R[1]));
            break;
        case 0x07:
            // Same division as 0x06 with the operands swapped. They are passed by value, so
            // `divide` can overwrite R0 and R1 freely.
            cycles = divide(static_cast<int32_t>(R[1]), static_cast<int32_t>(R[0]));
            break;
        case 0x08:
            cycles = square_root();
            break;
        case 0x09:
            cycles = arctan_call();
            break;
        case 0x0A:
            cycles = arctan2_call();
            break;
        case 0x0B:
            cycles = cpu_set();
            break;
        case 0x0C:
            cycles = cpu_fast_set();
            break;
        case 0x0D:
            R[0] = 0xBAAE187Fu;  // the console BIOS's own checksum, which games compare against
            R[1] = 1;
            R[3] = 0x4000;
            cycles = 45;
            break;
        case 0x0E:
            cycles = bg_affine_set();
            break;
        case 0x0F:
            cycles = obj_affine_set();
            break;
        case 0x10:
            cycles = bit_unpack();
            break;
        case 0x11:
            cycles = lz77(false);
            break;
        case 0x12:
            cycles = lz77(true);
            break;
        case 0x13:
            cycles = huffman();
            break;
        case 0x14:
            cycles = run_length(false);
            break;
        case 0x15:
            cycles = run_length(true);
            break;
        case 0x16:
            cycles = diff8_wram();
            break;
        case 0x17:
            cycles = diff8_vram();
            break;
        case 0x18:
            cycles = diff16();
            break;
        case 0x19:
            cycles = sound_bias();
            break;
        case 0x1F:
            cycles = midi_key_to_freq();
            break;
        default:
            // Leaves before any register changes or cycles are charged, so the fallback sees the
            // call exactly as the guest made it.
            return 0;
    }
    runtime_tick(cycles);
    return 1;
}

void bios_hle_boot_skip(uint32_t entry) {
    for (int i = 0; i <= 12; ++i) R[i] = 0;
    R[13] = 0x03007F00;
    R[14] = 0;
    R[15] = entry;
    g_cpu.cpsr = 0x1F;
    // CPSR is assigned directly, without a bank switch, so the stack pointer has to be set both in
    // R13 and in bank 0. The indices follow `bank_of_mode`: 2 is IRQ and 3 is Supervisor.
    g_cpu.sp_bank[0] = 0x03007F00;
    g_cpu.sp_bank[2] = 0x03007FA0;
    g_cpu.sp_bank[3] = 0x03007FE0;
    g_cpu.lr_bank[2] = 0;
    g_cpu.lr_bank[3] = 0;
    bus_write_u32(0x03007FFC, 0);
    // The affine background scales as the BIOS hands them over: 1.0.
    for (const uint32_t scale : {0x04000020u, 0x04000026u, 0x04000030u, 0x04000036u})
        bus_write_u16(scale, 0x0100);
}

}  // namespace gba
