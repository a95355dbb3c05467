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

}  // namespace

std::string ArmCodegen::emit_instr(const Instr& in, const CodegenCtx& ctx, bool* unimplemented) {
    if (unimplemented != nullptr) {
        *unimplemented = false;
    }
    std::string out;
    if (in.undefined) {
        emit_undefined(out, in);
        return out;
    }
    if (in.cond == Cond::Nv) {
        emit_never(out, in);
        return out;
    }

    const std::string cyc = codegen::cyc_var_for(in);
    put(out, kFrameIndent, {"g_cpu.R[15] = ", fmt_hex32(in.addr), ";"});
    put(out, kFrameIndent, {"if (runtime_should_yield()) return;"});
    put(out, kFrameIndent, {"if (g_runtime_insn_trace) runtime_insn_fp();"});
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
    put(out, kFrameIndent, {"runtime_tick(", cyc, ");"});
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
