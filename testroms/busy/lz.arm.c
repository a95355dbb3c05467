// An LZ77 decompressor of the kind games unpack their graphics and maps with, and the compressor
// that prepares its input at start-up.
#include "busy.h"

// The compressor greedily takes the longest earlier match at each position, and the decompressor
// rebuilds the data by copying from its own output. Both use the flag bits from the top down and
// stop at the uncompressed size, which the stream itself does not store.
#define MIN_MATCH 3
#define MAX_MATCH 18
#define WINDOW 128  // the compressor looks back this far; the format allows 4096

u32 lz_compress(const u8* in, u32 size, u8* out) {
    u32 at = 0, written = 0;
    while (at < size) {
        // Reserved ahead of its items, since its bits are known only as they are chosen.
        u8* flags = &out[written++];
        *flags = 0;
        for (u32 item = 0; item < 8 && at < size; ++item) {
            u32 best_length = 0, best_distance = 0;
            const u32 start = at > WINDOW ? at - WINDOW : 0;
            for (u32 from = start; from < at; ++from) {
                u32 length = 0;
                while (length < MAX_MATCH && at + length < size && in[from + length] == in[at + length]) ++length;
                if (length > best_length) {
                    best_length = length;
                    best_distance = at - from;
                }
            }
            if (best_length >= MIN_MATCH) {
                *flags |= (u8)(0x80 >> item);
                // Five bytes from 32 back give (2 << 12) | 31 = 0x201F.
                const u32 code = ((best_length - MIN_MATCH) << 12) | (best_distance - 1);
                out[written++] = (u8)(code >> 8);
                out[written++] = (u8)code;
                at += best_length;
            } else {
                out[written++] = in[at++];
            }
        }
    }
    return written;
}

IWRAM_CODE void lz_decompress(const u8* in, u8* out, u32 size) {
    u8* const end = out + size;
    while (out < end) {
        u32 flags = *in++;
        for (u32 item = 0; item < 8 && out < end; ++item, flags <<= 1) {
            if (flags & 0x80) {
                const u32 code = ((u32)in[0] << 8) | in[1];
                in += 2;
                const u8* from = out - (code & 0xFFF) - 1;
                // Must copy byte by byte, upwards: when the distance is shorter than the length,
                // it reads bytes this loop has just written, so distance 1 repeats the last byte.
                for (u32 length = (code >> 12) + MIN_MATCH; length > 0 && out < end; --length) *out++ = *from++;
            } else {
                *out++ = *in++;
            }
        }
    }
}
