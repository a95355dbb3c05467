// Shared by the heal probe's parts: each group of checks returns 0 when every check passed, else the
// number of its first failing check.
#pragma once

#include <stdint.h>

#define REG16(addr) (*(volatile uint16_t*)(addr))
#define REG32(addr) (*(volatile uint32_t*)(addr))

// Counts checks in a group and keeps the first failure.
typedef struct Checks {
    uint32_t index;
    uint32_t first_failure;
} Checks;

static inline void expect(Checks* c, int ok) {
    ++c->index;
    if (!ok && c->first_failure == 0) c->first_failure = c->index;
}

// ARM state
uint32_t arm_data_processing(void);
uint32_t arm_multiply(void);
uint32_t arm_single_transfers(void);
uint32_t arm_conditions(void);
uint32_t arm_swis(void);
uint32_t arm_blocks(uint32_t* scratch);  // 64 words
uint32_t arm_psr_and_banks(void);
uint32_t arm_swap(uint32_t* scratch);
uint32_t arm_interworking(void);

// Thumb state
uint32_t thumb_formats(void);
uint32_t thumb_swis(void);

// Interrupts, DMA, waiting, computed jumps, recursion, code in RAM
void irq_handler(void);               // ARM, IWRAM
extern volatile uint32_t g_counting;  // the handler counts while non-zero
extern volatile uint32_t g_vblank_count;
extern volatile uint32_t g_timer_count;
extern volatile uint32_t g_irq_order[8];  // 1 VBlank, 2 timer 0, in arrival order
extern volatile uint32_t g_irq_order_len;
void interrupts_on(void);
uint32_t system_dma(void);
uint32_t system_timer_irq(void);
uint32_t system_waits(void);
uint32_t system_jump_table(void);
uint32_t system_recursion(void);
uint32_t system_ram_code(void);

// Two ARM routines of the same length, copied to EWRAM and called there (ram_code.s).
extern const uint32_t ram_routine_inc[];
extern const uint32_t ram_routine_triple[];
extern const uint32_t ram_routine_words;
