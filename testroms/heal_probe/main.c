// The heal probe: a self-checking program that the build never translates, so it runs only through
// the dispatch-miss path or the forced interpreter. It runs every group of checks, reports the first
// failing group in the result block of kwy_result.h (detail: the group's failing check), draws one
// square per group in mode 3 (green passed, red failed; the background blue only when all passed),
// stops counting interrupts and waits in VBlankIntrWait for ever, so its final memories and picture
// do not depend on when it finished.

#include "kwy_result.h"
#include "probe.h"

#define REG_DISPCNT 0x04000000
#define REG_BG2PA 0x04000020
#define REG_BG2PD 0x04000026
#define VRAM ((volatile uint16_t*)0x06000000)

static const uint16_t kGreen = 0x03E0, kRed = 0x001F, kBlue = 0x5000, kDarkRed = 0x0010;

static uint32_t g_scratch[64] __attribute__((section(".ewram")));

static uint32_t blocks(void) {
    return arm_blocks(g_scratch);
}
static uint32_t swap(void) {
    return arm_swap(g_scratch);
}

static uint32_t (*const kGroups[])(void) = {
    arm_data_processing, arm_multiply,    arm_single_transfers, blocks,       swap,
    arm_psr_and_banks,   arm_conditions,  arm_interworking,     arm_swis,     thumb_formats,
    thumb_swis,          system_dma,      system_timer_irq,     system_waits, system_jump_table,
    system_recursion,    system_ram_code,
};
#define GROUPS (sizeof kGroups / sizeof kGroups[0])

static uint32_t g_results[GROUPS];

static void fill(uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint16_t colour) {
    for (uint32_t y = y0; y < y0 + h; ++y) {
        for (uint32_t x = x0; x < x0 + w; ++x) VRAM[y * 240 + x] = colour;
    }
}

static void draw(int all_passed) {
    REG16(REG_DISPCNT) = 3 | (1 << 10);  // mode 3, BG2
    REG16(REG_BG2PA) = 0x100;            // the bitmap unscaled
    REG16(REG_BG2PD) = 0x100;
    fill(0, 0, 240, 160, all_passed ? kBlue : kDarkRed);
    for (uint32_t i = 0; i < GROUPS; ++i) {
        fill(8 + (i % 8) * 29, 8 + (i / 8) * 29, 24, 24, g_results[i] == 0 ? kGreen : kRed);
    }
}

int main(void) {
    interrupts_on();
    uint32_t first_failure = 0;
    for (uint32_t i = 0; i < GROUPS; ++i) {
        g_results[i] = kGroups[i]();
        if (g_results[i] != 0 && first_failure == 0) first_failure = i + 1;
    }
    g_counting = 0;
    draw(first_failure == 0);
    if (first_failure != 0) {
        kwy_report(first_failure, g_results[first_failure - 1]);
    } else {
        kwy_report(KWY_RESULT_PASS, 0);
    }
    for (;;) __asm__ volatile("swi 5" : : : "r0", "r1", "r2", "r3", "r12", "lr", "cc", "memory");
}
