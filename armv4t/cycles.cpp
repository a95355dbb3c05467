/*
 * Finds the multiplier's cycles from how many high bits of the value carry no information. With
 * base 1, 0xFFFFFF80 costs 2 under the signed rule and 5 under the unsigned one.
 */
#include "armv4t/cycles.h"

namespace armv4t {

uint32_t mul_wait_cycles(uint32_t value, bool signed_rule, uint32_t base) {
    uint32_t m = 4;
    if (signed_rule) {
        const auto top_uniform = [value](unsigned bit) {
            const uint32_t top = value >> bit;
            return top == 0 || top == (0xFFFFFFFFu >> bit);
        };
        if (top_uniform(8)) {
            m = 1;
        } else if (top_uniform(16)) {
            m = 2;
        } else if (top_uniform(24)) {
            m = 3;
        }
    } else {
        if (value < 0x100u) {
            m = 1;
        } else if (value < 0x10000u) {
            m = 2;
        } else if (value < 0x1000000u) {
            m = 3;
        }
    }
    return base + m;
}

}  // namespace armv4t
