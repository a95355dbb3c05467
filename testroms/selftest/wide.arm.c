// ARM-state C: long multiplies only exist in ARM state, so they are checked here.
#include <stdint.h>

uint64_t mul_wide(uint32_t a, uint32_t b) { return (uint64_t)a * b; }

int64_t mul_wide_signed(int32_t a, int32_t b) { return (int64_t)a * b; }
