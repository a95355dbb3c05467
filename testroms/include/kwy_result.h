// Where a self-checking test ROM reports its outcome, for the test harness to read.
//
// 0x03000000  result word: 0 while running, KWY_RESULT_PASS when every check passed, otherwise
//             the number of the first failing check (1, 2, ...).
// 0x03000004  detail word: for a failure, the value the failing check saw.
// The cartridge linker script keeps IWRAM below 0x03000100 free for this block.
#pragma once

#define KWY_RESULT_ADDR 0x03000000
#define KWY_RESULT_DETAIL_ADDR 0x03000004
#define KWY_RESULT_PASS 0x600DC0DE

#ifndef __ASSEMBLER__
#include <stdint.h>

static inline void kwy_report(uint32_t result, uint32_t detail) {
    *(volatile uint32_t*)KWY_RESULT_DETAIL_ADDR = detail;
    *(volatile uint32_t*)KWY_RESULT_ADDR = result;
}
#endif
