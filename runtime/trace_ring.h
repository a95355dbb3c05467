#pragma once
// The runtime trace ring: the last 4,096 events of the core (dispatches, exchanges, software
// interrupts, translated stores and back edges, interrupts, call-stack operations, high reads), each
// with a register snapshot. Every fatal stop of the core prints its tail. Recording happens only
// while g_runtime_trace_enabled is non-zero. Guest thread only.

#include <cstdint>

extern "C" {

enum RuntimeTraceKind : uint32_t {
    kTraceDispatch = 1,  // pc = target bit 0 clear, address = target
    kTraceExchange = 2,  // pc = target bit 0 clear, address = target
    kTraceSwi = 3,       // pc = R15, address = comment, value = CPSR
    kTraceMemWrite = 4,  // translated store: pc, aligned address, value, width
    kTraceBranch = 5,    // translated back edge: pc, target
    kTraceIrq = 6,       // pc = return address, address = IE & IF, value = CPSR, aux = nesting depth
    kTraceCall = 7,      // call-return stack: aux 1 push, 2 return at top, 3 not found, 4 cancel,
                         // 5 return below top, 6 eviction
    kTraceMemRead = 8,   // bridged read above 0x0DFFFFFF: pc = R15, address, value, width
};

struct RuntimeTraceEntry {
    uint32_t seq;  // 1 for the first event of a session
    uint64_t cycles;
    uint32_t kind;
    uint32_t pc;
    uint32_t cpsr;
    uint32_t address;
    uint32_t value;
    uint32_t aux;
    uint32_t r0, r1, r2, r3, r4, r5, r12, sp, lr;
};

// Session start: empties the ring (sequence back to 0), sets g_runtime_cycles to 0 and re-applies the
// start-up rule of the trace switch.
void runtime_trace_reset(void);

// Prints "runtime_trace: last %u event(s)" and the newest min(n, held) events, oldest first, on
// standard error. Does not look at the trace switch.
void runtime_trace_dump_recent(uint32_t n);

// Copies the newest min(max, held) events, oldest first; 0 when dst is null, max is 0 or tracing is
// off.
uint32_t runtime_trace_copy_recent(RuntimeTraceEntry* dst, uint32_t max);

// R15 of g_cpu; no side effects. The console model stamps its warnings with it.
uint32_t runtime_current_pc(void);

}  // extern "C"
