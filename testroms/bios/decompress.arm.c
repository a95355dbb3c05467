// Unpacking calls: BitUnPack, LZ77, Huffman, run-length and the difference filters.
//
// Every stream starts with a header word: bits 0-7 type/width, bits 8-31 the unpacked size in
// bytes. The "Vram" forms write only halfwords, because VRAM ignores byte writes; a byte for an
// even address is held back until its odd neighbour is known.

#include "swi.h"

typedef struct Output {
    uint32_t dst;
    int vram;
    uint8_t held;  // the byte for an even address, waiting for its partner (vram only)
} Output;

static void put_byte(Output* o, uint8_t b) {
    if (!o->vram) {
        wr8(o->dst, b);
    } else if ((o->dst & 1) == 0) {
        o->held = b;
    } else {
        wr16(o->dst - 1, (uint16_t)(o->held | (b << 8)));
    }
    o->dst++;
}

// Reads back an already unpacked byte; in VRAM through a halfword read, as writes are halfwords.
static uint8_t get_byte(const Output* o, uint32_t addr) {
    if (!o->vram) {
        return rd8(addr);
    }
    return (uint8_t)(rd16(addr) >> ((addr & 1) * 8));
}

// BitUnPack: R0 source, R1 destination, R2 descriptor {u16 source bytes, u8 source width,
// u8 destination width, u32 offset with bit 31 = also offset zero units}. Widens every source
// unit to the destination width, adding the offset. R0, R1 end after the data read and written.
void swi_bit_unpack(SwiFrame* f) {
    uint32_t desc = f->r[2];
    uint32_t length = rd16(desc);
    uint32_t src_width = rd8(desc + 2);
    uint32_t dst_width = rd8(desc + 3);
    uint32_t offset = rd32(desc + 4);
    int src_ok = src_width == 1 || src_width == 2 || src_width == 4 || src_width == 8;
    int dst_ok = dst_width == 1 || dst_width == 2 || dst_width == 4 || dst_width == 8 ||
                 dst_width == 16 || dst_width == 32;
    if (!src_ok || !dst_ok) {
        return;
    }
    uint32_t zero_too = offset >> 31;
    offset &= 0x7FFFFFFF;
    uint32_t mask = (1u << src_width) - 1;
    uint32_t src = f->r[0];
    uint32_t dst = f->r[1];
    uint32_t word = 0;
    uint32_t pos = 0;
    for (uint32_t i = 0; i < length; ++i) {
        uint32_t byte = rd8(src++);
        for (uint32_t bit = 0; bit < 8; bit += src_width) {
            uint32_t unit = (byte >> bit) & mask;
            if (unit != 0 || zero_too) {
                word |= (unit + offset) << pos;
            }
            pos += dst_width;
            if (pos >= 32) {
                wr32(dst, word);
                dst += 4;
                word = 0;
                pos = 0;
            }
        }
    }
    f->r[0] = src;
    f->r[1] = dst;
}

// LZ77: flag bytes (bit 7 first) choose between a literal byte and a back-reference of
// 3-18 bytes at distance 1-4096. R0, R1 end after the data; R3 = 0.
static void lz77(SwiFrame* f, int vram) {
    uint32_t src = f->r[0];
    uint32_t size = rd32(src) >> 8;
    src += 4;
    Output out = {f->r[1], vram, 0};
    uint32_t flags = 0;
    int flags_left = 0;
    while (size > 0) {
        if (flags_left == 0) {
            flags = rd8(src++);
            flags_left = 8;
        }
        int block = flags & 0x80;
        flags <<= 1;
        --flags_left;
        if (!block) {
            put_byte(&out, rd8(src++));
            --size;
            continue;
        }
        uint32_t b0 = rd8(src++);
        uint32_t b1 = rd8(src++);
        uint32_t length = (b0 >> 4) + 3;
        uint32_t distance = (((b0 & 0xF) << 8) | b1) + 1;
        for (uint32_t i = 0; i < length && size > 0; ++i) {
            put_byte(&out, get_byte(&out, out.dst - distance));
            --size;
        }
    }
    f->r[0] = src;
    f->r[1] = out.dst;
    f->r[3] = 0;
}

void swi_lz77_uncomp_wram(SwiFrame* f) { lz77(f, 0); }
void swi_lz77_uncomp_vram(SwiFrame* f) { lz77(f, 1); }

// Run-length: a flag byte with bit 7 set repeats the next byte (flag & 0x7F) + 3 times, clear
// copies flag + 1 literal bytes. The output is then padded with zeros to a multiple of 4.
static void run_length(SwiFrame* f, int vram) {
    uint32_t src = f->r[0];
    uint32_t size = rd32(src) >> 8;
    uint32_t pad = (0u - size) & 3;
    src += 4;
    Output out = {f->r[1], vram, 0};
    while (size > 0) {
        uint32_t flag = rd8(src++);
        if (flag & 0x80) {
            uint8_t value = rd8(src++);
            for (uint32_t n = (flag & 0x7F) + 3; n > 0 && size > 0; --n, --size) {
                put_byte(&out, value);
            }
        } else {
            for (uint32_t n = flag + 1; n > 0 && size > 0; --n, --size) {
                put_byte(&out, rd8(src++));
            }
        }
    }
    uint32_t end = out.dst;
    if (!vram) {
        for (uint32_t i = 0; i < pad; ++i) {
            wr8(end++, 0);
        }
    } else {
        uint32_t limit = out.dst + pad;
        for (uint32_t a = (out.dst + 1) & ~1u; a < limit; a += 2) {
            wr16(a, 0);
            end = a + 2;
        }
    }
    f->r[0] = src;
    f->r[1] = end;
}

void swi_rl_uncomp_wram(SwiFrame* f) { run_length(f, 0); }
void swi_rl_uncomp_vram(SwiFrame* f) { run_length(f, 1); }

// Diff8bitUnFilterWram: each output byte is the running 8-bit sum of the input bytes.
void swi_diff8_unfilter_wram(SwiFrame* f) {
    uint32_t src = (f->r[0] & ~3u);
    uint32_t size = rd32(src) >> 8;
    src += 4;
    uint32_t dst = f->r[1];
    uint8_t sum = 0;
    for (uint32_t i = 0; i < size; ++i) {
        sum += rd8(src++);
        wr8(dst++, sum);
    }
    f->r[0] = src;
    f->r[1] = dst;
}

// Diff8bitUnFilterVram: the same sums, written a halfword per pair of input bytes.
void swi_diff8_unfilter_vram(SwiFrame* f) {
    uint32_t src = (f->r[0] & ~3u);
    int32_t size = (int32_t)(rd32(src) >> 8);
    src += 4;
    uint32_t dst = f->r[1];
    uint8_t sum = 0;
    for (;;) {
        uint32_t at = src++;
        uint8_t before = sum;
        sum += rd8(at);
        if (at & 1) {
            wr16(dst, (uint16_t)(before | (sum << 8)));
            dst += 2;
            size -= 2;
            if (size <= 0) {
                break;
            }
        }
    }
    f->r[0] = src;
    f->r[1] = dst;
}

// Diff16bitUnFilter: running 16-bit sums of input halfwords.
void swi_diff16_unfilter(SwiFrame* f) {
    uint32_t src = (f->r[0] & ~3u);
    uint32_t size = rd32(src) >> 8;
    src += 4;
    uint32_t dst = f->r[1];
    uint16_t sum = 0;
    for (uint32_t i = 0; i < (size + 1) / 2; ++i) {
        sum += rd16(src);
        src += 2;
        wr16(dst, sum);
        dst += 2;
    }
    f->r[0] = src;
    f->r[1] = dst;
}

// HuffUncomp: header bits 0-3 the data width (0 = 8). A tree of node bytes follows (its size
// byte at +4, root at +5), then the bit stream in words read from bit 31 down. Node byte: bits
// 0-5 offset to the child pair, bit 7 child 0 is data, bit 6 child 1 is data.
void swi_huff_uncomp(SwiFrame* f) {
    uint32_t base = f->r[0] & ~3u;
    uint32_t header = rd32(base);
    uint32_t width = header & 0xF;
    if (width == 0) {
        width = 8;
    }
    if (width == 1 || (width & (width - 1)) != 0) {  // must divide 32: 2, 4 or 8
        return;
    }
    int32_t size = (int32_t)(header >> 8);
    uint32_t unit_mask = (1u << width) - 1;
    uint32_t root = base + 5;
    uint32_t stream = base + 6 + 2 * rd8(base + 4);
    uint32_t dst = f->r[1];
    uint32_t node = root;
    uint32_t word = 0;
    uint32_t pos = 0;
    while (size > 0) {
        uint32_t bits = rd32(stream);
        stream += 4;
        for (int bit = 31; bit >= 0 && size > 0; --bit) {
            uint32_t b = (bits >> bit) & 1;
            uint32_t value = rd8(node);
            uint32_t child = (node & ~1u) + 2 * (value & 0x3F) + 2 + b;
            if (value & (b ? 0x40 : 0x80)) {
                word |= (rd8(child) & unit_mask) << pos;
                pos += width;
                if (pos == 32) {
                    wr32(dst, word);
                    dst += 4;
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
    f->r[0] = stream;
    f->r[1] = dst;
}
