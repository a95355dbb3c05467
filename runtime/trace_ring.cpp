#include "runtime/trace_ring.h"

#include <cstdio>

#include "runtime/env_switch.h"
#include "runtime/guest_time.h"
#include "runtime/translated_code_api.h"

namespace {

constexpr uint32_t kRingSize = 4096;  // a power of two: the index wraps by mask

RuntimeTraceEntry g_ring[kRingSize];
uint32_t g_write_index = 0;
uint32_t g_count = 0;
uint32_t g_seq = 0;

const char* kind_name(uint32_t kind) {
    static constexpr const char* kNames[] = {"unknown", "dispatch", "exchange", "swi",  "mem_w",
                                             "branch",  "irq",      "call",     "mem_r"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "unknown";
}

// Index of the `back`-th newest event (0 = newest); back < g_count.
uint32_t index_back(uint32_t back) {
    return (g_write_index + kRingSize - 1 - back) & (kRingSize - 1);
}

}  // namespace

extern "C" {

void runtime_trace_event(uint32_t kind, uint32_t pc, uint32_t address, uint32_t value, uint32_t aux) {
    if (!g_runtime_trace_enabled) return;
    const uint32_t* r = g_cpu.R;
    g_ring[g_write_index] = RuntimeTraceEntry{++g_seq,    g_runtime_cycles,
                                              kind,       pc,
                                              g_cpu.cpsr, address,
                                              value,      aux,
                                              r[0],       r[1],
                                              r[2],       r[3],
                                              r[4],       r[5],
                                              r[12],      r[13],
                                              r[14]};
    g_write_index = (g_write_index + 1) & (kRingSize - 1);
    if (g_count < kRingSize) ++g_count;
}

void runtime_trace_reset(void) {
    g_write_index = 0;
    g_count = 0;
    g_seq = 0;
    g_runtime_cycles = 0;
    g_runtime_trace_enabled = corvex::trace_switch_from_environment() ? 1 : 0;
}

void runtime_trace_dump_recent(uint32_t n) {
    const uint32_t shown = n < g_count ? n : g_count;
    std::fprintf(stderr, "runtime_trace: last %u event(s)\n", shown);
    for (uint32_t back = shown; back-- > 0;) {
        const RuntimeTraceEntry& e = g_ring[index_back(back)];
        std::fprintf(stderr,
                     "  #%u %-8s pc=0x%08X cpsr=0x%08X addr=0x%08X value=0x%08X aux=0x%X r0=0x%08X r1=0x%08X "
                     "r2=0x%08X r3=0x%08X r4=0x%08X r5=0x%08X r12=0x%08X sp=0x%08X lr=0x%08X\n",
                     e.seq, kind_name(e.kind), e.pc, e.cpsr, e.address, e.value, e.aux, e.r0, e.r1, e.r2,
                     e.r3, e.r4, e.r5, e.r12, e.sp, e.lr);
    }
}

uint32_t runtime_trace_copy_recent(RuntimeTraceEntry* dst, uint32_t max) {
    if (dst == nullptr || max == 0 || !g_runtime_trace_enabled) return 0;
    const uint32_t n = max < g_count ? max : g_count;
    for (uint32_t i = 0; i < n; ++i) dst[i] = g_ring[index_back(n - 1 - i)];
    return n;
}

uint32_t runtime_current_pc(void) {
    return g_cpu.R[15];
}

}  // extern "C"
