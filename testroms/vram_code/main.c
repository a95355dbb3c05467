// vram_code: copies the routine of routine.s from the cartridge into VRAM at 0x06006000 and calls
// it there with bx, then reports in IWRAM (kwy_result.h) whether it answered 0x1234 * 3 + 42.
// When the D-pad's right is held at start, one byte of the copy is changed first (a translation of
// the original must then not run).

#include <stdint.h>

#include "kwy_result.h"

#define REG_KEYINPUT (*(volatile uint16_t*)0x04000130)
#define KEY_RIGHT 0x0010

extern const uint8_t vram_routine_start[];
extern const uint8_t vram_routine_end[];

int main(void) {
    volatile uint16_t* vram = (volatile uint16_t*)0x06006000;  // VRAM takes 16-bit writes
    const uint16_t* source = (const uint16_t*)vram_routine_start;
    const uint32_t halfwords = (uint32_t)(vram_routine_end - vram_routine_start) / 2;
    for (uint32_t i = 0; i < halfwords; ++i) vram[i] = source[i];
    if ((REG_KEYINPUT & KEY_RIGHT) == 0) vram[11] ^= 0x0001;  // "movs r3, #0" becomes "movs r3, #1"
    uint32_t (*routine)(uint32_t) = (uint32_t(*)(uint32_t))(0x06006000 | 1);
    const uint32_t answer = routine(0x1234);
    kwy_report(answer == 0x1234 * 3 + 42 ? KWY_RESULT_PASS : 1, answer);
    for (;;) {
    }
}
