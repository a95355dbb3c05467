// Bodies of data processing, multiplies, PSR transfers and SWI.
#include <string>

#include "armv4t/codegen/codegen_text.h"

namespace armv4t::codegen {

namespace {

// Operand 2 of a data-processing instruction: the lines that compute it, its expression and the
// expression of the shifter carry-out.
struct Op2Code {
    // Complete, indented lines; they must be emitted before value or carry is used, since both may
    // name temporaries declared here.
    std::string setup;
    std::string value;
    // May be the text cpsr_c(), which reads the live flag, so it has to be evaluated before the
    // instruction's own flags are written.
    std::string carry;
};

const std::string kElseBlock = "else                                { ";

// The constant R15 reads as when a register-specified shift is involved: address + 12 in ARM state
// (the prefetch has moved on by one more word); + 8 in Thumb state, where it cannot occur.
std::string pc_with_register_shift(const Instr& in) {
    return fmt_hex32(in.addr + (in.thumb ? 8u : 12u));
}

// Emits a chain of tests, because the count is known only when the text runs. The caller has
// already reduced cnt to 0-255. Counts of 32 and more need branches of their own: C leaves a shift
// of a 32-bit value by 32 or more undefined, while the ARM result is defined.
void shift_by_register(std::string& s, std::string_view ind, ShiftKind kind, const std::string& rm,
                       const std::string& op2, const std::string& co, const std::string& cnt) {
    // A zero count leaves both operand and carry as they were, for every kind of shift. Testing it
    // first also keeps 32u - cnt and cnt - 1u in the later branches within 0-31.
    put(s, ind, {"if (", cnt, " == 0)      { ", op2, " = ", rm, "; ", co, " = cpsr_c(); }"});
    switch (kind) {
        case ShiftKind::Lsl:
            // The carry is the last bit pushed out at the top: for a count of 4 that is bit 28,
            // read by shifting right by 32 - 4.
            put(s, ind, {"else if (", cnt, " < 32) { ", op2, " = ", rm, " << ", cnt, "; ", co,
                         " = (", rm, " >> (32u - ", cnt, ")) & 1u; }"});
            // At exactly 32 the result is zero but the last bit out is still bit 0 of the operand;
            // from 33 on the carry is zero too.
            put(s, ind, {"else if (", cnt, " == 32){ ", op2, " = 0u; ", co, " = ", rm, " & 1u; }"});
            put(s, ind, {kElseBlock, op2, " = 0u; ", co, " = 0u; }"});
            break;
        case ShiftKind::Lsr:
            // The last bit out at the bottom is bit cnt - 1, so a count of 4 takes bit 3.
            put(s, ind, {"else if (", cnt, " < 32) { ", op2, " = ", rm, " >> ", cnt, "; ", co,
                         " = (", rm, " >> (", cnt, " - 1u)) & 1u; }"});
            put(s, ind, {"else if (", cnt, " == 32){ ", op2, " = 0u; ", co, " = (", rm,
                         " >> 31) & 1u; }"});
            put(s, ind, {kElseBlock, op2, " = 0u; ", co, " = 0u; }"});
            break;
        case ShiftKind::Asr:
            // The cast to int32_t makes the right shift copy the sign bit. From 32 upwards result
            // and carry consist of sign bits alone, so one final branch covers 32 and everything
            // above it.
            put(s, ind, {"else if (", cnt, " < 32) { ", op2, " = (uint32_t)((int32_t)", rm, " >> ",
                         cnt, "); ", co, " = (", rm, " >> (", cnt, " - 1u)) & 1u; }"});
            put(s, ind, {kElseBlock, op2, " = (", rm, " & 0x80000000u) ? 0xFFFFFFFFu : 0u; ", co,
                         " = (", rm, " >> 31) & 1u; }"});
            break;
        case ShiftKind::Ror:
        case ShiftKind::Rrx:  // decoders never shift RRX by a register
            // Only the low five bits rotate: a count of 36 acts as 4. A count of 32 gives _n == 0,
            // which keeps the value but takes the carry from bit 31; the separate test also avoids
            // a left shift by 32. Otherwise the last bit rotated lands in bit 31 of the result,
            // where the carry is read.
            put(s, ind, {"else { uint32_t _n = ", cnt, " & 31u; ", "if (_n == 0) { ", op2, " = ", rm,
                         "; ", co, " = (", rm, " >> 31) & 1u; } ", "else { ", op2, " = (", rm,
                         " >> _n) | (", rm, " << (32u - _n)); ", co, " = (", op2,
                         " >> 31) & 1u; } }"});
            break;
    }
}

// Here the count is known while generating, so the choice is made now and just two assignments are
// emitted. An encoded count of 0 has a meaning per kind: no shift for LSL, 32 for LSR and ASR, and
// RRX for ROR.
void shift_by_immediate(std::string& s, std::string_view ind, ShiftKind kind, uint32_t n,
                        const std::string& rm, const std::string& op2, const std::string& co) {
    const std::string amount = std::to_string(n);
    const std::string left = std::to_string(32 - n);
    // For n == 0 this wraps to a meaningless number, as left becomes 32; the branches that handle
    // a zero count use neither text.
    const std::string carry_bit = std::to_string(n - 1);
    if (kind == ShiftKind::Ror && n == 0) {
        // Done before the switch, so the Ror case never sees a zero count and never emits a left
        // shift by 32.
        kind = ShiftKind::Rrx;
    }
    switch (kind) {
        case ShiftKind::Lsl:
            if (n != 0) {
                put(s, ind, {op2, " = ", rm, " << ", amount, ";"});
                // For LSL #8 this emits a right shift by 24, which picks bit 24, the last one
                // shifted out.
                put(s, ind, {co, " = (", rm, " >> ", left, ") & 1u;"});
            } else {
                put(s, ind, {op2, " = ", rm, ";"});
                put(s, ind, {co, " = cpsr_c();"});
            }
            break;
        case ShiftKind::Lsr:
            if (n != 0) {
                put(s, ind, {op2, " = ", rm, " >> ", amount, ";"});
                put(s, ind, {co, " = (", rm, " >> ", carry_bit, ") & 1u;"});
            } else {  // LSR #32
                put(s, ind, {op2, " = 0u;"});
                put(s, ind, {co, " = (", rm, " >> 31) & 1u;"});
            }
            break;
        case ShiftKind::Asr:
            if (n != 0) {
                put(s, ind, {op2, " = (uint32_t)((int32_t)", rm, " >> ", amount, ");"});
                put(s, ind, {co, " = (", rm, " >> ", carry_bit, ") & 1u;"});
            } else {  // ASR #32
                put(s, ind, {op2, " = (", rm, " & 0x80000000u) ? 0xFFFFFFFFu : 0u;"});
                put(s, ind, {co, " = (", rm, " >> 31) & 1u;"});
            }
            break;
        case ShiftKind::Ror:
            put(s, ind, {op2, " = (", rm, " >> ", amount, ") | (", rm, " << ", left, ");"});
            // Reads the rotated result, so it has to follow the line that assigns it.
            put(s, ind, {co, " = (", op2, " >> 31) & 1u;"});
            break;
        case ShiftKind::Rrx:
            // A 33-bit rotation through the carry: the old C enters at bit 31 and bit 0 of the
            // operand becomes the new carry.
            put(s, ind, {op2, " = (", rm, " >> 1) | (cpsr_c() << 31);"});
            put(s, ind, {co, " = ", rm, " & 1u;"});
            break;
    }
}

// Produces operand 2 in one of two shapes. An immediate needs no setup unless its site is listed
// in alu_imm_sites; a register operand declares temporaries for the source, result and carry and
// fills them with the shift code.
Op2Code build_op2(const Instr& in, const CodegenCtx& ctx, std::string_view ind) {
    Op2Code code;
    const Op2& op2 = in.op2;
    if (!op2.is_reg) {
        const std::string imm = fmt_hex32(op2.imm);
        // At a listed site the text asks the runtime for the immediate each time it executes,
        // passing the decoded one along; elsewhere the decoded constant is written straight into
        // the expression.
        if (ctx.alu_imm_sites != nullptr && ctx.alu_imm_sites->count(in.addr) != 0) {
            code.value = temp_name("_imm", in);
            put(code.setup, ind, {"uint32_t ", code.value, " = runtime_thumb_alu_immediate(",
                                  fmt_hex32(in.addr), ", ", imm, ");"});
        } else {
            code.value = imm;
        }
        // imm_carry has three states: 2 keeps the current C flag, 0 gives a clear carry and any
        // other value a set one.
        code.carry = op2.imm_carry == 2 ? "cpsr_c()" : (op2.imm_carry != 0 ? "1u" : "0u");
        return code;
    }

    const std::string rm = temp_name("_rm", in);
    code.value = temp_name("_op2", in);
    code.carry = temp_name("_co", in);
    const std::string rm_value = (!in.thumb && op2.shift_by_reg && op2.rm == 15)
                                     ? pc_with_register_shift(in)
                                     : read_reg_expr(in, op2.rm);
    put(code.setup, ind, {"uint32_t ", rm, " = ", rm_value, ";"});
    put(code.setup, ind, {"uint32_t ", code.value, ";"});
    put(code.setup, ind, {"uint32_t ", code.carry, ";"});
    if (op2.shift_by_reg) {
        // With shift_by_reg set, shift_amount holds the number of the register with the count, not
        // the count itself.
        const std::string cnt = temp_name("_cnt", in);
        const std::string rs = op2.shift_amount == 15
                                   ? pc_with_register_shift(in)
                                   : cpu_reg(op2.shift_amount);
        // Only the low byte counts: a register holding 0x120 shifts by 0x20, that is 32, and one
        // holding 0x100 does not shift at all.
        put(code.setup, ind, {"uint32_t ", cnt, " = (", rs, ") & 0xFFu;"});
        shift_by_register(code.setup, ind, op2.shift, rm, code.value, code.carry, cnt);
    } else {
        shift_by_immediate(code.setup, ind, op2.shift, op2.shift_amount, rm, code.value, code.carry);
    }
    return code;
}

// These operations produce flags alone; the emitter uses this test to skip the destination write.
bool is_compare(IrOp op) {
    return op == IrOp::Tst || op == IrOp::Teq || op == IrOp::Cmp || op == IrOp::Cmn;
}

// The first operand as the text reads it.
std::string first_operand(const Instr& in) {
    if (in.rn == 15) {
        if (!in.thumb && in.op2.is_reg && in.op2.shift_by_reg) {
            return pc_with_register_shift(in);
        }
        // A Thumb instruction at 0x08000102 reads 0x08000106, which the mask turns into
        // 0x08000104. The returned text has no parentheses around the &, which works because the
        // caller uses it as a whole initializer.
        if (in.thumb && !in.op2.is_reg) {  // PC-relative address: the word-aligned PC
            return read_reg_expr(in, 15) + " & ~3u";
        }
    }
    return read_reg_expr(in, in.rn);
}

// The operands are 32-bit unsigned values, so sums and differences wrap modulo 2^32. For Mov and
// Mvn the rn text is not used, which matters because its temporary is not declared for them.
std::string result_expr(IrOp op, const std::string& rn, const std::string& op2) {
    switch (op) {
        case IrOp::And:
        case IrOp::Tst: return rn + " & " + op2;
        case IrOp::Eor:
        case IrOp::Teq: return rn + " ^ " + op2;
        case IrOp::Sub:
        case IrOp::Cmp: return rn + " - " + op2;
        case IrOp::Rsb: return op2 + " - " + rn;
        case IrOp::Add:
        case IrOp::Cmn: return rn + " + " + op2;
        case IrOp::Adc: return rn + " + " + op2 + " + cpsr_c()";
        // C acts as an inverted borrow: 5 - 3 gives 2 with C set and 1 with C clear.
        case IrOp::Sbc: return rn + " - " + op2 + " - (1u - cpsr_c())";
        case IrOp::Rsc: return op2 + " - " + rn + " - (1u - cpsr_c())";
        case IrOp::Orr: return rn + " | " + op2;
        case IrOp::Mov: return op2;
        case IrOp::Bic: return rn + " & ~(" + op2 + ")";
        default: return "~(" + op2 + ")";  // mvn
    }
}

// Arithmetic operations pass both operands, since carry and overflow cannot be told from the
// result alone; logical ones, moves included, take C from the shifter. The reversed forms swap the
// operands just as result_expr does, and the two functions must stay in step.
std::string flag_call(IrOp op, const std::string& rn, const Op2Code& op2, const std::string& r) {
    switch (op) {
        case IrOp::Sub:
        case IrOp::Cmp: return "arm_set_nzcv_sub(" + rn + ", " + op2.value + ", " + r + ");";
        case IrOp::Rsb: return "arm_set_nzcv_sub(" + op2.value + ", " + rn + ", " + r + ");";
        case IrOp::Add:
        case IrOp::Cmn: return "arm_set_nzcv_add(" + rn + ", " + op2.value + ", " + r + ");";
        case IrOp::Adc:
            return "arm_set_nzcv_adc(" + rn + ", " + op2.value + ", cpsr_c(), " + r + ");";
        case IrOp::Sbc:
            return "arm_set_nzcv_sbc(" + rn + ", " + op2.value + ", cpsr_c(), " + r + ");";
        case IrOp::Rsc:
            return "arm_set_nzcv_sbc(" + op2.value + ", " + rn + ", cpsr_c(), " + r + ");";
        default: return "arm_set_nzc_logic(" + r + ", " + op2.carry + ");";
    }
}

// MOV PC, LR with no shift: the classic return, which gets the call-return test.
bool is_mov_pc_lr(const Instr& in) {
    // The destination is not tested here: the caller asks only once it knows that the instruction
    // writes R15.
    return in.op == IrOp::Mov && in.op2.is_reg && in.op2.rm == 14 && !in.op2.shift_by_reg &&
           in.op2.shift_amount == 0;
}

// N and Z of a 64-bit multiply result `w` in one line; C and V are kept.
std::string long_nz_line(const std::string& n_test, const std::string& w) {
    // n_test must be an unsigned 64-bit expression, so that the shift by 63 leaves just the sign
    // bit. The emitted braces keep _c local, so it needs no address suffix.
    return "{ uint32_t _c = g_cpu.cpsr & ~(CPSR_N_BIT|CPSR_Z_BIT); if (" + n_test +
           " >> 63) _c |= CPSR_N_BIT; if (" + w + " == 0) _c |= CPSR_Z_BIT; g_cpu.cpsr = _c; }";
}

}  // namespace

// The emitted order is operand 2, first operand, result, flags, destination. Both operands are
// copied before anything is written, so a destination that is also a source does no harm, and the
// result is computed while cpsr_c() still gives the old carry that ADC, SBC and RSC need.
bool emit_data_processing(std::string& out, const Instr& in, const CodegenCtx& ctx,
                          std::string_view indent) {
    // The range test relies on the enumerators from And to Mvn being contiguous and holding
    // data-processing operations only.
    if (in.op < IrOp::And || in.op > IrOp::Mvn) {
        return false;
    }
    const Op2Code op2 = build_op2(in, ctx, indent);
    out += op2.setup;

    const std::string rn = temp_name("_rn", in);
    const std::string r = temp_name("_r", in);
    const std::string cyc = cyc_var_for(in);
    const bool has_first_operand = in.op != IrOp::Mov && in.op != IrOp::Mvn;
    if (has_first_operand) {
        put(out, indent, {"uint32_t ", rn, " = ", first_operand(in), ";"});
    }
    put(out, indent, {"uint32_t ", r, ";"});
    put(out, indent, {r, " = ", result_expr(in.op, rn, op2.value), ";"});

    const bool writes_rd = !is_compare(in.op);
    if (in.set_flags) {
        if (writes_rd && in.rd == 15) {
            // In a privileged mode this is an exception return: CPSR comes back from SPSR and no flag
            // of the old CPSR is computed.
            put(out, indent, {"if (", kPrivilegedModeTest, ") {"});
            // The block leaves the function, so the cycles have to be charged here; the tick
            // further down is not reached on this path. In User or System mode the text goes on to
            // the ordinary flag update and R15 write.
            put(out, indent, {"    runtime_tick(", cyc, ");"});
            put(out, indent, {"    runtime_exception_return(", r, ");"});
            put(out, indent, {"    return;"});
            put(out, indent, {"}"});
        }
        // Flags that no instruction reads before others replace them are left out of the fast form.
        const bool unread = ctx.block_accounting && ctx.flags_unread;
        // Unread flags are skipped at run time, not removed: the call stays in the text behind
        // _fast, so the slow form still computes them.
        put(out, indent, {unread ? "if (!_fast) " : "", flag_call(in.op, rn, op2, r)});
        if (!writes_rd && in.rd == 15 && !in.thumb) {
            // TEQP-style forms: the flags, then CPSR from SPSR in a privileged mode. Thumb has no such
            // form: its hi-register CMP PC, Rs only sets the flags.
            put(out, indent, {"if (", kPrivilegedModeTest, ") {"});
            put(out, indent, {"    runtime_restore_cpsr_from_spsr();"});
            put(out, indent, {"}"});
        }
    }
    if (!writes_rd) {
        return true;
    }
    // An ordinary destination ends the body without a tick or a return; control simply runs on
    // past it.
    if (in.rd != 15) {
        put(out, indent, {cpu_reg(in.rd), " = ", r, ";"});
        return true;
    }
    // A write of R15 as data: the instruction set does not change.
    const std::string pc = temp_name("_pc", in);
    // A result of 0x08000103 becomes 0x08000102 in Thumb state and 0x08000100 in ARM state.
    put(out, indent, {"uint32_t ", pc, " = ", r, in.thumb ? " & ~1u;" : " & ~3u;"});
    put(out, indent, {"g_cpu.R[15] = ", pc, ";"});
    // R15 already holds the new address when the tick runs, and the tick comes before every way
    // out below, so each exit has its cycles charged.
    put(out, indent, {"runtime_tick(", cyc, ");"});
    // Asked before any dispatch: if the address is a pending return, the native caller continues,
    // and dispatching it as well would run the code after the call from a nested frame.
    if (is_mov_pc_lr(in)) {
        put(out, indent, {"if (runtime_call_should_return(", pc, ")) return;"});
    }
    // A known case address calls its function directly; other values leave the switch and reach
    // the general dispatch below.
    if (ctx.switch_cases != nullptr) emit_switch_cases(out, pc, *ctx.switch_cases, indent);
    put(out, indent, {"runtime_dispatch_tail(", pc, ");"});
    put(out, indent, {"return;"});
    return true;
}

void emit_multiply(std::string& out, const Instr& in, std::string_view indent) {
    const std::string cyc = cyc_var_for(in);
    // The early-termination cycles follow the multiplier register: Rs, except for Thumb MUL, whose
    // multiplier is the destination register held in rm.
    const uint8_t m = (in.op == IrOp::Mul && in.thumb) ? in.rm : in.rs;
    // Signed rule and extra cycles of each multiply, as "], SIGNED, EXTRA);".
    const char* cycle_tail = [&] {
        switch (in.op) {
            case IrOp::Mul: return "], 1u, 0u);";
            case IrOp::Mla: return "], 1u, 1u);";
            case IrOp::Umull: return "], 0u, 1u);";
            case IrOp::Umlal: return "], 0u, 2u);";
            case IrOp::Smull: return "], 1u, 1u);";
            default: return "], 1u, 2u);";  // smlal
        }
    }();
    // Emitted before any result is stored, because the destination can be the multiplier itself
    // and the cycle count needs its old value.
    put(out, indent, {cyc, " += runtime_mul_cycles(g_cpu.R[", std::to_string(m), cycle_tail});

    const std::string rm = cpu_reg(in.rm);
    const std::string rs = cpu_reg(in.rs);
    // rn and rd have two roles: in the long forms they are the low and high halves of the result,
    // while in MLA rn is the addend and rd the only destination.
    const std::string lo = cpu_reg(in.rn);
    const std::string hi = cpu_reg(in.rd);
    if (in.op == IrOp::Mul || in.op == IrOp::Mla) {
        const std::string r = temp_name("_r", in);
        if (in.op == IrOp::Mul) {
            // The low 32 bits of a product are the same for signed and unsigned operands, so one
            // unsigned multiplication serves both.
            put(out, indent, {"uint32_t ", r, " = ", rm, " * ", rs, ";"});
        } else {
            put(out, indent, {"uint32_t ", r, " = ", rm, " * ", rs, " + ", cpu_reg(in.rn), ";"});
        }
        put(out, indent, {hi, " = ", r, ";"});
        if (in.set_flags) {
            put(out, indent, {"arm_set_nz(", r, ");"});
        }
        return;
    }

    const bool is_signed = in.op == IrOp::Smull || in.op == IrOp::Smlal;
    const bool accumulates = in.op == IrOp::Umlal || in.op == IrOp::Smlal;
    const std::string p = temp_name("_p", in);
    if (is_signed) {
        // The inner cast gives the operand its sign and the outer one widens it before
        // multiplying. 0xFFFFFFFF times 2 is thus -2, with a high word of 0xFFFFFFFF; the unsigned
        // form below gives a high word of 1.
        put(out, indent, {"int64_t ", p, " = (int64_t)(int32_t)", rm, " * (int64_t)(int32_t)", rs,
                          ";"});
    } else {
        put(out, indent, {"uint64_t ", p, " = (uint64_t)", rm, " * (uint64_t)", rs, ";"});
    }
    std::string w = p;        // the 64-bit result
    std::string n_test = p;   // how its sign is tested
    if (accumulates) {
        const std::string acc = temp_name("_acc", in);
        w = temp_name("_sum", in);
        n_test = w;
        // Both halves are read into one value before either is overwritten.
        put(out, indent, {"uint64_t ", acc, " = ((uint64_t)", hi, " << 32) | ", lo, ";"});
        // The addition is done on 64 unsigned bits, so it wraps modulo 2^64 and carries between
        // the halves: 0x00000000:FFFFFFFF plus 1 gives a high word of 1 and a low word of 0.
        put(out, indent, {"uint64_t ", w, " = ", acc, is_signed ? " + (uint64_t)" : " + ", p, ";"});
        put(out, indent, {lo, " = (uint32_t)(", w, " & 0xFFFFFFFFu);"});
        put(out, indent, {hi, " = (uint32_t)(", w, " >> 32);"});
    } else if (is_signed) {
        // The product is an int64_t here; the cast makes the sign test a logical shift that yields
        // 0 or 1.
        n_test = "(uint64_t)" + p;
        put(out, indent, {lo, " = (uint32_t)((uint64_t)", p, " & 0xFFFFFFFFu);"});
        put(out, indent, {hi, " = (uint32_t)((uint64_t)", p, " >> 32);"});
    } else {
        put(out, indent, {lo, " = (uint32_t)(", p, " & 0xFFFFFFFFu);"});
        put(out, indent, {hi, " = (uint32_t)(", p, " >> 32);"});
    }
    if (in.set_flags) {
        // Z looks at the whole 64-bit value, so a zero low word with a non-zero high word leaves
        // it clear.
        put(out, indent, {long_nz_line(n_test, w)});
    }
}

// Reads and writes of either status register go through runtime calls instead of touching
// g_cpu.cpsr in the text. Any operation other than Mrs is treated as a write.
void emit_psr_transfer(std::string& out, const Instr& in, std::string_view indent) {
    if (in.op == IrOp::Mrs) {
        put(out, indent, {cpu_reg(in.rd), " = ", in.use_spsr ? "runtime_mrs_spsr" : "runtime_mrs_cpsr",
                          "();"});
        return;
    }
    const std::string v = temp_name("_msrv", in);
    put(out, indent, {"uint32_t ", v, ";"});
    if (in.op2.is_reg) {
        put(out, indent, {v, " = ", cpu_reg(in.op2.rm), ";"});
    } else {
        put(out, indent, {v, " = ", fmt_hex32(in.op2.imm), ";"});
    }
    // The field mask is passed on in decimal exactly as the instruction carries it; no bits of the
    // value are masked here.
    put(out, indent, {in.use_spsr ? "runtime_msr_spsr" : "runtime_msr_cpsr", "(", v, ", ",
                      std::to_string(in.psr_mask), "u);"});
}

void emit_swi(std::string& out, const Instr& in, std::string_view indent) {
    // R15 is set before the call, so the runtime finds the resume address there: a Thumb SWI at
    // 0x08000200 leaves 0x08000202, an ARM one 0x08000204.
    put(out, indent, {"g_cpu.R[15] = ", fmt_hex32(next_addr(in)), ";"});
    put(out, indent, {"runtime_swi(", fmt_hex32(in.imm), ");"});
    // The function is left instead of running on, so execution is not tied to the next instruction
    // and R15 decides where it resumes.
    put(out, indent, {"return;"});
}

}  // namespace armv4t::codegen
