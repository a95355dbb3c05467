// Per-block time accounting of translated code (runtime/translated_code_api.h): when a block may take
// the fast form, what settling and a memory access through the bridge do to it, and the bounds the
// generator sums a block's cycles with.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "armv4t/cycles.h"
#include "tests/runtime/core_rig.h"

namespace {

using BlockAccountingTest = kwy_test::CoreTest;

// The comparison is strict: a block one cycle shorter than the budget may run fast, while one that
// uses it up exactly may not, since an event falls due at its end.
TEST_F(BlockAccountingTest, the_fast_form_needs_no_attention_and_a_budget_beyond_the_block) {
    runtime_tick(1);  // plans the first budget; nothing is requested yet
    ASSERT_EQ(g_runtime_block_attention, 0u);
    const int64_t budget = g_event_budget;
    ASSERT_GT(budget, 10);
    EXPECT_TRUE(runtime_block_fast(static_cast<uint32_t>(budget - 1)));
    EXPECT_FALSE(runtime_block_fast(static_cast<uint32_t>(budget)));

    // Every `set` needs a `clear` that fully undoes it, because each case ends by expecting the
    // fast form again and the next one starts from there.
    struct Case {
        const char* what;
        std::function<void()> set, clear;
    };
    const std::vector<Case> cases = {
        {"trace ring on", [] { g_runtime_trace_enabled = 1; }, [] { g_runtime_trace_enabled = 0; }},
        {"instruction trace on", [] { g_runtime_insn_trace = 1; }, [] { g_runtime_insn_trace = 0; }},
        {"break address set", [] { g_runtime_break_pc = 0x08000000; }, [] { g_runtime_break_pc = 0; }},
        {"an enabled interrupt requested",
         [this] {
             // A request counts only while its bit is set in IE, so the source is enabled before
             // it is raised.
             bus_write_u16(0x04000200, 1);  // IE: VBlank
             bus->io.request_irq(1);
         },
         [] { bus_write_u16(0x04000202, 1); }},  // IF: acknowledge
    };
    for (const Case& c : cases) {
        c.set();
        // The conditions are folded into one attention word that blocks test. After a flag is
        // written directly, the word has to be refreshed before the change is seen.
        runtime_refresh_attention();
        EXPECT_FALSE(runtime_block_fast(0)) << c.what;
        c.clear();
        runtime_refresh_attention();
        EXPECT_TRUE(runtime_block_fast(0)) << c.what;
    }
}

// Settling adds the sum to the clock and to the pending cycles and takes it off the budget, so the
// three stay in step. It returns 0 and the caller must store that, or the same cycles would be
// counted again at the next settling.
TEST_F(BlockAccountingTest, settling_moves_the_summed_cycles_onto_the_clock_once) {
    runtime_tick(1);
    const uint64_t cycles = g_runtime_cycles, pending = g_pending_cycles;
    const int64_t budget = g_event_budget;
    uint32_t summed = 7;
    summed = runtime_block_settle(summed);
    EXPECT_EQ(summed, 0u);
    EXPECT_EQ(g_runtime_cycles, cycles + 7);
    EXPECT_EQ(g_pending_cycles, pending + 7);
    EXPECT_EQ(g_event_budget, budget - 7);
    summed = runtime_block_settle(summed);
    EXPECT_EQ(g_runtime_cycles, cycles + 7);
}

TEST_F(BlockAccountingTest, a_long_block_goes_on_only_while_the_budget_covers_what_follows) {
    runtime_tick(1);
    const int64_t budget = g_event_budget;
    ASSERT_GT(budget, 10);
    // With the sum at budget - 5, four more cycles end at budget - 1 and are covered; five reach
    // the budget exactly and are not, the same strict rule as for entering the fast form.
    const auto summed = static_cast<uint32_t>(budget - 5);
    EXPECT_TRUE(runtime_block_covers(summed, 4));
    EXPECT_FALSE(runtime_block_covers(summed, 5));
}

TEST_F(BlockAccountingTest, an_access_through_the_bridge_settles_first_and_an_access_in_place_does_not) {
    runtime_tick(1);
    runtime_refresh_attention();
    // In-place access to IWRAM goes through this pointer, so the checks below would mean nothing
    // without it.
    ASSERT_NE(g_runtime_direct_iwram, nullptr);
    // The locals every translated function declares.
    int _fast = 1;
    // RUNTIME_BLOCK_ACCESS is given the address alone and works on _fast and _blk by name, so both
    // must exist in the calling scope.
    uint32_t _blk = 3;
    const uint64_t cycles = g_runtime_cycles;

    // Addresses near both ends of IWRAM and EWRAM; none may settle the block or end its fast form.
    for (const uint32_t address : {0x03000010u, 0x03007FFCu, 0x02000000u, 0x0203FFFEu}) {
        RUNTIME_BLOCK_ACCESS(address);
        EXPECT_EQ(_fast, 1) << std::hex << address;
    }
    EXPECT_EQ(_blk, 3u);
    EXPECT_EQ(g_runtime_cycles, cycles);

    // Then an I/O read catches the devices up by the pending cycles, the summed ones included.
    RUNTIME_BLOCK_ACCESS(0x04000006u);
    // The block leaves the fast form and its 3 summed cycles reach the clock before the read, so
    // the device sees the right time.
    EXPECT_EQ(_fast, 0);
    EXPECT_EQ(_blk, 0u);
    EXPECT_EQ(g_runtime_cycles, cycles + 3);
    (void)bus_read_u16(0x04000006);
    // The read has brought the devices up to date, which uses up all pending cycles.
    EXPECT_EQ(g_pending_cycles, 0u);

    // ROM, VRAM, palette, OAM, save memory and the BIOS must all take the bridge.
    for (const uint32_t address : {0x08000000u, 0x06000000u, 0x05000000u, 0x07000000u, 0x0E000000u, 0x00000000u}) {
        EXPECT_FALSE(runtime_block_in_place(address)) << std::hex << address;
    }
}

TEST_F(BlockAccountingTest, accesses_in_place_never_cost_more_than_the_generator_assumes) {
    // Wait states depend on WAITCNT, so all 65536 values are tried. The generator sums with these
    // bounds beforehand; a cost above them would let a fast block run past its budget.
    for (uint32_t waitcnt = 0; waitcnt <= 0xFFFF; ++waitcnt) {
        bus_write_u16(0x04000204, static_cast<uint16_t>(waitcnt));
        for (const uint32_t address : {0x02000000u, 0x0203FFFCu, 0x03000000u, 0x03007FFCu}) {
            for (const uint8_t size : {1, 2, 4}) {
                for (const int sequential : {0, 1}) {
                    const uint32_t bound =
                        size == 4 ? armv4t::kWorstInPlaceWordCycles : armv4t::kWorstInPlaceNarrowCycles;
                    const uint32_t cost = runtime_mem_cycles(address, size, sequential);
                    ASSERT_LE(cost, bound) << std::hex << address << " size " << int(size) << " waitcnt " << waitcnt;
                    // The inline form must give the very same cost, or time would depend on which
                    // form a block took.
                    ASSERT_EQ(runtime_mem_cycles_inline(address, size, sequential), cost);
                }
            }
        }
    }
}

TEST(BlockAccountingMultiplier, the_inline_early_termination_matches_the_cycle_model) {
    // The values sit on both sides of each byte boundary. The signed rule also ends early on
    // leading ones, the unsigned rule on leading zeros only: 0xFFFFFF00 takes one step signed but
    // four unsigned.
    const uint32_t values[] = {0u,          0x7Fu,       0xFFu,       0x100u,      0xFFFFu,
                               0x10000u,    0xFFFFFFu,   0x1000000u,  0x7FFFFFFFu, 0x80000000u,
                               0xFFFFFF80u, 0xFFFFFF00u, 0xFFFF8000u, 0xFFFF0000u, 0xFF800000u,
                               0xFF000000u, 0xFFFFFFFFu, 0x12345678u};
    for (const uint32_t v : values) {
        for (const int signed_rule : {0, 1}) {
            for (uint32_t base = 0; base <= 2; ++base) {
                EXPECT_EQ(runtime_mul_cycles_inline(v, signed_rule, base),
                          armv4t::mul_wait_cycles(v, signed_rule != 0, base))
                    << std::hex << v << " signed " << signed_rule << " base " << base;
            }
        }
    }
}

}  // namespace
