// Memory calls: CpuSet, CpuFastSet and RegisterRamReset.

#include "swi.h"

// Copies or fills `count` units (words or halfwords). A fill re-reads the source unit for every
// destination unit, as the console does, so a source in an I/O register is read count times.
static void copy_units(uint32_t src, uint32_t dst, uint32_t count, uint32_t fill, uint32_t words) {
    if (words) {
        for (uint32_t i = 0; i < count; ++i) {
            wr32(dst + 4 * i, rd32(fill ? src : src + 4 * i));
        }
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            wr16(dst + 2 * i, rd16(fill ? src : src + 2 * i));
        }
    }
}

// CpuSet: R0 source, R1 destination, R2 control (bits 0-20 count, bit 24 fill, bit 26 32-bit
// units). R0-R2 are left unchanged.
void swi_cpu_set(SwiFrame* f) {
    uint32_t ctrl = f->r[2];
    copy_units(f->r[0], f->r[1], ctrl & 0x1FFFFF, ctrl & (1u << 24), ctrl & (1u << 26));
}

// CpuFastSet: as CpuSet in 32-bit units whatever bit 26 says, the count rounded up to a multiple of
// eight words as the console's block transfer does.
void swi_cpu_fast_set(SwiFrame* f) {
    uint32_t ctrl = f->r[2];
    copy_units(f->r[0], f->r[1], ((ctrl & 0x1FFFFF) + 7) & ~7u, ctrl & (1u << 24), 1);
}

static void zero_words(uint32_t dst, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; i += 4) {
        wr32(dst + i, 0);
    }
}

static void zero_halves(uint32_t dst, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; i += 2) {
        wr16(dst + i, 0);
    }
}

// RegisterRamReset: R0 selects what to clear. Bit 0 EWRAM, 1 IWRAM (not its top 0x200 bytes, which
// hold the stacks and the words shared with the BIOS), 2 palette, 3 VRAM, 4 OAM, 5 serial
// registers, 6 sound registers, 7 the other I/O registers (display, DMA, timers).
void swi_register_ram_reset(SwiFrame* f) {
    uint32_t what = f->r[0];
    if (what & 0x01) zero_words(0x02000000, 0x40000);
    if (what & 0x02) zero_words(0x03000000, 0x7E00);
    if (what & 0x04) zero_words(0x05000000, 0x400);
    if (what & 0x08) zero_words(0x06000000, 0x18000);
    if (what & 0x10) zero_words(0x07000000, 0x400);
    if (what & 0x20) {
        zero_halves(0x04000120, 0x10);
        wr16(0x04000134, 0x8000);  // RCNT: general-purpose mode, as after power-on
        zero_halves(0x04000140, 0x2);
        zero_halves(0x04000150, 0x10);
    }
    if (what & 0x40) {
        zero_halves(0x04000060, 0x28);
        zero_halves(0x04000090, 0x20);  // wave RAM
        wr16(0x04000088, 0x0200);       // SOUNDBIAS back to its power-on level
    }
    if (what & 0x80) {
        wr16(0x04000000, 0x0080);  // DISPCNT: forced blank until the game sets a mode
        zero_halves(0x04000004, 0x5C);
        // The affine background scales go back to 1.0, not 0: a bitmap mode shows its picture.
        wr16(0x04000020, 0x0100);  // BG2PA
        wr16(0x04000026, 0x0100);  // BG2PD
        wr16(0x04000030, 0x0100);  // BG3PA
        wr16(0x04000036, 0x0100);  // BG3PD
        zero_halves(0x040000B0, 0x30);
        zero_halves(0x04000100, 0x10);
        zero_halves(0x04000200, 0x4);
        wr16(0x04000208, 0);
    }
}
