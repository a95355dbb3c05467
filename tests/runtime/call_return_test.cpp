// The trampoline and the call-return stack, driven by functions written the way translated code is:
// native calls between runtime_call_push_return and the return check, returns through
// runtime_call_should_return, jumps through runtime_dispatch_tail.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/runtime/core_rig.h"

namespace {

using kwy_test::row;

// The functions below take no arguments, like translated ones, so they report their order through
// this global. The fixture clears it before each test.
std::vector<std::string> g_log;

// Copies the live entries, oldest first and the top one last.
std::vector<uint32_t> stack_entries() {
    const uint32_t* data = runtime_call_stack_data();
    return std::vector<uint32_t>(data, data + runtime_call_stack_depth());
}

// A guest call from `ret - 4` to `callee`, as translated code makes it.
bool call(void (*callee)(void), uint32_t ret) {
    // R14 gets the return address as a guest BL would set it, and the same address goes on the
    // call-return stack before the native call, so that the callee's return can find it.
    g_cpu.R[14] = ret;
    runtime_call_push_return(ret);
    callee();
    // The callee may have left a jump queued. It has to run before R15 is checked, because the
    // guest function may only return at the end of that jump.
    runtime_tail_drain();
    if (g_cpu.R[15] == ret) return true;
    // The guest went elsewhere, so this frame drops its own entry if it is still on top. The false
    // result tells the caller to unwind too.
    runtime_call_cancel_return(ret);
    return false;
}

// A guest return to `target`; true when a native frame waits for it.
bool guest_return(uint32_t target) {
    // Bit 0 only selects the instruction set, so R15 is kept without it while the checks below get
    // the full target.
    g_cpu.R[15] = target & ~1u;
    if (runtime_call_should_return(target)) return true;
    // No frame waits for this address, so the return is carried out as a jump.
    runtime_dispatch_with_exchange_tail(target);
    return false;
}

// C returns straight to A's return address, past B.
void fn_c() {
    g_log.push_back("C returns to A's caller");
    guest_return(0x08000004);
}

void fn_b() {
    // C's return to 0x08000004 pops B's entry together with A's. R15 then differs from 0x08000104,
    // so the call reports false and B must return without running its remaining code.
    if (!call(fn_c, 0x08000104)) {
        g_log.push_back("B unwinds");
        return;
    }
    g_log.push_back("B continued");
}

void fn_a() {
    g_cpu.R[15] = 0x08000000;
    // Here R15 equals the pushed address once B has unwound, so A is the frame that goes on.
    if (!call(fn_b, 0x08000004)) {
        g_log.push_back("A unwinds");
        return;
    }
    g_log.push_back("A continued");
}

class CallReturnTest : public kwy_test::CoreTest {
  protected:
    void SetUp() override {
        CoreTest::SetUp();
        g_log.clear();
    }
};

TEST_F(CallReturnTest, return_past_the_top_entry_unwinds_to_the_waiting_frame) {
    fn_a();
    EXPECT_EQ(g_log, (std::vector<std::string>{"C returns to A's caller", "B unwinds", "A continued"}));
    EXPECT_EQ(runtime_call_stack_depth(), 0u);
}

TEST_F(CallReturnTest, return_to_an_unknown_address_leaves_the_stack) {
    runtime_call_push_return(0x08000011);  // bit 0 dropped
    runtime_call_push_return(0x08000020);
    // A miss must pop nothing, since the frames behind both entries are still waiting.
    EXPECT_EQ(runtime_call_should_return(0x08000031), 0);
    EXPECT_EQ(stack_entries(), (std::vector<uint32_t>{0x08000010, 0x08000020}));
    EXPECT_EQ(runtime_call_should_return(0x08000011), 1) << "found below the top: both popped";
    EXPECT_TRUE(stack_entries().empty());
}

TEST_F(CallReturnTest, cancel_pops_only_a_matching_top) {
    runtime_call_push_return(0x100);
    runtime_call_push_return(0x200);
    runtime_call_cancel_return(0x100);
    EXPECT_EQ(runtime_call_stack_depth(), 2u);
    // Bit 0 is ignored here as well, so 0x201 matches the entry 0x200.
    runtime_call_cancel_return(0x201);
    EXPECT_EQ(stack_entries(), (std::vector<uint32_t>{0x100}));
}

TEST_F(CallReturnTest, entries_below_the_floor_are_out_of_reach) {
    runtime_call_push_return(0x100);
    runtime_call_push_return(0x200);
    // With the floor at 2, both existing entries belong to the interrupted code. Neither a return
    // nor a cancel inside the handler may take them, while the entry pushed above them works as
    // usual.
    corvex::set_call_return_floor(2);  // as an interrupt entry does
    EXPECT_EQ(runtime_call_should_return(0x100), 0);
    runtime_call_cancel_return(0x200);
    EXPECT_EQ(runtime_call_stack_depth(), 2u) << "cancel does nothing at depth == floor";
    runtime_call_push_return(0x300);
    EXPECT_EQ(runtime_call_should_return(0x300), 1);
    EXPECT_EQ(stack_entries(), (std::vector<uint32_t>{0x100, 0x200}));
}

TEST_F(CallReturnTest, overflow_with_nothing_evictable_aborts) {
    // Pushed entries have native frames waiting for them, so none may be dropped to make room.
    for (uint32_t i = 0; i < corvex::kCallReturnCapacity; ++i) runtime_call_push_return(0x08000000 + 4 * i);
    // The death check runs in a child process, so the abort leaves this one alive. The message
    // shows the address with bit 0 cleared.
    EXPECT_DEATH(runtime_call_push_return(0x0800FFF1),
                 "runtime_arm: generated call-return stack overflow at return_pc=0x0800FFF0");
}

TEST_F(CallReturnTest, full_stack_of_restored_entries_evicts_the_older_half) {
    std::vector<uint32_t> saved(corvex::kCallReturnCapacity);
    for (uint32_t i = 0; i < saved.size(); ++i) saved[i] = 0x02000000 + 4 * i;
    // Restored entries have no native frame behind them, which is what makes them evictable.
    runtime_call_stack_restore(saved.data(), static_cast<uint32_t>(saved.size()));
    const uint64_t evictions_before = g_runtime_call_return_evictions;

    testing::internal::CaptureStderr();
    runtime_call_push_return(0x08001000);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(g_runtime_call_return_evictions, evictions_before + 1);
    // The eviction counter belongs to the process and may already have moved, while the expected
    // text names eviction #1, so it is compared only when none came before.
    if (evictions_before == 0) {
        EXPECT_EQ(
            err,
            "runtime_arm: evicted 512 host-less call-return entries at return_pc=0x08001000 (eviction #1)\n");
    }
    const std::vector<uint32_t> now = stack_entries();
    // Of 1024 entries the oldest 512 go, the other 512 move down and the new one lands on top.
    ASSERT_EQ(now.size(), 513u);
    EXPECT_EQ(now.front(), saved[512]) << "the oldest entries went";
    EXPECT_EQ(now[511], saved.back());
    EXPECT_EQ(now.back(), 0x08001000u);
}

TEST_F(CallReturnTest, eviction_spares_entries_below_the_floor) {
    std::vector<uint32_t> saved(corvex::kCallReturnCapacity);
    for (uint32_t i = 0; i < saved.size(); ++i) saved[i] = 0x100 + 4 * i;
    runtime_call_stack_restore(saved.data(), static_cast<uint32_t>(saved.size()));
    corvex::set_call_return_floor(100);
    testing::internal::CaptureStderr();
    runtime_call_push_return(0x08001000);
    testing::internal::GetCapturedStderr();
    const std::vector<uint32_t> now = stack_entries();
    // 924 entries lie above the floor; half of them rounded up is 462. That leaves 1024 - 462 + 1
    // = 563 entries, with index 100 now holding the old entry 562.
    const uint32_t evicted = (1024 - 100 + 1) / 2;
    ASSERT_EQ(now.size(), 1024u - evicted + 1);
    EXPECT_EQ(now[99], saved[99]);
    EXPECT_EQ(now[100], saved[100 + evicted]);
}

TEST_F(CallReturnTest, entries_a_frame_returned_through_are_no_longer_evictable) {
    std::vector<uint32_t> saved(corvex::kCallReturnCapacity, 0x200);
    // Only the bottom entry differs, so the return below matches there and pops the whole stack.
    saved[0] = 0x100;
    runtime_call_stack_restore(saved.data(), 1024);
    EXPECT_EQ(runtime_call_should_return(0x100), 1);  // host-less count drops to 0 with the depth
    // These 1024 entries come from pushes, so the full stack has to abort again, although it once
    // held restored ones.
    for (uint32_t i = 0; i < corvex::kCallReturnCapacity; ++i) runtime_call_push_return(0x300);
    EXPECT_DEATH(runtime_call_push_return(0x400), "call-return stack overflow");
}

TEST_F(CallReturnTest, restore_clamps_and_empties) {
    std::vector<uint32_t> data(2000);
    for (uint32_t i = 0; i < data.size(); ++i) data[i] = i * 2;
    runtime_call_stack_restore(data.data(), 2000);
    // Of 2000 entries the first 1024 are kept, not the last.
    EXPECT_EQ(stack_entries(), std::vector<uint32_t>(data.begin(), data.begin() + 1024));
    runtime_call_stack_restore(nullptr, 0);
    EXPECT_EQ(runtime_call_stack_depth(), 0u);
}

TEST_F(CallReturnTest, call_stack_events_carry_their_aux_codes) {
    // The calls below give one event each, taken in order from the trace ring.
    g_runtime_trace_enabled = 1;
    runtime_call_push_return(0x100);    // 1 push
    runtime_call_push_return(0x200);    // 1 push
    runtime_call_should_return(0x999);  // 3 not found
    runtime_call_cancel_return(0x200);  // 4 cancel
    runtime_call_push_return(0x200);    // 1 push
    runtime_call_should_return(0x100);  // 5 below top
    // There is room for eight, so a surplus event would show in the returned count and not be cut
    // off.
    RuntimeTraceEntry e[8];
    ASSERT_EQ(runtime_trace_copy_recent(e, 8), 6u);
    const uint32_t aux[] = {1, 1, 3, 4, 1, 5};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(e[i].aux, aux[i]) << i;
    EXPECT_EQ(e[2].address, 0x200u) << "the top entry for a miss";
    EXPECT_EQ(e[5].value, 2u) << "depth before the pop";
}

// [SECTION] Trampoline

void tail_two() {
    g_log.push_back("two");
}
void tail_one() {
    g_log.push_back("one");
}
// Only one tail can be pending. The second request therefore has to run the first before taking
// its place, and the log shows where that happens.
void queues_two_tails() {
    g_log.push_back("first");
    runtime_dispatch_tail(0x08000011);
    runtime_dispatch_tail(0x08000021);
    g_log.push_back("first returns");
}

uint32_t g_loop_turns = 0;
void self_loop() {
    // Each turn queues the next and returns to the trampoline. The last of the million queues
    // nothing, which ends the loop.
    if (++g_loop_turns < 1000000) runtime_dispatch_tail(0x08000031);
}

class TrampolineTest : public CallReturnTest {
  protected:
    void SetUp() override {
        CallReturnTest::SetUp();
        // Rows hold even addresses with the Thumb flag beside them, while the tests pass targets
        // with bit 0 set.
        tables.main = {row(0x08000000, true, queues_two_tails), row(0x08000010, true, tail_one),
                       row(0x08000020, true, tail_two), row(0x08000030, true, self_loop)};
        tables.install();
        // The rows are Thumb ones, so plain dispatches need the T bit set to match them. Tests of
        // the exchange calls clear it first.
        g_cpu.cpsr |= CPSR_T_BIT;
    }
};

TEST_F(TrampolineTest, a_second_tail_runs_the_pending_one_first) {
    runtime_dispatch(0x08000001);
    // "one" runs inside the second tail call, before "first returns"; "two" waits until the
    // function is back in the trampoline.
    EXPECT_EQ(g_log, (std::vector<std::string>{"first", "one", "first returns", "two"}));
}

TEST_F(TrampolineTest, tail_without_a_trampoline_dispatches_at_once) {
    // No outer loop exists that could pick up a queued jump, so the target must have run by the
    // time this returns.
    runtime_dispatch_tail(0x08000011);
    EXPECT_EQ(g_log, (std::vector<std::string>{"one"}));
    EXPECT_FALSE(corvex::trampoline_active());
}

TEST_F(TrampolineTest, a_million_tail_jumps_do_not_grow_the_native_stack) {
    g_loop_turns = 0;
    // Nested native calls would exhaust the stack long before this count is reached.
    runtime_dispatch(0x08000031);
    EXPECT_EQ(g_loop_turns, 1000000u);
}

TEST_F(TrampolineTest, exchange_sets_the_instruction_set_from_bit_0) {
    g_cpu.cpsr &= ~CPSR_T_BIT;
    runtime_dispatch_with_exchange(0x08000011);
    EXPECT_NE(g_cpu.cpsr & CPSR_T_BIT, 0u);
    EXPECT_EQ(g_log, (std::vector<std::string>{"one"}));
    g_cpu.cpsr &= ~CPSR_T_BIT;
    runtime_dispatch_with_exchange_tail(0x08000021);
    EXPECT_EQ(g_log, (std::vector<std::string>{"one", "two"}));
}

TEST_F(TrampolineTest, unmatched_return_becomes_a_tail_dispatch) {
    runtime_call_push_return(0x08000100);
    g_cpu.cpsr &= ~CPSR_T_BIT;
    // The only entry is 0x08000100, so the return finds no match and becomes an exchange jump. Bit
    // 0 switches to Thumb, the row is found, and the entry stays for its own frame.
    EXPECT_FALSE(guest_return(0x08000011));
    EXPECT_EQ(g_log, (std::vector<std::string>{"one"}));
    EXPECT_EQ(runtime_call_stack_depth(), 1u);
}

}  // namespace

namespace {

TEST_F(CallReturnTest, session_start_and_end_empty_the_stack_but_keep_the_floor) {
    runtime_call_push_return(0x100);
    // The floor equals the depth, so emptying the stack takes entries the floor protects from
    // ordinary returns.
    corvex::set_call_return_floor(1);
    runtime_shutdown();
    EXPECT_EQ(runtime_call_stack_depth(), 0u);
    EXPECT_EQ(corvex::runtime_arm::g_bus_handle, nullptr);
    EXPECT_EQ(corvex::call_return_floor(), 1u);
    runtime_call_push_return(0x200);
    runtime_init(bus.get());
    EXPECT_EQ(runtime_call_stack_depth(), 0u);
    EXPECT_EQ(corvex::runtime_arm::g_bus_handle, bus.get());
    // Neither shutdown nor init resets the floor, so the test has to put it back itself.
    corvex::set_call_return_floor(0);
}

}  // namespace
