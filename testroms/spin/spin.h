// What spin_wait and spin_hang share: the waits of spin.s, the registers they use and the report
// block in IWRAM that tests read from the session's IWRAM dump.
#pragma once

#include <stdint.h>

#define REG16(a) (*(volatile uint16_t*)(a))
#define VRAM ((volatile uint16_t*)0x06000000)
#define REG_DISPCNT 0x04000000
#define REG_DISPSTAT 0x04000004
#define REG_IE 0x04000200
#define REG_IME 0x04000208

// 0x03000008: frames drawn so far (the result words of kwy_result.h stay unused).
#define SPIN_FRAMES_DONE (*(volatile uint32_t*)0x03000008)

void wait_flag(volatile uint8_t* flag);
void wait_line(uint32_t line);
void halt_until_interrupt(void);

// One row of the mode-3 bitmap per frame, its colours depending on the frame number, so the final
// picture shows how many frames were drawn.
static inline void draw_frame_row(uint32_t frame) {
    volatile uint16_t* row = VRAM + (frame % 160) * 240;
    for (uint32_t x = 0; x < 240; ++x) row[x] = (uint16_t)((frame * 37 + x * 3) & 0x7FFF);
    SPIN_FRAMES_DONE = frame + 1;
}
