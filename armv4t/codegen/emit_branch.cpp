// Bodies of branches, calls and returns, and the call-return protocol of translated code:
// a call pushes its return address, runs the callee and continues only when R15 comes back equal to
// that address; a return candidate asks the core whether R15 is a pending return address and, if so,
// returns to its native caller.
#include <algorithm>
#include <cstdio>
#include <string>

#include "armv4t/codegen/codegen_text.h"

namespace armv4t::codegen {

namespace {

std::string label_for(uint32_t target) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "L_%08X", target);
    return buf;
}

// Continue after a call only when the callee came back to the return address.
void return_check(std::string& out, std::string_view indent, const std::string& ret) {
    put(out, indent, {"if (g_cpu.R[15] != ", ret, ") { runtime_call_cancel_return(", ret,
                      "); return; }"});
}

void emit_bx(std::string& out, const Instr& in, const CodegenCtx& ctx, std::string_view indent) {
    const std::string t = temp_name("_bxt", in);
    put(out, indent, {"uint32_t ", t, " = ", read_reg_expr(in, in.rm), ";"});
    put(out, indent, {"g_cpu.R[15] = ", t, " & ~1u;"});
    put(out, indent, {"if (", t, " & 1u) g_cpu.cpsr |= CPSR_T_BIT; else g_cpu.cpsr &= ~CPSR_T_BIT;"});
    put(out, indent, {tick_statement(in, ctx)});
    if (in.rm == 14 || ctx.bx_is_return) {
        put(out, indent, {"if (runtime_call_should_return(g_cpu.R[15])) return;"});
    }
    put(out, indent, {"runtime_dispatch_with_exchange_tail(", t, ");"});
    put(out, indent, {"return;"});
}

void emit_bl_lo(std::string& out, const Instr& in, const CodegenCtx& ctx, std::string_view indent) {
    const std::string link = fmt_hex32((in.addr + 2u) | 1u);
    if (const uint32_t* jump = link_branch_target(ctx.bl_redirects, in.addr)) {
        put(out, indent, {"g_cpu.R[14] = ", link, ";"});
        out += emit_direct_branch(*jump, in, false, 0, in.thumb, ctx, indent);
        return;
    }
    const std::string t = temp_name("_blt", in);
    const std::string ret = fmt_hex32(in.addr + 2u);
    const std::string cyc = cyc_var_for(in);
    put(out, indent, {"uint32_t ", t, " = (g_cpu.R[14] + ", fmt_hex32(in.imm), ") & ~1u;"});
    put(out, indent, {"g_cpu.R[14] = ", link, ";"});
    put(out, indent, {"g_cpu.R[15] = ", t, ";"});
    put(out, indent, {"runtime_call_push_return(", ret, ");"});
    put(out, indent, {tick_statement(in, ctx)});
    put(out, indent, {cyc, " = 0u;"});
    put(out, indent, {"runtime_dispatch(", t, ");"});
    return_check(out, indent, ret);
}

}  // namespace

std::string emit_direct_branch(uint32_t target, const Instr& in, bool link, uint32_t ret,
                               bool thumb, const CodegenCtx& ctx, std::string_view indent) {
    std::string out;
    const std::string target_text = fmt_hex32(target);
    const std::string ret_text = fmt_hex32(ret & ~1u);
    const std::string cyc = cyc_var_for(in);
    if (link) {
        put(out, indent, {"g_cpu.R[14] = ", fmt_hex32(thumb ? (ret | 1u) : ret), ";"});
    }
    put(out, indent, {"g_cpu.R[15] = ", target_text, ";"});
    if (link) {
        if (target == ret) {
            // A branch-and-link to the next instruction: the frame's tail continues there.
            return out;
        }
        put(out, indent, {"runtime_call_push_return(", ret_text, ");"});
    } else if (ctx.func_start <= target && target < std::min(ctx.func_end, in.addr)) {
        // A backward branch inside the function stays in it as a native loop.
        put(out, indent, {"if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_BRANCH, ",
                          fmt_hex32(in.addr), ", ", target_text, ", 0u, 0u);"});
        put(out, indent, {tick_statement(in, ctx)});
        if (ctx.idle_backedges != nullptr && ctx.idle_backedges->count(in.addr) != 0) {
            put(out, indent, {"runtime_idle_backedge(", target_text, ");"});
        }
        put(out, indent, {"goto ", label_for(target), ";"});
        return out;
    }
    put(out, indent, {tick_statement(in, ctx)});
    if (link) {
        // Once the call has returned, the frame's final tick adds nothing.
        put(out, indent, {cyc, " = 0u;"});
    }

    const std::string* name = nullptr;
    if (ctx.names != nullptr) {
        auto it = ctx.names->find(uint64_t{target} * 2u + (thumb ? 1u : 0u));
        if (it != ctx.names->end()) {
            name = &it->second;
        }
    }
    if (link) {
        if (name != nullptr) {
            put(out, indent, {*name, "();"});
            put(out, indent, {"runtime_tail_drain();"});
        } else {
            put(out, indent, {"runtime_dispatch(", target_text, ");"});
        }
        return_check(out, indent, ret_text);
        return out;
    }
    // A jump to the function's own entry returns; the dispatcher enters the function again.
    if (target != ctx.func_start) {
        if (name != nullptr) {
            put(out, indent, {*name, "();"});
        } else {
            put(out, indent, {"runtime_dispatch_tail(", target_text, ");"});
        }
    }
    put(out, indent, {"return;"});
    return out;
}

void emit_switch_cases(std::string& out, const std::string& target,
                       const std::vector<CodegenCtx::SwitchCase>& cases, std::string_view indent) {
    put(out, indent, {"switch (", target, ") {"});
    for (const CodegenCtx::SwitchCase& c : cases) {
        put(out, indent, {"case ", fmt_hex32(c.target), ": ", c.name, "(); return;"});
    }
    put(out, indent, {"default: break;"});
    put(out, indent, {"}"});
}

bool emit_branch(std::string& out, const Instr& in, const CodegenCtx& ctx, std::string_view indent) {
    switch (in.op) {
        case IrOp::B:
            out += emit_direct_branch(in.target, in, false, 0, in.thumb, ctx, indent);
            return true;
        case IrOp::Bl: {
            const uint32_t ret = in.addr + (in.thumb ? 2u : 4u);
            if (const uint32_t* jump = link_branch_target(ctx.bl_redirects, in.addr)) {
                // A BL that is really a jump: R14 is still set, but no return is expected.
                put(out, indent, {"g_cpu.R[14] = ", fmt_hex32(in.thumb ? (ret | 1u) : ret), ";"});
                out += emit_direct_branch(*jump, in, false, 0, in.thumb, ctx, indent);
            } else {
                out += emit_direct_branch(in.target, in, true, ret, in.thumb, ctx, indent);
            }
            return true;
        }
        case IrOp::Bx:
            emit_bx(out, in, ctx, indent);
            return true;
        case IrOp::BlHi:
            put(out, indent, {"g_cpu.R[14] = ", fmt_hex32(in.target), ";"});
            return true;
        case IrOp::BlLo:
            emit_bl_lo(out, in, ctx, indent);
            return true;
        default:
            return false;
    }
}

}  // namespace armv4t::codegen
