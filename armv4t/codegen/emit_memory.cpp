// Bodies of single loads and stores, and of the swaps.
#include <string>

#include "armv4t/codegen/codegen_text.h"

namespace armv4t::codegen {

namespace {

// Appends the C statements for one decoded memory instruction to `out`. emit_memory puts base,
// offset, access address and updated base into named temporaries, adds the access time, lets
// emit_load_read or emit_store_write produce the bus call, and ends with write-back and the
// destination register. emit_swap builds its own read and write and adds no cycles. The address
// temporary keeps its low bits; masks are applied only where it is used, because the rotation of
// misaligned loads and the write-back need the full address.
const char* access_size(IrOp op) {
    switch (op) {
        case IrOp::Ldr:
        case IrOp::Str: return "4";
        case IrOp::Ldrh:
        case IrOp::Strh:
        case IrOp::Ldrsh: return "2";
        default: return "1";
    }
}

// The offset register shifted by an immediate, into `off`.
void offset_shift_line(std::string& out, std::string_view ind, ShiftKind kind, uint32_t n,
                       const std::string& off, const std::string& morm) {
    // An immediate ROR by 0 encodes RRX. Left as ROR it would emit a left shift by 32, which C
    // leaves undefined.
    if (kind == ShiftKind::Ror && n == 0) {
        kind = ShiftKind::Rrx;
    }
    const std::string amount = std::to_string(n);
    switch (kind) {
        case ShiftKind::Lsl:
            put(out, ind, {off, " = ", morm, n != 0 ? " << " + amount : std::string(), ";"});
            break;
        case ShiftKind::Lsr:
            // Amount 0 encodes a shift by 32, undefined for a 32-bit value in C, so a constant is
            // emitted here and a sign test for ASR.
            if (n != 0) {
                put(out, ind, {off, " = ", morm, " >> ", amount, ";"});
            } else {  // LSR #32
                put(out, ind, {off, " = 0u;"});
            }
            break;
        case ShiftKind::Asr:
            if (n != 0) {
                // The cast to signed binds before the shift, so copies of bit 31 move in:
                // 0x80000000 by 4 gives 0xF8000000.
                put(out, ind, {off, " = (uint32_t)((int32_t)", morm, " >> ", amount, ");"});
            } else {  // ASR #32
                put(out, ind, {off, " = (", morm, " & 0x80000000u) ? 0xFFFFFFFFu : 0u;"});
            }
            break;
        case ShiftKind::Ror:
            // With n = 8, 0x12345678 becomes 0x78123456.
            put(out, ind, {off, " = (", morm, " >> ", amount, ") | (", morm, " << ",
                           std::to_string(32 - n), ");"});
            break;
        case ShiftKind::Rrx:
            put(out, ind, {off, " = (", morm, " >> 1) | (cpsr_c() << 31);"});
            break;
    }
}

void emit_load_read(std::string& out, std::string_view ind, IrOp op, const std::string& ea,
                    const std::string& v) {
    switch (op) {
        // The emitted braces keep _w and _rot local. Rotation 0 is split off because the left
        // shift would then be by 32. An aligned word 0x44332211 read at an address ending in
        // binary 01 gives 0x11443322.
        case IrOp::Ldr:
            // A misaligned word load reads the aligned word rotated right by 8 x (address & 3).
            put(out, ind, {"{ uint32_t _w = bus_read_u32(", ea, " & ~3u); uint32_t _rot = (", ea,
                           " & 3u) * 8u; ", v,
                           " = (_rot == 0u) ? _w : ((_w >> _rot) | (_w << (32u - _rot))); }"});
            break;
        case IrOp::Ldrb:
            put(out, ind, {v, " = bus_read_u8(", ea, ");"});
            break;
        case IrOp::Ldrh:
            // An odd address rotates the halfword by 8 within 32 bits, so 0x2211 loads as
            // 0x11000022.
            put(out, ind, {"{ uint32_t _h = bus_read_u16(", ea, " & ~1u); if (", ea, " & 1u) ", v,
                           " = ((_h >> 8) | (_h << 24)); else ", v, " = _h; }"});
            break;
        case IrOp::Ldrsb:
            // Going through int8_t makes the byte signed before it is widened: 0x80 becomes
            // 0xFFFFFF80.
            put(out, ind, {v, " = (uint32_t)(int32_t)(int8_t)bus_read_u8(", ea, ");"});
            break;
        default:  // ldrsh: at an odd address the single byte there, sign-extended
            put(out, ind, {"if (", ea, " & 1u) ", v, " = (uint32_t)(int32_t)(int8_t)bus_read_u8(",
                           ea, ");"});
            put(out, ind, {"else ", v, " = (uint32_t)(int32_t)(int16_t)bus_read_u16(", ea, ");"});
            break;
    }
}

void emit_store_write(std::string& out, std::string_view ind, const Instr& in, const std::string& ea,
                      const std::string& val) {
    // This text is a call left open; each case completes it with address, value and size in bytes,
    // ahead of the bus write.
    const std::string trace = store_trace_start(in);
    switch (in.op) {
        case IrOp::Strb:
            put(out, ind, {trace, ea, ", (uint32_t)(", val, " & 0xFFu), 1u);"});
            put(out, ind, {"bus_write_u8(", ea, ", (uint8_t)(", val, " & 0xFFu));"});
            break;
        case IrOp::Strh:
            put(out, ind, {trace, ea, " & ~1u, (uint32_t)(", val, " & 0xFFFFu), 2u);"});
            put(out, ind, {"bus_write_u16(", ea, " & ~1u, (uint16_t)(", val, " & 0xFFFFu));"});
            break;
        default:  // str: a misaligned word store writes the whole register to the aligned word
            put(out, ind, {trace, ea, " & ~3u, ", val, ", 4u);"});
            put(out, ind, {"bus_write_u32(", ea, " & ~3u, ", val, ");"});
            break;
    }
}

}  // namespace

bool emit_memory(std::string& out, const Instr& in, std::string_view indent) {
    const bool is_load = in.op == IrOp::Ldr || in.op == IrOp::Ldrb || in.op == IrOp::Ldrh ||
                         in.op == IrOp::Ldrsb || in.op == IrOp::Ldrsh;
    const bool is_store = in.op == IrOp::Str || in.op == IrOp::Strb || in.op == IrOp::Strh;
    // Returning before the first put leaves `out` unchanged for other operations.
    if (!is_load && !is_store) {
        return false;
    }
    const std::string base = temp_name("_base", in);
    const std::string off = temp_name("_off", in);
    const std::string ea = temp_name("_ea", in);
    const std::string post = temp_name("_post", in);
    const std::string cyc = cyc_var_for(in);

    // Thumb PC-relative loads use the word-aligned PC.
    const char* base_align = (in.thumb && in.mem_rn == 15) ? " & ~3u" : "";
    put(out, indent, {"uint32_t ", base, " = ", read_reg_expr(in, in.mem_rn), base_align, ";"});
    put(out, indent, {"uint32_t ", off, ";"});
    if (in.offset_is_reg) {
        // Rm gets a temporary because a rotate names it twice in the emitted expression.
        const std::string morm = temp_name("_morm", in);
        put(out, indent, {"uint32_t ", morm, " = ", read_reg_expr(in, in.offset_rm), ";"});
        offset_shift_line(out, indent, in.offset_shift, in.offset_shift_amount, off, morm);
    } else {
        put(out, indent, {off, " = ", fmt_hex32(in.offset_imm), ";"});
    }
    const char* sign = in.add_offset ? " + " : " - ";
    // With base 0x03000010 and offset 4 subtracted, pre-indexing accesses 0x0300000C;
    // post-indexing accesses 0x03000010 and leaves 0x0300000C in the base register.
    if (in.pre_index) {
        put(out, indent, {"uint32_t ", ea, " = ", base, sign, off, ";"});
    } else {
        put(out, indent, {"uint32_t ", ea, " = ", base, ";"});
    }
    put(out, indent, {"uint32_t ", post, " = ", base, sign, off, ";"});
    put(out, indent, {cyc, " += runtime_mem_cycles(", ea, ", ", access_size(in.op), "u, 0u);"});

    // Post-indexing updates the base whatever the writeback flag says.
    const bool writes_back = in.writeback || !in.pre_index;
    const std::string& new_base = in.pre_index ? ea : post;
    if (is_store) {
        // R15 is stored as the instruction's address plus 12, known at generation time and so
        // emitted as a constant: an instruction at 0x08000100 stores 0x0800010C.
        const std::string val = in.rd == 15 ? fmt_hex32(in.addr + 12) : cpu_reg(in.rd);
        emit_store_write(out, indent, in, ea, val);
        if (writes_back) {
            // No test against Rd: the stored register was read before the write-back.
            put(out, indent, {cpu_reg(in.mem_rn), " = ", new_base, ";"});
        }
        return true;
    }

    // The loaded value waits in a temporary, so the base can be updated before the destination is
    // written.
    const std::string v = temp_name("_v", in);
    put(out, indent, {"uint32_t ", v, ";"});
    emit_load_read(out, indent, in.op, ea, v);
    if (writes_back) {
        // The loaded value wins when base and destination are one register.
        put(out, indent, {"if (", std::to_string(in.mem_rn), "u != ", std::to_string(in.rd),
                          "u) ", cpu_reg(in.mem_rn), " = ", new_base, ";"});
    }
    if (in.rd != 15) {
        put(out, indent, {cpu_reg(in.rd), " = ", v, ";"});
        return true;
    }
    // A load into R15 keeps the instruction set; ARMv4 ignores bits 0-1 of the address in ARM state.
    const std::string target = v + (in.thumb ? " & ~1u" : " & ~3u");
    put(out, indent, {"g_cpu.R[15] = ", target, ";"});
    // The cycles are handed over before the dispatch, since the emitted return ends the function
    // right after it.
    put(out, indent, {"runtime_tick(", cyc, ");"});
    put(out, indent, {"runtime_dispatch_tail(", target, ");"});
    put(out, indent, {"return;"});
    return true;
}

void emit_swap(std::string& out, const Instr& in, std::string_view indent) {
    const std::string a = temp_name("_a", in);
    const std::string o = temp_name("_o", in);
    const std::string rm = cpu_reg(in.rm);
    const std::string trace = store_trace_start(in);
    put(out, indent, {"uint32_t ", a, " = ", cpu_reg(in.rn), ";"});
    // The old value is read before Rm is written and Rd is written last, so Rd = Rm swaps correctly.
    if (in.op == IrOp::Swp) {
        put(out, indent, {"uint32_t ", o, " = bus_read_u32(", a, " & ~3u);"});
        // The old word is rotated as in a misaligned load, while Rm is stored unrotated:
        // 0xAABBCCDD read at an address ending in binary 10 gives 0xCCDDAABB.
        put(out, indent, {"{ uint32_t _rot = (", a, " & 3u) * 8u; ", "if (_rot) ", o, " = (", o,
                          " >> _rot) | (", o, " << (32u - _rot)); }"});
        put(out, indent, {trace, a, " & ~3u, ", rm, ", 4u);"});
        put(out, indent, {"bus_write_u32(", a, " & ~3u, ", rm, ");"});
    } else {
        // The uint8_t temporary zero-extends when it is assigned to Rd, clearing bits 8-31.
        put(out, indent, {"uint8_t ", o, " = bus_read_u8(", a, ");"});
        put(out, indent, {trace, a, ", (uint32_t)(", rm, " & 0xFFu), 1u);"});
        put(out, indent, {"bus_write_u8(", a, ", (uint8_t)(", rm, " & 0xFFu));"});
    }
    put(out, indent, {cpu_reg(in.rd), " = ", o, ";"});
}

}  // namespace armv4t::codegen
