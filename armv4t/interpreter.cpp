/*
 * Executes one decoded ARM or Thumb instruction at a time against a CPUState and a Bus.
 * Interpreter::step tests the condition, dispatches on the operation to a helper, then adds up the
 * cycles and moves R15 on unless the step code says that the helper has set it or that the
 * instruction was not carried out. Operand reads of R15 are computed from the record's address
 * plus the pipeline offset, not taken from the register file. Mode changes exchange R13, R14 and,
 * for FIQ, R8-R12 between the live registers and the banks, so R[] holds the current mode's view.
 */
#include "armv4t/interpreter.h"

#include <array>
#include <bit>

#include "armv4t/cycles.h"

namespace armv4t {

namespace {

// [cond][NZCV nibble as packed in CPSR bits 0-3] -> passes.
constexpr std::array<std::array<bool, 16>, 16> kCondTable = [] {
    // Filled at compile time, so a condition test at run time is one lookup. With Z and C set the
    // nibble is 6: EQ, CS and LS pass, while HI fails because Z is set.
    std::array<std::array<bool, 16>, 16> table{};
    for (unsigned flags = 0; flags < 16; ++flags) {
        // N is the lowest bit here, the reverse of the architectural order in CPSR bits 31-28.
        // set_nzcv packs the flags the same way and the two must agree.
        const bool n = flags & 1, z = flags & 2, c = flags & 4, v = flags & 8;
        // Each position is the numeric value of a Cond, so the order must follow that enum.
        const bool pass[16] = {
            z,             // EQ
            !z,            // NE
            c,             // CS
            !c,            // CC
            n,             // MI
            !n,            // PL
            v,             // VS
            !v,            // VC
            c && !z,       // HI
            !c || z,       // LS
            n == v,        // GE
            n != v,        // LT
            !z && n == v,  // GT
            z || n != v,   // LE
            true,          // AL
            false,         // NV
        };
        for (unsigned cond = 0; cond < 16; ++cond) {
            table[cond][flags] = pass[cond];
        }
    }
    return table;
}();

// Shifter output. Logical operations take the carry as their new C flag; arithmetic ones replace
// it with the adder's carry.
struct Shifted {
    uint32_t value;
    bool carry;
};

// Shift by an amount where 0 leaves value and carry unchanged for every kind (register amounts).
Shifted shift_by_amount(ShiftKind kind, uint32_t v, uint32_t amount, bool c) {
    switch (kind) {
        case ShiftKind::Lsl:
            if (amount == 0) return {v, c};
            // The carry is the last bit shifted out: 0x80000001 shifted left by 1 gives 2 with
            // carry 1. Amount 0 has to be handled before this, since v >> 32 is undefined in C++.
            if (amount < 32) return {v << amount, ((v >> (32 - amount)) & 1) != 0};
            if (amount == 32) return {0, (v & 1) != 0};
            return {0, false};
        case ShiftKind::Lsr:
            if (amount == 0) return {v, c};
            if (amount < 32) return {v >> amount, ((v >> (amount - 1)) & 1) != 0};
            // A shift by exactly 32 empties the value but still passes bit 31 out as carry; a
            // larger amount leaves no bit to pass out.
            if (amount == 32) return {0, (v >> 31) != 0};
            return {0, false};
        case ShiftKind::Asr:
            if (amount == 0) return {v, c};
            if (amount < 32)
                return {static_cast<uint32_t>(static_cast<int32_t>(v) >> amount),
                        ((v >> (amount - 1)) & 1) != 0};
            // From 32 upwards each result bit and the carry equal the sign bit. Shifting by 31
            // gives that result without an undefined C++ shift.
            return {static_cast<uint32_t>(static_cast<int32_t>(v) >> 31), (v >> 31) != 0};
        case ShiftKind::Ror: {
            if (amount == 0) return {v, c};
            // A non-zero multiple of 32 leaves the value as it was but still sets the carry from
            // bit 31, which is why amount 0 is tested on the full amount and not on its low five
            // bits.
            const uint32_t r = std::rotr(v, static_cast<int>(amount & 31));
            return {r, (r >> 31) != 0};
        }
        case ShiftKind::Rrx:
            // The amount is ignored, so this rotates even when it is 0. The old carry enters at
            // bit 31 and bit 0 leaves: value 3 with carry set gives 0x80000001 and carry 1.
            return {(static_cast<uint32_t>(c) << 31) | (v >> 1), (v & 1) != 0};
    }
    return {v, c};
}

// Shift by an immediate amount: LSR #0 and ASR #0 mean a shift by 32.
Shifted shift_by_immediate(ShiftKind kind, uint32_t v, uint32_t amount, bool c) {
    // LSR #0 of 0x80000000 therefore gives 0 with carry 1. Amounts taken from a register must go
    // straight to shift_by_amount, where 0 means no shift.
    if (amount == 0 && (kind == ShiftKind::Lsr || kind == ShiftKind::Asr)) {
        amount = 32;
    }
    return shift_by_amount(kind, v, amount, c);
}

// Adder output: the low 32 bits with the C and V flags that belong to them.
struct Sum {
    uint32_t value;
    bool carry;
    bool overflow;
};

// a + b + carry_in in 64 bits; subtraction passes ~b and carry 1 (C = no borrow).
Sum add_with_carry(uint32_t a, uint32_t b, uint32_t carry_in) {
    // 5 - 7 is computed as 5 + 0xFFFFFFF8 + 1 = 0xFFFFFFFE; nothing reaches bit 32, so C is 0 and
    // signals a borrow.
    const uint64_t wide = static_cast<uint64_t>(a) + b + carry_in;
    const uint32_t r = static_cast<uint32_t>(wide);
    // Signed overflow means that both addends differ in sign from the result: 0x7FFFFFFF + 1 gives
    // 0x80000000, and V is set.
    return {r, (wide >> 32) != 0, (((a ^ r) & (b ^ r)) >> 31) != 0};
}

void set_nzcv(CPUState& s, uint32_t result, bool c, bool v) {
    // N sits in bit 0 of the packed form, so the sign bit needs no further shift. The mask below
    // preserves the other packed CPSR bits.
    const uint16_t flags = static_cast<uint16_t>((result >> 31) | (result == 0 ? CPSR::kZ : 0) |
                                                 (c ? CPSR::kC : 0) | (v ? CPSR::kV : 0));
    s.cpsr.bits = static_cast<uint16_t>((s.cpsr.bits & ~0xFu) | flags);
}

// For multiplies, which leave C and V alone. The flags are passed in ready-made because a long
// multiply derives them from a 64-bit result.
void set_nz(CPUState& s, bool n, bool z) {
    s.cpsr.set_n(n);
    s.cpsr.set_z(z);
}

// Alignment for values written to R15: halfword in Thumb, word in ARM. The cleared bits do not
// select a state; a plain load or data-processing write to R15 stays in the current one.
uint32_t pc_mask(const Instr& in) {
    return in.thumb ? ~1u : ~3u;
}

// Data processing (operations 1-16), one instance per operation so that the step dispatches once.
// `extra` receives the register-shift cycle.
template <IrOp op>
uint8_t exec_data_processing(CPUState& s, const Instr& in, uint32_t& extra) {
    const Op2& o = in.op2;
    // Read before any flag is written, because it feeds both the shifter and the carry-in of Adc,
    // Sbc and Rsc.
    const bool c_in = s.cpsr.c();
    const bool by_reg = o.is_reg && o.shift_by_reg;
    Shifted op2;
    if (!o.is_reg) {
        op2 = {o.imm, o.imm_carry == 2 ? c_in : o.imm_carry != 0};
    } else {
        // R15 reads ahead of the instruction: for an ARM instruction at 0x1000 it is 0x1008, or
        // 0x100C when a register supplies the shift amount, since that form takes one more cycle.
        const uint32_t rm = o.rm == 15 ? in.addr + (in.thumb ? 4 : (by_reg ? 12 : 8)) : s.R[o.rm];
        if (by_reg) {
            extra = 1;
            const uint32_t amount =
                o.shift_amount == 15 ? in.addr + (in.thumb ? 8 : 12) : s.R[o.shift_amount];
            // Only the bottom byte counts: a register holding 0x120 shifts by 32, while 0x100
            // shifts by 0 and keeps the value and carry.
            op2 = shift_by_amount(o.shift, rm, amount & 0xFF, c_in);
        } else {
            op2 = shift_by_immediate(o.shift, rm, o.shift_amount, c_in);
        }
    }

    uint32_t rn = 0;
    if (in.rn == 15) {
        constexpr bool arithmetic =
            (op >= IrOp::Sub && op <= IrOp::Rsc) || op == IrOp::Cmp || op == IrOp::Cmn;
        if (in.thumb) {
            // Thumb's PC-relative immediate arithmetic uses a word-aligned PC, while the register
            // forms do not. At 0x1002 the first reads 0x1004 and the second 0x1006.
            rn = (in.addr + 4) & ((arithmetic && !o.is_reg) ? ~3u : ~0u);
        } else {
            rn = in.addr + (by_reg ? 12 : 8);
        }
    } else {
        rn = s.R[in.rn];
    }

    uint32_t result = 0;
    // Defaults for the logical operations: C comes from the shifter and V keeps its value. The
    // arithmetic case below overwrites both.
    bool carry = op2.carry;
    bool overflow = s.cpsr.v();
    switch (op) {
        case IrOp::And:
        case IrOp::Tst:
            result = rn & op2.value;
            break;
        case IrOp::Eor:
        case IrOp::Teq:
            result = rn ^ op2.value;
            break;
        case IrOp::Orr:
            result = rn | op2.value;
            break;
        case IrOp::Mov:
            result = op2.value;
            break;
        case IrOp::Bic:
            result = rn & ~op2.value;
            break;
        case IrOp::Mvn:
            result = ~op2.value;
            break;
        default: {
            Sum sum{};
            switch (op) {
                case IrOp::Sub:
                case IrOp::Cmp:
                    sum = add_with_carry(rn, ~op2.value, 1);
                    break;
                case IrOp::Rsb:
                    // Reverse subtraction swaps the operands, so the register is the one
                    // complemented.
                    sum = add_with_carry(op2.value, ~rn, 1);
                    break;
                case IrOp::Add:
                case IrOp::Cmn:
                    sum = add_with_carry(rn, op2.value, 0);
                    break;
                case IrOp::Adc:
                    sum = add_with_carry(rn, op2.value, c_in);
                    break;
                case IrOp::Sbc:
                    // A clear C subtracts one more: 10 - 3 becomes 10 + 0xFFFFFFFC + 0, which
                    // leaves 6 with C set.
                    sum = add_with_carry(rn, ~op2.value, c_in);
                    break;
                default:  // Rsc
                    sum = add_with_carry(op2.value, ~rn, c_in);
                    break;
            }
            result = sum.value;
            carry = sum.carry;
            overflow = sum.overflow;
            break;
        }
    }

    // Tst, Teq, Cmp and Cmn are adjacent in IrOp, and this range test depends on that. They return
    // here, so their result never reaches a register.
    if constexpr (op >= IrOp::Tst && op <= IrOp::Cmn) {
        if (in.set_flags) {
            set_nzcv(s, result, carry, overflow);
            // The old "P" forms (TEQP and friends): flags, then CPSR from SPSR, as translated code does.
            // An ARM-state form only: Thumb's hi-register CMP PC, Rs decodes with Rd = 15 too, but
            // sets the flags and nothing else.
            if (in.rd == 15 && !in.thumb && !is_user_or_system(s.cpsr.mode())) {
                restore_cpsr_from_spsr(s);
            }
        }
        return kStepNext;
    }
    if (in.set_flags) {
        // Forms such as SUBS PC, LR, #4 leave an exception. Returning before set_nzcv keeps this
        // result's flags from overwriting the restored CPSR. User and System have no SPSR, so
        // there the instruction sets flags and branches as usual.
        if (in.rd == 15 && !is_user_or_system(s.cpsr.mode())) {
            exception_return(s, result);
            return kStepExceptionReturn;
        }
        set_nzcv(s, result, carry, overflow);
    }
    if (in.rd == 15) {
        // The branch code tells step not to advance R15 past the address just stored.
        s.R[15] = result & pc_mask(in);
        return kStepBranch;
    }
    s.R[in.rd] = result;
    return kStepNext;
}

// Single loads and stores (operations 23-30), one instance per operation.
template <IrOp op>
uint8_t exec_single_transfer(CPUState& s, Bus& bus, const Instr& in, uint32_t* mem) {
    uint32_t base;
    if (in.mem_rn == 15) {
        // Thumb literal loads align the PC first: at 0x1002 the base is 0x1004.
        base = in.thumb ? ((in.addr + 4) & ~3u) : in.addr + 8;
    } else {
        base = s.R[in.mem_rn];
    }
    uint32_t offset = in.offset_imm;
    if (in.offset_is_reg) {
        // An offset register of R15 reads the instruction's address + 8, as any register operand
        // without a register-specified shift does.
        const uint32_t rm = Interpreter::read_reg(s, in.offset_rm, in);
        // The current C is passed in because RRX shifts it into the offset. The shifter's carry
        // out is dropped, as transfers do not change the flags.
        offset = shift_by_immediate(in.offset_shift, rm, in.offset_shift_amount, s.cpsr.c()).value;
    }
    const uint32_t changed = in.add_offset ? base + offset : base - offset;
    // A post-indexed access uses the unmodified base; the changed address then matters only for
    // the write-back below.
    const uint32_t a = in.pre_index ? changed : base;

    bool load = true;
    uint32_t value = 0;
    switch (op) {
        case IrOp::Ldr:
            if (mem) *mem = bus.access_cycles(a, 4, false);
            // An unaligned load reads the enclosing word and rotates the addressed byte down to
            // bits 0-7: with 0x44332211 at 0x1000, loading from 0x1001 gives 0x11443322.
            value = std::rotr(bus.read32(a & ~3u), static_cast<int>((a & 3) * 8));
            break;
        case IrOp::Ldrb:
            if (mem) *mem = bus.access_cycles(a, 1, false);
            value = bus.read8(a);
            break;
        case IrOp::Ldrsb:
            if (mem) *mem = bus.access_cycles(a, 1, false);
            value = static_cast<uint32_t>(static_cast<int8_t>(bus.read8(a)));
            break;
        case IrOp::Ldrh:
            if (mem) *mem = bus.access_cycles(a, 2, false);
            // An odd address rotates the aligned halfword within 32 bits: 0x2211 at 0x1000, loaded
            // from 0x1001, gives 0x11000022.
            value = (a & 1) ? std::rotr(static_cast<uint32_t>(bus.read16(a - 1)), 8) : bus.read16(a);
            break;
        case IrOp::Ldrsh:
            if (mem) *mem = bus.access_cycles(a, 2, false);
            // At an odd address the signed halfword load acts as a signed byte load, so a byte
            // 0x80 there gives 0xFFFFFF80.
            value = (a & 1) ? static_cast<uint32_t>(static_cast<int8_t>(bus.read8(a)))
                            : static_cast<uint32_t>(static_cast<int16_t>(bus.read16(a)));
            break;
        default: {
            load = false;
            // Fetched before the write-back below, so a store whose source is also its base stores
            // the old base. R15 is stored as the instruction's address + 12.
            const uint32_t data = in.rd == 15 ? in.addr + 12 : s.R[in.rd];
            if constexpr (op == IrOp::Str) {
                if (mem) *mem = bus.access_cycles(a, 4, false);
                // Stores drop the low address bits and, unlike loads, do not rotate the data.
                bus.write32(a & ~3u, data);
            } else if constexpr (op == IrOp::Strb) {
                if (mem) *mem = bus.access_cycles(a, 1, false);
                bus.write8(a, static_cast<uint8_t>(data));
            } else {
                if (mem) *mem = bus.access_cycles(a, 2, false);
                bus.write16(a & ~1u, static_cast<uint16_t>(data));
            }
            break;
        }
    }

    // When a load targets its own base register, the loaded value wins and the write-back is
    // dropped.
    if (in.writeback && !(load && in.mem_rn == in.rd)) {
        s.R[in.mem_rn] = changed;
    }
    if (load) {
        if (in.rd == 15) {
            s.R[15] = value & pc_mask(in);
            return kStepBranch;
        }
        s.R[in.rd] = value;
    }
    return kStepNext;
}

// Number of registers in a list (a portable population count; the library call is slow).
uint32_t count_registers(uint32_t list) {
    // Sums bits in pairs, then nibbles, then bytes. List 0x400F goes through 0x400A, 0x1004 and
    // 0x0104 to 5. The masks cover 16 bits, so wider input is not counted correctly.
    list = list - ((list >> 1) & 0x5555);
    list = (list & 0x3333) + ((list >> 2) & 0x3333);
    list = (list + (list >> 4)) & 0x0F0F;
    return (list + (list >> 8)) & 0x1F;
}

// Where a user-bank transfer finds register r (8-14) of the User bank.
uint32_t* user_bank_slot(CPUState& s, unsigned r) {
    // FIQ alone has its own R8-R12, while R13 and R14 are banked in each mode except User and
    // System. In the remaining cases, R0-R7 included, the live register already is the User one.
    // The pointer serves both loads and stores.
    const uint8_t mode = s.cpsr.mode();
    if (r >= 8 && r <= 12 && mode == kModeFiq) {
        return &s.r8_r12_usr[r - 8];
    }
    if (r >= 13 && r <= 14 && !is_user_or_system(mode)) {
        return r == 13 ? &s.sp_bank[0] : &s.lr_bank[0];
    }
    return &s.R[r];
}

// Loads R15 from a block transfer word: plain, or as an exception return for the "^" form in a
// privileged mode.
uint8_t load_pc_from_block(CPUState& s, const Instr& in, uint32_t word) {
    if (in.user_bank && !is_user_or_system(s.cpsr.mode())) {
        // Only bit 0 is cleared, not pc_mask's bits, because the state being returned to may be
        // Thumb although this instruction is ARM.
        exception_return(s, word & ~1u);
        return kStepExceptionReturn;
    }
    s.R[15] = word & pc_mask(in);
    return kStepBranch;
}

uint8_t exec_block_transfer(CPUState& s, Bus& bus, const Instr& in, uint32_t* mem) {
    const uint32_t base = s.R[in.block_rn];
    const uint16_t list = in.reg_list;
    uint32_t cost = 0;

    if (list == 0) {
        // An empty list transfers R15 only and moves the base by 64 bytes.
        const uint32_t a =
            in.block_up ? (in.block_pre ? base + 4 : base) : (in.block_pre ? base - 64 : base - 60);
        // The base moves as if all 16 registers had been transferred. From base 0x1000, a
        // descending transfer leaves 0xFC0 and accesses 0xFC0 when stepping before, or 0xFC4 when
        // stepping after.
        const uint32_t new_base = in.block_up ? base + 64 : base - 64;
        if (mem) *mem = bus.access_cycles(a & ~3u, 4, false);
        if (in.block_load) {
            const uint32_t word = bus.read32(a & ~3u);
            // Must precede the R15 load, since an exception return can switch banks and the base
            // would then land in the wrong mode's register.
            if (in.block_writeback) s.R[in.block_rn] = new_base;
            return load_pc_from_block(s, in, word);
        }
        bus.write32(a & ~3u, stm_pc_store_value(s, in));
        if (in.block_writeback) s.R[in.block_rn] = new_base;
        return kStepNext;
    }

    const uint32_t bytes = 4u * count_registers(list);
    // The lowest register goes to the lowest address whatever the direction, so descending forms
    // start at the bottom of the block. Three registers below base 0x1000 start at 0xFF4 (before)
    // or 0xFF8 (after), and both leave the base at 0xFF4.
    uint32_t a =
        in.block_up ? (in.block_pre ? base + 4 : base) : (in.block_pre ? base - bytes : base - bytes + 4);
    const uint32_t new_base = in.block_up ? base + bytes : base - bytes;
    bool sequential = false;

    if (in.block_load) {
        const bool has_pc = list & 0x8000;
        // The "^" form has two meanings: without R15 in the list it loads User-bank registers;
        // with R15 it loads the current bank and then returns from the exception.
        const bool user_regs = in.user_bank && !has_pc;
        uint32_t pc_word = 0;
        // Clearing the lowest set bit on each pass visits the registers in ascending order: list
        // 0x12 gives R1, then R4.
        for (uint32_t pending = list; pending != 0; pending &= pending - 1) {
            const unsigned r = static_cast<unsigned>(std::countr_zero(pending));
            // The first word is charged as a non-sequential access and the following ones as
            // sequential.
            if (mem) cost += bus.access_cycles(a & ~3u, 4, sequential);
            sequential = true;
            const uint32_t word = bus.read32(a & ~3u);
            if (r == 15) {
                // Held back until the other registers and the base are written, because acting on
                // it may change the mode.
                pc_word = word;
            } else if (user_regs) {
                *user_bank_slot(s, r) = word;
            } else {
                s.R[r] = word;
            }
            a += 4;
        }
        if (mem) *mem = cost;
        // The base is written back before any exception return, into the bank that was current when
        // the instruction started.
        if (in.block_writeback && !(list & (1u << in.block_rn))) {
            // Not reached when the base is in the list, so the loaded value stays.
            s.R[in.block_rn] = new_base;
        }
        return has_pc ? load_pc_from_block(s, in, pc_word) : kStepNext;
    }

    // A written-back base is stored with its old value if it is the first register stored,
    // otherwise with its new one. With R1 = 0x1000, STMIA R1!, {R1, R2} stores 0x1000 for R1,
    // while {R0, R1} stores 0x1008.
    const unsigned lowest = static_cast<unsigned>(std::countr_zero(list));
    for (uint32_t pending = list; pending != 0; pending &= pending - 1) {
        const unsigned r = static_cast<unsigned>(std::countr_zero(pending));
        uint32_t value;
        if (r == 15) {
            value = stm_pc_store_value(s, in);
        } else if (in.block_writeback && r == in.block_rn && r != lowest) {
            value = new_base;
        } else if (in.user_bank) {
            value = *user_bank_slot(s, r);
        } else {
            value = s.R[r];
        }
        if (mem) cost += bus.access_cycles(a & ~3u, 4, sequential);
        sequential = true;
        bus.write32(a & ~3u, value);
        a += 4;
    }
    if (mem) *mem = cost;
    if (in.block_writeback) {
        // Done after the loop, so the register still held the old base while the words were being
        // stored.
        s.R[in.block_rn] = new_base;
    }
    return kStepNext;
}

void exec_swap(CPUState& s, Bus& bus, const Instr& in) {
    // The old memory value is read first and the destination written last, so source and
    // destination may be the same register. No bus cost is queried here; step charges the
    // operation's base cost alone.
    const uint32_t a = s.R[in.rn];
    if (in.op == IrOp::Swpb) {
        const uint8_t old = bus.read8(a);
        bus.write8(a, static_cast<uint8_t>(s.R[in.rm]));
        s.R[in.rd] = old;
        return;
    }
    const uint32_t old = bus.read32(a & ~3u);
    bus.write32(a & ~3u, s.R[in.rm]);
    // The loaded word is rotated as in Ldr, by 16 for an address ending in 2, but the stored word
    // is not.
    s.R[in.rd] = std::rotr(old, static_cast<int>((a & 3) * 8));
}

// Returns the multiplier cycles.
uint32_t exec_multiply(CPUState& s, const Instr& in) {
    // Both factors are copied before any register is written, so the destination may also be an
    // operand.
    const uint32_t rm = s.R[in.rm];
    const uint32_t rs = s.R[in.rs];
    if (in.op == IrOp::Mul || in.op == IrOp::Mla) {
        const bool accumulate = in.op == IrOp::Mla;
        // The low 32 bits of a product are the same for signed and unsigned factors, so one
        // multiplication serves both.
        const uint32_t result = rm * rs + (accumulate ? s.R[in.rn] : 0);
        s.R[in.rd] = result;
        if (in.set_flags) set_nz(s, result >> 31, result == 0);
        // The wait depends on the value of one operand: rs in ARM state, rm for the Thumb
        // multiply.
        return accumulate ? mul_wait_cycles(rs, true, 1) : mul_wait_cycles(in.thumb ? rm : rs, true, 0);
    }
    const bool is_signed = in.op == IrOp::Smull || in.op == IrOp::Smlal;
    const bool accumulate = in.op == IrOp::Umlal || in.op == IrOp::Smlal;
    // The signed form widens before multiplying, so -1 times 2 gives 0xFFFFFFFFFFFFFFFE and not a
    // 32-bit product with a zero upper half.
    uint64_t result =
        is_signed
            ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(rs)) * static_cast<int32_t>(rm))
            : static_cast<uint64_t>(rs) * rm;
    if (accumulate) {
        // The accumulator is rd:rn with rd as the high word, the same layout the result is written
        // in. The sum wraps at 64 bits.
        result += (static_cast<uint64_t>(s.R[in.rd]) << 32) | s.R[in.rn];
    }
    s.R[in.rn] = static_cast<uint32_t>(result);
    s.R[in.rd] = static_cast<uint32_t>(result >> 32);
    if (in.set_flags) set_nz(s, (result >> 63) != 0, result == 0);
    return mul_wait_cycles(rs, is_signed, accumulate ? 2 : 1);
}

void exec_msr(CPUState& s, const Instr& in) {
    const uint32_t value = in.op2.is_reg ? s.R[in.op2.rm] : in.op2.imm;
    uint32_t mask = 0;
    for (unsigned field = 0; field < 4; ++field) {
        // Each field bit selects one byte of the status word: psr_mask 9 (c and f) gives
        // 0xFF0000FF.
        if (in.psr_mask & (1u << field)) mask |= 0xFFu << (8 * field);
    }
    // Needed after set_word has replaced the mode, to find the bank that the live registers belong
    // to.
    const uint8_t old_mode = s.cpsr.mode();
    if (in.use_spsr) {
        // Bank 0 has no SPSR (User, System and the values that name no mode): the write is ignored.
        const uint8_t bank = bank_index(old_mode);
        if (bank != 0) {
            s.spsr_bank[bank] = (s.spsr_bank[bank] & ~mask) | (value & mask);
        }
        return;
    }
    if (old_mode == kModeUser) {
        // User mode may change the flag byte but not the control bits, so a mask of 0xFF0000FF
        // shrinks to 0xFF000000.
        mask &= 0xFF000000u;
    }
    s.cpsr.set_word((s.cpsr.word() & ~mask) | (value & mask));
    // The instruction-set state is held twice, here and in the CPSR's T bit, and the two must stay
    // equal.
    s.thumb = s.cpsr.t();
    const uint8_t new_mode = s.cpsr.mode();
    const uint8_t old_bank = bank_index(old_mode);
    const uint8_t new_bank = bank_index(new_mode);
    // The live R13 and R14 are saved before the new mode's pair is loaded; the reverse order would
    // lose them. A switch between User and System moves nothing, as they share bank 0.
    if (new_mode != old_mode && new_bank != old_bank) {
        s.sp_bank[old_bank] = s.R[13];
        s.lr_bank[old_bank] = s.R[14];
        s.R[13] = s.sp_bank[new_bank];
        s.R[14] = s.lr_bank[new_bank];
        switch_r8_r12(s, old_mode, new_mode);
    }
}

// Lets step leave out the two-cycle surcharge for writing R15. It relies on B to BlLo being
// adjacent in IrOp.
bool is_branch_op(IrOp op) {
    return (op >= IrOp::B && op <= IrOp::BlLo);
}

// Shared by the IRQ and SWI entries.
void enter_exception(CPUState& s, uint8_t mode, uint32_t lr, uint32_t vector) {
    const uint8_t old_mode = s.cpsr.mode();
    const uint8_t old_bank = bank_index(old_mode);
    const uint8_t new_bank = bank_index(mode);
    // Taken before any CPSR bit changes, so the SPSR records the interrupted mode, T bit and
    // interrupt mask that the handler's return will restore.
    const uint32_t saved = s.cpsr.word();
    // Saving before loading also covers entry into the mode already active: R13 comes back
    // unchanged and only R14 is replaced.
    s.sp_bank[old_bank] = s.R[13];
    s.lr_bank[old_bank] = s.R[14];
    s.spsr_bank[new_bank] = saved;
    s.R[13] = s.sp_bank[new_bank];
    s.R[14] = lr;
    // Leaving FIQ must put the other modes' R8-R12 back, as an exception return does.
    switch_r8_r12(s, old_mode, mode);
    // Handlers start in ARM state with IRQs masked; the F bit is not touched here.
    s.thumb = 0;
    s.R[15] = vector;
    s.cpsr.set_i(true);
    s.cpsr.set_t(false);
    s.cpsr.set_mode(mode);
}

}  // namespace

bool Interpreter::cond_passes(Cond cond, const CPSR& cpsr) {
    const auto c = static_cast<uint8_t>(cond);
    // The bound check protects the table from a record with a condition above 15; such an
    // instruction simply does not pass.
    return c < 16 && kCondTable[c][cpsr.bits & 0xF];
}

uint32_t Interpreter::read_reg(const CPUState& s, uint8_t reg, const Instr& in) {
    // Covers operands without a register-specified shift; exec_data_processing computes its own
    // larger offset for those.
    return reg == 15 ? in.addr + (in.thumb ? 4 : 8) : s.R[reg];
}

uint32_t stm_pc_store_value(const CPUState&, const Instr& in) {
    // ARM stores its address + 12. The Thumb form aligns to a word, so instructions at 0x1000 and
    // 0x1002 both store 0x1008.
    return in.thumb ? ((in.addr + 4) & ~2u) + 4 : in.addr + 12;
}

void Interpreter::enter_irq(CPUState& s, uint32_t next) {
    // The handler returns with SUBS PC, LR, #4, so LR is set 4 beyond the instruction to resume,
    // in Thumb state as well.
    enter_exception(s, kModeIrq, next + 4, 0x18);
}

void Interpreter::enter_swi(CPUState& s, uint32_t return_addr, bool) {
    // Here LR is the resume address itself, matching a return by MOVS PC, LR.
    enter_exception(s, kModeSupervisor, return_addr, 0x08);
}

uint8_t Interpreter::step(CPUState& s, Bus& bus, const Instr& in, uint32_t* cycles) {
    if (!cond_passes(in.cond, s.cpsr)) {
        // R15 moves relative to its own value, so the caller must enter with it equal to the
        // instruction's address. The condition is tested before the undefined flag, so a failing
        // undefined instruction is merely skipped.
        s.R[15] += in.thumb ? 2 : 4;
        if (cycles) *cycles = 1;
        return kStepNext;
    }
    if (in.undefined) {
        if (cycles) *cycles = 1;
        // Leaves R15 and the other registers as they were, for the caller to deal with.
        return kStepUndefined;
    }

    uint32_t extra = 0;  // memory, register-shift and multiplier cycles
    // Null when the caller wants no cycle count, which spares the helpers the bus timing queries.
    uint32_t* mem = cycles ? &extra : nullptr;
    uint8_t code = kStepNext;
    switch (in.op) {
        case IrOp::And:
            code = exec_data_processing<IrOp::And>(s, in, extra);
            break;
        case IrOp::Eor:
            code = exec_data_processing<IrOp::Eor>(s, in, extra);
            break;
        case IrOp::Sub:
            code = exec_data_processing<IrOp::Sub>(s, in, extra);
            break;
        case IrOp::Rsb:
            code = exec_data_processing<IrOp::Rsb>(s, in, extra);
            break;
        case IrOp::Add:
            code = exec_data_processing<IrOp::Add>(s, in, extra);
            break;
        case IrOp::Adc:
            code = exec_data_processing<IrOp::Adc>(s, in, extra);
            break;
        case IrOp::Sbc:
            code = exec_data_processing<IrOp::Sbc>(s, in, extra);
            break;
        case IrOp::Rsc:
            code = exec_data_processing<IrOp::Rsc>(s, in, extra);
            break;
        case IrOp::Tst:
            code = exec_data_processing<IrOp::Tst>(s, in, extra);
            break;
        case IrOp::Teq:
            code = exec_data_processing<IrOp::Teq>(s, in, extra);
            break;
        case IrOp::Cmp:
            code = exec_data_processing<IrOp::Cmp>(s, in, extra);
            break;
        case IrOp::Cmn:
            code = exec_data_processing<IrOp::Cmn>(s, in, extra);
            break;
        case IrOp::Orr:
            code = exec_data_processing<IrOp::Orr>(s, in, extra);
            break;
        case IrOp::Mov:
            code = exec_data_processing<IrOp::Mov>(s, in, extra);
            break;
        case IrOp::Bic:
            code = exec_data_processing<IrOp::Bic>(s, in, extra);
            break;
        case IrOp::Mvn:
            code = exec_data_processing<IrOp::Mvn>(s, in, extra);
            break;
        case IrOp::B:
            s.R[15] = in.target;
            code = kStepBranch;
            break;
        case IrOp::Bl:
            s.R[14] = in.addr + 4;
            s.R[15] = in.target;
            code = kStepBranch;
            break;
        case IrOp::Bx: {
            // Bit 0 of the target selects Thumb. BX PC in Thumb state at 0x1000 reads 0x1004,
            // whose clear bit 0 switches to ARM.
            const uint32_t target = read_reg(s, in.rm, in);
            s.cpsr.set_t(target & 1);
            s.thumb = target & 1;
            s.R[15] = target & ~1u;
            code = kStepBranch;
            break;
        }
        case IrOp::BlHi:
            // R14 carries everything the second half needs, so the two halves run as separate
            // steps.
            s.R[14] = in.target;
            break;
        case IrOp::BlLo: {
            // Computed before R14 is overwritten. If the first half at 0x1000 left 0x1004, an imm
            // of 0x20 at 0x1002 branches to 0x1024 and sets R14 to 0x1005, whose bit 0 makes a
            // later BX return to Thumb.
            const uint32_t target = (s.R[14] + in.imm) & ~1u;
            s.R[14] = (in.addr + 2) | 1u;
            s.R[15] = target;
            code = kStepBranch;
            break;
        }
        case IrOp::Ldr:
            code = exec_single_transfer<IrOp::Ldr>(s, bus, in, mem);
            break;
        case IrOp::Str:
            code = exec_single_transfer<IrOp::Str>(s, bus, in, mem);
            break;
        case IrOp::Ldrb:
            code = exec_single_transfer<IrOp::Ldrb>(s, bus, in, mem);
            break;
        case IrOp::Strb:
            code = exec_single_transfer<IrOp::Strb>(s, bus, in, mem);
            break;
        case IrOp::Ldrh:
            code = exec_single_transfer<IrOp::Ldrh>(s, bus, in, mem);
            break;
        case IrOp::Strh:
            code = exec_single_transfer<IrOp::Strh>(s, bus, in, mem);
            break;
        case IrOp::Ldrsb:
            code = exec_single_transfer<IrOp::Ldrsb>(s, bus, in, mem);
            break;
        case IrOp::Ldrsh:
            code = exec_single_transfer<IrOp::Ldrsh>(s, bus, in, mem);
            break;
        case IrOp::Ldm:
        case IrOp::Stm:
            code = exec_block_transfer(s, bus, in, mem);
            break;
        case IrOp::Swp:
        case IrOp::Swpb:
            exec_swap(s, bus, in);
            break;
        case IrOp::Mul:
        case IrOp::Mla:
        case IrOp::Umull:
        case IrOp::Umlal:
        case IrOp::Smull:
        case IrOp::Smlal:
            extra = exec_multiply(s, in);
            break;
        case IrOp::Swi:
            if (cycles) *cycles = 3;
            // The exception is not entered here: R15 still points at the SWI, and the caller
            // decides whether to use enter_swi.
            return kStepSwi;
        case IrOp::Mrs:
            s.R[in.rd] = in.use_spsr ? s.spsr_bank[bank_index(s.cpsr.mode())] : s.cpsr.word();
            break;
        case IrOp::Msr:
            exec_msr(s, in);
            break;
        default:  // Und without the undefined flag, Blx, and values above the last operation
            if (cycles) *cycles = 1;
            return kStepUnimplemented;
    }

    if (cycles) {
        // Writing R15 by a load or data processing refills the pipeline, which adds 2 cycles; the
        // branch operations are exempt from this addition.
        const bool pc_written = code == kStepBranch || code == kStepExceptionReturn;
        *cycles = instr_cycle_base(in.op) + extra + ((pc_written && !is_branch_op(in.op)) ? 2 : 0);
    }
    if (code == kStepNext) {
        // The width comes from the record just executed, not from s.thumb. Branch and
        // exception-return codes skip this because R15 is already final.
        s.R[15] += in.thumb ? 2 : 4;
    }
    return code;
}

}  // namespace armv4t
