// Golden text of branches, calls and returns.
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "armv4t/codegen/arm_codegen.h"
#include "armv4t/listing.h"
#include "tests/codegen/golden_text.h"

namespace armv4t {
namespace {

using golden::al_fragment;
using golden::decode;

// Address of the ARM instruction under test; branch targets in the listings are worked out from it
// plus 8.
constexpr uint32_t kAddr = 0x08000100;

// googletest builds a new fixture for each test, so changes to ctx do not carry over to another
// test. Within one test they do last from one expect call to the next.
class BranchText : public ::testing::Test {
protected:
    BranchText() {
        // The default range around kAddr; whether a target falls inside it decides between a goto
        // and a dispatch.
        ctx.func_start = 0x08000000;
        ctx.func_end = 0x08001000;
    }

    void expect(bool thumb, uint32_t addr, uint32_t word, const char* listing, unsigned base,
                const std::vector<std::string>& body) {
        // The listing is compared first, so a wrong encoding or decoder change is told apart from
        // a change in the emitted text. ctx.thumb must match the state used for decoding.
        const Instr in = decode(thumb, addr, word);
        ASSERT_EQ(format_ir(in), listing);
        ctx.thumb = thumb;
        EXPECT_EQ(ArmCodegen::emit_instr(in, ctx, nullptr), al_fragment(in, base, body)) << listing;
    }

    CodegenCtx ctx;
};

// The offset field 0xFFFFFC is -4 words, so the target is 0x08000100 + 8 - 16 = 0x080000F8, still
// at or above func_start.
TEST_F(BranchText, backward_branch_inside_the_function_is_a_native_loop) {
    expect(false, kAddr, 0xEAFFFFFC, "08000100 A b 0x080000f8", 3,
           {"g_cpu.R[15] = 0x080000F8u;",
            "if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_BRANCH, 0x08000100u, "
            "0x080000F8u, 0u, 0u);",
            "runtime_tick(_cyc$);", "goto L_080000F8;"});

    const std::unordered_set<uint32_t> idle = {kAddr};
    // ctx keeps a pointer, so the set has to outlive the expect call. Listing the branch's own
    // address adds one call, after the tick and before the goto.
    ctx.idle_backedges = &idle;
    expect(false, kAddr, 0xEAFFFFFC, "08000100 A b 0x080000f8", 3,
           {"g_cpu.R[15] = 0x080000F8u;",
            "if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_BRANCH, 0x08000100u, "
            "0x080000F8u, 0u, 0u);",
            "runtime_tick(_cyc$);", "runtime_idle_backedge(0x080000F8u);", "goto L_080000F8;"});
}

TEST_F(BranchText, backward_branch_out_of_the_function_dispatches) {
    // The target 0x080000F8 now lies just below the function start, so there is no label to go to
    // and the same word leaves through the dispatcher.
    ctx.func_start = 0x080000FC;
    expect(false, kAddr, 0xEAFFFFFC, "08000100 A b 0x080000f8", 3,
           {"g_cpu.R[15] = 0x080000F8u;", "runtime_tick(_cyc$);",
            "runtime_dispatch_tail(0x080000F8u);", "return;"});
}

// Offset -2 words cancels the + 8, so the target is the branch itself. Although it is inside the
// function, no goto is emitted, and the loop goes through the runtime on each round.
TEST_F(BranchText, branch_to_itself_leaves_through_the_dispatcher) {
    expect(false, kAddr, 0xEAFFFFFE, "08000100 A b 0x08000100", 3,
           {"g_cpu.R[15] = 0x08000100u;", "runtime_tick(_cyc$);",
            "runtime_dispatch_tail(0x08000100u);", "return;"});
}

TEST_F(BranchText, branch_to_the_function_entry_from_its_first_instruction_returns) {
    ctx.func_start = kAddr;
    // Name keys are the address times two, plus 1 for Thumb code.
    const std::unordered_map<uint64_t, std::string> names = {{uint64_t{kAddr} * 2, "gf_self"}};
    // The cast gives both list elements the same type, which the braced list in the loop needs.
    // The text is the same with and without a name: the entry does not call itself, it just
    // returns with R15 set.
    for (const auto* map : {static_cast<const std::unordered_map<uint64_t, std::string>*>(nullptr),
                            &names}) {
        ctx.names = map;
        expect(false, kAddr, 0xEAFFFFFE, "08000100 A b 0x08000100", 3,
               {"g_cpu.R[15] = 0x08000100u;", "runtime_tick(_cyc$);", "return;"});
    }
}

// 0x3E words are 0xF8 bytes, so the target is 0x08000100 + 8 + 0xF8 = 0x08000200.
TEST_F(BranchText, forward_branch_calls_a_named_entry_or_dispatches) {
    expect(false, kAddr, 0xEA00003E, "08000100 A b 0x08000200", 3,
           {"g_cpu.R[15] = 0x08000200u;", "runtime_tick(_cyc$);",
            "runtime_dispatch_tail(0x08000200u);", "return;"});

    // Both states have a name at the same address; the ARM branch must pick the even key. The
    // 64-bit key keeps doubling from overflowing for high addresses.
    const std::unordered_map<uint64_t, std::string> names = {
        {uint64_t{0x08000200} * 2, "gf_afunc_08000200"},
        {uint64_t{0x08000200} * 2 + 1, "gf_tfunc_08000200"}};
    ctx.names = &names;
    expect(false, kAddr, 0xEA00003E, "08000100 A b 0x08000200", 3,
           {"g_cpu.R[15] = 0x08000200u;", "runtime_tick(_cyc$);", "gf_afunc_08000200();",
            "return;"});
}

TEST_F(BranchText, bl_pushes_the_return_address_and_checks_it_afterwards) {
    // The order matters: the return address is pushed and the cycles are ticked and zeroed before
    // the call, so they are not counted again afterwards. If R15 is not the return address when
    // the call comes back, the pushed entry is cancelled and this function returns as well.
    expect(false, kAddr, 0xEB00003E, "08000100 A bl 0x08000200", 3,
           {"g_cpu.R[14] = 0x08000104u;", "g_cpu.R[15] = 0x08000200u;",
            "runtime_call_push_return(0x08000104u);", "runtime_tick(_cyc$);", "_cyc$ = 0u;",
            "runtime_dispatch(0x08000200u);",
            "if (g_cpu.R[15] != 0x08000104u) { runtime_call_cancel_return(0x08000104u); return; }"});

    const std::unordered_map<uint64_t, std::string> names = {
        {uint64_t{0x08000200} * 2, "gf_afunc_08000200"}};
    ctx.names = &names;
    // With a known name the call is direct and is followed by runtime_tail_drain, which the
    // dispatched form above does not have.
    expect(false, kAddr, 0xEB00003E, "08000100 A bl 0x08000200", 3,
           {"g_cpu.R[14] = 0x08000104u;", "g_cpu.R[15] = 0x08000200u;",
            "runtime_call_push_return(0x08000104u);", "runtime_tick(_cyc$);", "_cyc$ = 0u;",
            "gf_afunc_08000200();", "runtime_tail_drain();",
            "if (g_cpu.R[15] != 0x08000104u) { runtime_call_cancel_return(0x08000104u); return; }"});
}

TEST_F(BranchText, bl_to_the_next_instruction_only_sets_the_registers) {
    // Offset -1 word gives + 8 - 4, the next instruction. The code simply falls through, so no
    // return is pushed and nothing is dispatched.
    expect(false, kAddr, 0xEBFFFFFF, "08000100 A bl 0x08000104", 3,
           {"g_cpu.R[14] = 0x08000104u;", "g_cpu.R[15] = 0x08000104u;"});
}

TEST_F(BranchText, redirected_bl_is_a_jump_with_r14_set) {
    // The redirect is keyed by the address of the BL, not by its target, and replaces 0x08000200
    // with 0x08000300. R14 is still set, but no return address is pushed, because control is not
    // expected back here.
    const std::unordered_map<uint32_t, uint32_t> redirects = {{kAddr, 0x08000300}};
    ctx.bl_redirects = &redirects;
    expect(false, kAddr, 0xEB00003E, "08000100 A bl 0x08000200", 3,
           {"g_cpu.R[14] = 0x08000104u;", "g_cpu.R[15] = 0x08000300u;", "runtime_tick(_cyc$);",
            "runtime_dispatch_tail(0x08000300u);", "return;"});
}

TEST_F(BranchText, bx_returns_or_dispatches_with_exchange) {
    // Bit 0 of the target selects the new state and is cleared from R15; these lines are common to
    // every form of BX.
    const std::vector<std::string> head = {
        "g_cpu.R[15] = _bxt$ & ~1u;",
        "if (_bxt$ & 1u) g_cpu.cpsr |= CPSR_T_BIT; else g_cpu.cpsr &= ~CPSR_T_BIT;",
        "runtime_tick(_cyc$);"};
    // The return check appears only when return_test is set; without it the target goes straight
    // to the exchanging dispatcher.
    auto body = [&](const char* first, bool return_test) {
        std::vector<std::string> b = {first};
        b.insert(b.end(), head.begin(), head.end());
        if (return_test) {
            b.push_back("if (runtime_call_should_return(g_cpu.R[15])) return;");
        }
        b.push_back("runtime_dispatch_with_exchange_tail(_bxt$);");
        b.push_back("return;");
        return b;
    };
    expect(false, kAddr, 0xE12FFF1E, "08000100 A bx r14", 3,
           body("uint32_t _bxt$ = g_cpu.R[14];", true));
    // A register other than R14 is taken as a plain jump, so the check is left out.
    expect(false, kAddr, 0xE12FFF13, "08000100 A bx r3", 3,
           body("uint32_t _bxt$ = g_cpu.R[3];", false));
    // With this flag the same BX through R3 gets the return check that R14 has by default.
    ctx.bx_is_return = true;
    expect(false, kAddr, 0xE12FFF13, "08000100 A bx r3", 3,
           body("uint32_t _bxt$ = g_cpu.R[3];", true));
}

TEST_F(BranchText, thumb_long_branch_with_link_always_dispatches) {
    // The first half only prepares R14: the address + 4 plus an upper offset of 0 gives
    // 0x08000104.
    expect(true, 0x08000100, 0xF000, "08000100 T bl.hi 0x08000104", 1,
           {"g_cpu.R[14] = 0x08000104u;"});
    // The low 11 bits 0x77E doubled are 0xEFC. The target is computed from R14 at run time, which
    // is why the listing shows 0 and no direct call is possible. R14 gets the return address with
    // bit 0 set, while the pushed and compared value has it clear.
    expect(true, 0x08000102, 0xFF7E, "08000102 T bl.lo 0x00000000", 3,
           {"uint32_t _blt$ = (g_cpu.R[14] + 0x00000EFCu) & ~1u;", "g_cpu.R[14] = 0x08000105u;",
            "g_cpu.R[15] = _blt$;", "runtime_call_push_return(0x08000104u);",
            "runtime_tick(_cyc$);", "_cyc$ = 0u;", "runtime_dispatch(_blt$);",
            "if (g_cpu.R[15] != 0x08000104u) { runtime_call_cancel_return(0x08000104u); return; }"});

    // The redirect is keyed by the address of the second halfword. With a fixed target, R14 is no
    // longer read to compute one.
    const std::unordered_map<uint32_t, uint32_t> redirects = {{0x08000102, 0x08000400}};
    ctx.bl_redirects = &redirects;
    expect(true, 0x08000102, 0xFF7E, "08000102 T bl.lo 0x00000000", 3,
           {"g_cpu.R[14] = 0x08000105u;", "g_cpu.R[15] = 0x08000400u;", "runtime_tick(_cyc$);",
            "runtime_dispatch_tail(0x08000400u);", "return;"});
}

TEST_F(BranchText, thumb_conditional_branch) {
    ctx.thumb = true;
    // Offset byte 0xF6 is -10 halfwords: 0x08000102 + 4 - 20 = 0x080000F2.
    const Instr in = decode(true, 0x08000102, 0xD0F6);
    ASSERT_EQ(format_ir(in), "08000102 T beq 0x080000f2");
    // The text is spelled out in full because both paths matter here. The cycle count starts at 1
    // and is raised to 3 only when the branch is taken; the taken path ticks before its goto, so
    // the final tick belongs to the fall-through path alone.
    EXPECT_EQ(ArmCodegen::emit_instr(in, ctx, nullptr),
              "    g_cpu.R[15] = 0x08000102u;\n"
              "    if (runtime_should_yield()) return;\n"
              "    if (g_runtime_insn_trace) runtime_insn_fp();\n"
              "    uint32_t _cyc_08000102 = 1u;\n"
              "    if (arm_cond_passes(0x0u)) {\n"
              "        _cyc_08000102 = 3u;\n"
              "        g_cpu.R[15] = 0x080000F2u;\n"
              "        if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_BRANCH, "
              "0x08000102u, 0x080000F2u, 0u, 0u);\n"
              "        runtime_tick(_cyc_08000102);\n"
              "        goto L_080000F2;\n"
              "    }\n"
              "    g_cpu.R[15] = 0x08000104u;\n"
              "    runtime_tick(_cyc_08000102);\n");
}

}  // namespace
}  // namespace armv4t
