// The high-level BIOS calls' switch and the parts our BIOS has no counterpart for: the mode's hook,
// the start without the intro, and MidiKey2Freq.

#include <gtest/gtest.h>

#include "runtime/bios_hle.h"
#include "tests/runtime/core_rig.h"

namespace {

using BiosHleTest = kwy_test::CoreTest;

// Divides 100 by 7 through the hook, giving 14 remainder 2. The mode must be set back to Lle at
// the end, which clears the hook pointer.
TEST_F(BiosHleTest, the_mode_installs_and_removes_the_swi_hook) {
    gba::bios_hle_set_mode(gba::BiosHleMode::Hle);
    EXPECT_EQ(gba::bios_hle_mode(), gba::BiosHleMode::Hle);
    EXPECT_EQ(g_bios_hle_hook, &gba::bios_hle_call);
    g_cpu.cpsr = 0x1F | CPSR_T_BIT;
    g_cpu.R[0] = 100;
    g_cpu.R[1] = 7;
    g_cpu.R[14] = 0x1234;
    runtime_swi(0x06);  // Thumb: the comment byte is the number
    EXPECT_EQ(g_cpu.R[0], 14u);
    EXPECT_EQ(g_cpu.R[1], 2u);
    EXPECT_EQ(g_cpu.cpsr, 0x1Fu | CPSR_T_BIT) << "a served call stays in the caller's mode";
    EXPECT_EQ(g_cpu.R[14], 0x1234u);
    gba::bios_hle_set_mode(gba::BiosHleMode::Lle);
    EXPECT_EQ(g_bios_hle_hook, nullptr);
}

TEST_F(BiosHleTest, boot_skip_sets_up_the_cartridge_start) {
    // Memory and registers are dirtied first, so the zeros checked below prove that the call
    // cleared them.
    bus->write32(0x03007FFC, 0xDEADBEEF);
    g_cpu.R[5] = 9;
    g_cpu.lr_bank[2] = 3;
    gba::bios_hle_boot_skip(0x08000000);
    for (int i = 0; i <= 12; ++i) EXPECT_EQ(g_cpu.R[i], 0u) << i;
    EXPECT_EQ(g_cpu.R[13], 0x03007F00u);
    EXPECT_EQ(g_cpu.R[14], 0u);
    EXPECT_EQ(g_cpu.R[15], 0x08000000u);
    EXPECT_EQ(g_cpu.cpsr, 0x1Fu);
    // Bank 0 must equal the live R13, because System mode shares its stack pointer with User mode.
    // Banks 2 and 3 are the IRQ and Supervisor stacks.
    EXPECT_EQ(g_cpu.sp_bank[0], 0x03007F00u);
    EXPECT_EQ(g_cpu.sp_bank[2], 0x03007FA0u);
    EXPECT_EQ(g_cpu.sp_bank[3], 0x03007FE0u);
    EXPECT_EQ(g_cpu.lr_bank[2], 0u);
    EXPECT_EQ(g_cpu.lr_bank[3], 0u);
    EXPECT_EQ(bus->read32(0x03007FFC), 0u);
}

TEST_F(BiosHleTest, midi_key_to_freq_halves_per_octave_below_180) {
    // The base frequency is read from offset 4 of the structure R0 points to.
    bus->write32(0x02000004, 0x00100000);
    // The clock is cut to 32 bits; the unsigned difference stays right even if it wraps in
    // between.
    const uint32_t before = static_cast<uint32_t>(g_runtime_cycles);
    g_cpu.R[0] = 0x02000000;
    // 168 is 12 keys below 180, so the frequency halves from 0x00100000 to 0x00080000. Key 180
    // returns it unchanged.
    g_cpu.R[1] = 168;  // one octave
    g_cpu.R[2] = 0;
    ASSERT_EQ(gba::bios_hle_call(0x1F, 0), 1);
    EXPECT_EQ(g_cpu.R[0], 0x00080000u);
    EXPECT_EQ(static_cast<uint32_t>(g_runtime_cycles) - before, 45u);
    g_cpu.R[0] = 0x02000000;
    g_cpu.R[1] = 180;
    g_cpu.R[2] = 0;
    gba::bios_hle_call(0x1F, 0);
    EXPECT_EQ(g_cpu.R[0], 0x00100000u);
}

}  // namespace
