// Dispatch misses outside the tables: strict static mode, the miss log, the RAM captures, and the
// interpreter bridge's stop rules on small programs placed in the cartridge and in work RAM.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/interp_bridge.h"
#include "runtime/self_heal.h"
#include "tests/runtime/core_rig.h"

namespace {

constexpr uint32_t kStatic = 0x08000800;  // a translated function (test row)
constexpr uint32_t kArm = 0x08000100;     // ARM program without a row
constexpr uint32_t kThumb = 0x08000200;   // Thumb program without a row

constexpr uint32_t kArmBxLr = 0xE12FFF1E;
constexpr uint32_t kArmMovR0_5 = 0xE3A00005;
constexpr uint32_t kArmAddR0_1 = 0xE2800001;
// The ARM program counter reads 8 ahead, and the offset field holds -4 words: 8 + 8 - 16 = 0, the
// start of the program.
constexpr uint32_t kArmBackToStart = 0xEAFFFFFC;  // at +8: b to +0
constexpr uint32_t kArmSwi6 = 0xEF060000;
constexpr uint16_t kThumbBxLr = 0x4770;
constexpr uint16_t kThumbMovR1_7 = 0x2107;

// Stays 0 as long as the bridge only stops at the static entry; a call made by the bridge itself
// would show up here.
int g_static_calls = 0;
void static_function() {
    ++g_static_calls;
}

uint32_t g_swi_r15 = 0;
// Keeps R15 as it stands on entry to the software interrupt, and returns 1 for number 6 alone.
int swi_hook(uint32_t number, uint32_t) {
    g_swi_r15 = g_cpu.R[15];
    return number == 6 ? 1 : 0;
}

class SelfHealTest : public kwy_test::CoreTest {
  protected:
    void SetUp() override {
        CoreTest::SetUp();
        unsetenv("CORVEX_STRICT_STATIC");
        rom.assign(0x1000, 0);
        // The same address has a row for each mode, so it counts as a static entry in ARM and in
        // Thumb state.
        tables.main = {kwy_test::row(kStatic, false, static_function),
                       kwy_test::row(kStatic, true, static_function)};
        // Rows take effect through install(), so a case that adds one afterwards has to install
        // again.
        tables.install();
        // Also brings back the first-miss messages, which would otherwise stay silent for an
        // address that an earlier case in this process had missed.
        corvex::self_heal_reset();
        g_static_calls = 0;
    }
    void TearDown() override {
        corvex::self_heal_reset();
        CoreTest::TearDown();
    }

    // Writes the words little-endian from the given address and hands the image to the bus. The
    // address is not checked: the program must fit in 0x08000000 to 0x08000FFF.
    void arm_at(uint32_t address, std::vector<uint32_t> words) {
        for (size_t i = 0; i < words.size(); ++i) {
            for (int b = 0; b < 4; ++b)
                rom[address - 0x08000000 + 4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
        }
        bus->set_rom(rom.data(), rom.size());
    }
    // Same as arm_at for 16-bit instructions: halfword i lands at offset 2 * i, low byte first. It
    // overwrites whatever program was there.
    void thumb_at(uint32_t address, std::vector<uint16_t> halves) {
        for (size_t i = 0; i < halves.size(); ++i) {
            rom[address - 0x08000000 + 2 * i] = static_cast<uint8_t>(halves[i]);
            rom[address - 0x08000000 + 2 * i + 1] = static_cast<uint8_t>(halves[i] >> 8);
        }
        bus->set_rom(rom.data(), rom.size());
    }
    // Replaces the whole CPSR, so the condition flags are cleared as well. Call it before a
    // dispatch, because the T bit decides how the missed code is decoded.
    void system_mode(bool thumb) { g_cpu.cpsr = 0x1F | (thumb ? CPSR_T_BIT : 0u); }

    std::vector<uint8_t> rom;
};

TEST_F(SelfHealTest, a_top_level_miss_runs_to_the_link_register_and_is_logged_under_the_even_address) {
    arm_at(kArm, {kArmMovR0_5, kArmBxLr});
    system_mode(false);
    g_cpu.R[14] = 0x08000F00;  // no row there: the bridge stops at the link register itself
    // Bit 0 is set although the CPU is in ARM state. The record must still be stored under kArm,
    // and the code must still run as ARM.
    EXPECT_EQ(runtime_dispatch_miss(kArm | 1), 1);
    EXPECT_EQ(g_cpu.R[0], 5u);
    EXPECT_EQ(g_cpu.R[15], 0x08000F00u);
    EXPECT_EQ(corvex::self_heal_interpreted_insns(), 2u);
    const auto log = corvex::self_heal_miss_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_FALSE(log.at(kArm).thumb) << "the mode comes from CPSR.T, not from bit 0";
    EXPECT_EQ(log.at(kArm).count, 1u);
    // No return address was pushed, so the call-return stack is empty and the miss counts as top
    // level.
    EXPECT_TRUE(log.at(kArm).top_level_logged);
}

TEST_F(SelfHealTest, a_top_level_miss_hands_back_at_the_first_static_entry) {
    // The branch offset is relative to its own address plus 8: 0x08000800 - 0x08000104 - 8 =
    // 0x6F4, shifted right by 2 gives 0x1BD words.
    arm_at(kArm, {kArmMovR0_5, 0xEA000000u | ((kStatic - (kArm + 4) - 8) >> 2)});  // b kStatic
    system_mode(false);
    g_cpu.R[14] = 0x08000F00;
    runtime_dispatch_miss(kArm);
    // The link register is never reached here; the branch target has a row, and that ends the
    // bridge first.
    EXPECT_EQ(g_cpu.R[15], kStatic);
    EXPECT_EQ(g_static_calls, 0) << "the bridge hands back; the caller dispatches";
}

TEST_F(SelfHealTest, a_branch_back_to_the_missed_address_is_not_a_static_entry) {
    // The missed address has a row of its own here, so only "different from pc" keeps the loop in the
    // bridge; the caller's budget of 30 ends it after 31 instructions.
    tables.main.push_back(kwy_test::row(kArm, false, static_function));
    tables.install();
    arm_at(kArm, {kArmAddR0_1, kArmAddR0_1, kArmBackToStart});
    system_mode(false);
    g_cpu.R[0] = 0;
    g_cpu.R[14] = 0x08000F00;
    // Ten rounds of add, add, branch make 30 instructions and 20 additions; the 31st instruction
    // is one more add, hence 21. The call returns 0 for a run that its budget ended.
    EXPECT_EQ(runtime_bridge_interpret(kArm, 0, 0, 30), 0);
    EXPECT_EQ(g_cpu.R[0], 21u);
    EXPECT_EQ(g_static_calls, 0);
}

// Selects just the ARM program at kArm, so dispatches of other addresses, or of this one in Thumb
// state, are left alone.
int select_arm_program(uint32_t pc, uint32_t thumb) {
    return pc == kArm && thumb == 0 ? 1 : 0;
}

TEST_F(SelfHealTest, an_address_the_interpreter_hook_selects_is_bridged_without_a_miss) {
    arm_at(kArm, {kArmMovR0_5, kArmBxLr});
    system_mode(false);
    g_cpu.R[14] = 0x08000F00;
    g_runtime_force_interp_hook = select_arm_program;
    runtime_dispatch(kArm);
    // The hook is a global, so it is cleared before the checks and cannot steer a later case.
    g_runtime_force_interp_hook = nullptr;
    EXPECT_EQ(g_cpu.R[0], 5u);
    EXPECT_EQ(g_cpu.R[15], 0x08000F00u);
    const auto log = corvex::self_heal_miss_log();
    ASSERT_EQ(log.size(), 1u) << "the top-level notice has its record";
    EXPECT_EQ(log.at(kArm).count, 0u) << "but no miss was counted";
}

TEST_F(SelfHealTest, one_record_per_address_whatever_the_mode) {
    arm_at(kArm, {kArmBxLr});
    system_mode(false);
    g_cpu.R[14] = 0x08000F00;
    runtime_dispatch_miss(kArm);
    // Puts a Thumb program over the ARM one at the same address, so the second miss differs from
    // the first only in mode.
    thumb_at(kArm, {kThumbBxLr});
    system_mode(true);
    g_cpu.R[14] = 0x08000F01;
    testing::internal::CaptureStderr();
    runtime_dispatch_miss(kArm);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "first-miss messages appear once";
    const auto log = corvex::self_heal_miss_log();
    ASSERT_EQ(log.size(), 1u);
    // The record takes the mode of the latest miss, while the count goes on across both modes.
    EXPECT_TRUE(log.at(kArm).thumb);
    EXPECT_EQ(log.at(kArm).count, 2u);
}

TEST_F(SelfHealTest, verbose_misses_name_the_address_and_the_fix) {
    setenv("CORVEX_SELFHEAL_VERBOSE", "1", 1);
    thumb_at(kThumb, {kThumbMovR1_7, kThumbBxLr});
    system_mode(true);
    g_cpu.R[14] = 0x08000F01;
    testing::internal::CaptureStderr();
    runtime_dispatch_miss(kThumb);
    const std::string err = testing::internal::GetCapturedStderr();
    unsetenv("CORVEX_SELFHEAL_VERBOSE");
    EXPECT_NE(
        err.find("runtime_arm: SELF-HEAL dispatch miss for pc=0x08000200 (thumb) - no generated function;"),
        std::string::npos)
        << err;
    EXPECT_NE(err.find("Merge the proposal into game.toml and regenerate.\n"), std::string::npos);
    // LR was set to 0x08000F01; the message shows the address without the Thumb bit.
    EXPECT_NE(err.find("SELF-HEAL bridge entered at top level (empty call-return stack) for pc=0x08000200; "
                       "LR=0x08000F00"),
              std::string::npos);
    // The messages do not stop the run: the program was still bridged and wrote 7 to R1.
    EXPECT_EQ(g_cpu.R[1], 7u);
}

TEST_F(SelfHealTest, with_calls_pending_the_bridge_returns_to_the_innermost_caller_only) {
    // mov r0,#5; bx lr, where LR is first a place without the pending address, then the address.
    arm_at(kArm, {kArmMovR0_5, kArmBxLr});
    system_mode(false);
    // The order matters: 0x08000B00 is pushed last and is therefore the innermost caller, the one
    // the bridge may return to.
    runtime_call_push_return(0x08000A00);
    runtime_call_push_return(0x08000B00);
    g_cpu.R[14] = 0x08000B00;
    runtime_dispatch_miss(kArm);
    EXPECT_EQ(g_cpu.R[15], 0x08000B00u);
    EXPECT_EQ(runtime_call_stack_depth(), 1u) << "the top entry went with the return";
    // Index 0 is the bottom of the stack, so the outer caller's entry is still in place.
    EXPECT_EQ(runtime_call_stack_data()[0], 0x08000A00u);
}

TEST_F(SelfHealTest, inside_an_interrupt_handler_the_bridge_stops_at_a_static_entry) {
    arm_at(kArm, {kArmMovR0_5, 0xEA000000u | ((kStatic - (kArm + 4) - 8) >> 2)});
    system_mode(false);
    runtime_call_push_return(0x08000A00);
    // A non-zero nesting depth changes the stop rule: the bridge hands back at a static entry even
    // though a call is pending. It is set back to 0 right after the dispatch.
    g_irq_nest_depth = 1;
    runtime_dispatch_miss(kArm);
    g_irq_nest_depth = 0;
    EXPECT_EQ(g_cpu.R[15], kStatic) << "the return address plays no part";
    // Nothing returned to 0x08000A00, so its entry must not be popped.
    EXPECT_EQ(runtime_call_stack_depth(), 1u);
}

TEST_F(SelfHealTest, a_swi_in_bridged_code_enters_with_r15_past_it) {
    arm_at(kArm, {kArmSwi6, kArmBxLr});
    system_mode(false);
    g_bios_hle_hook = swi_hook;
    g_cpu.R[14] = 0x08000F00;
    runtime_dispatch_miss(kArm);
    // The hook must see the address of the next instruction, 0x08000104, and the program then goes
    // on to its bx lr.
    EXPECT_EQ(g_swi_r15, kArm + 4);
    EXPECT_EQ(g_cpu.R[15], 0x08000F00u);
}

TEST_F(SelfHealTest, bridged_instructions_leave_fingerprints) {
    arm_at(kArm, {kArmMovR0_5, kArmBxLr});
    system_mode(false);
    g_cpu.R[14] = 0x08000F00;
    // Fingerprints of earlier cases are dropped first, so the count of 2 below belongs to this
    // program alone.
    runtime_fp_reset();
    g_runtime_insn_trace = 1;
    runtime_dispatch_miss(kArm);
    g_runtime_insn_trace = 0;
    EXPECT_EQ(runtime_fp_count(), 2u);
    // Room for two results, the same limit that is passed to the query; the instruction at kArm +
    // 4 ran once, so just one comes back.
    uint64_t cycles[2];
    EXPECT_EQ(runtime_fp_query_pc(kArm + 4, 2, cycles), 1u);
}

TEST_F(SelfHealTest, reset_empties_the_log_and_brings_the_first_miss_messages_back) {
    arm_at(kArm, {kArmBxLr});
    system_mode(false);
    g_cpu.R[14] = 0x08000F00;
    runtime_dispatch_miss(kArm);
    // A null text is stored as an empty string. The identity describes the program and not the
    // run, so the reset below keeps it.
    corvex::self_heal_set_program_identity("T", nullptr, "ab");
    corvex::self_heal_reset();
    EXPECT_EQ(corvex::self_heal_distinct_misses(), 0u);
    EXPECT_EQ(corvex::self_heal_interpreted_insns(), 0u);
    EXPECT_EQ(corvex::self_heal_program_identity().title, "T");
    EXPECT_EQ(corvex::self_heal_program_identity().code, "");
    setenv("CORVEX_SELFHEAL_VERBOSE", "1", 1);
    testing::internal::CaptureStderr();
    // The same address misses again, yet its message appears, because the reset also dropped the
    // record that had silenced it.
    runtime_dispatch_miss(kArm);
    const std::string err = testing::internal::GetCapturedStderr();
    unsetenv("CORVEX_SELFHEAL_VERBOSE");
    EXPECT_NE(err.find("SELF-HEAL dispatch miss for pc=0x08000100"), std::string::npos);
}

// [SECTION] Strict static mode and the captures (each in a fresh process)

class SelfHealDeathTest : public SelfHealTest {
  protected:
    void SetUp() override {
        // In this style the child process runs the test binary again from the start of the case,
        // so SetUp and the lines before the death statement happen there too. It must be set
        // before the first death check.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        SelfHealTest::SetUp();
    }
};

TEST_F(SelfHealDeathTest, strict_values_that_abort_and_values_that_bridge) {
    arm_at(kArm, {kArmBxLr});
    for (const char* value : {"1", "yes"}) {
        // The variable is set inside the statement, so only the child gets strict mode. The text
        // is a regular expression, which is why brackets and full stops are escaped.
        EXPECT_EXIT(
            {
                setenv("CORVEX_STRICT_STATIC", value, 1);
                system_mode(false);
                runtime_dispatch_miss(kArm);
            },
            testing::KilledBySignal(SIGABRT),
            "runtime_arm: STRICT_STATIC dispatch miss for pc=0x08000100 \\(arm\\) .* interpreter and overlay "
            "fallback "
            "are disabled\\. Add reviewed static discovery/code-copy metadata and regenerate\\.\n"
            "runtime_trace: last 0 event\\(s\\)")
            << value;
    }
    // These values leave strict mode off: zeros in any number shown here, and an empty value. They
    // are set in this process, hence the unsetenv after the loop.
    for (const char* value : {"0", "00", ""}) {
        setenv("CORVEX_STRICT_STATIC", value, 1);
        system_mode(false);
        g_cpu.R[14] = 0x08000F00;
        EXPECT_EQ(runtime_dispatch_miss(kArm), 1) << '"' << value << '"';
    }
    unsetenv("CORVEX_STRICT_STATIC");
}

TEST_F(SelfHealDeathTest, an_ewram_miss_is_captured_before_the_strict_stop) {
    const std::string path = testing::TempDir() + "heal_ewram_capture.bin";
    // The child writes this file and the parent reads it, so an old capture must be gone or it
    // could pass for a new one.
    std::remove(path.c_str());
    bus->ewram[0x10] = 0xAB;
    // The pattern fixes the order: the capture message has to come before the strict stop, and
    // (.|\n)* lets it span the lines between them.
    EXPECT_EXIT(
        {
            setenv("CORVEX_STRICT_STATIC", "1", 1);
            setenv("CORVEX_MISS_EWRAM_DUMP", path.c_str(), 1);
            runtime_dispatch_miss(0x02000100);
        },
        testing::KilledBySignal(SIGABRT),
        "captured live EWRAM at RAM dispatch miss pc=0x02000100(.|\n)*STRICT_STATIC");
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    // 262144 bytes is the whole 256 KB of EWRAM, not just the part around the missed address, so
    // file offset 0x10 matches ewram[0x10].
    ASSERT_EQ(bytes.size(), 262144u);
    EXPECT_EQ(bytes[0x10], 0xAB);
}

TEST_F(SelfHealDeathTest, handing_back_keeps_waiting_frames_out_of_eviction) {
    // A full stack of entries whose native frames wait: the bridge's return pops the top one, and the
    // rest must still be unevictable, so filling the stack again overflows instead of evicting them.
    arm_at(kArm, {kArmBxLr});
    system_mode(false);
    for (uint32_t i = 0; i < corvex::kCallReturnCapacity; ++i) runtime_call_push_return(0x08000000 + 4 * i);
    // The link register equals the entry pushed last, so bx lr counts as the return to the
    // innermost caller and frees exactly one slot.
    g_cpu.R[14] = 0x08000000 + 4 * (corvex::kCallReturnCapacity - 1);
    runtime_dispatch_miss(kArm);
    ASSERT_EQ(runtime_call_stack_depth(), corvex::kCallReturnCapacity - 1);
    // This push takes the freed slot and fills the stack again; the next one has no room and must
    // end the run.
    runtime_call_push_return(0x08001000);
    EXPECT_DEATH(runtime_call_push_return(0x08001004), "call-return stack overflow at return_pc=0x08001004");
}

TEST_F(SelfHealDeathTest, unimplemented_operation_and_undefined_bridged_instruction_end_the_run) {
    // A null operation name is allowed and printed as (null).
    EXPECT_DEATH(runtime_unimplemented_op(nullptr, 0x08000010),
                 "runtime_arm: unimplemented op \\(null\\) at pc=0x08000010 \\(a CODEGEN gap");
    arm_at(kArm, {0xE7F000F0u});  // permanently undefined
    system_mode(false);
    // The message names both the failing instruction and the missed address; they are equal here
    // because the first instruction already fails.
    EXPECT_DEATH(runtime_bridge_interpret(kArm, 0, 0, 0),
                 "SELF-HEAL bridge hit interpreter Undefined at pc=0x08000100 while bridging dispatch miss "
                 "0x08000100");
}

}  // namespace
