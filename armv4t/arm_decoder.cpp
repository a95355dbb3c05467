/*
 * Turns a 32-bit ARM word and its address into an Instr record. ArmDecoder::decode tests for BX
 * first, then uses twelve bits of the word as an index into a class table and hands the word to
 * the matching per-class method. Those methods start from blank, directly or through another
 * decoder, and then fill in the fields of their form; fields left alone keep the defaults of
 * Instr. Operand and shift decoding and the marking of R15 writes sit in helpers that several
 * classes share. The tables are compile-time constants, so calls do not depend on one another.
 */
#include "armv4t/arm_decoder.h"

#include <array>
#include <cstddef>

namespace armv4t {

namespace {

enum class ArmClass : uint8_t {
    BranchExchange,
    Branch,
    SoftwareInterrupt,
    BlockDataTransfer,
    Undefined,
    SingleDataTransfer,
    Multiply,
    MultiplyLong,
    Swap,
    HalfwordTransfer,
    PsrTransfer,
    DataProcessing,
};

// A word matches when word & mask equals value, so value must have no bit outside mask or the
// entry can never match.
struct ArmEncoding {
    uint32_t mask;
    uint32_t value;
    ArmClass cls;
};

// The ARM encoding forms, tested in this order; the first match decides. Patterns show bits 27-0
// (the condition is never tested); x = not tested.
constexpr ArmEncoding kArmEncodings[] = {
    // 0001 0010 1111 1111 1111 0001 mmmm  BX Rm
    {0x0FFFFFF0, 0x012FFF10, ArmClass::BranchExchange},
    // 101L oooo oooo oooo oooo oooo oooo  B, BL
    {0x0E000000, 0x0A000000, ArmClass::Branch},
    // 1111 cccc cccc cccc cccc cccc cccc  SWI
    {0x0F000000, 0x0F000000, ArmClass::SoftwareInterrupt},
    // 100P USWL nnnn llll llll llll llll  LDM, STM
    {0x0E000000, 0x08000000, ArmClass::BlockDataTransfer},
    // 011x xxxx xxxx xxxx xxxx xxxx xxx1 xxxx  undefined (register-offset transfer with bit 4)
    {0x0E000010, 0x06000010, ArmClass::Undefined},
    // 01IP UBWL nnnn dddd oooo oooo oooo  LDR, STR, LDRB, STRB
    {0x0C000000, 0x04000000, ArmClass::SingleDataTransfer},
    // 1xxx xxxx ...                        coprocessor forms: undefined
    {0x08000000, 0x08000000, ArmClass::Undefined},
    // 0000 0xAS dddd nnnn ssss 1001 mmmm  MUL, MLA (bit 22 not tested)
    {0x0F8000F0, 0x00000090, ArmClass::Multiply},
    // 0000 1UAS hhhh llll ssss 1001 mmmm  UMULL, UMLAL, SMULL, SMLAL
    {0x0F8000F0, 0x00800090, ArmClass::MultiplyLong},
    // 0001 0B00 nnnn dddd xxxx 1001 mmmm  SWP, SWPB
    {0x0FB000F0, 0x01000090, ArmClass::Swap},
    // 000P UIWL nnnn dddd iiii 1SH1 iiii  LDRH, STRH, LDRSB, LDRSH
    {0x0E000090, 0x00000090, ArmClass::HalfwordTransfer},
    // 00I1 0Px0 ffff dddd xxxx xxxx xxxx  MRS (x = 0), MSR (x = 1): TST..CMN opcodes without S
    {0x0D900000, 0x01000000, ArmClass::PsrTransfer},
    // 00Io oooS nnnn dddd 2222 2222 2222  data processing
    {0x0C000000, 0x00000000, ArmClass::DataProcessing},
};

// After BX, every form tests only bits 20-27 and 4-7, so the class of any word is a lookup on those
// twelve bits, built at compile time from the table above.
constexpr uint32_t kLookupBits = 0x0FF000F0;
// The scan starts at 1 because BX also tests bits 8-19, which the index cannot hold. A later entry
// that tested, say, bit 12 would be judged on a zero there and misclassify words, so the build
// stops instead.
static_assert([] {
    for (std::size_t i = 1; i < std::size(kArmEncodings); ++i) {
        if (kArmEncodings[i].mask & ~kLookupBits) {
            return false;
        }
    }
    return true;
}());

// Bits 27-20 become index bits 11-4 and bits 7-4 become index bits 3-0. For example 0xE5912004
// gives 0x590 | 0x0 = 0x590, a single data transfer.
constexpr uint32_t lookup_index(uint32_t word) {
    return ((word >> 16) & 0xFF0) | ((word >> 4) & 0xF);
}

constexpr std::array<ArmClass, 4096> kClassLookup = [] {
    std::array<ArmClass, 4096> lookup{};
    for (uint32_t index = 0; index < 4096; ++index) {
        // The inverse of lookup_index: a representative word with zero in every bit the index
        // drops.
        const uint32_t word = ((index & 0xFF0) << 16) | ((index & 0xF) << 4);
        // Set explicitly because a value-initialised entry would be BranchExchange, the enumerator
        // with value 0.
        lookup[index] = ArmClass::Undefined;
        for (std::size_t i = 1; i < std::size(kArmEncodings); ++i) {
            if ((word & kArmEncodings[i].mask) == kArmEncodings[i].value) {
                lookup[index] = kArmEncodings[i].cls;
                // Stopping at the first match keeps the table's priority. Index 0x009 fits
                // Multiply, HalfwordTransfer and DataProcessing alike, and only the order makes it
                // a multiply.
                break;
            }
        }
    }
    return lookup;
}();

// Numeric IrOp values indexed by the opcode in bits 24-21, so a renumbering of IrOp must be
// carried over here. Opcode 0 gives 1 and opcode 15 gives 16.
constexpr uint16_t kDataProcessingOps[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

constexpr bool bit(uint32_t word, unsigned n) {
    return (word >> n) & 1u;
}
constexpr uint8_t field4(uint32_t word, unsigned low) {
    return static_cast<uint8_t>((word >> low) & 0xF);
}

Instr blank(uint32_t word, uint32_t addr) {
    Instr in;
    in.addr = addr;
    in.raw = word;
    in.cond = static_cast<Cond>(word >> 28);
    return in;
}

// Shared by the data-processing, LDR and LDM decoders. The destination is known only at run time,
// hence indirect, and target is not filled in.
void mark_pc_write(Instr& in) {
    in.is_branch = true;
    in.is_indirect = true;
    in.writes_pc = true;
}

// Only ROR with amount 0 changes kind. Callers store the raw amount themselves, so an RRX record
// carries amount 0. The cast needs the first four ShiftKind values to follow the encoding's order.
ShiftKind immediate_shift(uint32_t word) {
    const auto kind = static_cast<ShiftKind>((word >> 5) & 3);
    const uint32_t amount = (word >> 7) & 0x1F;
    return (kind == ShiftKind::Ror && amount == 0) ? ShiftKind::Rrx : kind;
}

}  // namespace

Instr ArmDecoder::decode(uint32_t word, uint32_t addr) {
    // Must come before the lookup: 0xE12FFF1E (BX R14) has index 0x121, which the table classes as
    // a PSR transfer.
    if ((word & kArmEncodings[0].mask) == kArmEncodings[0].value) {
        return decode_branch_exchange(word, addr);
    }
    switch (kClassLookup[lookup_index(word)]) {
        // The table never yields this class, since its scan skips entry 0; the case keeps the
        // switch complete.
        case ArmClass::BranchExchange:
            return decode_branch_exchange(word, addr);
        case ArmClass::Branch:
            return decode_branch(word, addr);
        case ArmClass::SoftwareInterrupt:
            return decode_software_interrupt(word, addr);
        case ArmClass::BlockDataTransfer:
            return decode_block_data_transfer(word, addr);
        case ArmClass::Undefined:
            return decode_undefined(word, addr);
        case ArmClass::SingleDataTransfer:
            return decode_single_data_transfer(word, addr);
        case ArmClass::Multiply:
            return decode_multiply(word, addr);
        case ArmClass::MultiplyLong:
            return decode_multiply_long(word, addr);
        case ArmClass::Swap:
            return decode_swap(word, addr);
        case ArmClass::HalfwordTransfer:
            return decode_halfword_transfer(word, addr);
        case ArmClass::PsrTransfer:
            return decode_psr_transfer(word, addr);
        case ArmClass::DataProcessing:
            return decode_data_processing(word, addr);
    }
    return decode_undefined(word, addr);
}

Op2 ArmDecoder::decode_op2(uint32_t word) {
    Op2 op2;
    if (bit(word, 25)) {
        const uint32_t rotation = ((word >> 8) & 0xF) * 2;
        const uint32_t value = word & 0xFF;
        // Rotation 0 is split off because shifting a 32-bit value by 32 is undefined in C++. Low
        // bits 0x4FF mean 0xFF rotated right by 8, giving 0xFF000000 and a carry of 1.
        op2.imm = rotation == 0 ? value : (value >> rotation) | (value << (32 - rotation));
        op2.imm_carry = rotation == 0 ? 2 : static_cast<int32_t>(op2.imm >> 31);
        return op2;
    }
    op2.is_reg = true;
    op2.rm = field4(word, 0);
    if (bit(word, 4)) {
        op2.shift = static_cast<ShiftKind>((word >> 5) & 3);
        op2.shift_by_reg = true;
        // Here shift_amount is a register number, not a count. ROR is not turned into RRX in this
        // form because the count is unknown until run time.
        op2.shift_amount = field4(word, 8);
    } else {
        op2.shift = immediate_shift(word);
        op2.shift_amount = static_cast<uint8_t>((word >> 7) & 0x1F);
    }
    return op2;
}

Instr ArmDecoder::decode_data_processing(uint32_t word, uint32_t addr) {
    Instr in = blank(word, addr);
    in.op = static_cast<IrOp>(kDataProcessingOps[(word >> 21) & 0xF]);
    in.set_flags = bit(word, 20);
    in.rd = field4(word, 12);
    in.rn = field4(word, 16);
    in.op2 = decode_op2(word);
    // These four write no result, so Rd = 15 is no jump for them. The range test relies on Tst to
    // Cmn being adjacent in IrOp.
    const bool compare_only = in.op >= IrOp::Tst && in.op <= IrOp::Cmn;
    if (in.rd == 15 && !compare_only) {
        mark_pc_write(in);
    }
    return in;
}

Instr ArmDecoder::decode_branch(uint32_t word, uint32_t addr) {
    Instr in = blank(word, addr);
    in.op = bit(word, 24) ? IrOp::Bl : IrOp::B;
    // Shifting left drops the top eight bits, and the signed shift back extends the sign of the
    // 24-bit offset.
    const int32_t offset = static_cast<int32_t>(word << 8) >> 8;
    // The offset counts words from the instruction's address plus 8. 0xEAFFFFFE at 0x100 has
    // offset -2, so the target is 0x100 + 8 - 8 = 0x100, a branch to itself. Unsigned arithmetic
    // lets the address wrap.
    in.target = addr + 8 + static_cast<uint32_t>(offset) * 4;
    in.link = in.is_call = bit(word, 24);
    in.is_branch = true;
    return in;
}

Instr ArmDecoder::decode_branch_exchange(uint32_t word, uint32_t addr) {
    Instr in = blank(word, addr);
    in.op = IrOp::Bx;
    in.rm = field4(word, 0);
    in.exchange = true;
    in.is_branch = true;
    in.is_indirect = true;
    // Only R14 counts as a return here; for other registers the code generator's caller can set
    // CodegenCtx::bx_is_return.
    in.is_return = in.rm == 14;
    return in;
}

Instr ArmDecoder::decode_single_data_transfer(uint32_t word, uint32_t addr) {
    Instr in = blank(word, addr);
    const bool load = bit(word, 20);
    const bool byte = bit(word, 22);
    in.op = load ? (byte ? IrOp::Ldrb : IrOp::Ldr) : (byte ? IrOp::Strb : IrOp::Str);
    in.rd = field4(word, 12);
    in.mem_rn = field4(word, 16);
    in.pre_index = bit(word, 24);
    in.add_offset = bit(word, 23);
    // Post-indexed forms (bit 24 clear) update the base whatever bit 21 says.
    in.writeback = bit(word, 21) || !bit(word, 24);
    in.byte_access = byte;
    // The opposite sense to data processing, where bit 25 selects the immediate. Register offsets
    // take only constant shifts, as decode sends words with bit 4 set to the undefined class.
    in.offset_is_reg = bit(word, 25);
    if (in.offset_is_reg) {
        in.offset_rm = field4(word, 0);
        in.offset_shift = immediate_shift(word);
        in.offset_shift_amount = static_cast<uint8_t>((word >> 7) & 0x1F);
    } else {
        // An unsigned magnitude; add_offset carries the direction.
        in.offset_imm = word & 0xFFF;
    }
    if (load && in.rd == 15) {
        mark_pc_write(in);
    }
    return in;
}

Instr ArmDecoder::decode_halfword_transfer(uint32_t word, uint32_t addr) {
    const uint32_t sh = (word >> 5) & 3;
    IrOp op = IrOp::Und;
    if (bit(word, 20)) {
        // Indexed by the SH bits. Entry 0 is no load, and stores accept only SH = 1; the remaining
        // combinations end as undefined records.
        constexpr IrOp kLoads[4] = {IrOp::Und, IrOp::Ldrh, IrOp::Ldrsb, IrOp::Ldrsh};
        op = kLoads[sh];
    } else if (sh == 1) {
        op = IrOp::Strh;
    }
    if (op == IrOp::Und) {
        return decode_undefined(word, addr);
    }
    Instr in = blank(word, addr);
    in.op = op;
    in.rd = field4(word, 12);
    in.mem_rn = field4(word, 16);
    in.pre_index = bit(word, 24);
    in.add_offset = bit(word, 23);
    in.writeback = bit(word, 21) || !bit(word, 24);
    // Bit 22 set means an immediate offset, the reverse of bit 25 in the word and byte transfers.
    in.offset_is_reg = !bit(word, 22);
    if (in.offset_is_reg) {
        in.offset_rm = field4(word, 0);
    } else {
        // The 8-bit offset is split around the SH bits: 0xE1D011B4 has high nibble 1 and low
        // nibble 4, giving 0x14.
        in.offset_imm = (((word >> 8) & 0xF) << 4) | (word & 0xF);
    }
    return in;
}

Instr ArmDecoder::decode_block_data_transfer(uint32_t word, uint32_t addr) {
    Instr in = blank(word, addr);
    in.block_load = bit(word, 20);
    in.op = in.block_load ? IrOp::Ldm : IrOp::Stm;
    in.block_rn = field4(word, 16);
    in.block_pre = bit(word, 24);
    in.block_up = bit(word, 23);
    in.user_bank = bit(word, 22);
    in.block_writeback = bit(word, 21);
    in.reg_list = static_cast<uint16_t>(word & 0xFFFF);
    // An empty list transfers R15 on this processor.
    if (in.block_load && (in.reg_list == 0 || (in.reg_list & 0x8000))) {
        mark_pc_write(in);
        // Set for any LDM that loads R15, whatever the base register.
        in.is_return = true;
    }
    return in;
}

Instr ArmDecoder::decode_swap(uint32_t word, uint32_t addr) {
    Instr in = blank(word, addr);
    in.op = bit(word, 22) ? IrOp::Swpb : IrOp::Swp;
    in.rd = field4(word, 12);
    // A swap keeps its address register in rn, not in mem_rn as the other single transfers do.
    in.rn = field4(word, 16);
    in.rm = field4(word, 0);
    return in;
}

Instr ArmDecoder::decode_multiply(uint32_t word, uint32_t addr) {
    Instr in = blank(word, addr);
    in.op = bit(word, 21) ? IrOp::Mla : IrOp::Mul;
    in.set_flags = bit(word, 20);
    // Rd and Rn trade places compared with data processing: Rd is in bits 19-16 and Rn in bits
    // 15-12. For the long forms, which reuse this method, rd is the high result register and rn
    // the low one.
    in.rd = field4(word, 16);
    in.rn = field4(word, 12);
    in.rs = field4(word, 8);
    in.rm = field4(word, 0);
    return in;
}

Instr ArmDecoder::decode_multiply_long(uint32_t word, uint32_t addr) {
    Instr in = decode_multiply(word, addr);
    // Needs Umull, Umlal, Smull and Smlal to be consecutive in IrOp. With bits 21 and 22 both set
    // the sum is Umull + 3, which is Smlal.
    in.op = static_cast<IrOp>(static_cast<uint16_t>(IrOp::Umull) + bit(word, 21) + 2 * bit(word, 22));
    return in;
}

Instr ArmDecoder::decode_psr_transfer(uint32_t word, uint32_t addr) {
    Instr in = blank(word, addr);
    in.use_spsr = bit(word, 22);
    if (!bit(word, 21)) {
        in.op = IrOp::Mrs;
        in.rd = field4(word, 12);
        return in;
    }
    in.op = IrOp::Msr;
    in.psr_mask = field4(word, 16);
    if (bit(word, 25)) {
        in.op2 = decode_op2(word);
    } else {
        // Filled in by hand because decode_op2 would read bits 4-11 as a shift, which the register
        // form of MSR does not have.
        in.op2.is_reg = true;
        in.op2.rm = field4(word, 0);
    }
    return in;
}

Instr ArmDecoder::decode_software_interrupt(uint32_t word, uint32_t addr) {
    Instr in = blank(word, addr);
    in.op = IrOp::Swi;
    in.imm = word & 0xFFFFFF;
    return in;
}

Instr ArmDecoder::decode_undefined(uint32_t word, uint32_t addr) {
    Instr in = blank(word, addr);
    // The code generator tests this flag before the condition and the operation, so it decides how
    // the record is handled.
    in.undefined = true;
    return in;
}

}  // namespace armv4t
