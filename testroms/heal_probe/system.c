// Checks of the machine around the CPU: interrupts with a handler in IWRAM, DMA, both ways of
// waiting for an interrupt, a computed jump, recursion, and code that changes in RAM. Nothing here
// depends on exact cycle counts: timer interrupts are checked by count and order only.

#include "probe.h"

volatile uint32_t g_counting;
volatile uint32_t g_vblank_count;
volatile uint32_t g_timer_count;
volatile uint32_t g_irq_order[8];
volatile uint32_t g_irq_order_len;

#define REG_DISPSTAT 0x04000004
#define REG_TM0CNT_L 0x04000100
#define REG_TM0CNT_H 0x04000102
#define REG_DMA3SAD 0x040000D4
#define REG_DMA3DAD 0x040000D8
#define REG_DMA3CNT 0x040000DC
#define REG_IE 0x04000200
#define REG_IME 0x04000208
#define REG_HALTCNT 0x04000301

static void vblank_intr_wait(void) {
    __asm__ volatile("swi 5" : : : "r0", "r1", "r2", "r3", "r12", "lr", "cc", "memory");
}

void interrupts_on(void) {
    *(void (**)(void))0x03007FFC = irq_handler;
    REG16(REG_DISPSTAT) = 1 << 3;  // VBlank interrupt
    REG16(REG_IE) = 1;
    REG16(REG_IME) = 1;
    g_counting = 1;
}

uint32_t system_dma(void) {
    Checks c = {0, 0};
    static const uint32_t source[16] = {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377, 610, 987, 1597};
    static volatile uint32_t copy[16] __attribute__((section(".ewram")));
    REG32(REG_DMA3SAD) = (uint32_t)source;
    REG32(REG_DMA3DAD) = (uint32_t)copy;
    REG32(REG_DMA3CNT) = 16 | 0x84000000u;  // enable, 32-bit, now
    uint32_t sum = 0;
    for (int i = 0; i < 16; ++i) sum += copy[i];
    expect(&c, sum == 4179 && copy[15] == 1597);
    // A 16-bit fill from a fixed source.
    static const uint16_t fill = 0xBEEF;
    static volatile uint16_t filled[8] __attribute__((section(".ewram")));
    REG32(REG_DMA3SAD) = (uint32_t)&fill;
    REG32(REG_DMA3DAD) = (uint32_t)filled;
    REG32(REG_DMA3CNT) = 8 | 0x81000000u;  // enable, 16-bit, source fixed
    expect(&c, filled[0] == 0xBEEF && filled[7] == 0xBEEF);
    expect(&c, (REG32(REG_DMA3CNT) >> 31) == 0);  // done
    return c.first_failure;
}

uint32_t system_timer_irq(void) {
    Checks c = {0, 0};
    const uint32_t before = g_timer_count;
    REG16(REG_IE) = 1 | 8;
    REG16(REG_TM0CNT_L) = 0xFF00;  // overflow every 256 cycles
    REG16(REG_TM0CNT_H) = 0x00C0;  // running, interrupt
    for (uint32_t spin = 0; g_timer_count - before < 3 && spin < 100000; ++spin) {
    }
    const uint16_t counter = REG16(REG_TM0CNT_L);
    REG16(REG_TM0CNT_H) = 0;
    REG16(REG_IE) = 1;
    expect(&c, g_timer_count - before >= 3);
    expect(&c, counter >= 0xFF00);
    int timer_seen = 0;
    for (uint32_t i = 0; i < g_irq_order_len; ++i) timer_seen |= g_irq_order[i] == 2;
    expect(&c, timer_seen);
    return c.first_failure;
}

uint32_t system_waits(void) {
    Checks c = {0, 0};
    uint32_t before = g_vblank_count;
    vblank_intr_wait();
    expect(&c, g_vblank_count != before);
    before = g_vblank_count;
    while (g_vblank_count == before) *(volatile uint8_t*)REG_HALTCNT = 0;
    expect(&c, g_vblank_count != before);
    return c.first_failure;
}

// Different work per case, so the compiler makes a computed jump rather than a table of values.
__attribute__((noinline)) static uint32_t step_case(uint32_t i, uint32_t x) {
    switch (i) {
        case 0:
            return x + 7;
        case 1:
            return x * 3;
        case 2:
            return x ^ 0x55;
        case 3:
            return x - 9;
        case 4:
            return x << 2;
        case 5:
            return x >> 1;
        case 6:
            return x | 0x100;
        case 7:
            return x & 0xFFF;
        case 8:
            return ~x & 0xFFFF;
        case 9:
            return x + i * i;
        default:
            return x;
    }
}

uint32_t system_jump_table(void) {
    Checks c = {0, 0};
    uint32_t x = 1;
    for (uint32_t i = 0; i < 11; ++i) x = step_case(i, x);
    expect(&c, x == 0xFEC8);
    return c.first_failure;
}

__attribute__((noinline)) static uint32_t fib(uint32_t n) {
    return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

__attribute__((noinline)) static uint32_t depth_sum(uint32_t n) {
    volatile uint32_t local = n;  // a frame per level
    return n == 0 ? 0 : local + depth_sum(n - 1);
}

uint32_t system_recursion(void) {
    Checks c = {0, 0};
    expect(&c, fib(12) == 144);
    expect(&c, depth_sum(40) == 820);
    return c.first_failure;
}

uint32_t system_ram_code(void) {
    Checks c = {0, 0};
    static uint32_t routine[2] __attribute__((section(".ewram"), aligned(4)));
    for (uint32_t i = 0; i < ram_routine_words; ++i) routine[i] = ram_routine_inc[i];
    uint32_t (*call)(uint32_t) = (uint32_t(*)(uint32_t))(uint32_t)routine;  // ARM: bit 0 clear
    expect(&c, call(41) == 42);
    for (uint32_t i = 0; i < ram_routine_words; ++i) routine[i] = ram_routine_triple[i];
    expect(&c, call(41) == 123);
    return c.first_failure;
}
