// Translated units built by kwy_add_translated_game run a guest loop that crosses functions for
// millions of turns: with sibling-call optimisation each "call, then return" between translated
// functions is a jump, so the native stack does not grow with the guest loop.
#include <gtest/gtest.h>

#include "generated_tables.h"
#include "tests/codegen/stub_runtime.h"

// The symbol units register their tables during static initialisation; the stub core has no
// symbol lookup, so the registrations are recorded here.
namespace {
const void* g_symbols = nullptr;
int g_symbol_count = -1;
int g_data_symbol_count = -1;
}  // namespace

extern "C" const unsigned char kGbaSymbolMap[];  // rows of the generated symbol unit

extern "C" void gba_symbol_register_cart(const void* rows, int count) {
    g_symbols = rows;
    g_symbol_count = count;
}
extern "C" void gba_data_symbol_register_cart(const void*, int count) {
    g_data_symbol_count = count;
}

namespace {

using namespace armv4t;

bool always(uint32_t, bool) {
    return true;
}

TEST(CorvexgenLoop, cross_function_loop_runs_millions_of_turns) {
    ASSERT_EQ(corvex::kGeneratedDispatchTables.main_count, kDispatchTableLen);
    ASSERT_EQ(corvex::kGeneratedDispatchTables.main, kDispatchTable);
    ASSERT_GE(kDispatchTableLen, 3u);  // _start, count, check

    stub::StubMemory memory;
    stub::reset(&memory);
    for (uint32_t i = 0; i < kDispatchTableLen; ++i) {
        const DispatchEntry& row = kDispatchTable[i];
        stub::add_function({row.address, row.thumb != 0, row.interior != 0, row.fn});
    }
    stub::set_yield_budget(0);
    g_cpu = ArmCpuState{};
    g_cpu.cpsr = 0x1F;  // System mode, ARM state
    constexpr uint32_t kTurns = 3000000;
    g_cpu.R[1] = kTurns;
    g_cpu.R[15] = 0x08000000;
    stub::run(always);
    EXPECT_EQ(g_cpu.R[0], kTurns);
    EXPECT_EQ(g_cpu.R[15], 0x100u);
    EXPECT_EQ(stub::call_depth(), 0u);
}

TEST(CorvexgenLoop, symbol_tables_register_before_main) {
    EXPECT_EQ(g_symbols, static_cast<const void*>(kGbaSymbolMap));
    int functions = 0;  // one symbol per translated function: its entry row
    for (uint32_t i = 0; i < kDispatchTableLen; ++i) functions += kDispatchTable[i].interior == 0;
    EXPECT_EQ(g_symbol_count, functions);
    EXPECT_EQ(g_data_symbol_count, 0);
}

}  // namespace
