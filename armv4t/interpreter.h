#pragma once
// The reference interpreter: executes one decoded instruction on a CPUState through any Bus and
// reports what happened and what it cost. It takes no interrupts, does not perform SWI and raises no
// undefined-instruction exception itself; it reports those cases and the caller decides.
// Stateless: calls on different CPUState objects and buses are independent.

#include <cstdint>

#include "armv4t/bus.h"
#include "armv4t/cpu_state.h"
#include "armv4t/instr.h"

namespace armv4t {

// Result codes of Interpreter::step.
inline constexpr uint8_t kStepNext = 0;             // executed or skipped; R15 advanced by 4 or 2
inline constexpr uint8_t kStepBranch = 1;           // R15 written (branch, or R15 as data)
inline constexpr uint8_t kStepExceptionReturn = 2;  // CPSR restored from SPSR and R15 written
inline constexpr uint8_t kStepSwi = 3;              // nothing changed, R15 unchanged; comment in in.imm
inline constexpr uint8_t kStepUndefined = 4;        // the record is undefined: nothing changed
inline constexpr uint8_t kStepUnimplemented = 5;    // Und without the flag, blx, or above 43: nothing changed

class Interpreter {
  public:
    // Executes `in` on `s`. Preconditions (not checked): s.R[15] == in.addr, and the record was
    // decoded for the current state (in.thumb == T). Every read of R15 as an operand is computed from
    // in.addr. When `cycles` is not null it receives the cost on every path: bus cycles of single and
    // block transfers, plus instr_cycle_base(op), plus 1 for a register-specified shift, plus 2 when
    // a non-branch operation wrote R15 (codes 1 and 2); skipped, undefined and unimplemented
    // instructions cost 1, SWI 3. With a null pointer the bus is never asked for access costs.
    // Where translated code must give the same result:
    //  - ARM TST/TEQ/CMP/CMN with S and Rd = R15 set the flags, then, in a privileged mode other than
    //    System, restore the CPSR from the SPSR (code 0); Thumb's hi-register CMP PC, Rs (also
    //    decoded with Rd = R15) only sets the flags;
    //  - an offset register of R15 in a single transfer reads in.addr + 8, as other register
    //    operands without a register-specified shift do;
    //  - a data-processing result or a loaded word written to R15 loses bits 0-1 in ARM state and bit
    //    0 in Thumb state, and T does not change. In a privileged mode other than System, the S forms
    //    return from the exception instead: data processing to the result as it is, LDM with "^" to
    //    the word without bit 0, after writing the base back in the exception mode's bank;
    //  - MSR to the SPSR is ignored in every mode of bank 0 (User, System and the values that name
    //    no mode); MRS of the SPSR there reads spsr_bank[0], and an exception return there restores
    //    from it, as in the execution core.
    static uint8_t step(CPUState& s, Bus& bus, const Instr& in, uint32_t* cycles);

    // The ARM condition test on the flags: Al passes, Nv and any value above 15 never do.
    static bool cond_passes(Cond cond, const CPSR& cpsr);

    // R[reg], except that R15 reads as in.addr + 8 (ARM) or + 4 (Thumb).
    static uint32_t read_reg(const CPUState& s, uint8_t reg, const Instr& in);

    // IRQ entry with `next` the address of the next instruction to execute: SPSR_irq = CPSR,
    // R13/R14 of the old mode banked, R13 = IRQ's, R14 = next + 4, R8-R12 switched when leaving FIQ,
    // R15 = 0x18, ARM state, I set, mode IRQ; N, Z, C, V and F unchanged.
    static void enter_irq(CPUState& s, uint32_t next);

    // SWI entry: as enter_irq with the Supervisor bank, R14 = return_addr exactly and R15 = 0x08.
    // The boolean is accepted for interface compatibility and ignored.
    static void enter_swi(CPUState& s, uint32_t return_addr, bool ignored);
};

// The value a store multiple writes for R15: in.addr + 12 (ARM); ((in.addr + 4) & ~2) + 4 (Thumb).
uint32_t stm_pc_store_value(const CPUState& s, const Instr& in);

}  // namespace armv4t
