/*
 * Decodes a Thumb halfword in two steps: decode looks up the format by the top byte in a table
 * built at compile time, then calls the one function that knows that format's fields. Each format
 * function starts from blank, directly or through transfer, and fills in the fields its operation
 * needs, with offsets already scaled to bytes. Nothing is kept between calls, so the two halves of
 * a long branch are decoded separately and meet only when they are executed.
 */
#include "armv4t/thumb_decoder.h"

#include <array>

namespace armv4t {

namespace {

// The values select the case in decode. A new format needs an enumerator, a row in kThumbEncodings
// and a case there.
enum class ThumbFormat : uint8_t {
    Undefined,
    ShiftImm,
    AddSub,
    AluImm,
    AluReg,
    HiReg,
    PcRelLoad,
    LdstReg,
    LdstSextReg,
    LdstImm,
    LdstHalfwordImm,
    SpRel,
    LoadAddress,
    AddSubSp,
    PushPop,
    MultiLdst,
    CondBranch,
    Swi,
    UncondBranch,
    LongBranch,
};

// A halfword matches when (half & mask) == value, so value must have no bit outside mask or the
// row can match nothing.
struct ThumbEncoding {
    uint16_t mask;
    uint16_t value;
    ThumbFormat format;
};

// The Thumb encoding forms, tested in this order; the first match decides. Patterns show bits 15-0.
constexpr ThumbEncoding kThumbEncodings[] = {
    {0xF800, 0x1800, ThumbFormat::AddSub},           // 0001 1Ion nnss sddd  2 add/subtract
    {0xE000, 0x0000, ThumbFormat::ShiftImm},         // 000o oiii iiss sddd  1 shift by immediate
    {0xE000, 0x2000, ThumbFormat::AluImm},           // 001o oddd iiii iiii  3 immediate ALU
    {0xFC00, 0x4000, ThumbFormat::AluReg},           // 0100 00oo ooss sddd  4 ALU
    {0xFC00, 0x4400, ThumbFormat::HiReg},            // 0100 01oo HHss sddd  5 hi registers, BX
    {0xF800, 0x4800, ThumbFormat::PcRelLoad},        // 0100 1ddd iiii iiii  6 PC-relative load
    {0xF200, 0x5200, ThumbFormat::LdstSextReg},      // 0101 HS1o oobb bddd  8 sign-extended, halfword
    {0xF200, 0x5000, ThumbFormat::LdstReg},          // 0101 LB0o oobb bddd  7 register offset
    {0xE000, 0x6000, ThumbFormat::LdstImm},          // 011B Liii iibb bddd  9 immediate offset
    {0xF000, 0x8000, ThumbFormat::LdstHalfwordImm},  // 1000 Liii iibb bddd 10 halfword immediate
    {0xF000, 0x9000, ThumbFormat::SpRel},            // 1001 Lddd iiii iiii 11 SP-relative
    {0xF000, 0xA000, ThumbFormat::LoadAddress},      // 1010 Sddd iiii iiii 12 load address
    {0xF600, 0xB400, ThumbFormat::PushPop},          // 1011 L10R llll llll 14 PUSH/POP
    {0xFF00, 0xB000, ThumbFormat::AddSubSp},         // 1011 0000 Siii iiii 13 adjust SP
    {0xE000, 0xA000, ThumbFormat::Undefined},        // 101x xxxx xxxx xxxx    other 1011 forms
    {0xF000, 0xC000, ThumbFormat::MultiLdst},        // 1100 Lbbb llll llll 15 multiple load/store
    {0xFF00, 0xDF00, ThumbFormat::Swi},              // 1101 1111 iiii iiii 17 SWI
    {0xF000, 0xD000, ThumbFormat::CondBranch},       // 1101 cccc iiii iiii 16 conditional branch
    {0xF800, 0xE000, ThumbFormat::UncondBranch},     // 1110 0iii iiii iiii 18 branch
    {0xF800, 0xE800, ThumbFormat::Undefined},        // 1110 1xxx xxxx xxxx    (ARMv5 BLX suffix)
    {0xF000, 0xF000, ThumbFormat::LongBranch},       // 1111 Hiii iiii iiii 19 long branch with link
};

// Every form tests only bits 8-15, so the format of any halfword is a lookup on its top byte.
static_assert([] {
    // kFormatLookup tests the rows with the low byte as 0, so a row that depended on a low bit
    // would be matched wrongly for half of the encodings. This stops the build instead.
    for (const ThumbEncoding& e : kThumbEncodings) {
        if (e.mask & 0x00FF) {
            return false;
        }
    }
    return true;
}());

constexpr std::array<ThumbFormat, 256> kFormatLookup = [] {
    std::array<ThumbFormat, 256> lookup{};
    for (uint32_t top = 0; top < 256; ++top) {
        const uint32_t half = top << 8;
        lookup[top] = ThumbFormat::Undefined;
        for (const ThumbEncoding& e : kThumbEncodings) {
            if ((half & e.mask) == e.value) {
                lookup[top] = e.format;
                // Stopping at the first match is what makes the row order count: 0x1C00 fits both
                // the AddSub and the ShiftImm row, and 0xB500 both PushPop and the broader
                // Undefined row. In each case the earlier, narrower row must win.
                break;
            }
        }
    }
    return lookup;
}();

constexpr bool bit(uint32_t half, unsigned n) {
    return (half >> n) & 1u;
}
// Extracts the 3-bit field whose lowest bit is bit `low`; the result is 0 to 7, so it can name
// only r0-r7.
constexpr uint8_t low3(uint32_t half, unsigned low) {
    return static_cast<uint8_t>((half >> low) & 7);
}

// The common start of the records. Fields that a format function does not set afterwards keep the
// defaults of Instr, so a new format has to set only what differs.
Instr blank(uint16_t half, uint32_t addr) {
    Instr in;
    in.addr = addr;
    in.thumb = true;
    in.raw = half;
    in.cond = Cond::Al;
    return in;
}

// Callers that need a shift set it on the result.
Op2 register_op2(uint8_t rm) {
    Op2 op2;
    op2.is_reg = true;
    op2.rm = rm;
    return op2;
}

// Takes the final operand value: callers multiply scaled fields by 4 before passing them.
Op2 immediate_op2(uint32_t value) {
    Op2 op2;
    op2.imm = value;
    op2.imm_carry = 2;
    return op2;
}

// For results written to R15, where the destination is a run-time value: the flags mark an
// indirect branch and target is left alone.
void mark_pc_write(Instr& in) {
    in.is_branch = true;
    in.is_indirect = true;
    in.writes_pc = true;
}

// Base and direction are common to the Thumb single transfers: the offset is added before the
// access and no writeback is requested. The caller supplies the offset, either offset_imm or
// offset_is_reg with offset_rm.
Instr transfer(uint16_t half, uint32_t addr, IrOp op, uint8_t rd, uint8_t rn) {
    Instr in = blank(half, addr);
    in.op = op;
    in.rd = rd;
    in.mem_rn = rn;
    in.pre_index = true;
    in.add_offset = true;
    return in;
}

IrOp word_byte_op(bool load, bool byte) {
    return load ? (byte ? IrOp::Ldrb : IrOp::Ldr) : (byte ? IrOp::Strb : IrOp::Str);
}

}  // namespace

Instr ThumbDecoder::decode(uint16_t half, uint32_t addr) {
    switch (kFormatLookup[half >> 8]) {
        case ThumbFormat::Undefined:
            return undefined(half, addr);
        case ThumbFormat::ShiftImm:
            return fmt1_shift_imm(half, addr);
        case ThumbFormat::AddSub:
            return fmt2_add_sub(half, addr);
        case ThumbFormat::AluImm:
            return fmt3_alu_imm(half, addr);
        case ThumbFormat::AluReg:
            return fmt4_alu_reg(half, addr);
        case ThumbFormat::HiReg:
            return fmt5_hi_reg(half, addr);
        case ThumbFormat::PcRelLoad:
            return fmt6_pc_rel_load(half, addr);
        case ThumbFormat::LdstReg:
            return fmt7_ldst_reg(half, addr);
        case ThumbFormat::LdstSextReg:
            return fmt8_ldst_sext_reg(half, addr);
        case ThumbFormat::LdstImm:
            return fmt9_ldst_imm(half, addr);
        case ThumbFormat::LdstHalfwordImm:
            return fmt10_ldst_halfword_imm(half, addr);
        case ThumbFormat::SpRel:
            return fmt11_sp_rel(half, addr);
        case ThumbFormat::LoadAddress:
            return fmt12_load_address(half, addr);
        case ThumbFormat::AddSubSp:
            return fmt13_add_sub_sp(half, addr);
        case ThumbFormat::PushPop:
            return fmt14_pushpop(half, addr);
        case ThumbFormat::MultiLdst:
            return fmt15_multi_ldst(half, addr);
        case ThumbFormat::CondBranch:
            return fmt16_cond_branch(half, addr);
        case ThumbFormat::Swi:
            return fmt17_swi(half, addr);
        case ThumbFormat::UncondBranch:
            return fmt18_uncond_branch(half, addr);
        case ThumbFormat::LongBranch:
            return fmt19_long_branch(half, addr);
    }
    // Each enumerator returns above; this covers a value outside the enum.
    return undefined(half, addr);
}

// A shift by immediate becomes a flag-setting mov: 0x0088 gives movs r0,r1,lsl #2. The amount is
// stored as encoded, so lsr or asr with a field of 0, which the architecture defines as a shift by
// 32, keeps shift_amount 0 and the consumer must interpret it.
Instr ThumbDecoder::fmt1_shift_imm(uint16_t half, uint32_t addr) {
    const uint32_t kind = (half >> 11) & 3;
    if (kind == 3) {
        return undefined(half, addr);
    }
    Instr in = blank(half, addr);
    in.op = IrOp::Mov;
    in.set_flags = true;
    in.rd = low3(half, 0);
    in.op2 = register_op2(low3(half, 3));
    // The cast relies on ShiftKind numbering lsl, lsr and asr as 0, 1 and 2, like the encoding.
    in.op2.shift = static_cast<ShiftKind>(kind);
    in.op2.shift_amount = static_cast<uint8_t>((half >> 6) & 0x1F);
    return in;
}

Instr ThumbDecoder::fmt2_add_sub(uint16_t half, uint32_t addr) {
    Instr in = blank(half, addr);
    in.op = bit(half, 9) ? IrOp::Sub : IrOp::Add;
    in.set_flags = true;
    in.rd = low3(half, 0);
    in.rn = low3(half, 3);
    // Bits 6-8 hold a value from 0 to 7 when bit 10 is set and a register number otherwise: 0x1C48
    // is adds r0,r1,#0x1.
    in.op2 = bit(half, 10) ? immediate_op2(low3(half, 6)) : register_op2(low3(half, 6));
    return in;
}

Instr ThumbDecoder::fmt3_alu_imm(uint16_t half, uint32_t addr) {
    Instr in = blank(half, addr);
    // Before "::" name lookup considers namespaces and types but not functions, so this finds the
    // table's namespace and not the member function of the same name. For 0x3801 the index is 3,
    // which gives subs r0,r0,#0x1.
    in.op = static_cast<IrOp>(fmt3_alu_imm::ops[(half >> 11) & 3]);
    in.set_flags = true;
    in.rd = in.rn = low3(half, 8);
    in.op2 = immediate_op2(half & 0xFF);
    return in;
}

Instr ThumbDecoder::fmt4_alu_reg(uint16_t half, uint32_t addr) {
    const uint32_t index = (half >> 6) & 0xF;
    const uint8_t rd = low3(half, 0);
    const uint8_t rs = low3(half, 3);
    Instr in = blank(half, addr);
    in.op = static_cast<IrOp>(fmt4_alu_reg::ops[index]);
    in.set_flags = true;
    // Two-operand Thumb operations read and write the same register, so Rd is also the first
    // operand; the cases below replace that where the ARM form differs.
    in.rd = in.rn = rd;
    switch (index) {
        case 13:  // mul
            // The multiply takes its factors from rm and rs, not from rn and op2: 0x4348 computes
            // r0 = r0 * r1.
            in.rm = rd;
            in.rs = rs;
            break;
        case 9:  // neg: rsb Rd, Rs, #0
            // The operand is Rs rather than Rd: 0x4248 becomes rsbs r0,r1,#0x0, that is r0 = 0 -
            // r1.
            in.rn = rs;
            in.op2 = immediate_op2(0);
            break;
        case 2:
        case 3:
        case 4:
        case 7: {
            // Indexed by the operation number; just entries 2, 3, 4 and 7 are read, the others
            // fill the gaps.
            constexpr ShiftKind kShifts[8] = {ShiftKind::Lsl, ShiftKind::Lsl, ShiftKind::Lsl, ShiftKind::Lsr,
                                              ShiftKind::Asr, ShiftKind::Lsl, ShiftKind::Lsl, ShiftKind::Ror};
            // Rd is the value being shifted and Rs holds the count, so shift_amount carries a
            // register number here: 0x4088 becomes movs r0,r0,lsl r1.
            in.op2 = register_op2(rd);
            in.op2.shift = kShifts[index];
            in.op2.shift_by_reg = true;
            in.op2.shift_amount = rs;
            break;
        }
        default:
            in.op2 = register_op2(rs);
            break;
    }
    return in;
}

Instr ThumbDecoder::fmt5_hi_reg(uint16_t half, uint32_t addr) {
    // Bits 7 and 6 are the fourth bits of the two register numbers, which lets this format reach
    // r8-r15.
    const uint8_t d = static_cast<uint8_t>(bit(half, 7) * 8 + low3(half, 0));
    const uint8_t m = static_cast<uint8_t>(bit(half, 6) * 8 + low3(half, 3));
    Instr in = blank(half, addr);
    switch ((half >> 8) & 3) {
        case 3:
            in.op = IrOp::Bx;
            in.rm = m;
            in.exchange = true;
            in.is_branch = true;
            in.is_indirect = true;
            // A bx through R14 counts as a return, so 0x4770 (bx r14) sets is_return; through
            // another register it is only an indirect branch.
            in.is_return = m == 14;
            return in;
        case 0:
            in.op = IrOp::Add;
            break;
        case 1:
            in.op = IrOp::Cmp;
            // Of the operations here only cmp sets flags; the hi-register add and mov leave them
            // alone, unlike the low-register forms.
            in.set_flags = true;
            break;
        default:
            in.op = IrOp::Mov;
            break;
    }
    in.rd = in.rn = d;
    in.op2 = register_op2(m);
    // cmp has Rd = R15 in its record too but writes no register, so marking it would end the
    // instruction flow at a plain comparison.
    if (d == 15 && in.op != IrOp::Cmp) {
        mark_pc_write(in);
    }
    return in;
}

// The base stays R15 in the record instead of being resolved to an address. The architecture
// clears bit 1 of the PC for this form, and that is not done here, so the consumer has to do it.
// Offsets run from 0 to 1020.
Instr ThumbDecoder::fmt6_pc_rel_load(uint16_t half, uint32_t addr) {
    Instr in = transfer(half, addr, IrOp::Ldr, low3(half, 8), 15);
    in.offset_imm = (half & 0xFFu) * 4;
    return in;
}

Instr ThumbDecoder::fmt7_ldst_reg(uint16_t half, uint32_t addr) {
    Instr in = transfer(half, addr, word_byte_op(bit(half, 11), bit(half, 10)), low3(half, 0), low3(half, 3));
    in.byte_access = bit(half, 10);
    in.offset_is_reg = true;
    in.offset_rm = low3(half, 6);
    return in;
}

Instr ThumbDecoder::fmt8_ldst_sext_reg(uint16_t half, uint32_t addr) {
    constexpr IrOp kOps[4] = {IrOp::Strh, IrOp::Ldrh, IrOp::Ldrsb, IrOp::Ldrsh};  // by S:H
    // S is bit 10 and H is bit 11, so they are swapped to form the S:H index: 0x5600 has S = 1 and
    // H = 0, index 2, ldrsb.
    Instr in = transfer(half, addr, kOps[(bit(half, 10) << 1) | bit(half, 11)], low3(half, 0), low3(half, 3));
    in.offset_is_reg = true;
    in.offset_rm = low3(half, 6);
    return in;
}

Instr ThumbDecoder::fmt9_ldst_imm(uint16_t half, uint32_t addr) {
    const bool byte = bit(half, 12);
    Instr in = transfer(half, addr, word_byte_op(bit(half, 11), byte), low3(half, 0), low3(half, 3));
    const uint32_t offset = (half >> 6) & 0x1F;
    // The field counts access units: 31 means 31 bytes for a byte transfer but 124 for a word.
    in.offset_imm = byte ? offset : offset * 4;
    return in;
}

Instr ThumbDecoder::fmt10_ldst_halfword_imm(uint16_t half, uint32_t addr) {
    Instr in = transfer(half, addr, bit(half, 11) ? IrOp::Ldrh : IrOp::Strh, low3(half, 0), low3(half, 3));
    // Counted in halfwords, so the offset is even and at most 62.
    in.offset_imm = ((half >> 6) & 0x1Fu) * 2;
    return in;
}

Instr ThumbDecoder::fmt11_sp_rel(uint16_t half, uint32_t addr) {
    // The register field is in bits 8-10 here, because the low byte holds the offset in words.
    Instr in = transfer(half, addr, bit(half, 11) ? IrOp::Ldr : IrOp::Str, low3(half, 8), 13);
    in.offset_imm = (half & 0xFFu) * 4;
    return in;
}

Instr ThumbDecoder::fmt12_load_address(uint16_t half, uint32_t addr) {
    Instr in = blank(half, addr);
    in.op = IrOp::Add;
    in.rd = low3(half, 8);
    // With R15 as base the same PC alignment rule applies as in fmt6_pc_rel_load. No flags are
    // set, unlike the other low-register adds.
    in.rn = bit(half, 11) ? 13 : 15;
    in.op2 = immediate_op2((half & 0xFFu) * 4);
    return in;
}

Instr ThumbDecoder::fmt13_add_sub_sp(uint16_t half, uint32_t addr) {
    Instr in = blank(half, addr);
    // Bit 7 is the sign and the low seven bits a magnitude in words, so the range is -508 to +508:
    // 0xB082 is sub r13,r13,#0x8. Flags stay unchanged.
    in.op = bit(half, 7) ? IrOp::Sub : IrOp::Add;
    in.rd = in.rn = 13;
    in.op2 = immediate_op2((half & 0x7Fu) * 4);
    return in;
}

Instr ThumbDecoder::fmt14_pushpop(uint16_t half, uint32_t addr) {
    const bool load = bit(half, 11);
    Instr in = blank(half, addr);
    in.op = load ? IrOp::Ldm : IrOp::Stm;
    in.block_rn = 13;
    // The stack grows down: a push decrements before each store and a pop increments after each
    // load, so the two undo each other.
    in.block_pre = !load;
    in.block_up = load;
    in.block_writeback = true;
    in.block_load = load;
    in.reg_list = half & 0xFF;
    if (bit(half, 8)) {
        // Bit 8 adds R14 to a push but R15 to a pop: 0xB510 stores r4 and r14, and 0xBD10 loads r4
        // and r15. Only the pop changes the flow, so only it is marked as a return.
        in.reg_list |= load ? 0x8000 : 0x4000;
        if (load) {
            mark_pc_write(in);
            in.is_return = true;
        }
    }
    return in;
}

Instr ThumbDecoder::fmt15_multi_ldst(uint16_t half, uint32_t addr) {
    const bool load = bit(half, 11);
    Instr in = blank(half, addr);
    in.op = load ? IrOp::Ldm : IrOp::Stm;
    in.block_rn = low3(half, 8);
    in.block_up = true;
    // Set even when the base is also in reg_list; what the base then ends up holding is left to
    // the code that executes the record. The transfer is increment-after, so block_pre is not set.
    in.block_writeback = true;
    in.block_load = load;
    in.reg_list = half & 0xFF;
    return in;
}

Instr ThumbDecoder::fmt16_cond_branch(uint16_t half, uint32_t addr) {
    Instr in = blank(half, addr);
    in.op = IrOp::B;
    // Halfwords with top byte 0xDF match the SWI row first, so through decode this is never Nv.
    in.cond = static_cast<Cond>((half >> 8) & 0xF);
    const int32_t offset = static_cast<int8_t>(half & 0xFF);
    // The PC reads as addr + 4 and the offset counts halfwords: 0xD0FE has offset -2 and branches
    // to itself. The arithmetic is unsigned so that negative offsets wrap with defined behaviour.
    in.target = addr + 4 + static_cast<uint32_t>(offset) * 2;
    in.is_branch = true;
    return in;
}

// Not marked as a branch; the record just carries the 8-bit comment number in imm.
Instr ThumbDecoder::fmt17_swi(uint16_t half, uint32_t addr) {
    Instr in = blank(half, addr);
    in.op = IrOp::Swi;
    in.imm = half & 0xFF;
    return in;
}

Instr ThumbDecoder::fmt18_uncond_branch(uint16_t half, uint32_t addr) {
    Instr in = blank(half, addr);
    in.op = IrOp::B;
    // Moves bit 10 up to the sign bit and back to sign-extend the 11-bit field: 0xE7FE gives -2, a
    // branch to itself. The left shift is done unsigned to avoid signed overflow.
    const int32_t offset = static_cast<int32_t>(static_cast<uint32_t>(half) << 21) >> 21;
    in.target = addr + 4 + static_cast<uint32_t>(offset) * 2;
    in.is_branch = true;
    return in;
}

Instr ThumbDecoder::fmt19_long_branch(uint16_t half, uint32_t addr) {
    Instr in = blank(half, addr);
    // Both halves carry the call flags, although the target of bl.hi is a value for LR and not an
    // address to jump to.
    in.link = in.is_branch = in.is_call = true;
    const uint32_t offset = half & 0x7FFu;
    if (bit(half, 11)) {
        in.op = IrOp::BlLo;
        in.imm = offset * 2;
    } else {
        in.op = IrOp::BlHi;
        const int32_t high = static_cast<int32_t>(offset << 21) >> 21;
        // The upper half of the offset, in units of 4096 bytes. At 0x08000100 the pair 0xF000,
        // 0xF802 puts 0x08000104 into LR, then adds 4 and continues at 0x08000108.
        in.target = addr + 4 + static_cast<uint32_t>(high) * 4096;
    }
    return in;
}

// Only the flag is added; raw keeps the halfword, so a listing can still show it.
Instr ThumbDecoder::undefined(uint16_t half, uint32_t addr) {
    Instr in = blank(half, addr);
    in.undefined = true;
    return in;
}

}  // namespace armv4t
