/*
 * Turns a decoded Instr into one line of text: format_ir writes the address, state letter, name,
 * condition and flag suffix, then picks an operand layout by op. The append helpers add their part
 * to the end of the same string, so the order of the calls is the order of the text. Names come
 * from constant tables indexed by enum value, with a range check before each lookup. No state
 * outlives a call.
 */
#include "armv4t/listing.h"

#include <cstdarg>
#include <cstdio>

namespace armv4t {

namespace {

// Indexed by the numeric value of IrOp, so the order is fixed by the enum: entry 14 is mov and
// entry 35 is mul, the same numbers the Thumb ALU tables use. A new operation needs its name at
// its own index.
constexpr const char* kOpNames[kIrOpLast + 1] = {
    "UND",   "and",  "eor", "sub",  "rsb",   "add",   "adc",   "sbc",   "rsc",   "tst", "teq",
    "cmp",   "cmn",  "orr", "mov",  "bic",   "mvn",   "b",     "bl",    "bx",    "blx", "bl.hi",
    "bl.lo", "ldr",  "str", "ldrb", "strb",  "ldrh",  "strh",  "ldrsb", "ldrsh", "ldm", "stm",
    "swp",   "swpb", "mul", "mla",  "umull", "umlal", "smull", "smlal", "swi",   "mrs", "msr",
};

// Entry 14 (Al) is empty, so an unconditional instruction prints its bare name.
constexpr const char* kCondTexts[16] = {
    "eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc", "hi", "ls", "ge", "lt", "gt", "le", "", "nv",
};

constexpr const char* kShiftNames[5] = {"lsl", "lsr", "asr", "ror", "rrx"};

// The attribute lets the compiler check the arguments of a call against its format string.
void appendf(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

void appendf(std::string& out, const char* fmt, ...) {
    char buf[64];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    if (n > 0) {
        // vsnprintf returns the full length even when it had to cut the text, so one call adds at
        // most 63 characters: a 70-character result appends its first 63. A negative result
        // appends nothing.
        out.append(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
    }
}

void append_op2(std::string& out, const Op2& op2) {
    if (!op2.is_reg) {
        appendf(out, "#0x%x", op2.imm);
        return;
    }
    appendf(out, "r%u", op2.rm);
    // A register with lsl #0 is the plain register and prints without a shift, as in "mov r0,r1".
    if (op2.shift == ShiftKind::Lsl && !op2.shift_by_reg && op2.shift_amount == 0) {
        return;
    }
    const auto kind = static_cast<unsigned>(op2.shift);
    out += ',';
    out += kind < 5 ? kShiftNames[kind] : "?";
    if (op2.shift == ShiftKind::Rrx) {
        return;
    }
    // shift_amount is a register number when shift_by_reg is set and a count otherwise: 2 prints
    // as "lsl r2" or "lsl #2".
    appendf(out, op2.shift_by_reg ? " r%u" : " #%u", op2.shift_amount);
}

// The closing bracket shows when the offset applies: after the offset for pre-indexing, as in
// r0,[r1,#0x4]!, and before it for post-indexing, as in r0,[r1],#-0x4. Writeback is marked just
// for the pre-indexed form.
void append_transfer(std::string& out, const Instr& in) {
    appendf(out, "r%u,[r%u", in.rd, in.mem_rn);
    if (!in.pre_index) {
        out += ']';
    }
    // An immediate shows only a minus sign and is left out when 0, giving [r1]; a register offset
    // shows its sign in both directions, +r2 or -r2.
    const char* sign = in.add_offset ? "" : "-";
    if (in.offset_is_reg) {
        appendf(out, ",%sr%u", in.add_offset ? "+" : "-", in.offset_rm);
    } else if (in.offset_imm != 0) {
        appendf(out, ",#%s0x%x", sign, in.offset_imm);
    }
    if (in.pre_index) {
        out += ']';
        if (in.writeback) {
            out += '!';
        }
    }
}

void append_block(std::string& out, const Instr& in) {
    appendf(out, "r%u%s%s,{", in.block_rn, in.block_writeback ? "!" : "", in.user_bank ? "^" : "");
    // Keeps the comma off the first register. List 0x4010 on base r13 with writeback gives
    // r13!,{r4,r14}; an empty list gives {}.
    bool first = true;
    for (unsigned r = 0; r < 16; ++r) {
        if (in.reg_list & (1u << r)) {
            appendf(out, first ? "r%u" : ",r%u", r);
            first = false;
        }
    }
    out += '}';
}

void append_msr(std::string& out, const Instr& in) {
    out += in.use_spsr ? "spsr_" : "cpsr_";
    // Indexed by mask bit, lowest first, so psr_mask 9 on the CPSR prints cpsr_cf.
    const char kFieldLetters[4] = {'c', 'x', 's', 'f'};
    for (unsigned bit = 0; bit < 4; ++bit) {
        if (in.psr_mask & (1u << bit)) {
            out += kFieldLetters[bit];
        }
    }
    out += ',';
    if (in.op2.is_reg) {
        appendf(out, "r%u", in.op2.rm);
    } else {
        appendf(out, "#0x%x", in.op2.imm);
    }
}

}  // namespace

const char* ir_op_name(IrOp op) {
    const auto v = static_cast<uint16_t>(op);
    return v <= kIrOpLast ? kOpNames[v] : "?";
}

const char* cond_text(Cond cond) {
    const auto v = static_cast<uint8_t>(cond);
    return v < 16 ? kCondTexts[v] : "??";
}

std::string format_ir(const Instr& in) {
    std::string out;
    out.reserve(48);
    appendf(out, "%08x %s %s%s%s ", in.addr, in.thumb ? "T" : "A", ir_op_name(in.op), cond_text(in.cond),
            in.set_flags ? "s" : "");
    // Tested before the switch, so an undefined record shows its raw encoding whatever op holds.
    if (in.undefined) {
        appendf(out, "raw=0x%08x", in.raw);
        return out;
    }
    switch (in.op) {
        case IrOp::And:
        case IrOp::Eor:
        case IrOp::Sub:
        case IrOp::Rsb:
        case IrOp::Add:
        case IrOp::Adc:
        case IrOp::Sbc:
        case IrOp::Rsc:
        case IrOp::Orr:
        case IrOp::Bic:
            appendf(out, "r%u,r%u,", in.rd, in.rn);
            append_op2(out, in.op2);
            break;
        case IrOp::Tst:
        case IrOp::Teq:
        case IrOp::Cmp:
        case IrOp::Cmn:
            // Comparisons write no result register, so Rd is left out even where the decoder
            // filled it in.
            appendf(out, "r%u,", in.rn);
            append_op2(out, in.op2);
            break;
        case IrOp::Mov:
        case IrOp::Mvn:
            appendf(out, "r%u,", in.rd);
            append_op2(out, in.op2);
            break;
        case IrOp::B:
        case IrOp::Bl:
        case IrOp::BlHi:
        case IrOp::BlLo:
            appendf(out, "0x%08x", in.target);
            break;
        case IrOp::Bx:
        case IrOp::Blx:
            appendf(out, "r%u", in.rm);
            break;
        case IrOp::Ldr:
        case IrOp::Str:
        case IrOp::Ldrb:
        case IrOp::Strb:
        case IrOp::Ldrh:
        case IrOp::Strh:
        case IrOp::Ldrsb:
        case IrOp::Ldrsh:
            append_transfer(out, in);
            break;
        case IrOp::Ldm:
        case IrOp::Stm:
            append_block(out, in);
            break;
        case IrOp::Mul:
            appendf(out, "r%u,r%u,r%u", in.rd, in.rm, in.rs);
            break;
        case IrOp::Mla:
            // The fourth register, rn, is the addend.
            appendf(out, "r%u,r%u,r%u,r%u", in.rd, in.rm, in.rs, in.rn);
            break;
        case IrOp::Swi:
            appendf(out, "#0x%x", in.imm);
            break;
        case IrOp::Mrs:
            appendf(out, "r%u,%s", in.rd, in.use_spsr ? "spsr" : "cpsr");
            break;
        case IrOp::Msr:
            append_msr(out, in);
            break;
        default:
            appendf(out, "raw=0x%08x", in.raw);
            break;
    }
    return out;
}

}  // namespace armv4t
