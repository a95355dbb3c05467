// spin_wait: a frame loop that waits for VBlank by polling a RAM flag its VBlank handler sets; in
// frames 120-179 it waits by polling VCOUNT instead. After drawing each frame's row it HALTs until
// line 8's VCOUNT interrupt, as games that wait for an interrupt do, so most of the frame is spent
// polling and the hang watchdog still sees the guest alive.

#include "spin.h"

enum { kVcountFirstFrame = 120, kVcountEndFrame = 180, kWakeLine = 8, kVBlankLine = 160 };

volatile uint8_t g_vblank_flag;

__attribute__((long_call)) void irq_handler(void);

int main(void) {
    *(volatile uint32_t*)0x03007FFC = (uint32_t)irq_handler;
    REG16(REG_DISPCNT) = 3 | 0x0400;                      // mode 3, background 2
    REG16(REG_DISPSTAT) = 0x0008 | 0x0020 | (kWakeLine << 8);  // VBlank and VCOUNT-match interrupts
    REG16(REG_IE) = 1 | 4;
    REG16(REG_IME) = 1;
    for (uint32_t frame = 0;; ++frame) {
        if (frame >= kVcountFirstFrame && frame < kVcountEndFrame) {
            wait_line(kVBlankLine);
        } else {
            wait_flag(&g_vblank_flag);
        }
        g_vblank_flag = 0;
        draw_frame_row(frame);
        halt_until_interrupt();
    }
}
