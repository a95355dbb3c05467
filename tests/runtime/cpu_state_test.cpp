// The helpers translated code calls instead of open-coding them: condition test, shifter steps, flag
// setters, User-bank registers, MRS/MSR with banking, SPSR restore and the interpreter converters.

#include <gtest/gtest.h>

#include <cstring>

#include "runtime/cpu_state.h"
#include "tests/runtime/core_rig.h"

namespace {

using kwy_test::write_reset_registers;

// These masks are OR'd with 0x1F (System mode) to build whole CPSR values, so comparing the full
// word also catches a helper that disturbs the mode or control bits.
constexpr uint32_t N = CPSR_N_BIT, Z = CPSR_Z_BIT, C = CPSR_C_BIT, V = CPSR_V_BIT;

// The helpers work on the global g_cpu, so each test starts by rewriting it. The fixture attaches
// no bus and installs no tables; a test that needs either belongs on CoreTest.
class CpuStateTest : public ::testing::Test {
  protected:
    void SetUp() override { write_reset_registers(); }
};

// [SECTION] Condition test

TEST_F(CpuStateTest, condition_test_over_every_flag_combination) {
    // The counter's four bits stand for N, Z, C, V from high to low: flags = 6 sets Z and C, so
    // condition 8 (C and not Z) fails and condition 9 (its inverse) passes.
    for (uint32_t flags = 0; flags < 16; ++flags) {
        const bool n = flags & 8, z = flags & 4, c = flags & 2, v = flags & 1;
        g_cpu.cpsr = (n ? N : 0) | (z ? Z : 0) | (c ? C : 0) | (v ? V : 0) | 0x1F;
        // Indexed by the ARM condition code, EQ first. Codes come in pairs where the odd one is
        // the inverse of the even one, ending with 14 (always) and 15 (never).
        const bool expected[16] = {z,    !z,      c,       !c,     n,      !n,           v,
                                   !v,   c && !z, !c || z, n == v, n != v, !z && n == v, z || n != v,
                                   true, false};
        for (uint32_t cond = 0; cond < 16; ++cond) {
            EXPECT_EQ(arm_cond_passes(cond), expected[cond] ? 1 : 0) << "cond " << cond << " flags " << flags;
        }
        EXPECT_EQ(arm_cond_passes(0x10 | 14), 1) << "only the low four bits count";
    }
}

// [SECTION] Shifter steps

struct ShiftCase {
    const char* name;
    // The third argument is set_carry: 1 lets the step write C, 0 computes the result alone.
    uint32_t (*shift)(uint32_t, uint32_t, int);
    uint32_t value, amount;
    bool carry_before;
    uint32_t result;
    // Expected C when set_carry is 1. With 0, C has to stay at carry_before.
    bool carry_after;
};

TEST_F(CpuStateTest, shifter_steps_at_their_edges) {
    // A C++ shift by 32 or more is undefined, so the helpers need their own path for those
    // amounts. C is the last bit shifted out; past 32, LSL and LSR give 0 with C clear, while ASR
    // fills with the sign. ROR uses the amount modulo 32: 36 acts as 4, so 0xF0 becomes 0x0F and C
    // takes bit 31 of the result, which is 0.
    const ShiftCase cases[] = {
        {"lsl 1", arm_shift_lsl, 0x80000001, 1, false, 0x00000002, true},
        {"lsl 31", arm_shift_lsl, 0x00000003, 31, false, 0x80000000, true},
        {"lsl 32 takes bit 0", arm_shift_lsl, 0x00000001, 32, false, 0, true},
        {"lsl 33 clears carry", arm_shift_lsl, 0xFFFFFFFF, 33, true, 0, false},
        {"lsr 1", arm_shift_lsr, 0x00000003, 1, false, 0x00000001, true},
        {"lsr 32 takes bit 31", arm_shift_lsr, 0x80000000, 32, false, 0, true},
        {"lsr 40", arm_shift_lsr, 0xFFFFFFFF, 40, true, 0, false},
        {"asr 4 negative", arm_shift_asr, 0x80000008, 4, false, 0xF8000000, true},
        {"asr 40 negative", arm_shift_asr, 0x80000000, 40, false, 0xFFFFFFFF, true},
        {"asr 32 positive", arm_shift_asr, 0x7FFFFFFF, 32, true, 0, false},
        {"ror 4", arm_shift_ror, 0x0000000F, 4, false, 0xF0000000, true},
        {"ror 32 keeps value", arm_shift_ror, 0x80000001, 32, false, 0x80000001, true},
        {"ror 36", arm_shift_ror, 0x000000F0, 36, true, 0x0000000F, false},
        {"lsl 0 keeps carry", arm_shift_lsl, 0x80000000, 0, true, 0x80000000, true},
        {"asr 0 keeps carry", arm_shift_asr, 0x00000001, 0, false, 0x00000001, false},
    };
    for (const ShiftCase& c : cases) {
        // N is set as a bystander, so a step that rebuilds the flags instead of replacing C alone
        // is caught below.
        g_cpu.cpsr = (c.carry_before ? C : 0) | N | 0x1F;
        EXPECT_EQ(c.shift(c.value, c.amount, 1), c.result) << c.name;
        EXPECT_EQ((g_cpu.cpsr & C) != 0, c.carry_after) << c.name;
        EXPECT_EQ(g_cpu.cpsr & ~C, N | 0x1Fu) << c.name << ": other bits kept";
        g_cpu.cpsr = (c.carry_before ? C : 0) | 0x1F;
        c.shift(c.value, c.amount, 0);
        EXPECT_EQ((g_cpu.cpsr & C) != 0, c.carry_before) << c.name << ": no carry without set_carry";
    }
}

// [SECTION] Flag setters

TEST_F(CpuStateTest, flag_setters_write_only_their_bits) {
    g_cpu.cpsr = 0x1F;
    // The setters get both operands and the finished result. Two positive operands with a negative
    // result set V, and the unsigned sum does not wrap, so C stays clear.
    arm_set_nzcv_add(0x7FFFFFFF, 1, 0x80000000);
    EXPECT_EQ(g_cpu.cpsr, N | V | 0x1F) << "signed overflow, no carry";

    // CPSR is not reset between these steps, so each one also shows that stale flags are cleared:
    // the V left by the addition has to go.
    arm_set_nzcv_sub(0, 1, 0xFFFFFFFF);
    EXPECT_EQ(g_cpu.cpsr, N | 0x1F) << "borrow clears C";

    arm_set_nzcv_sub(5, 5, 0);
    EXPECT_EQ(g_cpu.cpsr, Z | C | 0x1F);

    // The third argument is the carry in: 0xFFFFFFFF + 0 + 1 = 0x100000000, whose low word is 0
    // and whose bit 32 becomes C.
    arm_set_nzcv_adc(0xFFFFFFFF, 0, 1, 0);
    EXPECT_EQ(g_cpu.cpsr, Z | C | 0x1F) << "carry out of the 33-bit sum";

    arm_set_nzcv_sbc(0, 0, 0, 0xFFFFFFFF);
    EXPECT_EQ(g_cpu.cpsr, N | 0x1F) << "0 - 0 - 1 borrows";

    // A carry in of 1 means no extra borrow. Negative minus positive gives a positive result, so V
    // is set, and C is set because nothing was borrowed.
    arm_set_nzcv_sbc(0x80000000, 1, 1, 0x7FFFFFFF);
    EXPECT_EQ(g_cpu.cpsr, C | V | 0x1F);

    g_cpu.cpsr = V | C | 0x1F;
    arm_set_nz(0);
    EXPECT_EQ(g_cpu.cpsr, Z | C | V | 0x1F) << "C and V untouched";
    // The second argument is the shifter's carry out, which replaces C; here 0 clears it.
    arm_set_nzc_logic(0x80000000, 0);
    EXPECT_EQ(g_cpu.cpsr, N | V | 0x1F) << "V untouched";
}

// [SECTION] User-bank registers

TEST_F(CpuStateTest, user_registers_from_privileged_modes) {
    g_cpu.cpsr = 0x12;  // IRQ
    g_cpu.R[13] = 0x1111;
    // Slot 0 holds the User and System copies while another mode is running; R[13] is then the IRQ
    // stack pointer and must not be returned or overwritten.
    g_cpu.sp_bank[0] = 0x2222;
    g_cpu.lr_bank[0] = 0x3333;
    g_cpu.R[8] = 0x8888;
    EXPECT_EQ(runtime_read_user_reg(13), 0x2222u);
    EXPECT_EQ(runtime_read_user_reg(14), 0x3333u);
    EXPECT_EQ(runtime_read_user_reg(8), 0x8888u) << "R8 is shared outside FIQ";
    runtime_write_user_reg(13, 0x4444);
    EXPECT_EQ(g_cpu.sp_bank[0], 0x4444u);
    EXPECT_EQ(g_cpu.R[13], 0x1111u);

    g_cpu.cpsr = 0x1F;  // System: the current registers are the User ones
    // Slot 0 holds 0x4444 by now but is stale while System mode runs, so the answer comes from
    // R[13].
    EXPECT_EQ(runtime_read_user_reg(13), 0x1111u);

    g_cpu.cpsr = 0x11;  // FIQ: R8-R12 from their User copies
    // The array starts at R8, so index 2 is R10 and index 4 is R12.
    g_cpu.r8_r12_usr[2] = 0xAAAA;
    EXPECT_EQ(runtime_read_user_reg(10), 0xAAAAu);
    runtime_write_user_reg(12, 0xBBBB);
    EXPECT_EQ(g_cpu.r8_r12_usr[4], 0xBBBBu);
    EXPECT_EQ(runtime_read_user_reg(16 + 10), 0xAAAAu) << "the number is masked to 0-15";
}

// [SECTION] MRS, MSR and SPSR restore

TEST_F(CpuStateTest, msr_in_user_mode_changes_only_the_flags) {
    g_cpu.cpsr = 0x10;
    // The second argument is the field mask: bit 0 selects the control byte, bit 3 the flags byte.
    // Even with every field selected, 0xDF does not reach the low byte in User mode.
    runtime_msr_cpsr(0xF00000DF, 0xF);
    EXPECT_EQ(g_cpu.cpsr, 0xF0000010u);
    runtime_msr_cpsr(0x0000001F, 0x1);
    EXPECT_EQ(g_cpu.cpsr & CPSR_MODE_MASK, 0x10u) << "control byte stays in User mode";
}

TEST_F(CpuStateTest, msr_from_irq_to_system_switches_banks) {
    g_cpu.cpsr = 0x92;
    g_cpu.R[13] = 0x03007FA0;
    g_cpu.R[14] = 0x08000123;
    g_cpu.sp_bank[0] = 0x03007F00;
    g_cpu.lr_bank[0] = 0x08000999;
    g_cpu.R[8] = 0x88;
    // The bank switch has to store the live R13 and R14 in slot 2 before loading slot 0, or the
    // IRQ values would be lost.
    runtime_msr_cpsr(0x1F, 0x1);
    EXPECT_EQ(g_cpu.cpsr, 0x1Fu);
    EXPECT_EQ(g_cpu.sp_bank[2], 0x03007FA0u);
    EXPECT_EQ(g_cpu.lr_bank[2], 0x08000123u);
    EXPECT_EQ(g_cpu.R[13], 0x03007F00u);
    EXPECT_EQ(g_cpu.R[14], 0x08000999u);
    EXPECT_EQ(g_cpu.R[8], 0x88u) << "non-FIQ banks share R8-R12";
}

TEST_F(CpuStateTest, msr_from_fiq_to_supervisor_swaps_r8_to_r12) {
    g_cpu.cpsr = 0xD1;
    // Two distinct value ranges make a missed or off-by-one swap visible in each register.
    for (uint32_t i = 0; i < 5; ++i) {
        g_cpu.R[8 + i] = 0xF0 + i;
        g_cpu.r8_r12_usr[i] = 0x10 + i;
    }
    g_cpu.sp_bank[3] = 0x03007FE0;
    runtime_msr_cpsr(0xD3, 0x1);
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(g_cpu.R[8 + i], 0x10 + i);
        EXPECT_EQ(g_cpu.r8_r12_fiq[i], 0xF0 + i);
    }
    EXPECT_EQ(g_cpu.R[13], 0x03007FE0u);
}

TEST_F(CpuStateTest, msr_within_one_bank_moves_no_registers) {
    g_cpu.cpsr = 0x1F;
    g_cpu.R[13] = 0x1234;
    g_cpu.sp_bank[0] = 0x9999;
    // Banking is decided by slot, not by mode value. A needless swap would load the 0x9999 marker
    // into R[13].
    runtime_msr_cpsr(0x14, 0x1);  // an invalid mode value, still bank 0
    EXPECT_EQ(g_cpu.cpsr, 0x14u);
    EXPECT_EQ(g_cpu.R[13], 0x1234u);
    EXPECT_EQ(g_cpu.sp_bank[0], 0x9999u);
}

TEST_F(CpuStateTest, spsr_access_by_mode) {
    g_cpu.cpsr = 0x1F;
    g_cpu.spsr_bank[0] = 0x55;
    runtime_msr_spsr(0xFFFFFFFF, 0xF);
    EXPECT_EQ(g_cpu.spsr_bank[0], 0x55u) << "System mode has no SPSR to write";
    EXPECT_EQ(runtime_mrs_spsr(), 0x55u) << "but reads slot 0";

    g_cpu.cpsr = 0x93;
    g_cpu.spsr_bank[3] = 0x1F;
    // Mask 0x8 merges bits 24-31 into the saved word: 0x1F becomes 0xA000001F.
    runtime_msr_spsr(0xA0000000, 0x8);
    EXPECT_EQ(g_cpu.spsr_bank[3], 0xA000001Fu) << "only the flags byte";
    EXPECT_EQ(runtime_mrs_spsr(), 0xA000001Fu);
    EXPECT_EQ(runtime_mrs_cpsr(), 0x93u);
}

TEST_F(CpuStateTest, spsr_restore_returns_to_the_saved_mode) {
    g_cpu.cpsr = 0x92;
    g_cpu.spsr_bank[2] = 0x6000003F;  // System, Thumb, Z and C
    g_cpu.R[13] = 0x03007FA0;
    g_cpu.sp_bank[0] = 0x03007F00;
    g_cpu.R[15] = 0x1234;
    runtime_restore_cpsr_from_spsr();
    EXPECT_EQ(g_cpu.cpsr, 0x6000003Fu);
    EXPECT_EQ(g_cpu.R[13], 0x03007F00u);
    EXPECT_EQ(g_cpu.sp_bank[2], 0x03007FA0u);
    EXPECT_EQ(g_cpu.R[15], 0x1234u) << "R15 untouched";

    // The CPU is in System mode now, which has no SPSR. Copying slot 0, still at its reset value,
    // would wipe the mode and flags.
    runtime_restore_cpsr_from_spsr();
    EXPECT_EQ(g_cpu.cpsr, 0x6000003Fu) << "nothing in System mode";
}

// [SECTION] Interpreter converters

TEST_F(CpuStateTest, converters_round_trip_every_word) {
    ArmCpuState original{};
    // Every word gets its own value, so two exchanged registers or banks cannot cancel out in the
    // final comparison.
    for (uint32_t i = 0; i < 16; ++i) original.R[i] = 0x01010101u * (i + 1);
    for (uint32_t i = 0; i < 6; ++i) {
        original.sp_bank[i] = 0x100 + i;
        original.lr_bank[i] = 0x200 + i;
        original.spsr_bank[i] = 0x300 + i;
    }
    for (uint32_t i = 0; i < 5; ++i) {
        original.r8_r12_usr[i] = 0x400 + i;
        original.r8_r12_fiq[i] = 0x500 + i;
    }
    original.cpsr = 0xF0ABCDF1;  // every flag, I, F, T, FIQ mode, junk in bits 8-27

    armv4t::CPUState interp;
    interp.cpsr.bits = 0xE080;  // unused bits survive the load
    corvex::load_arm_cpu_into_interp(original, interp);
    EXPECT_EQ(interp.cpsr.bits & 0xE080, 0xE080);
    EXPECT_EQ(interp.thumb, 1);
    EXPECT_EQ(interp.cpsr.mode(), 0x11);

    ArmCpuState back{};
    corvex::store_interp_into_arm_cpu(interp, back);
    ArmCpuState expected = original;
    expected.cpsr = 0xF00000F1;  // bits 8-27 cleared
    // This compares the whole struct. A field added to ArmCpuState but not to the converters is
    // noticed only if the original gives it a nonzero value.
    EXPECT_EQ(std::memcmp(&back, &expected, sizeof back), 0);
}

TEST_F(CpuStateTest, store_takes_thumb_from_the_status_word) {
    armv4t::CPUState interp;
    interp.cpsr.set_word(0x1F);
    // The interpreter keeps the Thumb state twice. Taking it from this copy would give 0x3F
    // instead of 0x1F.
    interp.thumb = 1;  // a stale copy must not win
    ArmCpuState out{};
    corvex::store_interp_into_arm_cpu(interp, out);
    EXPECT_EQ(out.cpsr, 0x1Fu);
}

}  // namespace
