// The yield test and its present point: once per VBlank start, outside handlers, in User or System
// mode; the quit latch, the call-depth unwind, the checks that still run after an in-place present,
// the unwind after a state load that moved the guest, the host-service cadence and the cycle probe.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "gba/bios.h"

#include "tests/runtime/core_rig.h"

namespace {

using kwy_test::row;

class YieldTest : public kwy_test::CoreTest {
  protected:
    void SetUp() override {
        CoreTest::SetUp();
        g_cpu.cpsr = 0x1F;
        g_cpu.R[15] = 0x08000100;
        presents = 0;
        runtime_set_frame_present_hook([this] {
            ++presents;
            return false;
        });
    }

    void vblank_start() { ++g_runtime_vblank_starts; }

    int presents = 0;
};

TEST_F(YieldTest, present_point_waits_for_the_handler_and_comes_once) {
    EXPECT_EQ(runtime_should_yield(), 0);
    EXPECT_EQ(presents, 0) << "no VBlank start yet";

    vblank_start();
    g_irq_nest_depth = 1;  // the VBlank start arrived while a handler runs
    EXPECT_EQ(runtime_should_yield(), 0);
    EXPECT_EQ(presents, 0);
    vblank_start();  // a second one before the boundary
    g_irq_nest_depth = 0;
    EXPECT_EQ(runtime_should_yield(), 0);
    EXPECT_EQ(presents, 1);
    EXPECT_EQ(runtime_should_yield(), 0);
    EXPECT_EQ(presents, 1);
}

TEST_F(YieldTest, present_point_only_in_user_or_system_mode) {
    vblank_start();
    g_cpu.cpsr = 0x13;
    EXPECT_EQ(runtime_should_yield(), 0);
    EXPECT_EQ(presents, 0);
    g_cpu.cpsr = 0x10;
    EXPECT_EQ(runtime_should_yield(), 0);
    EXPECT_EQ(presents, 1);
}

TEST_F(YieldTest, without_a_present_hook_the_guest_unwinds) {
    runtime_set_frame_present_hook(nullptr);
    vblank_start();
    EXPECT_EQ(runtime_should_yield(), 1);
    EXPECT_EQ(runtime_should_yield(), 0);
}

TEST_F(YieldTest, quit_latches_until_a_new_hook) {
    runtime_set_frame_present_hook([] { return true; });
    vblank_start();
    EXPECT_EQ(runtime_should_yield(), 1);
    EXPECT_EQ(runtime_should_yield(), 1);
    runtime_set_frame_present_hook([] { return false; });
    EXPECT_EQ(runtime_should_yield(), 0);
}

TEST_F(YieldTest, deep_call_stack_unwinds_after_presenting) {
    for (int i = 0; i < corvex::present_in_place_call_depth_limit() - 1; ++i)
        runtime_call_push_return(0x08000000);
    vblank_start();
    EXPECT_EQ(runtime_should_yield(), 0) << "one below the limit presents in place";

    runtime_call_push_return(0x08000000);
    for (int i = 0; i < 4; ++i) {
        vblank_start();
        testing::internal::CaptureStderr();
        EXPECT_EQ(runtime_should_yield(), 1);
        const std::string err = testing::internal::GetCapturedStderr();
        const uint64_t count = corvex::present_depth_unwinds();
        const bool power_of_two = (count & (count - 1)) == 0;
        EXPECT_EQ(err.empty(), !power_of_two) << "unwind #" << count << ": " << err;
        if (!err.empty()) {
            EXPECT_EQ(err, "runtime: present-in-place call-depth unwind depth=512 limit=512 count=" +
                               std::to_string(count) + " pc=0x08000100\n");
        }
    }
    EXPECT_EQ(presents, 5) << "the hook runs every time";
}

TEST_F(YieldTest, break_and_halt_checks_still_run_after_an_in_place_present) {
    vblank_start();
    g_runtime_break_pc = 0x08000100;
    EXPECT_EQ(runtime_should_yield(), 1);
    EXPECT_EQ(presents, 1);
    g_runtime_break_pc = 0;

    vblank_start();
    bus->io.halted = true;
    EXPECT_EQ(runtime_should_yield(), 1);
    EXPECT_EQ(presents, 2);
}

// [SECTION] A state load inside the present hook

std::vector<uint8_t> g_yields_seen;
void record_yield() {
    g_yields_seen.push_back(runtime_should_yield());
}

TEST_F(YieldTest, state_load_that_moves_the_guest_unwinds_to_the_step_loop) {
    tables.main = {row(0x08000400, false, record_yield)};
    tables.install();
    runtime_set_frame_present_hook([] {
        ++g_runtime_state_epoch;  // a load: registers from elsewhere
        g_cpu.R[15] = 0x08000400;
        g_cpu.cpsr &= ~CPSR_T_BIT;
        return false;
    });
    g_cpu.cpsr |= CPSR_T_BIT;
    vblank_start();
    EXPECT_EQ(runtime_should_yield(), 1);
    EXPECT_TRUE(corvex::state_load_unwind_latched());
    EXPECT_EQ(runtime_should_yield(), 1) << "keeps answering while the frames unwind";

    g_yields_seen.clear();
    runtime_dispatch(g_cpu.R[15]);  // the step loop dispatches the loaded R15
    EXPECT_EQ(g_yields_seen, (std::vector<uint8_t>{0}));
    EXPECT_FALSE(corvex::state_load_unwind_latched());
}

TEST_F(YieldTest, state_load_at_the_same_site_presents_in_place) {
    runtime_set_frame_present_hook([] {
        ++g_runtime_state_epoch;
        return false;
    });
    vblank_start();
    EXPECT_EQ(runtime_should_yield(), 0);
    EXPECT_FALSE(corvex::state_load_unwind_latched());
}

TEST_F(YieldTest, bios_prefetch_sets_the_open_bus_latch) {
    gba::GbaBios bios;
    bios.loaded = true;
    bios.bytes[0x108] = 0x78;
    bios.bytes[0x109] = 0x56;
    bios.bytes[0x10A] = 0x34;
    bios.bytes[0x10B] = 0x12;
    bus->bios = &bios;
    g_cpu.cpsr = 0x13;
    g_cpu.R[15] = 0x100;
    runtime_should_yield();
    g_cpu.R[15] = 0x08000000;
    runtime_should_yield();
    EXPECT_EQ(bus_read_u32(0x0), 0x12345678u) << "kept outside the BIOS";
    EXPECT_EQ(bus->bios_latch, 0x12345678u);

    // Translated code's inline test records the fetch without the full call.
    bios.bytes[0x206] = 0xBC;
    bios.bytes[0x207] = 0x9A;
    runtime_refresh_attention();
    ASSERT_EQ(g_runtime_yield_attention, 0u);
    g_cpu.cpsr = 0x3F;  // Thumb: the halfword at PC + 4, twice
    g_cpu.R[15] = 0x202;
    EXPECT_EQ(runtime_should_yield_inline(), 0);
    g_cpu.R[15] = 0x08000000;
    EXPECT_EQ(runtime_should_yield_inline(), 0);
    EXPECT_EQ(bus_read_u32(0x0), 0x9ABC9ABCu);
    bus->bios = nullptr;
}

TEST(YieldSwitchTest, yield_on_vblank_is_off_only_for_exactly_0) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* value : {"0", "00", "1"}) {
        const bool expect_present = std::string(value) != "0";
        EXPECT_EXIT(
            {
                setenv("CORVEX_YIELD_ON_VBLANK", value, 1);
                int presents = 0;
                runtime_set_frame_present_hook([&] {
                    ++presents;
                    return false;
                });
                g_cpu.cpsr = 0x1F;
                ++g_runtime_vblank_starts;
                runtime_should_yield();
                std::exit(presents);
            },
            testing::ExitedWithCode(expect_present ? 1 : 0), "")
            << value;
    }
}

// [SECTION] Host service and the cycle probe

std::chrono::nanoseconds g_fake_host_time{0};

std::chrono::nanoseconds fake_host_clock() {
    return g_fake_host_time;
}

TEST_F(YieldTest, host_service_runs_every_16384_ticks_once_8_ms_passed) {
    g_fake_host_time = std::chrono::nanoseconds{1000};
    corvex::runtime_set_host_service_clock_for_tests(fake_host_clock);
    int services = 0;
    runtime_set_host_service_hook([&] { ++services; });
    for (int i = 0; i < 16384 * 2; ++i) runtime_tick(1);  // starts the clock, too early to serve
    EXPECT_EQ(services, 0);
    g_fake_host_time += std::chrono::nanoseconds{7999999};
    for (int i = 0; i < 16384; ++i) runtime_tick(1);
    EXPECT_EQ(services, 0) << "exactly 7,999,999 ns is not yet past the interval";
    g_fake_host_time += std::chrono::nanoseconds{1};
    for (int i = 0; i < 16383; ++i) runtime_tick(1);
    EXPECT_EQ(services, 0) << "the clock is read only every 16,384th tick";
    runtime_tick(1);
    EXPECT_EQ(services, 1);
    for (int i = 0; i < 16384; ++i) runtime_tick(1);
    EXPECT_EQ(services, 1) << "the interval restarts at the service";
    g_fake_host_time += std::chrono::milliseconds(20);
    for (int i = 0; i < 16384; ++i) runtime_tick(1);
    EXPECT_EQ(services, 2) << "a long stall gives one service, not one per 8 ms missed";
}

TEST_F(YieldTest, no_probe_lines_without_an_upper_bound) {
    testing::internal::CaptureStderr();
    for (int i = 0; i < 100; ++i) runtime_tick(10);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("[cycprobe]"), std::string::npos);
}

TEST(CycleProbeTest, ticks_inside_the_window_are_printed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("CORVEX_CYC_LO", "0", 1);
            setenv("CORVEX_CYC_HI", "5", 1);
            g_cpu.R[15] = 0x08000010;
            g_cpu.cpsr = 0x1F;
            corvex::cycle_probe("tick", 4, 2, 6);
            corvex::cycle_probe("tick", 4, 6, 10);  // outside: not printed
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        "^\\[cycprobe\\] tick         \\[gen\\] \\+4  clk=2->6  pc=08000010 cpsr=0000001f\n$");
}

}  // namespace

namespace {

TEST(CallDepthLimitTest, limit_from_the_environment_within_1_to_1023) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::pair<const char*, int> cases[] = {{"0x40", 64}, {"1023", 1023}, {"1024", 512},
                                                 {"0", 512},   {"", 512},      {"deep", 512}};
    for (const auto& [value, limit] : cases) {
        EXPECT_EXIT(
            {
                setenv("CORVEX_PRESENT_IN_PLACE_CALL_DEPTH", value, 1);
                std::exit(corvex::present_in_place_call_depth_limit() == limit ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << '"' << value << '"';
    }
}

}  // namespace
