#pragma once
// The cycle model shared by the interpreter and the code generator. Stateless and thread-safe.

#include <cstdint>

#include "armv4t/instr.h"

namespace armv4t {

namespace detail {
// Base cycles by operation value; a table because the interpreter asks for every instruction.
inline constexpr uint8_t kCycleBase[kIrOpLast + 1] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // UND, and .. mvn
    3, 3, 3, 3, 1, 3,                                   // b, bl, bx, blx, bl.hi, bl.lo
    2, 1, 2, 1, 2, 1, 2, 2,                             // ldr, str, ldrb, strb, ldrh, strh, ldrsb, ldrsh
    2, 1, 3, 3,                                         // ldm, stm, swp, swpb
    1, 1, 1, 1, 1, 1,                                   // mul .. smlal
    3, 1, 1,                                            // swi, mrs, msr
};
}  // namespace detail

// Base cycles of an operation, before memory, register-shift and R15-write costs:
// 3 for b, bl, bx, blx, bl.lo, swp, swpb, swi; 2 for ldr, ldrb, ldrh, ldrsb, ldrsh, ldm;
// 1 for everything else (bl.hi, all stores and values that name no operation included).
inline uint32_t instr_cycle_base(IrOp op) {
    const auto v = static_cast<uint16_t>(op);
    return v <= kIrOpLast ? detail::kCycleBase[v] : 1;
}

// The most an access costs that translated code makes in place (IWRAM 1, EWRAM 3, a word 6); any
// other access leaves the fast form of per-block accounting before it happens.
inline constexpr uint32_t kWorstInPlaceWordCycles = 6;
inline constexpr uint32_t kWorstInPlaceNarrowCycles = 3;

// The most a multiply adds through its early termination (mul_wait_cycles): `base` + 4.
inline constexpr uint32_t kWorstMultiplierCycles = 4;

// `base` plus the 1-4 cycles the ARM7TDMI multiplier takes for the multiplier register value
// `value` (early termination). Signed rule: 1 when bits 8-31 are all 0 or all 1, 2 for bits 16-31,
// 3 for bits 24-31, else 4. Unsigned rule: 1 below 0x100, 2 below 0x10000, 3 below 0x1000000, else 4.
uint32_t mul_wait_cycles(uint32_t value, bool signed_rule, uint32_t base);

}  // namespace armv4t
