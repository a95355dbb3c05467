// A bitmap in mode 3, 4 or 5 on background 2, drawn without ever writing BG2PA-BG2PD, BG2X or BG2Y:
// the picture is whole only when the BIOS (or whatever started the program) left the scale
// registers at 1.0. Every pixel's colour depends on both its column and its row.
//
// The setup block after the marker "BMRESET" is patched by tests in a copy of the image: the mode
// (3, 4 or 5), and 1 to call RegisterRamReset with every bit set before drawing.

#include <stdint.h>

#define REG_DISPCNT (*(volatile uint16_t*)0x04000000)
#define VRAM ((volatile uint16_t*)0x06000000)
#define PALETTE ((volatile uint16_t*)0x05000000)

struct Setup {
    char marker[8];
    uint8_t mode;
    uint8_t ram_reset;
};

static const volatile struct Setup kSetup = {"BMRESET", 3, 0};

static uint16_t colour(uint32_t x, uint32_t y) {
    return (uint16_t)((x & 31) | ((y & 31) << 5) | (((x + y) & 31) << 10));
}

int main(void) {
    // Read first: the block may live in work RAM, which RegisterRamReset clears.
    const uint32_t mode = kSetup.mode;
    if (kSetup.ram_reset) __asm__ volatile("mov r0, #0xFF\n\tswi 0x01" ::: "r0", "r1", "r2", "r3", "memory");
    if (mode == 4) {
        for (uint32_t i = 0; i < 256; ++i) PALETTE[i] = colour(i, i >> 3);
        // Two palette indexes per halfword.
        for (uint32_t y = 0; y < 160; ++y) {
            for (uint32_t x = 0; x < 240; x += 2) {
                VRAM[(y * 240 + x) / 2] = (uint16_t)(((x + 2 * y) & 0xFF) | (((x + 1 + 2 * y) & 0xFF) << 8));
            }
        }
    } else {
        const uint32_t width = mode == 5 ? 160 : 240;
        const uint32_t height = mode == 5 ? 128 : 160;
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) VRAM[y * width + x] = colour(x, y);
        }
    }
    REG_DISPCNT = (uint16_t)(mode | 0x0400);
    for (;;) {
    }
}
