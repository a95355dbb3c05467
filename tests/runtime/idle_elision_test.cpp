// Idle-loop elision on a scripted clock: loops are played as translated code plays them (their reads
// through the memory bridge, their cycles on the clock, the back-edge call), and the skip is checked
// against exact cycle counts. Switches read at program start are tested in fresh processes.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>

#include "runtime/guest_time.h"
#include "runtime/hang_watchdog.h"
#include "runtime/idle_elision.h"
#include "runtime/memory_bridge.h"

#include "tests/platform/scoped_env.h"
#include "tests/runtime/core_rig.h"

namespace {

constexpr uint32_t kSite = 0x08000200;
constexpr uint32_t kFlag = 0x03001000;
constexpr uint32_t kVcount = 0x04000006;

struct Counters {
    uint64_t skips, iterations, cycles, vcount;
};

Counters counters() {
    return {g_idle_confirmed_sites, g_idle_skipped_iters, g_idle_skipped_cycles, g_vcount_spin_progress};
}

class IdleElisionTest : public kwy_test::CoreTest {
  protected:
    void SetUp() override {
        CoreTest::SetUp();
        corvex::RuntimeTimingContext context{};
        corvex::runtime_restore_timing_context(context);  // forgets every loop seen before
        g_cpu.cpsr = 0x1F;
        before = counters();
    }

    // The scripted clock: the loop's instructions take `cycles` without reaching a device event, so
    // nothing is pending when the loop reads I/O unless a test says so.
    static void advance(uint32_t cycles) {
        g_runtime_cycles += cycles;
        g_event_budget -= cycles;
    }

    // One iteration that ends at the back edge: `body` does the loop's accesses with R15 at the loop
    // head, then the iteration's cycles pass and the taken branch calls the back-edge hook.
    static void iterate(const std::function<void()>& body, uint32_t cycles) {
        g_cpu.R[15] = kSite;
        body();
        advance(cycles);
        g_cpu.R[15] = kSite;
        runtime_idle_backedge(kSite);
    }

    static void poll_flag() { g_cpu.R[0] = bus_read_u8(kFlag); }

    uint64_t skips() const { return g_idle_confirmed_sites - before.skips; }

    Counters before{};
};

TEST_F(IdleElisionTest, ram_flag_loop_skips_whole_iterations_at_its_third_visit) {
    g_event_budget = 2015;
    iterate(poll_flag, 5);
    iterate(poll_flag, 5);
    EXPECT_EQ(skips(), 0u) << "one distance is not yet a confirmation";
    const uint64_t epoch = g_idle_disturb_epoch;
    iterate(poll_flag, 5);  // finds a budget of 2,000
    EXPECT_EQ(skips(), 1u);
    EXPECT_EQ(g_idle_skipped_iters - before.iterations, 399u);
    EXPECT_EQ(g_idle_skipped_cycles - before.cycles, 1995u);
    EXPECT_EQ(g_event_budget, 5);
    EXPECT_EQ(g_runtime_cycles, 15u + 1995u);
    EXPECT_EQ(g_pending_cycles, 1995u) << "the skipped cycles wait for the devices' next step";
    EXPECT_EQ(g_idle_disturb_epoch, epoch) << "nothing was stepped yet";
    EXPECT_EQ(g_vcount_spin_progress, before.vcount);
    EXPECT_EQ(corvex::idle_site_count(), 1u);
}

TEST_F(IdleElisionTest, loops_that_change_state_or_read_video_memory_are_never_skipped) {
    const struct {
        const char* name;
        std::function<void()> body;
    } loops[] = {
        {"counter", [] { g_cpu.R[1] += 1; }},
        {"flag changes CPSR", [] { g_cpu.cpsr ^= 0x40000000; }},
        {"writes work RAM", [] { bus_write_u32(kFlag + 4, 7); }},
        {"reads VRAM", [] { g_cpu.R[0] = bus_read_u16(0x06000000); }},
        {"reads palette RAM", [] { g_cpu.R[0] = bus_read_u16(0x05000000); }},
        {"reads VCOUNT in its second instruction",
         [] {
             g_cpu.R[15] = kSite + 2;
             g_cpu.R[0] = bus_read_u16(kVcount);
         }},
    };
    for (const auto& loop : loops) {
        corvex::RuntimeTimingContext context{};
        corvex::runtime_restore_timing_context(context);
        g_event_budget = 100000;
        for (int i = 0; i < 10; ++i) iterate(loop.body, 5);
        EXPECT_EQ(skips(), 0u) << loop.name;
    }
}

TEST_F(IdleElisionTest, distance_not_below_the_budget_keeps_its_confirmation) {
    g_event_budget = 15;
    iterate(poll_flag, 5);
    iterate(poll_flag, 5);
    iterate(poll_flag, 5);  // confirms with a budget of 0: too little to skip anything
    EXPECT_EQ(skips(), 0u);
    g_event_budget = 105;
    iterate(poll_flag, 5);  // a budget of 100: the confirmation stood
    EXPECT_EQ(skips(), 1u);
    EXPECT_EQ(g_idle_skipped_iters - before.iterations, 19u);
    EXPECT_EQ(g_event_budget, 5);
}

TEST_F(IdleElisionTest, vcount_read_by_the_first_instruction_is_tolerated_once_per_iteration) {
    const auto poll_vcount = [] { g_cpu.R[0] = bus_read_u16(kVcount); };
    g_event_budget = 1000;
    iterate(poll_vcount, 8);
    iterate(poll_vcount, 8);
    iterate(poll_vcount, 8);
    EXPECT_EQ(skips(), 1u);
    EXPECT_EQ(g_idle_skipped_iters - before.iterations, (1000u - 24u - 1u) / 8u);
    EXPECT_EQ(g_vcount_spin_progress, before.vcount + 1);
}

TEST_F(IdleElisionTest, vcount_visit_after_a_device_catch_up_is_not_quiet) {
    // Cycles pending at the read: the catch-up steps the devices, then the read counts, two disturbances.
    const auto catch_up_then_poll = [] {
        g_pending_cycles = 1;
        g_cpu.R[0] = bus_read_u16(kVcount);
    };
    g_event_budget = 1000;
    for (int i = 0; i < 6; ++i) iterate(catch_up_then_poll, 8);
    EXPECT_EQ(skips(), 0u);
    EXPECT_EQ(g_vcount_spin_progress, before.vcount);
}

TEST_F(IdleElisionTest, timing_restore_forgets_the_loops) {
    g_event_budget = 1000;
    iterate(poll_flag, 5);
    iterate(poll_flag, 5);
    corvex::RuntimeTimingContext context{};
    corvex::runtime_capture_timing_context(context);
    corvex::runtime_restore_timing_context(context);
    EXPECT_EQ(corvex::idle_site_count(), 0u);
    iterate(poll_flag, 5);
    EXPECT_EQ(skips(), 0u) << "the third visit after a restore is a first visit";
}

// [SECTION] Switches, in fresh processes

class IdleElisionSwitchDeathTest : public IdleElisionTest {
  protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        env.unset("CORVEX_SAMPLE");
        env.unset("CORVEX_PHASE_PROF");
        IdleElisionTest::SetUp();
    }

    // The switches are set in this process before each child starts: put back for the tests after.
    kwy::testing::ScopedEnv env;
};

void spin_three_times_and_exit() {
    g_event_budget = 2015;
    for (int i = 0; i < 3; ++i) {
        g_cpu.R[0] = bus_read_u8(kFlag);
        g_runtime_cycles += 5;
        g_event_budget -= 5;
        g_cpu.R[15] = kSite;
        runtime_idle_backedge(kSite);
    }
    std::exit(static_cast<int>(g_idle_confirmed_sites));
}

TEST_F(IdleElisionSwitchDeathTest, zero_skips_nothing_and_reports_nothing) {
    env.set("CORVEX_IDLE_ELISION", "0");
    EXPECT_EXIT(spin_three_times_and_exit(), testing::ExitedWithCode(0), "^$");
}

TEST_F(IdleElisionSwitchDeathTest, other_values_keep_it_on_with_its_exit_report) {
    for (const char* value : {"0x", "1", ""}) {
        env.set("CORVEX_IDLE_ELISION", value);
        EXPECT_EXIT(spin_three_times_and_exit(), testing::ExitedWithCode(1),
                    "^\\[idle\\] elided 399 loop iterations \\(1995 cycles\\) over 1 skip ops across 1 site\\(s\\)\n$")
            << value;
    }
}

TEST_F(IdleElisionSwitchDeathTest, vcount_switch_zero_treats_vcount_polls_like_any_loop) {
    env.set("CORVEX_VCOUNT_SPIN_ELISION", "0");
    const auto run = [] {
        g_event_budget = 1000;
        for (int i = 0; i < 6; ++i) {
            g_cpu.R[15] = kSite;
            g_cpu.R[0] = bus_read_u16(kVcount);
            g_runtime_cycles += 8;
            g_event_budget -= 8;
            runtime_idle_backedge(kSite);
        }
        std::exit(static_cast<int>(g_idle_confirmed_sites));
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "^$");
}

}  // namespace
