#include "armv4t/codegen/arm_codegen.h"

#include <cstdio>

#include "armv4t/codegen/codegen_text.h"
#include "armv4t/cycles.h"
#include "armv4t/listing.h"

namespace armv4t {

namespace {

using codegen::fmt_hex32;
using codegen::put;

constexpr std::string_view kFrameIndent = "    ";
constexpr std::string_view kBodyIndentInCondition = "        ";

bool is_data_processing(IrOp op) {
    auto v = static_cast<uint16_t>(op);
    return v >= static_cast<uint16_t>(IrOp::And) && v <= static_cast<uint16_t>(IrOp::Mvn);
}

// Data-processing operations that write Rd (all but tst, teq, cmp, cmn).
bool writes_result(IrOp op) {
    return is_data_processing(op) && !(op >= IrOp::Tst && op <= IrOp::Cmn);
}

bool is_single_load(IrOp op) {
    return op == IrOp::Ldr || op == IrOp::Ldrb || op == IrOp::Ldrh || op == IrOp::Ldrsb ||
           op == IrOp::Ldrsh;
}

// Cycles an executed instruction costs before its memory and multiplier cycles: the operation's base,
// +1 for a register shifted by a register, +2 when it writes R15 as data (the refill).
uint32_t cycle_base(const Instr& in) {
    uint32_t base = instr_cycle_base(in.op);
    if (in.op2.is_reg && in.op2.shift_by_reg) {
        base += 1;
    }
    bool writes_pc_as_data = ((writes_result(in.op) || is_single_load(in.op)) && in.rd == 15) ||
                             (in.op == IrOp::Ldm && (in.reg_list == 0 || (in.reg_list & 0x8000u)));
    if (writes_pc_as_data) {
        base += 2;
    }
    return base;
}

bool is_multiply(IrOp op) {
    return op >= IrOp::Mul && op <= IrOp::Smlal;
}

// The multiplier's `base` argument in each multiply's cycle line (emit_multiply).
uint32_t multiply_extra(IrOp op) {
    switch (op) {
        case IrOp::Mul: return 0;
        case IrOp::Mla:
        case IrOp::Umull:
        case IrOp::Smull: return 1;
        default: return 2;
    }
}

void emit_undefined(std::string& out, const Instr& in) {
    char comment[64];
    std::snprintf(comment, sizeof comment, "/* undefined instruction at 0x%x */", in.addr);
    put(out, kFrameIndent, {comment});
    put(out, kFrameIndent, {"runtime_unimplemented_op(\"undefined\", ", fmt_hex32(in.addr), ");"});
    put(out, kFrameIndent, {"return;"});
}

void emit_never(std::string& out, const Instr& in) {
    put(out, kFrameIndent, {"/* cond NV: never executes */"});
    put(out, kFrameIndent, {"g_cpu.R[15] = ", fmt_hex32(in.addr), ";"});
    put(out, kFrameIndent, {"if (g_runtime_insn_trace) runtime_insn_fp();"});
    put(out, kFrameIndent, {"g_cpu.R[15] = ", fmt_hex32(codegen::next_addr(in)), ";"});
    put(out, kFrameIndent, {"runtime_tick(1u);"});
}

void emit_unimplemented(std::string& out, const Instr& in, std::string_view indent) {
    put(out, indent,
        {"runtime_unimplemented_op(\"", ir_op_name(in.op), "\", ", fmt_hex32(in.addr), ");"});
    put(out, indent, {"return;"});
}

// The body of the operation; false when no template covers it.
bool emit_body(std::string& out, const Instr& in, const CodegenCtx& ctx, std::string_view indent) {
    switch (in.op) {
        case IrOp::Mul:
        case IrOp::Mla:
        case IrOp::Umull:
        case IrOp::Umlal:
        case IrOp::Smull:
        case IrOp::Smlal:
            codegen::emit_multiply(out, in, indent);
            return true;
        case IrOp::Swi:
            codegen::emit_swi(out, in, indent);
            return true;
        case IrOp::Mrs:
        case IrOp::Msr:
            codegen::emit_psr_transfer(out, in, indent);
            return true;
        case IrOp::Swp:
        case IrOp::Swpb:
            codegen::emit_swap(out, in, indent);
            return true;
        default:
            break;
    }
    return codegen::emit_data_processing(out, in, ctx, indent) ||
           codegen::emit_memory(out, in, indent) || codegen::emit_block_transfer(out, in, indent) ||
           codegen::emit_branch(out, in, ctx, indent);
}

// The frame's lines before the cycle variable in per-block accounting: the block test when the
// instruction opens a block, the yield test and fingerprint hook that the fast form leaves out, and
// the settling of the summed cycles before an instruction that may leave the block. (A memory
// access through the bridge settles them itself.)
void emit_block_frame_head(std::string& out, const Instr& in, const CodegenCtx& ctx, BlockRole role) {
    const std::string worst = std::to_string(ctx.block_test_worst);
    if (ctx.block_test == CodegenCtx::BlockTest::Entry) {
        put(out, kFrameIndent, {"_blk = runtime_block_settle(_blk);"});
        put(out, kFrameIndent, {"_fast = runtime_block_fast(", worst, "u);"});
    } else if (ctx.block_test == CodegenCtx::BlockTest::Check) {
        put(out, kFrameIndent, {"_fast = _fast && runtime_block_covers(_blk, ", worst, "u);"});
        put(out, kFrameIndent, {"if (!_fast) _blk = runtime_block_settle(_blk);"});
    }
    put(out, kFrameIndent, {"g_cpu.R[15] = ", fmt_hex32(in.addr), ";"});
    put(out, kFrameIndent, {"if (runtime_block_should_yield(_fast)) return;"});
    put(out, kFrameIndent, {"if (!_fast && g_runtime_insn_trace) runtime_insn_fp();"});
    if (role == BlockRole::Leaves && !codegen::branch_settles_in_tick(in, ctx)) {
        put(out, kFrameIndent, {"_blk = runtime_block_settle(_blk);"});
    }
}

// The flags a data-processing instruction reads besides its condition: the carry of adc, sbc and
// rsc, of RRX, and the carry a logical operation keeps when its shifter produces none.
uint8_t data_processing_flags_read(const Instr& in) {
    if (in.op == IrOp::Adc || in.op == IrOp::Sbc || in.op == IrOp::Rsc) return kFlagC;
    const Op2& op2 = in.op2;
    if (op2.is_reg && !op2.shift_by_reg && op2.shift == ShiftKind::Ror && op2.shift_amount == 0) return kFlagC;
    const bool arithmetic = (in.op >= IrOp::Sub && in.op <= IrOp::Rsc) || in.op == IrOp::Cmp || in.op == IrOp::Cmn;
    if (!in.set_flags || arithmetic) return 0;
    const bool keeps_carry = op2.is_reg ? op2.shift_by_reg || (op2.shift == ShiftKind::Lsl && op2.shift_amount == 0)
                                        : op2.imm_carry == 2;
    return keeps_carry ? kFlagC : 0;
}

uint8_t data_processing_flags_written(const Instr& in) {
    if (!in.set_flags) return 0;
    const bool arithmetic = (in.op >= IrOp::Sub && in.op <= IrOp::Rsc) || in.op == IrOp::Cmp || in.op == IrOp::Cmn;
    return arithmetic ? kFlagsAll : static_cast<uint8_t>(kFlagN | kFlagZ | kFlagC);
}

BlockStep plain_step(const Instr& in, uint32_t worst, uint8_t reads, uint8_t writes) {
    const bool conditional = in.cond != Cond::Al;
    return {BlockRole::Plain, worst, static_cast<uint8_t>(conditional ? kFlagsAll : reads), writes,
            conditional ? uint8_t{0} : writes};
}

}  // namespace

BlockStep ArmCodegen::block_step(const Instr& in) {
    BlockStep leaves;
    if (in.undefined || in.cond == Cond::Nv) return leaves;
    const uint32_t base = cycle_base(in);
    if (is_data_processing(in.op)) {
        // Rd = R15 writes the PC, or restores the PSR for tst, teq, cmp and cmn.
        if (in.rd == 15) return leaves;
        return plain_step(in, base, data_processing_flags_read(in), data_processing_flags_written(in));
    }
    if (is_multiply(in.op)) {
        const bool long_form = in.op >= IrOp::Umull;
        if (in.rd == 15 || (long_form && in.rn == 15)) return leaves;
        return plain_step(in, base + multiply_extra(in.op) + kWorstMultiplierCycles, 0,
                          in.set_flags ? static_cast<uint8_t>(kFlagN | kFlagZ) : uint8_t{0});
    }
    switch (in.op) {
        case IrOp::Mrs: return in.rd == 15 ? leaves : plain_step(in, base, kFlagsAll, 0);
        case IrOp::BlHi: return plain_step(in, base, 0, 0);
        // A swap charges no wait cycles of its own.
        case IrOp::Swp:
        case IrOp::Swpb: return in.rd == 15 ? leaves : BlockStep{BlockRole::Access, base};
        case IrOp::Ldm:
        case IrOp::Stm: {
            if (in.op == IrOp::Ldm && (in.reg_list == 0 || (in.reg_list & 0x8000u))) return leaves;
            const auto words = static_cast<uint32_t>(__builtin_popcount(in.reg_list == 0 ? 1u : in.reg_list));
            return {BlockRole::Access, base + words * kWorstInPlaceWordCycles};
        }
        default: break;
    }
    const bool word = in.op == IrOp::Ldr || in.op == IrOp::Str;
    const BlockStep access{BlockRole::Access, base + (word ? kWorstInPlaceWordCycles : kWorstInPlaceNarrowCycles)};
    if (is_single_load(in.op)) return in.rd == 15 ? leaves : access;
    if (in.op == IrOp::Str || in.op == IrOp::Strb || in.op == IrOp::Strh) return access;
    return leaves;
}

std::string ArmCodegen::emit_instr(const Instr& in, const CodegenCtx& ctx, bool* unimplemented) {
    if (unimplemented != nullptr) {
        *unimplemented = false;
    }
    std::string out;
    const BlockRole role = ctx.block_accounting ? block_step(in).role : BlockRole::Leaves;
    if (ctx.block_accounting && (in.undefined || in.cond == Cond::Nv)) {
        // Their own frames tick without a yield test: settle first.
        put(out, kFrameIndent, {"_blk = runtime_block_settle(_blk);"});
    }
    if (in.undefined) {
        emit_undefined(out, in);
        return out;
    }
    if (in.cond == Cond::Nv) {
        emit_never(out, in);
        return out;
    }

    const std::string cyc = codegen::cyc_var_for(in);
    if (ctx.block_accounting) {
        emit_block_frame_head(out, in, ctx, role);
    } else {
        put(out, kFrameIndent, {"g_cpu.R[15] = ", fmt_hex32(in.addr), ";"});
        put(out, kFrameIndent, {"if (runtime_should_yield()) return;"});
        put(out, kFrameIndent, {"if (g_runtime_insn_trace) runtime_insn_fp();"});
    }
    // 1 is what the instruction costs when its condition fails.
    put(out, kFrameIndent, {"uint32_t ", cyc, " = 1u;"});

    const bool conditional = in.cond != Cond::Al;
    std::string_view indent = kFrameIndent;
    if (conditional) {
        char test[48];
        std::snprintf(test, sizeof test, "if (arm_cond_passes(0x%xu)) {",
                      static_cast<unsigned>(in.cond));
        put(out, kFrameIndent, {test});
        indent = kBodyIndentInCondition;
    }
    // SWI has no base line: the exception entry in runtime_swi accounts for its cycles.
    if (in.op != IrOp::Swi) {
        put(out, indent, {cyc, " = ", std::to_string(cycle_base(in)), "u;"});
    }
    if (!emit_body(out, in, ctx, indent)) {
        emit_unimplemented(out, in, indent);
        if (unimplemented != nullptr) {
            *unimplemented = true;
        }
    }
    if (conditional) {
        put(out, kFrameIndent, {"}"});
    }
    // R15 holds the next address before the final tick, so an interrupt taken there returns to it.
    put(out, kFrameIndent, {"g_cpu.R[15] = ", fmt_hex32(codegen::next_addr(in)), ";"});
    if (role == BlockRole::Leaves) {
        put(out, kFrameIndent, {codegen::tick_statement(in, ctx)});
    } else {
        put(out, kFrameIndent, {"if (_fast) _blk += ", cyc, "; else runtime_tick(", cyc, ");"});
    }
    return out;
}

EmittedBlock ArmCodegen::emit_block(const std::vector<Instr>& instrs, const CodegenCtx& ctx) {
    EmittedBlock block;
    block.instr_count = instrs.size();
    for (const Instr& in : instrs) {
        bool unimplemented = false;
        block.code += emit_instr(in, ctx, &unimplemented);
        block.has_unimplemented = block.has_unimplemented || unimplemented;
    }
    return block;
}

}  // namespace armv4t
