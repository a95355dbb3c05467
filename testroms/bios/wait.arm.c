// Calls that wait for the hardware: Halt, Stop, IntrWait, VBlankIntrWait, and SoundBias.

#include "swi.h"

void swi_halt(SwiFrame* f) {
    (void)f;
    wr8(REG_HALTCNT, 0x00);
}

void swi_stop(SwiFrame* f) {
    (void)f;
    wr8(REG_HALTCNT, 0x80);
}

// Takes the wanted bits out of the check flags; true when any was set. IME is off meanwhile so
// the game's handler cannot OR in a bit between our read and our write.
static int take_check_flags(uint16_t wanted) {
    wr16(REG_IME, 0);
    uint16_t flags = rd16(BIOS_INTR_CHECK);
    uint16_t hit = flags & wanted;
    if (hit) {
        wr16(BIOS_INTR_CHECK, flags ^ hit);
    }
    wr16(REG_IME, 1);
    return hit != 0;
}

// IntrWait: R0 != 0 discards flags already set; R1 the interrupt bits waited for. Halts until the
// game's handler has reported one of them in the check flags, then clears the ones it found.
static void intr_wait(uint32_t discard_old, uint16_t wanted) {
    if (discard_old) {
        take_check_flags(wanted);
    }
    while (!take_check_flags(wanted)) {
        wr8(REG_HALTCNT, 0x00);
    }
}

void swi_intr_wait(SwiFrame* f) {
    intr_wait(f->r[0], (uint16_t)f->r[1]);
}

// VBlankIntrWait: IntrWait with R0 = 1 and R1 = 1, and the registers say so afterwards.
void swi_vblank_intr_wait(SwiFrame* f) {
    f->r[0] = 1;
    f->r[1] = 1;
    intr_wait(1, 1);
}

// SoundBias: R0 != 0 sets the bias level (bits 0-9) to the middle (0x200), R0 = 0 to zero. The
// sampling resolution and the other bits keep their values, as on the console.
void swi_sound_bias(SwiFrame* f) {
    uint16_t old = rd16(REG_SOUNDBIAS);
    wr16(REG_SOUNDBIAS, (uint16_t)((old & ~0x3FFu) | (f->r[0] ? 0x0200u : 0u)));
}
