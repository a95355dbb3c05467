// Golden text of the instruction frame: condition block, NV, undefined and unimplemented forms,
// and emit_block.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "armv4t/codegen/arm_codegen.h"
#include "armv4t/listing.h"
#include "tests/codegen/golden_text.h"

namespace armv4t {
namespace {

using golden::decode;

// The range holds every address these tests decode at, and also the branch target 0x08000200.
// Tests that need Thumb or block accounting change their own copy.
CodegenCtx arm_ctx() {
    CodegenCtx ctx;
    ctx.func_start = 0x08000000;
    ctx.func_end = 0x08001000;
    return ctx;
}

// The top nibble 0xB of the encoding is the condition LT, which reappears as the argument of
// arm_cond_passes. The cycle variable starts at 1 outside the block, so a failed condition still
// costs one cycle. The R15 advance and the tick stand after the block because both outcomes need
// them.
TEST(FrameText, conditional_instruction_opens_a_block_and_indents_its_body) {
    const Instr in = decode(false, 0x08000100, 0xB2810001);
    ASSERT_EQ(format_ir(in), "08000100 A addlt r0,r1,#0x1");
    EXPECT_EQ(ArmCodegen::emit_instr(in, arm_ctx(), nullptr),
              "    g_cpu.R[15] = 0x08000100u;\n"
              "    if (runtime_should_yield()) return;\n"
              "    if (g_runtime_insn_trace) runtime_insn_fp();\n"
              "    uint32_t _cyc_08000100 = 1u;\n"
              "    if (arm_cond_passes(0xbu)) {\n"
              "        _cyc_08000100 = 1u;\n"
              "        uint32_t _rn_08000100 = g_cpu.R[1];\n"
              "        uint32_t _r_08000100;\n"
              "        _r_08000100 = _rn_08000100 + 0x00000001u;\n"
              "        g_cpu.R[0] = _r_08000100;\n"
              "    }\n"
              "    g_cpu.R[15] = 0x08000104u;\n"
              "    runtime_tick(_cyc_08000100);\n");
}

// The top nibble 0xF is the condition NV. The frame shrinks to the R15 updates, the trace call and
// a fixed tick: there is no yield check, no condition test and no cycle variable, since the body
// can never run.
TEST(FrameText, never_condition_only_ticks_one_cycle) {
    const Instr in = decode(false, 0x08000100, 0xF0810002);
    ASSERT_EQ(format_ir(in), "08000100 A addnv r0,r1,r2");
    EXPECT_EQ(ArmCodegen::emit_instr(in, arm_ctx(), nullptr),
              "    /* cond NV: never executes */\n"
              "    g_cpu.R[15] = 0x08000100u;\n"
              "    if (g_runtime_insn_trace) runtime_insn_fp();\n"
              "    g_cpu.R[15] = 0x08000104u;\n"
              "    runtime_tick(1u);\n");
}

TEST(FrameText, undefined_record_stops_the_program_without_the_unimplemented_flag) {
    const Instr in = decode(false, 0x08000000, 0xE6000010);
    ASSERT_EQ(format_ir(in), "08000000 A UND raw=0xe6000010");
    // Starts as true so that the check below proves emit_instr writes the flag, and does not
    // merely leave it alone.
    bool unimplemented = true;
    EXPECT_EQ(ArmCodegen::emit_instr(in, arm_ctx(), &unimplemented),
              "    /* undefined instruction at 0x8000000 */\n"
              "    runtime_unimplemented_op(\"undefined\", 0x08000000u);\n"
              "    return;\n");
    EXPECT_FALSE(unimplemented);

    // The Thumb form gives the same text apart from the address, although the context is not
    // switched to Thumb. The address is unpadded in the emitted comment and padded to eight digits
    // in the call.
    const Instr thumb = decode(true, 0x08000100, 0xB100);
    ASSERT_EQ(format_ir(thumb), "08000100 T UND raw=0x0000b100");
    EXPECT_EQ(ArmCodegen::emit_instr(thumb, arm_ctx(), nullptr),
              "    /* undefined instruction at 0x8000100 */\n"
              "    runtime_unimplemented_op(\"undefined\", 0x08000100u);\n"
              "    return;\n");
}

// These records are built by hand because they stand for operations the generator has no template
// for. The ordinary frame is still emitted around the stop, so the unconditional case has R15 and
// tick lines after its return, while in the conditional case those lines run when the condition
// fails.
TEST(FrameText, operation_without_a_template_gets_the_unimplemented_form) {
    struct Case {
        IrOp op;
        Cond cond;
        const char* text;
    };
    const std::vector<Case> cases = {
        {IrOp::Und, Cond::Al,
         "    g_cpu.R[15] = 0x08000200u;\n"
         "    if (runtime_should_yield()) return;\n"
         "    if (g_runtime_insn_trace) runtime_insn_fp();\n"
         "    uint32_t _cyc_08000200 = 1u;\n"
         "    _cyc_08000200 = 1u;\n"
         "    runtime_unimplemented_op(\"UND\", 0x08000200u);\n"
         "    return;\n"
         "    g_cpu.R[15] = 0x08000204u;\n"
         "    runtime_tick(_cyc_08000200);\n"},
        {IrOp::Blx, Cond::Ne,
         "    g_cpu.R[15] = 0x08000200u;\n"
         "    if (runtime_should_yield()) return;\n"
         "    if (g_runtime_insn_trace) runtime_insn_fp();\n"
         "    uint32_t _cyc_08000200 = 1u;\n"
         "    if (arm_cond_passes(0x1u)) {\n"
         "        _cyc_08000200 = 3u;\n"
         "        runtime_unimplemented_op(\"blx\", 0x08000200u);\n"
         "        return;\n"
         "    }\n"
         "    g_cpu.R[15] = 0x08000204u;\n"
         "    runtime_tick(_cyc_08000200);\n"},
    };
    for (const Case& c : cases) {
        Instr in;
        in.addr = 0x08000200;
        in.op = c.op;
        in.cond = c.cond;
        // Starts as false, the opposite of the undefined-instruction test, so that true can only
        // come from emit_instr.
        bool unimplemented = false;
        EXPECT_EQ(ArmCodegen::emit_instr(in, arm_ctx(), &unimplemented), c.text);
        EXPECT_TRUE(unimplemented);
    }
}

TEST(FrameText, emit_block_concatenates_fragments_and_reports_gaps) {
    // An empty block is valid input and yields empty text, no gap and a count of zero.
    const EmittedBlock empty = ArmCodegen::emit_block({}, arm_ctx());
    EXPECT_EQ(empty.code, "");
    EXPECT_FALSE(empty.has_unimplemented);
    EXPECT_EQ(empty.instr_count, 0u);

    const Instr add = decode(false, 0x08000100, 0xE2810001);
    const Instr undefined = decode(false, 0x08000104, 0xE6000010);
    // Only the address and condition are set. The default operation has no template, and without
    // the undefined flag it counts as a gap, unlike the decoded record above.
    Instr gap;
    gap.addr = 0x08000108;
    gap.cond = Cond::Al;

    const EmittedBlock known = ArmCodegen::emit_block({add, undefined}, arm_ctx());
    EXPECT_EQ(known.code, ArmCodegen::emit_instr(add, arm_ctx(), nullptr) +
                              ArmCodegen::emit_instr(undefined, arm_ctx(), nullptr));
    EXPECT_FALSE(known.has_unimplemented);  // undefined records are not gaps of the generator
    EXPECT_EQ(known.instr_count, 2u);

    // A gap does not end the block or drop out of the count: one gap among two instructions sets
    // the flag and still gives 2.
    const EmittedBlock with_gap = ArmCodegen::emit_block({add, gap}, arm_ctx());
    EXPECT_TRUE(with_gap.has_unimplemented);
    EXPECT_EQ(with_gap.instr_count, 2u);
}

TEST(FrameText, every_decoded_operation_has_a_template) {
    // Every Thumb halfword, and a spread of ARM words: only UND without the undefined flag (which no
    // decoder produces) may fall to the unimplemented form.
    CodegenCtx ctx = arm_ctx();
    // Must match the instruction set passed to decode in the loop below, and is switched back
    // before the ARM words.
    ctx.thumb = true;
    for (uint32_t half = 0; half <= 0xFFFF; ++half) {
        const Instr in = decode(true, 0x08000100, half);
        bool unimplemented = false;
        ArmCodegen::emit_instr(in, ctx, &unimplemented);
        // An assertion rather than an expectation, so that one missing template stops the test
        // instead of printing a failure for each encoding that uses it.
        ASSERT_FALSE(unimplemented) << format_ir(in);
    }
    ctx.thumb = false;
    // The fixed seed makes the 200000 words the same on every run, so a failure can be reproduced.
    std::mt19937 rng(0xC0DE);
    for (int i = 0; i < 200000; ++i) {
        const Instr in = decode(false, 0x08000100, static_cast<uint32_t>(rng()));
        bool unimplemented = false;
        ArmCodegen::emit_instr(in, ctx, &unimplemented);
        ASSERT_FALSE(unimplemented) << format_ir(in);
    }
}

// The base depends on the operands as well as the operation. A shift by register raises the add to
// 2, and writing R15 raises the mov to 3 and the ldr to 4. The ldm with an empty list gets the
// same 4 as the R15 load, not the 2 of the ldm with two registers.
TEST(FrameText, cycle_base_counts_register_shifts_and_writes_of_r15) {
    struct Case {
        uint32_t word;
        const char* listing;
        const char* base_line;
    };
    const std::vector<Case> cases = {
        {0xE1A0F001, "08000100 A mov r15,r1", "    _cyc_08000100 = 3u;\n"},
        {0xE0810312, "08000100 A add r0,r1,r2,lsl r3", "    _cyc_08000100 = 2u;\n"},
        {0xE590F000, "08000100 A ldr r15,[r0]", "    _cyc_08000100 = 4u;\n"},
        {0xE8900000, "08000100 A ldm r0,{}", "    _cyc_08000100 = 4u;\n"},
        {0xE8900006, "08000100 A ldm r0,{r1,r2}", "    _cyc_08000100 = 2u;\n"},
        {0xE8800006, "08000100 A stm r0,{r1,r2}", "    _cyc_08000100 = 1u;\n"},
        {0xE1020091, "08000100 A swp raw=0xe1020091", "    _cyc_08000100 = 3u;\n"},
        {0xEA00003E, "08000100 A b 0x08000200", "    _cyc_08000100 = 3u;\n"},
    };
    for (const Case& c : cases) {
        const Instr in = decode(false, 0x08000100, c.word);
        ASSERT_EQ(format_ir(in), c.listing);
        // The search below joins the initial line and the base line, so a base assigned anywhere
        // later in the fragment does not count as a match.
        const std::string text = ArmCodegen::emit_instr(in, arm_ctx(), nullptr);
        // The base line follows the four fixed frame lines.
        EXPECT_NE(text.find("    uint32_t _cyc_08000100 = 1u;\n" + std::string(c.base_line)),
                  std::string::npos)
            << c.listing << "\n"
            << text;
    }
}

// The worst case is an upper bound for block accounting, not the base of the previous test. For
// two registers, ldm has base 2 and worst 2 + 2 * 6 = 14, and stm has base 1 and worst 1 + 2 * 6 =
// 13. Instructions that leave the block report 0. They include the ldm with an empty list and the
// NV form, while the first half of a Thumb bl stays Plain.
TEST(FrameText, block_roles_and_worst_cycles) {
    struct Case {
        bool thumb;
        uint32_t word;
        const char* listing;
        BlockRole role;
        uint32_t worst;
    };
    const std::vector<Case> cases = {
        {false, 0xE3A00001, "08000100 A mov r0,#0x1", BlockRole::Plain, 1},
        {false, 0xE0810312, "08000100 A add r0,r1,r2,lsl r3", BlockRole::Plain, 2},
        {false, 0xE0000291, "08000100 A mul r0,r1,r2", BlockRole::Plain, 5},
        {false, 0xE0A10392, "08000100 A umlal raw=0xe0a10392", BlockRole::Plain, 7},
        {false, 0xE10F0000, "08000100 A mrs r0,cpsr", BlockRole::Plain, 1},
        {true, 0xF000, "08000100 T bl.hi 0x08000104", BlockRole::Plain, 1},
        {false, 0xE5921000, "08000100 A ldr r1,[r2]", BlockRole::Access, 8},
        {false, 0xE5D21000, "08000100 A ldrb r1,[r2]", BlockRole::Access, 5},
        {false, 0xE5821000, "08000100 A str r1,[r2]", BlockRole::Access, 7},
        {false, 0xE92D4010, "08000100 A stm r13!,{r4,r14}", BlockRole::Access, 13},
        {false, 0xE8900006, "08000100 A ldm r0,{r1,r2}", BlockRole::Access, 14},
        {false, 0xE1020091, "08000100 A swp raw=0xe1020091", BlockRole::Access, 3},
        {false, 0xE8900000, "08000100 A ldm r0,{}", BlockRole::Leaves, 0},
        {false, 0xE8BD8010, "08000100 A ldm r13!,{r4,r15}", BlockRole::Leaves, 0},
        {false, 0xE590F000, "08000100 A ldr r15,[r0]", BlockRole::Leaves, 0},
        {false, 0xE1A0F001, "08000100 A mov r15,r1", BlockRole::Leaves, 0},
        {false, 0xE121F000, "08000100 A msr cpsr_c,r0", BlockRole::Leaves, 0},
        {false, 0xEF000000, "08000100 A swi #0x0", BlockRole::Leaves, 0},
        {false, 0xEA00003E, "08000100 A b 0x08000200", BlockRole::Leaves, 0},
        {false, 0xF0810002, "08000100 A addnv r0,r1,r2", BlockRole::Leaves, 0},
    };
    for (const Case& c : cases) {
        const Instr in = decode(c.thumb, 0x08000100, c.word);
        // An expectation, so that a wrong listing does not hide the results of the remaining rows.
        EXPECT_EQ(format_ir(in), c.listing);
        const BlockStep step = ArmCodegen::block_step(in);
        EXPECT_EQ(step.role, c.role) << c.listing;
        EXPECT_EQ(step.worst_cycles, c.worst) << c.listing;
    }
}

// With _fast set, an instruction adds its cycles to _blk instead of ticking, and the trace call is
// skipped. The three block_test values differ in what is emitted before the common head. The same
// ctx is reused and changed from case to case, so their order matters.
TEST(FrameText, block_accounting_frames_by_role) {
    CodegenCtx ctx = arm_ctx();
    ctx.block_accounting = true;
    const std::string plain_tail = "    if (_fast) _blk += _cyc_08000100; else runtime_tick(_cyc_08000100);\n";
    const std::string head = "    g_cpu.R[15] = 0x08000100u;\n"
                             "    if (runtime_block_should_yield(_fast)) return;\n"
                             "    if (!_fast && g_runtime_insn_trace) runtime_insn_fp();\n";

    // Entry first settles cycles still held in _blk, then decides _fast anew from the given worst
    // case. The 11 must appear unchanged in the emitted call.
    ctx.block_test = CodegenCtx::BlockTest::Entry;
    ctx.block_test_worst = 11;
    std::string text = ArmCodegen::emit_instr(decode(false, 0x08000100, 0xE3A00001), ctx, nullptr);
    // Searching backwards from position 0 can only match at the start, so this checks that the
    // text begins with the expected lines.
    EXPECT_EQ(text.rfind("    _blk = runtime_block_settle(_blk);\n    _fast = runtime_block_fast(11u);\n" + head, 0), 0u)
        << text;
    EXPECT_EQ(text.substr(text.size() - plain_tail.size()), plain_tail);

    // Check can only turn _fast off, never on. The new value is computed before the settle line
    // because that line depends on it: once the cycles no longer cover the worst case, the sum is
    // settled before the instruction runs.
    ctx.block_test = CodegenCtx::BlockTest::Check;
    ctx.block_test_worst = 8;
    text = ArmCodegen::emit_instr(decode(false, 0x08000100, 0xE5921000), ctx, nullptr);
    EXPECT_EQ(text.rfind("    _fast = _fast && runtime_block_covers(_blk, 8u);\n    if (!_fast) _blk = runtime_block_settle(_blk);\n" + head, 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - plain_tail.size()), plain_tail);

    // A branch adds the summed cycles to its own tick; any other instruction that leaves the block
    // (here a write of R15 as data) settles them before its body.
    ctx.block_test = CodegenCtx::BlockTest::None;
    // The offset field 0x3E counts words from the address plus 8: 0x08000108 + 0xF8 = 0x08000200,
    // which lies inside the function's range.
    text = ArmCodegen::emit_instr(decode(false, 0x08000100, 0xEA00003E), ctx, nullptr);
    EXPECT_EQ(text.rfind(head + "    uint32_t _cyc_08000100 = 1u;\n", 0), 0u) << text;
    EXPECT_NE(text.find("    runtime_tick(_cyc_08000100 + _blk); _blk = 0u;\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("_blk +="), std::string::npos) << text;
    EXPECT_EQ(text.find("runtime_block_settle"), std::string::npos) << text;
    text = ArmCodegen::emit_instr(decode(false, 0x08000100, 0xE1A0F001), ctx, nullptr);
    EXPECT_EQ(text.rfind(head + "    _blk = runtime_block_settle(_blk);\n", 0), 0u) << text;
    // The sum was already settled ahead of the body, so adding _blk to the tick as a branch does
    // would count those cycles a second time.
    EXPECT_EQ(text.find("+ _blk"), std::string::npos) << text;
}

}  // namespace
}  // namespace armv4t
