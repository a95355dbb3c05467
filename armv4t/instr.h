#pragma once
// The decoded instruction record shared by every consumer of guest code: the ARM and Thumb decoders
// fill it, the interpreter executes it, the function finder walks code with it, the code generator
// turns it into C text and the emitter lists it above each translated instruction.

#include <cstdint>

namespace armv4t {

// ARM condition field, 0-15 (a record may carry any 8-bit value; only 0-15 are conditions).
enum class Cond : uint8_t {
    Eq = 0,
    Ne = 1,
    Cs = 2,
    Cc = 3,
    Mi = 4,
    Pl = 5,
    Vs = 6,
    Vc = 7,
    Hi = 8,
    Ls = 9,
    Ge = 10,
    Lt = 11,
    Gt = 12,
    Le = 13,
    Al = 14,
    Nv = 15,
};

// The operation. The listing name of each value is in the comment; values 1-16 are the ARM
// data-processing opcodes plus 1. A record may hold any 16-bit value; values above 43 are not
// operations (they list as "?" and cost 1).
enum class IrOp : uint16_t {
    Und = 0,     // "UND": no operation decoded
    And = 1,     // "and"
    Eor = 2,     // "eor"
    Sub = 3,     // "sub"
    Rsb = 4,     // "rsb"
    Add = 5,     // "add"
    Adc = 6,     // "adc"
    Sbc = 7,     // "sbc"
    Rsc = 8,     // "rsc"
    Tst = 9,     // "tst"
    Teq = 10,    // "teq"
    Cmp = 11,    // "cmp"
    Cmn = 12,    // "cmn"
    Orr = 13,    // "orr"
    Mov = 14,    // "mov"
    Bic = 15,    // "bic"
    Mvn = 16,    // "mvn"
    B = 17,      // "b"
    Bl = 18,     // "bl": ARM branch with link
    Bx = 19,     // "bx"
    Blx = 20,    // "blx": reserved, no decoder produces it
    BlHi = 21,   // "bl.hi": first half of a Thumb BL pair, sets LR
    BlLo = 22,   // "bl.lo": second half of a Thumb BL pair, branches
    Ldr = 23,    // "ldr"
    Str = 24,    // "str"
    Ldrb = 25,   // "ldrb"
    Strb = 26,   // "strb"
    Ldrh = 27,   // "ldrh"
    Strh = 28,   // "strh"
    Ldrsb = 29,  // "ldrsb"
    Ldrsh = 30,  // "ldrsh"
    Ldm = 31,    // "ldm": also Thumb POP and LDMIA
    Stm = 32,    // "stm": also Thumb PUSH and STMIA
    Swp = 33,    // "swp"
    Swpb = 34,   // "swpb"
    Mul = 35,    // "mul"
    Mla = 36,    // "mla"
    Umull = 37,  // "umull"
    Umlal = 38,  // "umlal"
    Smull = 39,  // "smull"
    Smlal = 40,  // "smlal"
    Swi = 41,    // "swi"
    Mrs = 42,    // "mrs"
    Msr = 43,    // "msr"
};

// The highest value that names an operation.
inline constexpr uint16_t kIrOpLast = 43;

// Barrel-shifter operation. An immediate amount of 0 keeps the encoding's meaning: LSL #0 is no shift,
// LSR #0 and ASR #0 shift by 32. Decoders never produce ROR #0; they turn it into RRX.
enum class ShiftKind : uint8_t {
    Lsl = 0,
    Lsr = 1,
    Asr = 2,
    Ror = 3,
    Rrx = 4,  // rotate right by one through carry
};

// Second operand of a data-processing instruction or MSR.
struct Op2 {
    bool is_reg = false;    // 1: shifted register; 0: immediate
    uint32_t imm = 0;       // immediate form: the value, already rotated
    int32_t imm_carry = 0;  // immediate form: shifter carry out 0 or 1, or 2 = keep the current C
    uint8_t rm = 0;         // register form: the register to shift
    ShiftKind shift = ShiftKind::Lsl;
    bool shift_by_reg = false;  // the amount comes from the bottom byte of register `shift_amount`
    uint8_t shift_amount = 0;   // immediate amount 0-31, or the amount register
};

// One decoded instruction. Decoders clear the whole record first, so every field an instruction
// class does not use is 0.
struct Instr {
    uint32_t addr = 0;     // guest address of the instruction
    bool thumb = false;    // record from the Thumb decoder
    uint32_t raw = 0;      // the ARM word, or the Thumb halfword zero-extended
    Cond cond = Cond::Eq;  // ARM: bits 28-31; Thumb: Al except conditional branches
    IrOp op = IrOp::Und;
    bool set_flags = false;  // S bit
    uint8_t rd = 0;          // destination; long multiplies: RdHi
    uint8_t rn = 0;          // first operand; MLA: accumulate; long multiplies: RdLo; SWP: address
    uint8_t rs = 0;          // multiplies: multiplier register
    uint8_t rm = 0;          // BX: target; SWP: source; multiplies: multiplicand
    Op2 op2;                 // data processing and MSR

    // Single loads and stores.
    uint8_t mem_rn = 0;          // base register
    bool pre_index = false;      // P: offset applied before the access
    bool add_offset = false;     // U: offset added (clear: subtracted)
    bool writeback = false;      // pre-indexed with W, and every post-indexed access
    bool byte_access = false;    // B bit of word/byte transfers; informational only
    bool offset_is_reg = false;  // the offset is a register
    uint32_t offset_imm = 0;     // unsigned immediate offset
    uint8_t offset_rm = 0;       // offset register
    ShiftKind offset_shift = ShiftKind::Lsl;
    bool offset_shift_by_reg = false;  // always 0: offset registers shift by an immediate only
    uint8_t offset_shift_amount = 0;

    // Load and store multiple (PUSH and POP included).
    uint8_t block_rn = 0;
    bool block_pre = false;        // P: step before each word
    bool block_up = false;         // U: addresses ascend from the base
    bool user_bank = false;        // S ("^"): user-bank transfer, or CPSR from SPSR when loading R15
    bool block_writeback = false;  // W
    bool block_load = false;       // L
    uint16_t reg_list = 0;         // bit n = Rn

    uint32_t target = 0;    // B, BL, Thumb B: absolute target; bl.hi: the value put into LR
    bool link = false;      // BL and both halves of a Thumb BL pair
    bool exchange = false;  // BX
    uint32_t imm = 0;       // SWI: comment field; bl.lo: low offset, already doubled
    uint8_t psr_mask = 0;   // MSR fields: 1 c, 2 x, 4 s, 8 f
    bool use_spsr = false;  // MRS/MSR act on the SPSR of the current mode

    bool is_branch = false;    // may change the flow of control
    bool is_call = false;      // ARM BL and both halves of a Thumb BL pair
    bool is_return = false;    // BX LR, LDM/POP loading R15, ARM LDM with an empty list
    bool is_indirect = false;  // target known only at run time
    bool writes_pc = false;    // R15 is the destination of data processing, a load or a load multiple
    bool undefined = false;    // only addr, thumb, raw, cond and this field are meaningful; op is Und
};

}  // namespace armv4t
