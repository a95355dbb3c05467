// Bodies of load and store multiple (and the Thumb PUSH, POP, LDMIA, STMIA forms).
#include <bit>
#include <string>

#include "armv4t/codegen/codegen_text.h"

namespace armv4t::codegen {

namespace {

// The value a block store writes for R15.
uint32_t stored_pc(const Instr& in) {
    return in.thumb ? ((in.addr + 4u) & ~2u) + 4u : in.addr + 12u;
}

std::string trace_line(const Instr& in, const std::string& a, const std::string& val) {
    return store_trace_start(in) + a + " & ~3u, " + val + ", 4u);";
}

// Bits of a loaded word that the new R15 drops: bit 0 in Thumb state; bits 0-1 in ARM state, which
// ARMv4 ignores there.
const char* pc_load_mask(const Instr& in) {
    return in.thumb ? " & ~1u" : " & ~3u";
}

// A load of R15 with the S bit in a privileged mode leaves through the exception return (CPSR from
// SPSR); the state it returns to may be Thumb, so only bit 0 is dropped.
void exception_return_line(std::string& out, std::string_view indent, const std::string& cyc,
                           const std::string& pc) {
    put(out, indent, {"if (", kPrivilegedModeTest, ") { runtime_tick(", cyc,
                      "); runtime_exception_return(", pc, " & ~1u); return; }"});
}

// ARMv4 with an empty list transfers R15 alone and moves the base by 0x40.
void emit_empty_list(std::string& out, const Instr& in, std::string_view indent) {
    const std::string b = temp_name("_b", in);
    const std::string a = temp_name("_a", in);
    const std::string fb = temp_name("_fb", in);
    const std::string pc = temp_name("_pc", in);
    const std::string cyc = cyc_var_for(in);

    put(out, indent, {"uint32_t ", b, " = ", cpu_reg(in.block_rn), ";"});
    if (in.block_up) {
        put(out, indent, {"uint32_t ", a, " = ", b, in.block_pre ? " + 4u;" : ";"});
        put(out, indent, {"uint32_t ", fb, " = ", b, " + 0x40u;"});
    } else {
        put(out, indent, {"uint32_t ", a, " = ", b, in.block_pre ? " - 0x40u;" : " - 0x3Cu;"});
        put(out, indent, {"uint32_t ", fb, " = ", b, " - 0x40u;"});
    }
    put(out, indent, {cyc, " += runtime_mem_cycles(", a, " & ~3u, 4u, 0u);"});
    if (in.block_load) {
        put(out, indent, {"uint32_t ", pc, " = bus_read_u32(", a, " & ~3u);"});
        if (in.block_writeback) {
            put(out, indent, {cpu_reg(in.block_rn), " = ", fb, ";"});
        }
        if (in.user_bank) {
            exception_return_line(out, indent, cyc, pc);
        }
        put(out, indent, {"g_cpu.R[15] = ", pc, pc_load_mask(in), ";"});
        put(out, indent, {"runtime_tick(", cyc, ");"});
        put(out, indent, {"runtime_dispatch_tail(g_cpu.R[15]);"});
        put(out, indent, {"return;"});
        return;
    }
    const std::string val = fmt_hex32(stored_pc(in));
    put(out, indent, {trace_line(in, a, val)});
    put(out, indent, {"bus_write_u32(", a, " & ~3u, ", val, ");"});
    if (in.block_writeback) {
        put(out, indent, {cpu_reg(in.block_rn), " = ", fb, ";"});
    }
}

// One word of a non-empty transfer: a load of `read` into register r, or `store` given the text of
// r's value.
template <typename Store>
void emit_word(std::string& out, const Instr& in, std::string_view indent, uint8_t r, const std::string& read,
               Store store) {
    const std::string rn = std::to_string(r);
    const bool loads_pc = in.block_load && (in.reg_list & 0x8000u) != 0;
    if (in.block_load) {
        if (r == 15) {
            put(out, indent, {temp_name("_pc", in), " = ", read, ";"});
        } else if (in.user_bank && !loads_pc) {
            put(out, indent, {"runtime_write_user_reg(", rn, "u, ", read, ");"});
        } else {
            put(out, indent, {cpu_reg(r), " = ", read, ";"});
        }
        return;
    }
    // With write-back, a base that is not the lowest listed register stores the final base.
    const bool base_not_lowest =
        in.block_writeback && r == in.block_rn && (in.reg_list & ((1u << r) - 1u)) != 0;
    std::string val;
    if (r == 15) {
        val = fmt_hex32(stored_pc(in));
    } else if (base_not_lowest) {
        val = temp_name("_fb", in);
    } else if (in.user_bank) {
        val = "runtime_read_user_reg(" + rn + "u)";
    } else {
        val = cpu_reg(r);
    }
    store(val);
}

}  // namespace

bool emit_block_transfer(std::string& out, const Instr& in, std::string_view indent) {
    if (in.op != IrOp::Ldm && in.op != IrOp::Stm) {
        return false;
    }
    if (in.reg_list == 0) {
        emit_empty_list(out, in, indent);
        return true;
    }
    const std::string b = temp_name("_b", in);
    const std::string a = temp_name("_a", in);
    const std::string fb = temp_name("_fb", in);
    const std::string pc = temp_name("_pc", in);
    const std::string cyc = cyc_var_for(in);
    const unsigned n = static_cast<unsigned>(std::popcount(in.reg_list));
    const std::string bytes = std::to_string(4 * n);
    const bool loads_pc = in.block_load && (in.reg_list & 0x8000u) != 0;

    put(out, indent, {"uint32_t ", b, " = ", cpu_reg(in.block_rn), ";"});
    if (in.block_up) {
        put(out, indent, {"uint32_t ", a, " = ", b, in.block_pre ? " + 4u;" : ";"});
        put(out, indent, {"uint32_t ", fb, " = ", b, " + ", bytes, "u;"});
    } else {
        const unsigned start = in.block_pre ? 4 * n : 4 * n - 4;
        put(out, indent, {"uint32_t ", a, " = ", b, " - ", std::to_string(start), "u;"});
        put(out, indent, {"uint32_t ", fb, " = ", b, " - ", bytes, "u;"});
    }

    // One test for the whole span: in place when every word lies in one of IWRAM and EWRAM and
    // nothing watches memory, else word by word through the bridge.
    const std::string p = temp_name("_p", in);
    if (loads_pc) {
        put(out, indent, {"uint32_t ", pc, ";"});
    }
    put(out, indent, {"uint8_t* ", p, " = runtime_direct_span(", a, " & ~3u, ", bytes, "u);"});
    put(out, indent, {"if (", p, " != 0) {"});
    const std::string inner = std::string(indent) + "    ";
    put(out, inner, {cyc, " += runtime_transfer_cycles(", a, " & ~3u, ", std::to_string(n), "u);"});
    unsigned offset = 0;
    for (uint8_t r = 0; r < 16; ++r) {
        if ((in.reg_list & (1u << r)) != 0) {
            const std::string at = p + " + " + std::to_string(offset) + "u";
            emit_word(out, in, inner, r, "runtime_span_load_u32(" + at + ")", [&](const std::string& val) {
                put(out, inner, {"runtime_span_store_u32(", at, ", ", val, ");"});
            });
            offset += 4;
        }
    }
    put(out, indent, {"} else {"});
    bool first = true;
    for (uint8_t r = 0; r < 16; ++r) {
        if ((in.reg_list & (1u << r)) == 0) {
            continue;
        }
        // The first word is a non-sequential access, the rest sequential.
        put(out, inner, {cyc, " += runtime_mem_cycles(", a, " & ~3u, 4u, ", first ? "0u" : "1u", ");"});
        emit_word(out, in, inner, r, "bus_read_u32(" + a + " & ~3u)", [&](const std::string& val) {
            put(out, inner, {trace_line(in, a, val)});
            put(out, inner, {"bus_write_u32(", a, " & ~3u, ", val, ");"});
        });
        put(out, inner, {a, " += 4u;"});
        first = false;
    }
    put(out, indent, {"}"});

    // A load that also loads its base keeps the loaded value.
    const bool base_loaded = in.block_load && (in.reg_list & (1u << in.block_rn)) != 0;
    if (in.block_writeback && !base_loaded) {
        put(out, indent, {cpu_reg(in.block_rn), " = ", fb, ";"});
    }
    if (!loads_pc) {
        return true;
    }
    if (in.user_bank) {
        exception_return_line(out, indent, cyc, pc);
    }
    put(out, indent, {"g_cpu.R[15] = ", pc, pc_load_mask(in), ";"});
    put(out, indent, {"runtime_tick(", cyc, ");"});
    if (in.block_rn == 13) {  // POP, LDMFD SP!: a return candidate
        put(out, indent, {"if (runtime_call_should_return(g_cpu.R[15])) return;"});
    }
    put(out, indent, {"runtime_dispatch_tail(g_cpu.R[15]);"});
    put(out, indent, {"return;"});
    return true;
}

}  // namespace armv4t::codegen
