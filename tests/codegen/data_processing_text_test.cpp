// Golden text of data processing, multiplies, PSR transfers and SWI.
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "armv4t/codegen/arm_codegen.h"
#include "armv4t/listing.h"
#include "tests/codegen/golden_text.h"

namespace armv4t {
namespace {

using golden::al_fragment;
using golden::decode;

// Word aligned, so an ARM instruction here reads R15 as 0x08000108, or 0x0800010C when the shift
// amount comes from a register. The Thumb cases mostly use 0x08000102 instead, where R15 reads as
// 0x08000106, so word alignment of that value makes a visible difference.
constexpr uint32_t kAddr = 0x08000100;

// One instruction with both of its expected texts: the decoder's listing and the generated C.
// `expect_text` checks the listing first, so a wrong encoding in a table shows up as a listing
// mismatch and not as a puzzling difference in the C text.
struct TextCase {
    const char* name;
    bool thumb;
    uint32_t addr;
    // The full 32-bit encoding for ARM; for Thumb a single halfword, such as 0x2005.
    uint32_t word;
    const char* listing;
    // Cycle count the instruction starts with. In these tables it is 1 for ordinary forms, 2 when
    // a register supplies the shift amount and 3 when the result is written to R15. Multiplies
    // start at 1 and add the rest at run time through `_cyc$ +=`.
    unsigned base;
    // Only the lines particular to the instruction, in emission order; `al_fragment` supplies what
    // surrounds them. A `$` ends each variable name that carries a per-instruction suffix in the
    // real output, as `_cyc_08000100` does in the SWI test, so the same table text works at any
    // address.
    std::vector<std::string> body;
};

// Builds a context whose function range, 0x08000000 to 0x08001000, holds every instruction address
// used by these tests. The optional `alu_imm_sites` is not set here; the one test that needs it
// sets it on its own copy.
CodegenCtx function_ctx(bool thumb) {
    CodegenCtx ctx;
    ctx.func_start = 0x08000000;
    ctx.func_end = 0x08001000;
    // Must agree with the instruction set the word is decoded in, so tables that mix ARM and Thumb
    // pass `c.thumb` and do not use a fixed value.
    ctx.thumb = thumb;
    return ctx;
}

// Decodes the word, then compares the listing and the generated C. The fatal listing assertion
// returns from this helper only, so a caller's loop still goes on to the remaining cases.
void expect_text(const TextCase& c, const CodegenCtx& ctx) {
    // Adds the case name to each failure below; without it the table loops would report the same
    // source line for every case.
    SCOPED_TRACE(c.name);
    const Instr in = decode(c.thumb, c.addr, c.word);
    ASSERT_EQ(format_ir(in), c.listing);
    // Starts as true so that the last check passes only if `emit_instr` itself clears the flag.
    // Starting from false would also accept a generator that never touches it.
    bool unimplemented = true;
    EXPECT_EQ(ArmCodegen::emit_instr(in, ctx, &unimplemented), al_fragment(in, c.base, c.body));
    EXPECT_FALSE(unimplemented);
}

// ADD R0, R1, R2 with each shifter form: only the lines that compute operand 2 differ.
struct ShifterCase {
    // The first operand, destination and operation stay the same in each word; only the shifter
    // bits change. In 0xE0810102 bits 11 to 7 hold 2, which gives LSL #2 of R2.
    uint32_t word;
    const char* listing;
    // 1 for a shift by a constant, 2 for a shift by R3.
    unsigned base;
    // Lines that assign `_op2$` and `_co$`, both already declared by the shared prefix. The
    // register forms also declare `_cnt$` here.
    std::vector<std::string> op2_lines;
};

// Covers the encodings where an amount of 0 is special: LSL #0 passes the value and C through, LSR
// #0 and ASR #0 act as shifts by 32, and ROR #0 is RRX, which shifts the old C into bit 31. The
// carry is the last bit shifted out: bit 30 for LSL #2, bit 4 for ASR #5. It is emitted even
// though a plain ADD does not use it.
TEST(DataProcessingText, every_shifter_form_of_a_register_operand) {
    // Register amounts use only the low byte, so R3 = 0x120 counts as 32: LSL then gives 0 with
    // bit 0 as carry. A count of 0 needs its own branch, since `32u - _cnt$` would otherwise be a
    // shift by 32, which C leaves undefined. ASR has no separate branch for 32 because every count
    // from 32 up fills with the sign bit. ROR reduces the count modulo 32, and a nonzero multiple
    // of 32 keeps the value but takes bit 31 as carry.
    const std::vector<ShifterCase> cases = {
        {0xE0810102, "08000100 A add r0,r1,r2,lsl #2", 1,
         {"_op2$ = _rm$ << 2;", "_co$ = (_rm$ >> 30) & 1u;"}},
        {0xE0810002, "08000100 A add r0,r1,r2", 1, {"_op2$ = _rm$;", "_co$ = cpsr_c();"}},
        {0xE0810022, "08000100 A add r0,r1,r2,lsr #0", 1,
         {"_op2$ = 0u;", "_co$ = (_rm$ >> 31) & 1u;"}},
        {0xE08102C2, "08000100 A add r0,r1,r2,asr #5", 1,
         {"_op2$ = (uint32_t)((int32_t)_rm$ >> 5);", "_co$ = (_rm$ >> 4) & 1u;"}},
        {0xE0810042, "08000100 A add r0,r1,r2,asr #0", 1,
         {"_op2$ = (_rm$ & 0x80000000u) ? 0xFFFFFFFFu : 0u;", "_co$ = (_rm$ >> 31) & 1u;"}},
        {0xE08103E2, "08000100 A add r0,r1,r2,ror #7", 1,
         {"_op2$ = (_rm$ >> 7) | (_rm$ << 25);", "_co$ = (_op2$ >> 31) & 1u;"}},
        {0xE0810062, "08000100 A add r0,r1,r2,rrx", 1,
         {"_op2$ = (_rm$ >> 1) | (cpsr_c() << 31);", "_co$ = _rm$ & 1u;"}},
        {0xE0810312, "08000100 A add r0,r1,r2,lsl r3", 2,
         {"uint32_t _cnt$ = (g_cpu.R[3]) & 0xFFu;",
          "if (_cnt$ == 0)      { _op2$ = _rm$; _co$ = cpsr_c(); }",
          "else if (_cnt$ < 32) { _op2$ = _rm$ << _cnt$; _co$ = (_rm$ >> (32u - _cnt$)) & 1u; }",
          "else if (_cnt$ == 32){ _op2$ = 0u; _co$ = _rm$ & 1u; }",
          "else                                { _op2$ = 0u; _co$ = 0u; }"}},
        {0xE0810332, "08000100 A add r0,r1,r2,lsr r3", 2,
         {"uint32_t _cnt$ = (g_cpu.R[3]) & 0xFFu;",
          "if (_cnt$ == 0)      { _op2$ = _rm$; _co$ = cpsr_c(); }",
          "else if (_cnt$ < 32) { _op2$ = _rm$ >> _cnt$; _co$ = (_rm$ >> (_cnt$ - 1u)) & 1u; }",
          "else if (_cnt$ == 32){ _op2$ = 0u; _co$ = (_rm$ >> 31) & 1u; }",
          "else                                { _op2$ = 0u; _co$ = 0u; }"}},
        {0xE0810352, "08000100 A add r0,r1,r2,asr r3", 2,
         {"uint32_t _cnt$ = (g_cpu.R[3]) & 0xFFu;",
          "if (_cnt$ == 0)      { _op2$ = _rm$; _co$ = cpsr_c(); }",
          "else if (_cnt$ < 32) { _op2$ = (uint32_t)((int32_t)_rm$ >> _cnt$); "
          "_co$ = (_rm$ >> (_cnt$ - 1u)) & 1u; }",
          "else                                { _op2$ = (_rm$ & 0x80000000u) ? 0xFFFFFFFFu : 0u; "
          "_co$ = (_rm$ >> 31) & 1u; }"}},
        {0xE0810372, "08000100 A add r0,r1,r2,ror r3", 2,
         {"uint32_t _cnt$ = (g_cpu.R[3]) & 0xFFu;",
          "if (_cnt$ == 0)      { _op2$ = _rm$; _co$ = cpsr_c(); }",
          "else { uint32_t _n = _cnt$ & 31u; if (_n == 0) { _op2$ = _rm$; _co$ = (_rm$ >> 31) & 1u; } "
          "else { _op2$ = (_rm$ >> _n) | (_rm$ << (32u - _n)); _co$ = (_op2$ >> 31) & 1u; } }"}},
    };
    for (const ShifterCase& s : cases) {
        // Operand 2 is read and shifted before the first operand is read, so these declarations
        // come first and `_rn$` follows the shifter lines.
        std::vector<std::string> body = {"uint32_t _rm$ = g_cpu.R[2];", "uint32_t _op2$;",
                                         "uint32_t _co$;"};
        body.insert(body.end(), s.op2_lines.begin(), s.op2_lines.end());
        // The result goes through `_r$` and reaches R0 last, after all operand reads. That order
        // is what keeps an instruction correct when its destination is also a source.
        body.insert(body.end(), {"uint32_t _rn$ = g_cpu.R[1];", "uint32_t _r$;",
                                 "_r$ = _rn$ + _op2$;", "g_cpu.R[0] = _r$;"});
        // The listing doubles as the case name, since it already tells the shifter forms apart in
        // a failure message.
        expect_text({s.listing, false, kAddr, s.word, s.listing, s.base, body}, function_ctx(false));
    }
}

// Constants are folded into the text, so no `_op2$` or `_co$` variables appear. With a nonzero
// rotation the carry is bit 31 of the rotated constant, known at generation time: 0xF0 rotated
// right by 8 is 0xF0000000 and gives `1u`, while 0xFF rotated right by 30 is 0x3FC and gives `0u`.
// The unrotated MOV has no S bit, so it emits no flag setter at all.
TEST(DataProcessingText, immediate_operand_carry_follows_the_rotation) {
    const std::vector<TextCase> cases = {
        {"no rotation keeps C", false, kAddr, 0xE3A000FF, "08000100 A mov r0,#0xff", 1,
         {"uint32_t _r$;", "_r$ = 0x000000FFu;", "g_cpu.R[0] = _r$;"}},
        {"rotated, bit 31 set", false, kAddr, 0xE3B004F0, "08000100 A movs r0,#0xf0000000", 1,
         {"uint32_t _r$;", "_r$ = 0xF0000000u;", "arm_set_nzc_logic(_r$, 1u);", "g_cpu.R[0] = _r$;"}},
        {"rotated, bit 31 clear", false, kAddr, 0xE2110FFF, "08000100 A ands r0,r1,#0x3fc", 1,
         {"uint32_t _rn$ = g_cpu.R[1];", "uint32_t _r$;", "_r$ = _rn$ & 0x000003FCu;",
          "arm_set_nzc_logic(_r$, 0u);", "g_cpu.R[0] = _r$;"}},
    };
    for (const TextCase& c : cases) {
        expect_text(c, function_ctx(false));
    }
}

// Fixes which setter each operation uses and the order of its arguments. Arithmetic setters
// receive both operands and the result, while logical ones receive the result and the shifter
// carry. Compares end at the setter, with no register write.
TEST(DataProcessingText, operations_and_their_flag_setters) {
    // The reversed forms swap the operands in the setter as well as in the expression: RSBS with
    // #0 passes 0 first and `_rn$` second. SBC subtracts an extra `1 - C`, so 5 - 3 with C clear
    // gives 1. In ADC, SBC and RSC the old C is used for the result and again as a setter
    // argument, so both reads must come before the flags are updated.
    const std::vector<TextCase> cases = {
        {"cmp", false, kAddr, 0xE1510002, "08000100 A cmps r1,r2", 1,
         {"uint32_t _rm$ = g_cpu.R[2];", "uint32_t _op2$;", "uint32_t _co$;", "_op2$ = _rm$;",
          "_co$ = cpsr_c();", "uint32_t _rn$ = g_cpu.R[1];", "uint32_t _r$;", "_r$ = _rn$ - _op2$;",
          "arm_set_nzcv_sub(_rn$, _op2$, _r$);"}},
        {"cmn", false, kAddr, 0xE3710001, "08000100 A cmns r1,#0x1", 1,
         {"uint32_t _rn$ = g_cpu.R[1];", "uint32_t _r$;", "_r$ = _rn$ + 0x00000001u;",
          "arm_set_nzcv_add(_rn$, 0x00000001u, _r$);"}},
        {"rsb", false, kAddr, 0xE2710000, "08000100 A rsbs r0,r1,#0x0", 1,
         {"uint32_t _rn$ = g_cpu.R[1];", "uint32_t _r$;", "_r$ = 0x00000000u - _rn$;",
          "arm_set_nzcv_sub(0x00000000u, _rn$, _r$);", "g_cpu.R[0] = _r$;"}},
        {"adc", false, kAddr, 0xE0B10002, "08000100 A adcs r0,r1,r2", 1,
         {"uint32_t _rm$ = g_cpu.R[2];", "uint32_t _op2$;", "uint32_t _co$;", "_op2$ = _rm$;",
          "_co$ = cpsr_c();", "uint32_t _rn$ = g_cpu.R[1];", "uint32_t _r$;",
          "_r$ = _rn$ + _op2$ + cpsr_c();", "arm_set_nzcv_adc(_rn$, _op2$, cpsr_c(), _r$);",
          "g_cpu.R[0] = _r$;"}},
        {"sbc", false, kAddr, 0xE0D10002, "08000100 A sbcs r0,r1,r2", 1,
         {"uint32_t _rm$ = g_cpu.R[2];", "uint32_t _op2$;", "uint32_t _co$;", "_op2$ = _rm$;",
          "_co$ = cpsr_c();", "uint32_t _rn$ = g_cpu.R[1];", "uint32_t _r$;",
          "_r$ = _rn$ - _op2$ - (1u - cpsr_c());", "arm_set_nzcv_sbc(_rn$, _op2$, cpsr_c(), _r$);",
          "g_cpu.R[0] = _r$;"}},
        {"rsc", false, kAddr, 0xE0F10002, "08000100 A rscs r0,r1,r2", 1,
         {"uint32_t _rm$ = g_cpu.R[2];", "uint32_t _op2$;", "uint32_t _co$;", "_op2$ = _rm$;",
          "_co$ = cpsr_c();", "uint32_t _rn$ = g_cpu.R[1];", "uint32_t _r$;",
          "_r$ = _op2$ - _rn$ - (1u - cpsr_c());", "arm_set_nzcv_sbc(_op2$, _rn$, cpsr_c(), _r$);",
          "g_cpu.R[0] = _r$;"}},
        {"bic", false, kAddr, 0xE1C10002, "08000100 A bic r0,r1,r2", 1,
         {"uint32_t _rm$ = g_cpu.R[2];", "uint32_t _op2$;", "uint32_t _co$;", "_op2$ = _rm$;",
          "_co$ = cpsr_c();", "uint32_t _rn$ = g_cpu.R[1];", "uint32_t _r$;",
          "_r$ = _rn$ & ~(_op2$);", "g_cpu.R[0] = _r$;"}},
        {"mvn", false, kAddr, 0xE1F00002, "08000100 A mvns r0,r2", 1,
         {"uint32_t _rm$ = g_cpu.R[2];", "uint32_t _op2$;", "uint32_t _co$;", "_op2$ = _rm$;",
          "_co$ = cpsr_c();", "uint32_t _r$;", "_r$ = ~(_op2$);", "arm_set_nzc_logic(_r$, _co$);",
          "g_cpu.R[0] = _r$;"}},
    };
    for (const TextCase& c : cases) {
        expect_text(c, function_ctx(false));
    }
}

// R15 becomes a constant in the text, because the instruction's address is known when the code is
// generated. ARM reads address + 8, and address + 12 when a register supplies the shift amount,
// for the first operand as well as the second; Thumb reads address + 4.
TEST(DataProcessingText, r15_operands_read_the_prefetch_address) {
    // The Thumb PC-relative case needs an address that is not word aligned: 0x08000102 + 4 is
    // 0x08000106, masked to 0x08000104, and adding 4 gives 0x08000108. At 0x08000100 the mask
    // would change nothing. The last case does not read R15; it checks that a Thumb shift by
    // register uses the same count branches and base of 2 as ARM.
    const std::vector<TextCase> cases = {
        {"ARM rn = pc", false, kAddr, 0xE28F0004, "08000100 A add r0,r15,#0x4", 1,
         {"uint32_t _rn$ = 0x08000108u;", "uint32_t _r$;", "_r$ = _rn$ + 0x00000004u;",
          "g_cpu.R[0] = _r$;"}},
        {"ARM rm = pc, immediate shift", false, kAddr, 0xE081010F,
         "08000100 A add r0,r1,r15,lsl #2", 1,
         {"uint32_t _rm$ = 0x08000108u;", "uint32_t _op2$;", "uint32_t _co$;",
          "_op2$ = _rm$ << 2;", "_co$ = (_rm$ >> 30) & 1u;", "uint32_t _rn$ = g_cpu.R[1];",
          "uint32_t _r$;", "_r$ = _rn$ + _op2$;", "g_cpu.R[0] = _r$;"}},
        {"ARM rm = pc, register shift", false, kAddr, 0xE081021F,
         "08000100 A add r0,r1,r15,lsl r2", 2,
         {"uint32_t _rm$ = 0x0800010Cu;", "uint32_t _op2$;", "uint32_t _co$;",
          "uint32_t _cnt$ = (g_cpu.R[2]) & 0xFFu;",
          "if (_cnt$ == 0)      { _op2$ = _rm$; _co$ = cpsr_c(); }",
          "else if (_cnt$ < 32) { _op2$ = _rm$ << _cnt$; _co$ = (_rm$ >> (32u - _cnt$)) & 1u; }",
          "else if (_cnt$ == 32){ _op2$ = 0u; _co$ = _rm$ & 1u; }",
          "else                                { _op2$ = 0u; _co$ = 0u; }",
          "uint32_t _rn$ = g_cpu.R[1];", "uint32_t _r$;", "_r$ = _rn$ + _op2$;", "g_cpu.R[0] = _r$;"}},
        {"ARM rn = pc, register shift", false, kAddr, 0xE08F0211,
         "08000100 A add r0,r15,r1,lsl r2", 2,
         {"uint32_t _rm$ = g_cpu.R[1];", "uint32_t _op2$;", "uint32_t _co$;",
          "uint32_t _cnt$ = (g_cpu.R[2]) & 0xFFu;",
          "if (_cnt$ == 0)      { _op2$ = _rm$; _co$ = cpsr_c(); }",
          "else if (_cnt$ < 32) { _op2$ = _rm$ << _cnt$; _co$ = (_rm$ >> (32u - _cnt$)) & 1u; }",
          "else if (_cnt$ == 32){ _op2$ = 0u; _co$ = _rm$ & 1u; }",
          "else                                { _op2$ = 0u; _co$ = 0u; }",
          "uint32_t _rn$ = 0x0800010Cu;", "uint32_t _r$;", "_r$ = _rn$ + _op2$;", "g_cpu.R[0] = _r$;"}},
        {"Thumb PC-relative address is word aligned", true, 0x08000102, 0xA001,
         "08000102 T add r0,r15,#0x4", 1,
         {"uint32_t _rn$ = 0x08000106u & ~3u;", "uint32_t _r$;", "_r$ = _rn$ + 0x00000004u;",
          "g_cpu.R[0] = _r$;"}},
        {"Thumb register shift counts from a register", true, 0x08000102, 0x4088,
         "08000102 T movs r0,r0,lsl r1", 2,
         {"uint32_t _rm$ = g_cpu.R[0];", "uint32_t _op2$;", "uint32_t _co$;",
          "uint32_t _cnt$ = (g_cpu.R[1]) & 0xFFu;",
          "if (_cnt$ == 0)      { _op2$ = _rm$; _co$ = cpsr_c(); }",
          "else if (_cnt$ < 32) { _op2$ = _rm$ << _cnt$; _co$ = (_rm$ >> (32u - _cnt$)) & 1u; }",
          "else if (_cnt$ == 32){ _op2$ = 0u; _co$ = _rm$ & 1u; }",
          "else                                { _op2$ = 0u; _co$ = 0u; }", "uint32_t _r$;",
          "_r$ = _op2$;", "arm_set_nzc_logic(_r$, _co$);", "g_cpu.R[0] = _r$;"}},
    };
    for (const TextCase& c : cases) {
        expect_text(c, function_ctx(c.thumb));
    }
}

// A result written to R15 ends the fragment with a branch: mask the target, store it, charge the
// cycles, then dispatch and return. The tick has to come before each exit, or the instruction's
// cycles would be lost. A plain move from R14 first asks `runtime_call_should_return`, which lets
// a native caller continue; other sources go straight to the dispatcher.
TEST(DataProcessingText, writes_of_r15) {
    // True in modes other than User (0x10) and System (0x1F), the two that have no SPSR. The test
    // is emitted as run-time code because the mode is not known during generation; when it fails,
    // the S forms carry on as ordinary flag-setting instructions.
    const std::string priv = "if (((g_cpu.cpsr & 0x1Fu) != 0x10u && (g_cpu.cpsr & 0x1Fu) != 0x1Fu)) {";
    // ARM targets clear two bits and Thumb targets one: 0x0800020B becomes 0x08000208 in ARM and
    // 0x0800020A in Thumb. The exception return gets `_r$` before any masking. In the TEQ case the
    // SPSR restore follows the flag setter, so in a privileged mode the restored flags are the
    // ones that remain; no branch is taken, hence the base of 1.
    const std::vector<TextCase> cases = {
        // In a privileged mode: the exception return with the unmasked result, no flags.
        {"MOVS PC, LR", false, kAddr, 0xE1B0F00E, "08000100 A movs r15,r14", 3,
         {"uint32_t _rm$ = g_cpu.R[14];", "uint32_t _op2$;", "uint32_t _co$;", "_op2$ = _rm$;",
          "_co$ = cpsr_c();", "uint32_t _r$;", "_r$ = _op2$;", priv, "    runtime_tick(_cyc$);",
          "    runtime_exception_return(_r$);", "    return;", "}", "arm_set_nzc_logic(_r$, _co$);",
          "uint32_t _pc$ = _r$ & ~3u;", "g_cpu.R[15] = _pc$;", "runtime_tick(_cyc$);",
          "if (runtime_call_should_return(_pc$)) return;", "runtime_dispatch_tail(_pc$);",
          "return;"}},
        {"SUBS PC, LR, #4", false, kAddr, 0xE25EF004, "08000100 A subs r15,r14,#0x4", 3,
         {"uint32_t _rn$ = g_cpu.R[14];", "uint32_t _r$;", "_r$ = _rn$ - 0x00000004u;", priv,
          "    runtime_tick(_cyc$);", "    runtime_exception_return(_r$);", "    return;", "}",
          "arm_set_nzcv_sub(_rn$, 0x00000004u, _r$);", "uint32_t _pc$ = _r$ & ~3u;",
          "g_cpu.R[15] = _pc$;", "runtime_tick(_cyc$);", "runtime_dispatch_tail(_pc$);", "return;"}},
        {"MOV PC, LR is a return candidate", false, kAddr, 0xE1A0F00E, "08000100 A mov r15,r14", 3,
         {"uint32_t _rm$ = g_cpu.R[14];", "uint32_t _op2$;", "uint32_t _co$;", "_op2$ = _rm$;",
          "_co$ = cpsr_c();", "uint32_t _r$;", "_r$ = _op2$;", "uint32_t _pc$ = _r$ & ~3u;",
          "g_cpu.R[15] = _pc$;", "runtime_tick(_cyc$);",
          "if (runtime_call_should_return(_pc$)) return;", "runtime_dispatch_tail(_pc$);",
          "return;"}},
        {"MOV PC, R0 is not", false, kAddr, 0xE1A0F000, "08000100 A mov r15,r0", 3,
         {"uint32_t _rm$ = g_cpu.R[0];", "uint32_t _op2$;", "uint32_t _co$;", "_op2$ = _rm$;",
          "_co$ = cpsr_c();", "uint32_t _r$;", "_r$ = _op2$;", "uint32_t _pc$ = _r$ & ~3u;",
          "g_cpu.R[15] = _pc$;", "runtime_tick(_cyc$);", "runtime_dispatch_tail(_pc$);",
          "return;"}},
        {"ADD PC, PC, R0", false, kAddr, 0xE08FF000, "08000100 A add r15,r15,r0", 3,
         {"uint32_t _rm$ = g_cpu.R[0];", "uint32_t _op2$;", "uint32_t _co$;", "_op2$ = _rm$;",
          "_co$ = cpsr_c();", "uint32_t _rn$ = 0x08000108u;", "uint32_t _r$;", "_r$ = _rn$ + _op2$;",
          "uint32_t _pc$ = _r$ & ~3u;", "g_cpu.R[15] = _pc$;", "runtime_tick(_cyc$);",
          "runtime_dispatch_tail(_pc$);", "return;"}},
        // TEQP-style: the flags, then CPSR from SPSR in a privileged mode; no register written.
        {"TEQ with Rd = R15", false, kAddr, 0xE330F000, "08000100 A teqs r0,#0x0", 1,
         {"uint32_t _rn$ = g_cpu.R[0];", "uint32_t _r$;", "_r$ = _rn$ ^ 0x00000000u;",
          "arm_set_nzc_logic(_r$, cpsr_c());", priv, "    runtime_restore_cpsr_from_spsr();", "}"}},
        // Thumb has no TEQP-style form: CMP PC, R1 only sets the flags.
        {"Thumb CMP PC, R1", true, 0x08000102, 0x458F, "08000102 T cmps r15,r1", 1,
         {"uint32_t _rm$ = g_cpu.R[1];", "uint32_t _op2$;", "uint32_t _co$;", "_op2$ = _rm$;",
          "_co$ = cpsr_c();", "uint32_t _rn$ = 0x08000106u;", "uint32_t _r$;", "_r$ = _rn$ - _op2$;",
          "arm_set_nzcv_sub(_rn$, _op2$, _r$);"}},
        {"Thumb MOV PC, R1 keeps bit 1", true, 0x08000102, 0x468F, "08000102 T mov r15,r1", 3,
         {"uint32_t _rm$ = g_cpu.R[1];", "uint32_t _op2$;", "uint32_t _co$;", "_op2$ = _rm$;",
          "_co$ = cpsr_c();", "uint32_t _r$;", "_r$ = _op2$;", "uint32_t _pc$ = _r$ & ~1u;",
          "g_cpu.R[15] = _pc$;", "runtime_tick(_cyc$);", "runtime_dispatch_tail(_pc$);",
          "return;"}},
        {"Thumb MOV PC, LR", true, 0x08000102, 0x46F7, "08000102 T mov r15,r14", 3,
         {"uint32_t _rm$ = g_cpu.R[14];", "uint32_t _op2$;", "uint32_t _co$;", "_op2$ = _rm$;",
          "_co$ = cpsr_c();", "uint32_t _r$;", "_r$ = _op2$;", "uint32_t _pc$ = _r$ & ~1u;",
          "g_cpu.R[15] = _pc$;", "runtime_tick(_cyc$);",
          "if (runtime_call_should_return(_pc$)) return;", "runtime_dispatch_tail(_pc$);",
          "return;"}},
    };
    for (const TextCase& c : cases) {
        expect_text(c, function_ctx(c.thumb));
    }
}

// An address listed in `alu_imm_sites` makes the generator emit a run-time call for the immediate
// in place of a folded constant. The call receives the instruction address and the decoded value,
// here 5, and its result feeds both the register and the flags.
TEST(DataProcessingText, listed_alu_immediate_is_fetched_at_run_time) {
    // The context holds only a pointer to this set, so the set must stay alive through both
    // checks.
    const std::unordered_set<uint32_t> sites = {0x08000102};
    CodegenCtx ctx = function_ctx(true);
    ctx.alu_imm_sites = &sites;
    // The carry argument is `cpsr_c()`, since a Thumb immediate is not rotated and MOVS leaves C
    // as it was. The two checks share one context, so the different text can come only from the
    // address.
    expect_text({"site", true, 0x08000102, 0x2005, "08000102 T movs r0,#0x5", 1,
                 {"uint32_t _imm$ = runtime_thumb_alu_immediate(0x08000102u, 0x00000005u);",
                  "uint32_t _r$;", "_r$ = _imm$;", "arm_set_nzc_logic(_r$, cpsr_c());",
                  "g_cpu.R[0] = _r$;"}},
                ctx);
    // The same instruction one halfword later is not a site.
    expect_text({"not a site", true, 0x08000104, 0x2005, "08000104 T movs r0,#0x5", 1,
                 {"uint32_t _r$;", "_r$ = 0x00000005u;", "arm_set_nzc_logic(_r$, cpsr_c());",
                  "g_cpu.R[0] = _r$;"}},
                ctx);
}

// Each form first adds `runtime_mul_cycles` to its base, before any register is written. This
// matters for Thumb MUL, whose destination is also the operand that sets the cost: reading R0
// after the write would charge for the product. The last argument is 0 for MUL, 1 for MLA and the
// plain long forms, and 2 for the accumulating long forms. The middle one is 0 only for the
// unsigned long forms.
TEST(MultiplyText, every_multiply) {
    // The long S forms set N from bit 63 and Z from the whole 64-bit value, so the 32-bit
    // `arm_set_nz` used by MULS does not fit. Only N and Z are cleared and rebuilt; the other CPSR
    // bits are kept.
    const std::string long_nz_p =
        "{ uint32_t _c = g_cpu.cpsr & ~(CPSR_N_BIT|CPSR_Z_BIT); if (_p$ >> 63) _c |= CPSR_N_BIT; "
        "if (_p$ == 0) _c |= CPSR_Z_BIT; g_cpu.cpsr = _c; }";
    // Here `_p$` is an `int64_t`, so the text casts it to unsigned before taking bit 63.
    const std::string long_nz_signed_p =
        "{ uint32_t _c = g_cpu.cpsr & ~(CPSR_N_BIT|CPSR_Z_BIT); if ((uint64_t)_p$ >> 63) _c |= "
        "CPSR_N_BIT; if (_p$ == 0) _c |= CPSR_Z_BIT; g_cpu.cpsr = _c; }";
    // Accumulating forms take the flags from the sum and not from the product. `_sum$` is unsigned
    // even for SMLALS, so no cast is needed.
    const std::string long_nz_sum =
        "{ uint32_t _c = g_cpu.cpsr & ~(CPSR_N_BIT|CPSR_Z_BIT); if (_sum$ >> 63) _c |= CPSR_N_BIT; "
        "if (_sum$ == 0) _c |= CPSR_Z_BIT; g_cpu.cpsr = _c; }";
    // In the long forms R1 is the high half and R0 the low half. Signedness shows only in the high
    // half: with R2 = 0xFFFFFFFF and R3 = 2 the low half is 0xFFFFFFFE either way, but UMULL puts
    // 1 in R1 and SMULL puts 0xFFFFFFFF there. The accumulator is read from R1 and R0 before
    // either is overwritten, and the addition is done in `uint64_t`, where overflow wraps instead
    // of being undefined.
    const std::vector<TextCase> cases = {
        {"mul", false, kAddr, 0xE0000291, "08000100 A mul r0,r1,r2", 1,
         {"_cyc$ += runtime_mul_cycles(g_cpu.R[2], 1u, 0u);",
          "uint32_t _r$ = g_cpu.R[1] * g_cpu.R[2];", "g_cpu.R[0] = _r$;"}},
        {"muls", false, kAddr, 0xE0100291, "08000100 A muls r0,r1,r2", 1,
         {"_cyc$ += runtime_mul_cycles(g_cpu.R[2], 1u, 0u);",
          "uint32_t _r$ = g_cpu.R[1] * g_cpu.R[2];", "g_cpu.R[0] = _r$;", "arm_set_nz(_r$);"}},
        {"mla", false, kAddr, 0xE0203291, "08000100 A mla r0,r1,r2,r3", 1,
         {"_cyc$ += runtime_mul_cycles(g_cpu.R[2], 1u, 1u);",
          "uint32_t _r$ = g_cpu.R[1] * g_cpu.R[2] + g_cpu.R[3];", "g_cpu.R[0] = _r$;"}},
        {"Thumb mul charges the destination's old value", true, 0x08000102, 0x4348,
         "08000102 T muls r0,r0,r1", 1,
         {"_cyc$ += runtime_mul_cycles(g_cpu.R[0], 1u, 0u);",
          "uint32_t _r$ = g_cpu.R[0] * g_cpu.R[1];", "g_cpu.R[0] = _r$;", "arm_set_nz(_r$);"}},
        {"umull", false, kAddr, 0xE0810392, "08000100 A umull raw=0xe0810392", 1,
         {"_cyc$ += runtime_mul_cycles(g_cpu.R[3], 0u, 1u);",
          "uint64_t _p$ = (uint64_t)g_cpu.R[2] * (uint64_t)g_cpu.R[3];",
          "g_cpu.R[0] = (uint32_t)(_p$ & 0xFFFFFFFFu);", "g_cpu.R[1] = (uint32_t)(_p$ >> 32);"}},
        {"umulls", false, kAddr, 0xE0910392, "08000100 A umulls raw=0xe0910392", 1,
         {"_cyc$ += runtime_mul_cycles(g_cpu.R[3], 0u, 1u);",
          "uint64_t _p$ = (uint64_t)g_cpu.R[2] * (uint64_t)g_cpu.R[3];",
          "g_cpu.R[0] = (uint32_t)(_p$ & 0xFFFFFFFFu);", "g_cpu.R[1] = (uint32_t)(_p$ >> 32);",
          long_nz_p}},
        {"umlal", false, kAddr, 0xE0A10392, "08000100 A umlal raw=0xe0a10392", 1,
         {"_cyc$ += runtime_mul_cycles(g_cpu.R[3], 0u, 2u);",
          "uint64_t _p$ = (uint64_t)g_cpu.R[2] * (uint64_t)g_cpu.R[3];",
          "uint64_t _acc$ = ((uint64_t)g_cpu.R[1] << 32) | g_cpu.R[0];",
          "uint64_t _sum$ = _acc$ + _p$;", "g_cpu.R[0] = (uint32_t)(_sum$ & 0xFFFFFFFFu);",
          "g_cpu.R[1] = (uint32_t)(_sum$ >> 32);"}},
        {"smull", false, kAddr, 0xE0C10392, "08000100 A smull raw=0xe0c10392", 1,
         {"_cyc$ += runtime_mul_cycles(g_cpu.R[3], 1u, 1u);",
          "int64_t _p$ = (int64_t)(int32_t)g_cpu.R[2] * (int64_t)(int32_t)g_cpu.R[3];",
          "g_cpu.R[0] = (uint32_t)((uint64_t)_p$ & 0xFFFFFFFFu);",
          "g_cpu.R[1] = (uint32_t)((uint64_t)_p$ >> 32);"}},
        {"smulls", false, kAddr, 0xE0D10392, "08000100 A smulls raw=0xe0d10392", 1,
         {"_cyc$ += runtime_mul_cycles(g_cpu.R[3], 1u, 1u);",
          "int64_t _p$ = (int64_t)(int32_t)g_cpu.R[2] * (int64_t)(int32_t)g_cpu.R[3];",
          "g_cpu.R[0] = (uint32_t)((uint64_t)_p$ & 0xFFFFFFFFu);",
          "g_cpu.R[1] = (uint32_t)((uint64_t)_p$ >> 32);", long_nz_signed_p}},
        {"smlals", false, kAddr, 0xE0F10392, "08000100 A smlals raw=0xe0f10392", 1,
         {"_cyc$ += runtime_mul_cycles(g_cpu.R[3], 1u, 2u);",
          "int64_t _p$ = (int64_t)(int32_t)g_cpu.R[2] * (int64_t)(int32_t)g_cpu.R[3];",
          "uint64_t _acc$ = ((uint64_t)g_cpu.R[1] << 32) | g_cpu.R[0];",
          "uint64_t _sum$ = _acc$ + (uint64_t)_p$;", "g_cpu.R[0] = (uint32_t)(_sum$ & 0xFFFFFFFFu);",
          "g_cpu.R[1] = (uint32_t)(_sum$ >> 32);", long_nz_sum}},
    };
    for (const TextCase& c : cases) {
        expect_text(c, function_ctx(c.thumb));
    }
}

// PSR access goes through runtime calls, with no direct use of `g_cpu.cpsr` in the text. MSR
// copies its source into `_msrv$` first, so the register and immediate forms end in the same kind
// of call.
TEST(PsrTransferText, mrs_and_msr_with_field_masks) {
    // The second argument of the MSR calls is the field mask from bits 19 to 16 of the
    // instruction: 8 selects the flags field and 1 the control field, so `cpsr_cf` passes 9 and
    // `spsr_f` passes 8. The immediate 0xF0000000 is 0xF0 rotated right by 8.
    const std::vector<TextCase> cases = {
        {"mrs cpsr", false, kAddr, 0xE10F0000, "08000100 A mrs r0,cpsr", 1,
         {"g_cpu.R[0] = runtime_mrs_cpsr();"}},
        {"mrs spsr", false, kAddr, 0xE14F0000, "08000100 A mrs r0,spsr", 1,
         {"g_cpu.R[0] = runtime_mrs_spsr();"}},
        {"msr cpsr_cf from a register", false, kAddr, 0xE129F000, "08000100 A msr cpsr_cf,r0", 1,
         {"uint32_t _msrv$;", "_msrv$ = g_cpu.R[0];", "runtime_msr_cpsr(_msrv$, 9u);"}},
        {"msr spsr_f from an immediate", false, kAddr, 0xE368F4F0,
         "08000100 A msr spsr_f,#0xf0000000", 1,
         {"uint32_t _msrv$;", "_msrv$ = 0xF0000000u;", "runtime_msr_spsr(_msrv$, 8u);"}},
    };
    for (const TextCase& c : cases) {
        expect_text(c, function_ctx(false));
    }
}

// Writes out the complete text without `al_fragment`, so it also shows the frame around an
// instruction: R15 set to its own address, the yield check, the trace hook and the cycle variable.
// R15 is moved to the next instruction before `runtime_swi`, so the runtime sees the address after
// the SWI there.
TEST(SwiText, swi_returns_after_the_exception_and_has_no_cycle_base) {
    const CodegenCtx ctx = function_ctx(false);
    const Instr arm = decode(false, kAddr, 0xEF1F0000);
    EXPECT_EQ(format_ir(arm), "08000100 A swi #0x1f0000");
    // Unconditionally, the `return` comes right after `runtime_swi`, so the closing R15 store and
    // tick are emitted but not reached. The null third argument shows that a caller may leave out
    // the unimplemented flag.
    EXPECT_EQ(ArmCodegen::emit_instr(arm, ctx, nullptr),
              "    g_cpu.R[15] = 0x08000100u;\n"
              "    if (runtime_should_yield()) return;\n"
              "    if (g_runtime_insn_trace) runtime_insn_fp();\n"
              "    uint32_t _cyc_08000100 = 1u;\n"
              "    g_cpu.R[15] = 0x08000104u;\n"
              "    runtime_swi(0x001F0000u);\n"
              "    return;\n"
              "    g_cpu.R[15] = 0x08000104u;\n"
              "    runtime_tick(_cyc_08000100);\n");

    // A failed condition ticks the 1 cycle the variable starts with.
    const Instr conditional = decode(false, kAddr, 0x0F1F0000);
    EXPECT_EQ(format_ir(conditional), "08000100 A swieq #0x1f0000");
    // Only the SWI and its `return` sit inside the condition. When EQ fails, control falls through
    // to the closing lines, which advance R15 and tick, and here those lines do run.
    EXPECT_EQ(ArmCodegen::emit_instr(conditional, ctx, nullptr),
              "    g_cpu.R[15] = 0x08000100u;\n"
              "    if (runtime_should_yield()) return;\n"
              "    if (g_runtime_insn_trace) runtime_insn_fp();\n"
              "    uint32_t _cyc_08000100 = 1u;\n"
              "    if (arm_cond_passes(0x0u)) {\n"
              "        g_cpu.R[15] = 0x08000104u;\n"
              "        runtime_swi(0x001F0000u);\n"
              "        return;\n"
              "    }\n"
              "    g_cpu.R[15] = 0x08000104u;\n"
              "    runtime_tick(_cyc_08000100);\n");

    // The Thumb form carries an 8-bit number, 5 here, and is two bytes long, so the next address
    // is 0x08000102 + 2 = 0x08000104.
    const Instr thumb = decode(true, 0x08000102, 0xDF05);
    EXPECT_EQ(format_ir(thumb), "08000102 T swi #0x5");
    EXPECT_EQ(ArmCodegen::emit_instr(thumb, function_ctx(true), nullptr),
              "    g_cpu.R[15] = 0x08000102u;\n"
              "    if (runtime_should_yield()) return;\n"
              "    if (g_runtime_insn_trace) runtime_insn_fp();\n"
              "    uint32_t _cyc_08000102 = 1u;\n"
              "    g_cpu.R[15] = 0x08000104u;\n"
              "    runtime_swi(0x00000005u);\n"
              "    return;\n"
              "    g_cpu.R[15] = 0x08000104u;\n"
              "    runtime_tick(_cyc_08000102);\n");
}

}  // namespace
}  // namespace armv4t
