// The trace ring that every fatal stop of the core prints: wrap-around, the dump's window and form,
// and copying only while tracing is on.

#include <gtest/gtest.h>

#include <string>

#include "tests/runtime/core_rig.h"

namespace {

using TraceRingTest = kwy_test::CoreTest;

TEST_F(TraceRingTest, dump_shows_the_newest_events_oldest_first) {
    g_runtime_trace_enabled = 1;
    // The dump asks for more than the 5000 events recorded and gets 4096, so the oldest one shown
    // is 5000 - 4096 + 1 = 905. Its pc is 0x08000000 + 905 = 0x08000389, and event 5000 has
    // 0x08001388.
    for (uint32_t i = 1; i <= 5000; ++i) runtime_trace_event(kTraceBranch, 0x08000000 + i, 0x08000000, 0, 0);
    testing::internal::CaptureStderr();
    runtime_trace_dump_recent(10000);
    const std::string dump = testing::internal::GetCapturedStderr();
    EXPECT_EQ(dump.rfind("runtime_trace: last 4096 event(s)\n  #905 branch   pc=0x08000389 ", 0), 0u)
        << dump.substr(0, 120);
    EXPECT_NE(dump.find("  #5000 branch   pc=0x08001388 "), std::string::npos);
    EXPECT_EQ(dump.find("#904 "), std::string::npos);
}

TEST_F(TraceRingTest, events_carry_the_registers_of_their_moment) {
    g_runtime_trace_enabled = 1;
    g_cpu.cpsr = 0x6000001F;
    g_cpu.R[0] = 0xA0;
    g_cpu.R[5] = 0xA5;
    g_cpu.R[12] = 0xAC;
    g_cpu.R[13] = 0x03007F00;
    g_cpu.R[14] = 0x08000123;
    g_runtime_cycles = 77;
    runtime_trace_event(kTraceMemWrite, 0x08000010, 0x02000000, 0x1234, 2);
    RuntimeTraceEntry e;
    // The limit must not exceed the entries the buffer has room for, here one. Sequence numbers
    // start at 1, not 0.
    ASSERT_EQ(runtime_trace_copy_recent(&e, 1), 1u);
    EXPECT_EQ(e.seq, 1u);
    EXPECT_EQ(e.cycles, 77u);
    EXPECT_EQ(e.cpsr, 0x6000001Fu);
    EXPECT_EQ(e.r0, 0xA0u);
    EXPECT_EQ(e.r5, 0xA5u);
    EXPECT_EQ(e.r12, 0xACu);
    EXPECT_EQ(e.sp, 0x03007F00u);
    EXPECT_EQ(e.lr, 0x08000123u);
    EXPECT_EQ(e.value, 0x1234u);
    EXPECT_EQ(e.aux, 2u);
}

TEST_F(TraceRingTest, nothing_recorded_or_copied_while_tracing_is_off) {
    g_runtime_trace_enabled = 1;
    runtime_trace_event(kTraceBranch, 1, 2, 0, 0);
    g_runtime_trace_enabled = 0;
    runtime_trace_event(kTraceBranch, 3, 4, 0, 0);
    RuntimeTraceEntry e[2];
    EXPECT_EQ(runtime_trace_copy_recent(e, 2), 0u) << "copies need tracing on";
    g_runtime_trace_enabled = 1;
    // One entry, not two: the first event outlived the time the switch was off, and the event sent
    // during that time was dropped rather than queued.
    EXPECT_EQ(runtime_trace_copy_recent(e, 2), 1u);
    // A null buffer yields 0 even though tracing is on and an event is held.
    EXPECT_EQ(runtime_trace_copy_recent(nullptr, 2), 0u);
    EXPECT_EQ(runtime_current_pc(), g_cpu.R[15]);
}

}  // namespace
