// Interrupts and software interrupts through a tiny hand-written vector table of test functions,
// exception return, the IRQ and SWI logs, and the HALT wake rules of runtime_tick.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>

#include "tests/runtime/core_rig.h"

namespace {

using kwy_test::row;

// HALTCNT is the upper byte of its halfword, so it has to be written with a byte store.
constexpr uint32_t kIe = 0x04000200, kIf = 0x04000202, kIme = 0x04000208, kHaltcnt = 0x04000301;

// What the vector routine saw at entry.
struct VectorEntry {
    uint32_t cpsr, spsr, r13, r14, resume_pc;
};
// Filled by the vector routines and emptied in SetUp, so a test can count entries from zero.
std::vector<VectorEntry> g_irq_entries;
std::vector<VectorEntry> g_swi_entries;
std::function<void()> g_in_handler;  // runs inside the IRQ handler before it returns
// When false, irq_vector returns natively without an exception return, which plays a handler that
// never finishes.
bool g_handler_returns = true;

// The interrupt vector as our BIOS writes it, shortened: clobbers the caller-saved registers,
// acknowledges what it serves and returns with SUBS PC, LR, #4.
void irq_vector() {
    // SPSR bank 2 belongs to IRQ mode. The record is taken before anything is clobbered, so it
    // shows the state exactly as the interrupt entry left it.
    g_irq_entries.push_back({g_cpu.cpsr, g_cpu.spsr_bank[2], g_cpu.R[13], g_cpu.R[14], g_runtime_resume_pc});
    if (!g_handler_returns) return;  // leaves R15 at the vector: dispatched again
    // Kept in a local because a nested interrupt from the action below enters without a bank
    // switch and overwrites R14.
    const uint32_t lr = g_cpu.R[14];
    // A recognisable value in the caller-saved registers makes it visible if the interrupted code
    // does not get its own values back.
    g_cpu.R[0] = g_cpu.R[1] = g_cpu.R[2] = g_cpu.R[3] = g_cpu.R[12] = 0xDEADBEEF;
    // Writing a 1 to an IF bit clears it, so this acknowledges what is both enabled and requested.
    // It comes before the action, so a request made by the action is still pending at the return.
    bus_write_u16(kIf, bus_read_u16(kIe) & bus_read_u16(kIf));
    // The action is taken out before it runs. A nested entry therefore finds none and the
    // recursion ends, and a running action may install a follow-up without destroying itself.
    if (auto action = std::exchange(g_in_handler, nullptr)) action();
    // The entry put the return address plus 4 into LR: 0x08000104 leads back to 0x08000100.
    runtime_exception_return(lr - 4);
}

// The SWI vector: MOVS PC, LR.
void swi_vector() {
    // SPSR bank 3 belongs to Supervisor mode.
    g_swi_entries.push_back({g_cpu.cpsr, g_cpu.spsr_bank[3], g_cpu.R[13], g_cpu.R[14], g_runtime_resume_pc});
    // Unlike the IRQ case, LR already holds the address of the next instruction, so nothing is
    // subtracted.
    runtime_exception_return(g_cpu.R[14]);
}

std::vector<std::pair<uint32_t, uint32_t>> g_hle_calls;
// Returning 1 reports the call as served, which keeps runtime_swi from entering the vector.
int hle_hook(uint32_t number, uint32_t comment) {
    g_hle_calls.emplace_back(number, comment);
    return 1;
}

class InterruptTest : public kwy_test::CoreTest {
  protected:
    void SetUp() override {
        CoreTest::SetUp();
        g_irq_entries.clear();
        g_swi_entries.clear();
        g_hle_calls.clear();
        g_in_handler = nullptr;
        g_handler_returns = true;
        // Both vectors are ARM rows, since an exception is entered in ARM state whatever the
        // interrupted code ran in.
        tables.bios = {row(0x08, false, swi_vector), row(0x18, false, irq_vector)};
        tables.install();
        // A game in System mode at 0x08000100, Thumb, N flag set.
        g_cpu.R[13] = 0x03007F00;
        g_cpu.cpsr = 0x8000003F;
        g_cpu.R[15] = 0x08000100;
        // Distinct values, so that a lost or swapped register shows up in a comparison.
        for (uint32_t i = 0; i < 13; ++i) g_cpu.R[i] = 0x1000 + i;
    }

    void enable_vblank_irq() {
        bus_write_u16(kIe, 1);
        bus_write_u16(kIme, 1);
    }
};

TEST_F(InterruptTest, irq_from_thumb_runs_the_arm_vector_and_returns) {
    const ArmCpuState before = g_cpu;
    const uint64_t entries = g_runtime_irq_entries;
    enable_vblank_irq();
    bus->io.request_irq(1);
    // Called directly, runtime_irq enters the vector without looking for a request. The request
    // made above is there so that the acknowledgement and the logged source can be checked.
    runtime_irq(0x08000100);

    ASSERT_EQ(g_irq_entries.size(), 1u);
    // From 0x8000003F the entry keeps N, drops the Thumb bit, sets I (0x80) and changes the mode
    // from 0x1F to 0x12.
    EXPECT_EQ(g_irq_entries[0].cpsr, 0x80000092u) << "IRQ mode, ARM, I set, flags kept";
    EXPECT_EQ(g_irq_entries[0].spsr, before.cpsr);
    EXPECT_EQ(g_irq_entries[0].r13, 0x03007FA0u);
    // LR is the return address plus 4 for Thumb code as well, which is what lets one SUBS PC, LR,
    // #4 serve both states.
    EXPECT_EQ(g_irq_entries[0].r14, 0x08000104u);
    EXPECT_EQ(g_irq_entries[0].resume_pc, 0u);

    // The whole register array can be compared, R15 included, because the return address passed in
    // equals the R15 set up by the fixture.
    EXPECT_EQ(std::memcmp(&g_cpu.R, &before.R, sizeof g_cpu.R), 0) << "R0-R3, R12 restored, R15 = return";
    EXPECT_EQ(g_cpu.cpsr, before.cpsr) << "Thumb again";
    EXPECT_EQ(g_irq_nest_depth, 0u);
    EXPECT_EQ(g_runtime_irq_entries, entries + 1);
    EXPECT_EQ(bus->io.if_reg(), 0) << "the vector acknowledged";

    IrqLogRecord rec;
    ASSERT_EQ(runtime_irq_log_copy_recent(&rec, 1), 1u);
    EXPECT_EQ(rec.source, 1u);
    EXPECT_EQ(rec.ret, 0x08000100u);
    EXPECT_EQ(rec.cpsr, before.cpsr);
}

// An interrupt that arrives while already in IRQ mode reuses the same R13, R14 and SPSR, so a
// handler that unmasks has to save them itself.
TEST_F(InterruptTest, nested_irq_does_not_bank_switch) {
    enable_vblank_irq();
    g_in_handler = [] {
        // A nesting handler keeps its SPSR and stack frame, then unmasks.
        const uint32_t spsr = runtime_mrs_spsr();
        g_cpu.R[13] -= 24;
        // Field mask 1 writes the control byte alone, so the flags stay as they are. The first
        // request is already acknowledged, which leaves nothing pending that unmasking could let
        // in.
        runtime_msr_cpsr(g_cpu.cpsr & ~CPSR_I_BIT, 1);
        runtime_irq(0x00000140);
        // Masked again before the SPSR is put back, because an interrupt between the two steps
        // would overwrite it once more.
        runtime_msr_cpsr(g_cpu.cpsr | CPSR_I_BIT, 1);
        // The nested entry left 0x80000012 in the SPSR. Without this the outer return would stay
        // in IRQ mode instead of going back to 0x8000003F.
        runtime_msr_spsr(spsr, 0xF);
        g_cpu.R[13] += 24;
    };
    bus->io.request_irq(1);
    runtime_irq(0x08000100);

    ASSERT_EQ(g_irq_entries.size(), 2u);
    EXPECT_EQ(g_irq_entries[1].cpsr, 0x80000092u);
    EXPECT_EQ(g_irq_entries[1].spsr, 0x80000012u) << "SPSR_irq overwritten with the handler's CPSR";
    EXPECT_EQ(g_irq_entries[1].r13, 0x03007FA0u - 24) << "no bank switch: the handler's own stack";
    // The nested return address 0x140 plus 4. The outer handler's own LR is gone from R14 at this
    // point.
    EXPECT_EQ(g_irq_entries[1].r14, 0x00000144u);
    EXPECT_EQ(g_cpu.cpsr, 0x8000003Fu);
    EXPECT_EQ(g_cpu.R[15], 0x08000100u);
    EXPECT_GE(g_runtime_irq_max_depth, 2u);
}

// The CPU takes an interrupt that is pending and unmasked before the first instruction after an
// exception return. Translated code ticks the return's cycles while still in the exception mode, so
// the return itself must take it, or the interrupted code would run one instruction first.
TEST_F(InterruptTest, interrupt_raised_inside_the_handler_is_taken_at_its_return) {
    enable_vblank_irq();
    // The vector has acknowledged the first request by the time the action runs, so this second
    // one is still set in IF when the handler returns.
    g_in_handler = [this] { bus->io.request_irq(1); };
    bus->io.request_irq(1);
    runtime_irq(0x08000100);

    ASSERT_EQ(g_irq_entries.size(), 2u);
    EXPECT_EQ(g_irq_entries[1].spsr, 0x8000003Fu) << "interrupts the game, not the handler";
    // The same LR as for the first entry, so the game did not execute an instruction between the
    // two interrupts.
    EXPECT_EQ(g_irq_entries[1].r14, 0x08000104u);
    EXPECT_EQ(g_cpu.cpsr, 0x8000003Fu);
    EXPECT_EQ(g_cpu.R[15], 0x08000100u);
    EXPECT_EQ(g_irq_nest_depth, 0u);
}

TEST_F(InterruptTest, interrupt_pending_during_a_swi_is_taken_at_its_return_unless_still_masked) {
    enable_vblank_irq();
    bus->io.request_irq(1);
    g_cpu.cpsr |= CPSR_I_BIT;  // masked by the caller itself: stays pending after the return
    g_cpu.R[15] = 0x08000102;
    runtime_swi(0x06);
    EXPECT_TRUE(g_irq_entries.empty());

    g_cpu.cpsr &= ~CPSR_I_BIT;  // masked only by the SWI's own entry
    runtime_swi(0x06);
    ASSERT_EQ(g_irq_entries.size(), 1u);
    EXPECT_EQ(g_irq_entries[0].spsr, 0x8000003Fu) << "the caller's CPSR";
    EXPECT_EQ(g_irq_entries[0].r14, 0x08000106u);
    EXPECT_EQ(g_cpu.R[15], 0x08000102u);
}

// Return addresses pushed before an interrupt must not be matched by the handler's own returns.
// The floor rises to the stack depth at entry, here 1, and drops back to 0 afterwards with the
// entry still in place.
TEST_F(InterruptTest, interrupt_raises_the_call_return_floor) {
    runtime_call_push_return(0x08000200);
    g_in_handler = [] {
        EXPECT_EQ(corvex::call_return_floor(), 1u);
        EXPECT_EQ(runtime_call_should_return(0x08000200), 0)
            << "the interrupted code's entry is out of reach";
    };
    runtime_irq(0x08000100);
    EXPECT_EQ(corvex::call_return_floor(), 0u);
    EXPECT_EQ(runtime_call_stack_depth(), 1u);
}

TEST_F(InterruptTest, nesting_depth_gate_aborts) {
    // The threadsafe style runs the statement in a freshly started process. The environment
    // variable set there does not reach this process or later tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            setenv("CORVEX_ABORT_ON_IRQ_DEPTH", "2", 1);
            g_in_handler = [] { runtime_irq(0x140); };
            runtime_irq(0x08000100);
        },
        "runtime_irq: nesting depth 2 reached");
}

// The text "deep" must not act as some low limit. Three levels are run, with return addresses
// 0x08000100, 0x140 and 0x180, and the child exits with 0 if all three entered the vector.
TEST_F(InterruptTest, depth_gate_of_text_that_is_no_number_is_off) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("CORVEX_ABORT_ON_IRQ_DEPTH", "deep", 1);
            g_in_handler = [] {
                // Installed from inside the running action, so the nested entry at 0x140 picks it
                // up and starts the third level.
                g_in_handler = [] { runtime_irq(0x180); };
                runtime_irq(0x140);
            };
            runtime_irq(0x08000100);
            std::exit(g_irq_entries.size() == 3 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// The vector leaves R15 at 0x18, so runtime_irq dispatches it again and again until its limit. It
// then reports the handler and undoes the interrupt entry itself.
TEST_F(InterruptTest, abandoned_handler_is_returned_from) {
    g_handler_returns = false;
    testing::internal::CaptureStderr();
    runtime_irq(0x08000100);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(
        err.find("runtime_irq: handler at depth 1 did not iret after 4000000 dispatches (R15=0x00000018, "
                 "cpsr=0x80000092)"),
        std::string::npos)
        << err.substr(0, 300);
    // One record per dispatch. At 20 bytes each this comes to about 80 MB of entries.
    EXPECT_EQ(g_irq_entries.size(), 4000000u);
    EXPECT_EQ(g_cpu.cpsr, 0x8000003Fu) << "back in the interrupted mode";
    // The game's own stack pointer, so the bank switch made at entry was undone too.
    EXPECT_EQ(g_cpu.R[13], 0x03007F00u);
    EXPECT_EQ(g_cpu.R[15], 0x08000100u);
    EXPECT_EQ(g_irq_nest_depth, 0u);
}

// An ARM SWI carries its number in bits 16-23, so 0x050000 is number 5 with comment 0. The Thumb
// immediate 0x05 is the number itself and arrives as number 5 with comment 5. The T bit of the
// CPSR decides which reading applies.
TEST_F(InterruptTest, swi_number_for_the_high_level_hook) {
    g_bios_hle_hook = hle_hook;
    g_cpu.cpsr &= ~CPSR_T_BIT;
    runtime_swi(0x050000);
    g_cpu.cpsr |= CPSR_T_BIT;
    runtime_swi(0x05);
    EXPECT_EQ(g_hle_calls, (std::vector<std::pair<uint32_t, uint32_t>>{{5, 0}, {5, 5}}));
    EXPECT_TRUE(g_swi_entries.empty()) << "served calls do not enter the vector";
    EXPECT_EQ(g_cpu.cpsr, 0x8000003Fu);
}

TEST_F(InterruptTest, swi_enters_supervisor_and_returns) {
    g_cpu.R[15] = 0x08000102;  // translated code sets R15 to the next instruction
    const uint64_t cycles = g_runtime_cycles;
    runtime_swi(0x06);
    ASSERT_EQ(g_swi_entries.size(), 1u);
    EXPECT_EQ(g_swi_entries[0].cpsr, 0x80000093u);
    EXPECT_EQ(g_swi_entries[0].spsr, 0x8000003Fu);
    EXPECT_EQ(g_swi_entries[0].r13, 0x03007FE0u);
    EXPECT_EQ(g_swi_entries[0].r14, 0x08000102u);
    // The three cycles come from runtime_swi, since the vector routine makes no tick of its own.
    EXPECT_EQ(g_runtime_cycles, cycles + 3);
    EXPECT_EQ(g_cpu.cpsr, 0x8000003Fu);
    EXPECT_EQ(g_cpu.R[15], 0x08000102u);
    EXPECT_EQ(g_cpu.R[13], 0x03007F00u);
}

// The caller is in Supervisor mode already, so the entry goes on using its stack pointer and
// overwrites R14 and the SPSR in place.
TEST_F(InterruptTest, swi_from_supervisor_does_not_bank_switch) {
    g_cpu.cpsr = 0x13;
    g_cpu.R[13] = 0x03007FC0;
    g_cpu.R[15] = 0x200;
    runtime_swi(0x010000);
    ASSERT_EQ(g_swi_entries.size(), 1u);
    EXPECT_EQ(g_swi_entries[0].r13, 0x03007FC0u);
    EXPECT_EQ(g_swi_entries[0].spsr, 0x13u);
    EXPECT_EQ(g_swi_entries[0].r14, 0x200u);
}

TEST_F(InterruptTest, exception_return_by_mode) {
    // System mode has no SPSR. The return is then a plain jump that leaves the CPSR alone.
    g_cpu.cpsr = 0x1F;
    runtime_exception_return(0x08000001);
    EXPECT_EQ(g_cpu.R[15], 0x08000001u);
    EXPECT_EQ(g_cpu.cpsr, 0x1Fu);

    // From IRQ back into an interrupted FIQ handler: R13, R14 and R8-R12 of FIQ come back.
    g_cpu.cpsr = 0x92;
    g_cpu.spsr_bank[2] = 0xD1;
    g_cpu.sp_bank[1] = 0x03007000;
    g_cpu.lr_bank[1] = 0x1234;
    for (uint32_t i = 0; i < 5; ++i) g_cpu.r8_r12_fiq[i] = 0xF80 + i;
    runtime_exception_return(0x00000333);
    EXPECT_EQ(g_cpu.cpsr, 0xD1u);
    EXPECT_EQ(g_cpu.R[13], 0x03007000u);
    EXPECT_EQ(g_cpu.R[14], 0x1234u);
    EXPECT_EQ(g_cpu.R[8], 0xF80u);
    EXPECT_EQ(g_cpu.R[12], 0xF84u);
    EXPECT_EQ(g_cpu.R[15], 0x333u) << "as given, no alignment";
}

TEST_F(InterruptTest, irq_log_csv) {
    enable_vblank_irq();
    bus->io.request_irq(1);
    runtime_irq(0x08000100);
    // The log may hold records from earlier tests in this process, so the expected number of the
    // last row is derived from this count rather than fixed at 0.
    const uint32_t held = runtime_irq_log_count();
    const std::string path = ::testing::TempDir() + "irq_log_test.csv";
    ASSERT_EQ(runtime_irq_log_save_file(path.c_str()), held);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string csv = text.str();
    EXPECT_EQ(csv.rfind("seq,cycles,src,ret,cpsr,from_halt\n0,", 0), 0u);
    char last[96];
    std::snprintf(last, sizeof last, "%u,%llu,0x0001,0x08000100,0x8000003f,0\n", held - 1,
                  static_cast<unsigned long long>(g_runtime_cycles));
    EXPECT_NE(csv.find(last), std::string::npos) << csv.substr(csv.size() > 200 ? csv.size() - 200 : 0);
    std::remove(path.c_str());
    EXPECT_EQ(runtime_irq_log_save_file(nullptr), 0u);
}

// Needs a fresh process, since earlier tests in this one may have logged interrupts already.
TEST_F(InterruptTest, logs_with_nothing_held_write_no_file) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string path = ::testing::TempDir() + "irq_log_empty.csv";
    EXPECT_EXIT(
        {
            const bool ok = runtime_irq_log_save_file(path.c_str()) == 0 &&
                            runtime_swi_log_save_file(path.c_str()) == 0 && access(path.c_str(), F_OK) != 0;
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// The call is logged although the hook serves it. The row shows the immediate 0x0B as 11, R15 as
// the return address, R0-R2 as the fixture set them, and the word stored at 0x03007FF8 in the last
// column.
TEST_F(InterruptTest, swi_log_records_when_switched_on) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string path = ::testing::TempDir() + "swi_log.csv";
    EXPECT_EXIT(
        {
            setenv("CORVEX_SWI_LOG", "", 1);
            g_bios_hle_hook = hle_hook;
            g_cpu.R[14] = 0x08000007;
            bus_write_u32(0x03007FF8, 0x00000001);
            runtime_swi(0x0B);
            const bool ok = runtime_swi_log_save_file(path.c_str()) == 1;
            std::ifstream in(path);
            std::stringstream text;
            text << in.rdbuf();
            std::exit(ok && text.str() ==
                                  "seq,cycles,imm,ret,r0,r1,r2,lr,iwflags\n"
                                  "0,0,11,0x08000100,0x00001000,0x00001001,0x00001002,0x08000007,0x00000001\n"
                          ? 0
                          : 1);
        },
        testing::ExitedWithCode(0), "");
    // The child process leaves the file behind when it exits, so it is removed here.
    std::remove(path.c_str());
}

// [SECTION] HALT and delivery from runtime_tick

class HaltTest : public InterruptTest {
  protected:
    // A 0 in bit 7 of HALTCNT asks for Halt; a 1 would ask for Stop.
    void halt() { bus_write_u8(kHaltcnt, 0); }
};

TEST_F(HaltTest, halted_guest_stops_at_the_next_boundary) {
    EXPECT_EQ(runtime_should_yield(), 0);
    halt();
    EXPECT_TRUE(bus->io.halted);
    EXPECT_EQ(runtime_should_yield(), 1);
}

TEST_F(HaltTest, halt_lasts_while_no_enabled_interrupt_is_requested) {
    halt();
    // Bit 1 is requested while bit 0 gets enabled, so IE and IF have no bit in common and the wake
    // condition is not met.
    bus->io.request_irq(2);  // requested but not enabled
    bus_write_u16(kIe, 1);
    runtime_tick(100);
    EXPECT_TRUE(bus->io.halted);
}

// Waking depends on IE and IF alone; IME decides whether the handler runs afterwards.
TEST_F(HaltTest, wake_with_ime_clear_takes_no_interrupt) {
    g_cpu.cpsr &= ~CPSR_I_BIT;
    bus_write_u16(kIe, 1);
    halt();
    runtime_tick(1);  // settle the device budget
    const uint64_t before = g_runtime_cycles;
    const uint64_t entries = g_runtime_irq_entries;
    bus->io.request_irq(1);
    runtime_tick(2);
    EXPECT_FALSE(bus->io.halted);
    // Two cycles from the tick and seven for the wake-up.
    EXPECT_EQ(g_runtime_cycles, before + 2 + 7);
    // Counts the wake itself, although no handler was entered.
    EXPECT_EQ(g_runtime_irq_from_halt, 1u);
    EXPECT_EQ(g_runtime_irq_entries, entries);
    EXPECT_TRUE(g_irq_entries.empty());
}

TEST_F(HaltTest, wake_with_i_set_leaves_the_interrupt_pending) {
    g_cpu.cpsr |= CPSR_I_BIT;
    enable_vblank_irq();
    halt();
    bus->io.request_irq(1);
    runtime_tick(2);
    EXPECT_FALSE(bus->io.halted);
    EXPECT_TRUE(g_irq_entries.empty());
    EXPECT_TRUE(bus->io.irq_pending());
}

TEST_F(HaltTest, wake_with_ime_set_and_i_clear_runs_the_handler_after_seven_cycles) {
    enable_vblank_irq();
    halt();
    runtime_tick(1);
    const uint64_t before = g_runtime_cycles;
    bus->io.request_irq(1);
    runtime_tick(2);
    EXPECT_FALSE(bus->io.halted);
    ASSERT_EQ(g_irq_entries.size(), 1u);
    EXPECT_EQ(g_runtime_cycles, before + 2 + 7);
    IrqLogRecord rec;
    ASSERT_EQ(runtime_irq_log_copy_recent(&rec, 1), 1u);
    EXPECT_EQ(rec.from_halt, 1u);
    // The logged time already includes the seven cycles, so they are charged before the vector is
    // entered.
    EXPECT_EQ(rec.cycles, before + 2 + 7);
    EXPECT_EQ(g_cpu.R[15], 0x08000100u);
}

TEST_F(HaltTest, pending_interrupt_without_halt_is_taken_from_the_tick) {
    enable_vblank_irq();
    bus->io.request_irq(1);
    runtime_tick(1);
    ASSERT_EQ(g_irq_entries.size(), 1u);
    IrqLogRecord rec;
    ASSERT_EQ(runtime_irq_log_copy_recent(&rec, 1), 1u);
    EXPECT_EQ(rec.from_halt, 0u);
}

TEST_F(HaltTest, masked_interrupt_is_not_taken) {
    g_cpu.cpsr |= CPSR_I_BIT;
    enable_vblank_irq();
    bus->io.request_irq(1);
    runtime_tick(1);
    EXPECT_TRUE(g_irq_entries.empty());
}

// [SECTION] Halted time in one go

// Everything guest time leaves behind while the CPU is halted: the clock, the device step state and
// what the interrupt log recorded.
struct HaltedOutcome {
    uint64_t cycles, pending, vblank_starts;
    int64_t budget;
    uint32_t advanced, line, dot, dot_cycles;
    uint16_t if_reg, timer0, timer2;
    bool halted;
    uint64_t irq_entries, log_cycles;
    uint32_t frame_start_calls;

    // Compares member by member, so a field added to the struct becomes part of the comparison
    // without further work.
    bool operator==(const HaltedOutcome&) const = default;
};

// How a halted stretch is set up before the CPU halts.
struct HaltedCase {
    // Also used as the name of the generated test, so it must be unique and made of letters,
    // digits and underscores.
    const char* name;
    // Runs on a fresh rig before the CPU halts. A plain function pointer, so the lambdas given
    // here cannot capture.
    void (*arrange)();
    uint32_t limit;
};

// Lets a failure print the case name instead of the raw bytes of the struct.
void PrintTo(const HaltedCase& c, std::ostream* os) {
    *os << c.name;
}

class HaltedTimeTest : public HaltTest, public ::testing::WithParamInterface<HaltedCase> {
  protected:
    // Left empty because run() sets up and tears down the rig itself, twice in one test, so that
    // both ways of advancing start from the same state.
    void SetUp() override {}
    void TearDown() override {}

    // The step loop as it stood: one runtime_tick per device event.
    uint32_t advance_by_single_ticks(uint32_t limit) {
        uint32_t advanced = 0;
        while (bus->io.halted && advanced < limit) {
            const uint32_t next = corvex::known_next_device_event(*bus, *ppu);
            // The last step is cut to what is left of the limit, so the result cannot exceed it.
            const uint32_t step = std::min(next, limit - advanced);
            runtime_tick(step);
            advanced += step;
        }
        return advanced;
    }

    HaltedOutcome run(const HaltedCase& c, bool in_one_go) {
        HaltTest::SetUp();
        uint32_t frame_starts = 0;
        runtime_set_frame_start_hook([&frame_starts] { ++frame_starts; });
        g_cpu.cpsr &= ~CPSR_I_BIT;
        c.arrange();
        runtime_tick(300);  // a few cycles pending when the CPU halts
        halt();
        // Baselines are read after the halt, so the differences below cover the halted stretch
        // alone.
        const uint64_t entries = g_runtime_irq_entries;
        const uint64_t vblank_starts = g_runtime_vblank_starts;
        const uint32_t advanced = in_one_go ? corvex::advance_while_halted(*bus, *ppu, c.limit)
                                            : advance_by_single_ticks(c.limit);
        // Brings the timer counters up to date before they are read below.
        bus->io.settle_timers();
        // Zeroed so that an empty log gives equal values in both runs instead of indeterminate
        // ones.
        IrqLogRecord rec{};
        runtime_irq_log_copy_recent(&rec, 1);
        const HaltedOutcome out{g_runtime_cycles,
                                corvex::g_pending_cycles,
                                g_runtime_vblank_starts - vblank_starts,
                                corvex::g_event_budget,
                                advanced,
                                ppu->line,
                                ppu->dot,
                                ppu->dot_cycles,
                                bus->io.if_reg(),
                                bus->io.timer_counter[0],
                                bus->io.timer_counter[2],
                                bus->io.halted,
                                g_runtime_irq_entries - entries,
                                rec.cycles,
                                frame_starts};
        HaltTest::TearDown();
        return out;
    }
};

TEST_P(HaltedTimeTest, in_one_go_equals_one_tick_per_device_event) {
    const HaltedOutcome single = run(GetParam(), false);
    const HaltedOutcome batched = run(GetParam(), true);
    EXPECT_EQ(batched, single) << "cycles " << batched.cycles << " vs " << single.cycles << ", advanced "
                               << batched.advanced << " vs " << single.advanced;
    // Without this a case that failed to halt would pass by comparing two runs in which nothing
    // happened.
    EXPECT_GT(single.advanced, 0u);
}

// 228 lines of 1232 cycles.
constexpr uint32_t kFrame = 280896;

// Enables the interrupts `ie` and the display interrupts and VCOUNT setting of `dispstat`.
void enable(uint16_t ie, uint16_t dispstat) {
    bus_write_u16(kIe, ie);
    bus_write_u16(kIme, 1);
    bus_write_u16(0x04000004, dispstat);
}

// In the cases below the stretch ends by a device interrupt or by the limit. IE bits 0, 1, 2 and 5
// are VBlank, HBlank, VCOUNT and timer 2. Timer 2 needs 0x10000 - 0x8000 = 32768 cycles to
// overflow, while timer 0 wraps after 256 without raising anything.
INSTANTIATE_TEST_SUITE_P(
    Cases, HaltedTimeTest,
    ::testing::Values(
        HaltedCase{"vblank_wakes", [] { enable(1, 0x0008); }, kFrame},
        HaltedCase{"vcount_match_wakes", [] { enable(4, 0x5020); }, kFrame},
        HaltedCase{"hblank_wakes", [] { enable(2, 0x0010); }, kFrame},
        HaltedCase{"timer_overflow_wakes",
                   [] {
                       enable(1 << 5, 0);
                       bus_write_u16(0x04000108, 0x8000);  // timer 2 from 0x8000, prescaler 1, interrupt
                       bus_write_u16(0x0400010A, 0x00C0);
                       bus_write_u16(0x04000100, 0xFF00);  // timer 0 counting unseen
                       bus_write_u16(0x04000102, 0x0080);
                   },
                   kFrame},
        HaltedCase{"hblank_dma_stalls_before_vblank_wakes",
                   [] {
                       enable(1, 0x0008);
                       // The control value written last combines enable, HBlank start, 32-bit
                       // units and repeat, so the transfer recurs line after line and its stalls
                       // fall inside the halted stretch.
                       bus_write_u32(0x040000B0, 0x02000000);  // DMA 0: 8 words EWRAM to EWRAM at HBlank
                       bus_write_u32(0x040000B4, 0x02001000);
                       bus_write_u16(0x040000B8, 8);
                       bus_write_u16(0x040000BA, 0x8000 | 0x2000 | 0x0400 | 0x0200);
                   },
                   kFrame},
        HaltedCase{"nothing_wakes_within_the_limit", [] { enable(0, 0); }, 3 * kFrame + 777},
        HaltedCase{"limit_ends_between_events", [] { enable(1, 0x0008); }, 5000}),
    [](const ::testing::TestParamInfo<HaltedCase>& info) { return std::string(info.param.name); });

}  // namespace
