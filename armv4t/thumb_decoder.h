#pragma once
// Thumb (16-bit) instruction decoder. Records are expressed in the terms of the ARM decoder's
// records (an ALU operation becomes the equivalent data-processing record, PUSH a store multiple on
// R13, ...), except the two halves of BL, which stay two records ("bl.hi", "bl.lo"). A pure function
// with no failure: halfwords outside the nineteen ARMv4T formats give the undefined record.
// Every operation clears the record, then sets addr, thumb = 1, raw = halfword and cond = Al
// (conditional branches carry their own condition).

#include <cstdint>

#include "armv4t/instr.h"

namespace armv4t {

class ThumbDecoder {
  public:
    // Any halfword. Picks the format by the encoding table in thumb_decoder.cpp (first match wins).
    static Instr decode(uint16_t half, uint32_t addr);

    // Per-format operations: each assumes its format and does not test it, except fmt1_shift_imm,
    // which returns the undefined record for bits 11-12 = 11 (a format 2 halfword).
    static Instr fmt1_shift_imm(uint16_t half, uint32_t addr);
    static Instr fmt2_add_sub(uint16_t half, uint32_t addr);
    static Instr fmt3_alu_imm(uint16_t half, uint32_t addr);
    static Instr fmt4_alu_reg(uint16_t half, uint32_t addr);
    static Instr fmt5_hi_reg(uint16_t half, uint32_t addr);  // hi-register ADD, CMP, MOV and BX
    static Instr fmt6_pc_rel_load(uint16_t half, uint32_t addr);
    static Instr fmt7_ldst_reg(uint16_t half, uint32_t addr);
    static Instr fmt8_ldst_sext_reg(uint16_t half, uint32_t addr);
    static Instr fmt9_ldst_imm(uint16_t half, uint32_t addr);
    static Instr fmt10_ldst_halfword_imm(uint16_t half, uint32_t addr);
    static Instr fmt11_sp_rel(uint16_t half, uint32_t addr);
    static Instr fmt12_load_address(uint16_t half, uint32_t addr);
    static Instr fmt13_add_sub_sp(uint16_t half, uint32_t addr);
    static Instr fmt14_pushpop(uint16_t half, uint32_t addr);
    static Instr fmt15_multi_ldst(uint16_t half, uint32_t addr);
    static Instr fmt16_cond_branch(uint16_t half, uint32_t addr);
    static Instr fmt17_swi(uint16_t half, uint32_t addr);
    static Instr fmt18_uncond_branch(uint16_t half, uint32_t addr);
    // bl.hi: target = the value put into LR (address + 4 + sext(offset) * 4096).
    // bl.lo: imm = offset * 2; the target (LR + imm) is known only when the pair runs.
    static Instr fmt19_long_branch(uint16_t half, uint32_t addr);
    static Instr undefined(uint16_t half, uint32_t addr);
};

// Operation tables of the ALU formats (values of IrOp).
namespace fmt3_alu_imm {
inline constexpr uint16_t ops[4] = {14, 11, 5, 3};  // mov, cmp, add, sub by bits 11-12
}
namespace fmt4_alu_reg {
// and, eor, lsl, lsr, asr, adc, sbc, ror, tst, neg, cmp, cmn, orr, mul, bic, mvn by bits 6-9;
// the shifts are movs with a register-specified shift, neg is rsb Rd, Rs, #0.
inline constexpr uint16_t ops[16] = {1, 2, 14, 14, 14, 6, 7, 14, 9, 4, 11, 12, 13, 35, 15, 16};
}  // namespace fmt4_alu_reg

}  // namespace armv4t
