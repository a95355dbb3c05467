// BIOS calls (software interrupts) used by the game.
#pragma once

#include "hw.h"

// Halts until the next VBlank interrupt has been handled.
void bios_vblank_intr_wait(void);

// Copy or fill (control bit 24) of control & 0x1FFFFF units; bit 26 selects words over halfwords.
void bios_cpu_set(const void* src, void* dst, u32 control);
#define CPU_SET_FILL (1u << 24)
#define CPU_SET_32BIT (1u << 26)

// Word copy or fill; the count is in words and should be a multiple of 8.
void bios_cpu_fast_set(const void* src, void* dst, u32 control);

// Widens packed units: src_bytes of source_width-bit units to dest_width bits, plus offset.
typedef struct BitUnPackInfo {
    u16 src_bytes;
    u8 src_width;
    u8 dest_width;
    u32 offset;
} BitUnPackInfo;
void bios_bit_unpack(const void* src, void* dst, const BitUnPackInfo* info);

// Unpacks a run-length stream (header word: 0x30 | size << 8) with halfword writes (for VRAM).
void bios_rl_uncomp_vram(const void* src, void* dst);

// Quotient of numerator / denominator (toward zero); the remainder goes to *remainder.
s32 bios_div(s32 numerator, s32 denominator, s32* remainder);

u32 bios_sqrt(u32 value);
