// spin_hang: spin_wait's flag poll with interrupts never enabled, so the flag never changes and the
// guest spins for ever without halting: what the hang watchdog is for.

#include "spin.h"

volatile uint8_t g_vblank_flag;

int main(void) {
    REG16(REG_DISPCNT) = 3 | 0x0400;
    draw_frame_row(0);
    wait_flag(&g_vblank_flag);
    return 0;
}
