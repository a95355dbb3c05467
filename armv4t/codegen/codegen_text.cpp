/*
 * Builds the small pieces of C text from which instruction bodies are assembled: constants,
 * register reads, temporary names, tick calls and whole lines. Temporary names depend only on a
 * prefix and the instruction's address, so separate emitters that ask for the same pair refer to
 * the same variable. Nothing here keeps state: put appends to the caller's buffer, and the other
 * functions return text or an answer computed from their arguments.
 */
#include "armv4t/codegen/codegen_text.h"

#include <cstdio>

namespace armv4t::codegen {

std::string fmt_hex32(uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08Xu", value);
    return buf;
}

std::string uniq_suffix(uint32_t addr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "_%08X", addr);
    return buf;
}

std::string temp_name(const char* prefix, const Instr& in) {
    return prefix + uniq_suffix(in.addr);
}

std::string cyc_var_for(const Instr& in) {
    return temp_name("_cyc", in);
}

bool branch_settles_in_tick(const Instr& in, const CodegenCtx& ctx) {
    return ctx.block_accounting && !in.undefined && in.cond != Cond::Nv &&
           (in.op == IrOp::B || in.op == IrOp::Bl || in.op == IrOp::Bx || in.op == IrOp::BlLo);
}

std::string tick_statement(const Instr& in, const CodegenCtx& ctx) {
    const std::string cyc = cyc_var_for(in);
    // _blk is cleared on the same line, so cycles already handed to this tick cannot be counted a
    // second time.
    if (branch_settles_in_tick(in, ctx)) return "runtime_tick(" + cyc + " + _blk); _blk = 0u;";
    return "runtime_tick(" + cyc + ");";
}

std::string read_reg_expr(const Instr& in, uint8_t reg) {
    if (reg == 15) {
        return fmt_hex32(in.addr + (in.thumb ? 4u : 8u));
    }
    return cpu_reg(reg);
}

std::string cpu_reg(uint8_t reg) {
    return "g_cpu.R[" + std::to_string(reg) + "]";
}

std::string store_trace_start(const Instr& in) {
    return "if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, " +
           fmt_hex32(in.addr) + ", ";
}

uint32_t next_addr(const Instr& in) {
    return in.addr + (in.thumb ? 2u : 4u);
}

void put(std::string& out, std::string_view indent, std::initializer_list<std::string_view> parts) {
    out += indent;
    for (std::string_view part : parts) {
        out += part;
    }
    out += '\n';
}

const uint32_t* link_branch_target(const std::unordered_map<uint32_t, uint32_t>* bl_redirects,
                                   uint32_t addr) {
    if (bl_redirects == nullptr) {
        return nullptr;
    }
    auto it = bl_redirects->find(addr);
    // The result points into the map, so it is usable only while that entry exists.
    return it == bl_redirects->end() ? nullptr : &it->second;
}

}  // namespace armv4t::codegen
