#pragma once
// ARM (32-bit) instruction decoder. A pure function of the word and its address: no state, no memory
// access, no failure. Words that are not ARMv4T instructions become records with `undefined` set
// (op Und); there is no BLX, no coprocessor instruction and no check of should-be-one/zero fields.
// Every operation clears the record, then sets addr, thumb = 0, raw = word and cond = bits 28-31.

#include <cstdint>

#include "armv4t/instr.h"

namespace armv4t {

class ArmDecoder {
  public:
    // Any word. Picks the class by the encoding table in arm_decoder.cpp (first match wins) and
    // returns exactly what that class's operation returns.
    static Instr decode(uint32_t word, uint32_t addr);

    // Per-class operations: each assumes the word is of its class and does not test it.
    static Instr decode_data_processing(uint32_t word, uint32_t addr);
    static Instr decode_branch(uint32_t word, uint32_t addr);                // B, BL
    static Instr decode_branch_exchange(uint32_t word, uint32_t addr);       // BX
    static Instr decode_single_data_transfer(uint32_t word, uint32_t addr);  // LDR, STR, LDRB, STRB
    // LDRH, STRH, LDRSB, LDRSH; the SH/L combinations outside those four give the undefined record.
    static Instr decode_halfword_transfer(uint32_t word, uint32_t addr);
    static Instr decode_block_data_transfer(uint32_t word, uint32_t addr);  // LDM, STM
    static Instr decode_swap(uint32_t word, uint32_t addr);                 // SWP, SWPB
    static Instr decode_multiply(uint32_t word, uint32_t addr);             // MUL, MLA
    static Instr decode_multiply_long(uint32_t word, uint32_t addr);        // UMULL, UMLAL, SMULL, SMLAL
    static Instr decode_psr_transfer(uint32_t word, uint32_t addr);         // MRS, MSR
    static Instr decode_software_interrupt(uint32_t word, uint32_t addr);
    static Instr decode_undefined(uint32_t word, uint32_t addr);

    // Operand 2 of a data-processing word: with bit 25 the rotated 8-bit immediate (imm_carry 2 when
    // the rotation is 0, else bit 31 of the value); otherwise the shifted register, with ROR #0
    // turned into RRX and LSR/ASR #0 kept (they mean 32).
    static Op2 decode_op2(uint32_t word);
};

}  // namespace armv4t
