// Interpreter throughput in guest instructions per second: a loop that alternates an ARM half and a
// Thumb half (loads, stores, block transfers, multiplies, shifts, conditional and taken branches,
// BX both ways), each instruction fetched, decoded and stepped with its cost, as the execution
// core's interpreter bridge does.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "armv4t/interpreter.h"
#include "tests/armv4t/flat_bus.h"
#include "tests/armv4t/image_runner.h"

namespace {

using armv4t::testing::FlatBus;

constexpr uint32_t kCode = 0x08000000;
constexpr uint32_t kData = 0x03000000;

// Assembled with arm-none-eabi-as; the loop starts at kCode.
constexpr uint32_t kArmPart[] = {
    0xe59b0000,  // ldr    r0, [r11]
    0xe0811000,  // add    r1, r1, r0
    0xe0222181,  // eor    r2, r2, r1, lsl #3
    0xe58b2004,  // str    r2, [r11, #4]
    0xe2533001,  // subs   r3, r3, #1
    0x43a03064,  // movmi  r3, #100
    0xe0040291,  // mul    r4, r1, r2
    0xe89b00e0,  // ldmia  r11, {r5, r6, r7}
    0xe1855776,  // orr    r5, r5, r6, ror r7
    0xe88b00e0,  // stmia  r11, {r5, r6, r7}
    0xe3150001,  // tst    r5, #1
    0x12866001,  // addne  r6, r6, #1
    0xe1db80b2,  // ldrh   r8, [r11, #2]
    0xe28f0001,  // add    r0, pc, #1
    0xe12fff10,  // bx     r0
};
constexpr uint16_t kThumbPart[] = {
    0x6838,          // ldr    r0, [r7, #0]
    0x1809,          // adds   r1, r1, r0
    0x008a,          // lsls   r2, r1, #2
    0x404a,          // eors   r2, r1
    0x607a,          // str    r2, [r7, #4]
    0x3b01,          // subs   r3, #1
    0xd500,          // bpl    +2
    0x2364,          // movs   r3, #100
    0xb430,          // push   {r4, r5}
    0x4354,          // muls   r4, r2
    0xbc30,          // pop    {r4, r5}
    0x78fd,          // ldrb   r5, [r7, #3]
    0x429d,          // cmp    r5, r3
    0xd800,          // bhi    +2
    0x3501,          // adds   r5, #1
    0x46a8,          // mov    r8, r5
    0x4488,          // add    r8, r1
    0x4801,          // ldr    r0, [pc, #4]
    0x4700,          // bx     r0
    0x46c0,          // nop (padding)
    0x0000, 0x0800,  // .word kCode
};

struct LoopMachine {
    FlatBus bus;
    armv4t::CPUState s;

    LoopMachine() {
        bus.add_region(kCode, 0x100);
        bus.add_region(kData, 0x200);
        bus.load(kCode, kArmPart, sizeof kArmPart);
        bus.load(kCode + sizeof kArmPart, kThumbPart, sizeof kThumbPart);
        const uint32_t data[] = {0x01020304, 0, kData, 0};  // word 2 is reloaded into r7 by the ldmia
        bus.load(kData, data, sizeof data);
        s.cpsr.set_word(armv4t::kModeSystem);
        s.R[7] = kData;
        s.R[11] = kData;
        s.R[13] = kData + 0x100;
        s.R[15] = kCode;
    }
};

void BM_InterpreterMixedLoop(benchmark::State& state) {
    LoopMachine m;
    constexpr int kBatch = 1000;
    uint64_t cycles_total = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            uint32_t cycles = 0;
            armv4t::testing::fetch_and_step(m.s, m.bus, &cycles);
            cycles_total += cycles;
        }
    }
    benchmark::DoNotOptimize(cycles_total);
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.counters["guest_instr_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBatch, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InterpreterMixedLoop);

}  // namespace
