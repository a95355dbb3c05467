// The interpreter bridge as a back end of its own: it yields where translated code yields (HALT,
// presenting in place, quit), and the calls it interprets go through dispatch, so each callee is a
// translated row, a library or a miss of its own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "runtime/interp_bridge.h"
#include "runtime/self_heal.h"
#include "tests/runtime/core_rig.h"

namespace {

constexpr uint32_t kOuter = 0x08000100;  // no rows from here on, except kStatic
constexpr uint32_t kInner = 0x08000200;
constexpr uint32_t kStatic = 0x08000800;  // a translated function (test row)
constexpr uint32_t kCaller = 0x08000F00;  // where the top-level caller waits

constexpr uint32_t kPushLr = 0xE92D4000;  // stmfd sp!, {lr}
constexpr uint32_t kPopPc = 0xE8BD8000;   // ldmfd sp!, {pc}
constexpr uint32_t kMovR0_5 = 0xE3A00005;
constexpr uint32_t kAddR1_1 = 0xE2811001;   // add r1, r1, #1
constexpr uint32_t kSubsR0_1 = 0xE2500001;  // subs r0, r0, #1
constexpr uint32_t kMovR2_7 = 0xE3A02007;
constexpr uint32_t kBxLr = 0xE12FFF1E;
constexpr uint32_t kLoop = 0xEAFFFFFE;  // b .
// r3 := 0x04000300, then strb r3, [r3, #1]: HALTCNT (any value halts).
constexpr uint32_t kMovR3Io = 0xE3A03301;    // mov r3, #0x04000000
constexpr uint32_t kAddR3_300 = 0xE2833C03;  // add r3, r3, #0x300
constexpr uint32_t kHaltWrite = 0xE5C33001;  // strb r3, [r3, #1]

uint32_t bl(uint32_t from, uint32_t to, uint32_t cond = 0xE) {
    return (cond << 28) | 0x0B000000u | (((to - (from + 8)) >> 2) & 0xFFFFFFu);
}

int g_static_calls = 0;
// A translated leaf: counts, then returns as "bx lr" does.
void static_leaf() {
    ++g_static_calls;
    g_cpu.R[15] = g_cpu.R[14] & ~1u;
    runtime_call_should_return(g_cpu.R[15]);
}

class InterpBridge : public kwy_test::CoreTest {
  protected:
    void SetUp() override {
        CoreTest::SetUp();
        unsetenv("CORVEX_STRICT_STATIC");
        rom.assign(0x1000, 0);
        tables.main = {kwy_test::row(kStatic, false, static_leaf)};
        tables.install();
        corvex::self_heal_reset();
        g_static_calls = 0;
        g_cpu.cpsr = 0x1F;  // System mode, ARM
        g_cpu.R[13] = 0x03007F00;
        g_cpu.R[14] = kCaller;
    }
    void TearDown() override {
        corvex::self_heal_reset();
        CoreTest::TearDown();
    }

    void arm_at(uint32_t address, std::vector<uint32_t> words) {
        for (size_t i = 0; i < words.size(); ++i) {
            for (int b = 0; b < 4; ++b)
                rom[address - 0x08000000 + 4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
        }
        bus->set_rom(rom.data(), rom.size());
    }

    std::vector<uint8_t> rom;
};

TEST_F(InterpBridge, calls_are_dispatched_so_each_callee_is_missed_or_run_on_its_own) {
    arm_at(kOuter, {kPushLr, bl(kOuter + 4, kInner), kMovR0_5, kPopPc});
    arm_at(kInner, {kPushLr, bl(kInner + 4, kStatic), kAddR1_1, kPopPc});
    g_cpu.R[1] = 0;
    EXPECT_EQ(runtime_dispatch_miss(kOuter), 1);
    EXPECT_EQ(g_cpu.R[15], kCaller);
    EXPECT_EQ(g_cpu.R[0], 5u);
    EXPECT_EQ(g_cpu.R[1], 1u);
    EXPECT_EQ(g_static_calls, 1) << "the translated callee ran natively";
    EXPECT_EQ(runtime_call_stack_depth(), 0u);
    EXPECT_EQ(g_bridge_max_call_depth, 2u) << "outer -> inner -> translated leaf";
    const auto log = corvex::self_heal_miss_log();
    ASSERT_EQ(log.size(), 2u) << "the interpreted callee was missed on its own";
    EXPECT_EQ(log.at(kOuter).count, 1u);
    EXPECT_EQ(log.at(kInner).count, 1u);
    EXPECT_EQ(corvex::self_heal_interpreted_insns(), 8u) << "each instruction counted once";
}

TEST_F(InterpBridge, recursion_returns_level_by_level_and_leaves_the_stack_as_it_found_it) {
    // f: push {lr}; subs r0, r0, #1; blne f; add r1, r1, #1; pop {pc}
    arm_at(kOuter, {kPushLr, kSubsR0_1, bl(kOuter + 8, kOuter, 0x1), kAddR1_1, kPopPc});
    runtime_call_push_return(0x08000A00);
    g_cpu.R[14] = 0x08000A00;
    g_cpu.R[0] = 6;
    g_cpu.R[1] = 0;
    runtime_dispatch_miss(kOuter);
    EXPECT_EQ(g_cpu.R[15], 0x08000A00u);
    EXPECT_EQ(g_cpu.R[0], 0u);
    EXPECT_EQ(g_cpu.R[1], 6u) << "every level finished";
    EXPECT_EQ(g_bridge_max_call_depth, 5u);
    EXPECT_EQ(runtime_call_stack_depth(), 0u) << "the caller's entry went with the outermost return";
    EXPECT_EQ(corvex::self_heal_miss_log().at(kOuter).count, 6u);
}

TEST_F(InterpBridge, a_halt_written_by_a_callee_unwinds_every_bridged_caller) {
    arm_at(kOuter, {kPushLr, bl(kOuter + 4, kInner), kMovR0_5, kPopPc});
    arm_at(kInner, {kMovR3Io, kAddR3_300, kHaltWrite, kMovR2_7, kBxLr});
    runtime_call_push_return(0x08000A00);
    g_cpu.R[0] = 0;
    g_cpu.R[2] = 0;
    EXPECT_EQ(runtime_dispatch_miss(kOuter), 1);
    EXPECT_TRUE(bus->io.halted);
    EXPECT_EQ(g_cpu.R[15], kInner + 12) << "R15 at the first instruction not executed";
    EXPECT_EQ(g_cpu.R[2], 0u);
    EXPECT_EQ(g_cpu.R[0], 0u) << "the caller did not go on";
    ASSERT_EQ(runtime_call_stack_depth(), 1u) << "the call's own entry cancelled, the rest untouched";
    EXPECT_EQ(runtime_call_stack_data()[0], 0x08000A00u);
}

TEST_F(InterpBridge, a_bridged_loop_presents_frames_in_place_and_ends_on_quit) {
    arm_at(kOuter, {kAddR1_1, kLoop});
    int presented = 0;
    runtime_set_frame_present_hook([&presented] { return ++presented == 3; });
    g_cpu.R[1] = 0;
    EXPECT_EQ(runtime_dispatch_miss(kOuter), 1) << "hands back instead of spinning";
    EXPECT_EQ(presented, 3);
    EXPECT_EQ(g_cpu.R[15], kOuter + 4);
    EXPECT_EQ(g_cpu.R[1], 1u);
    EXPECT_GT(corvex::self_heal_interpreted_insns(), 2u * 280896u / 4u) << "two whole frames ran";
}

}  // namespace
