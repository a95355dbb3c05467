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

// Session start: empties the ring (sequence back to 0), sets g_runtime_cycles to 0, re-applies the
// start-up rule of the trace switch, sets g_runtime_insn_trace from CORVEX_INSN_TRACE (usual rule)
// and empties the fingerprint ring. The abort triggers already read are kept.
void runtime_trace_reset(void);

// Prints "runtime_trace: last %u event(s)" and the newest min(n, held) events, oldest first, on
// standard error, with " <name+0xOFF>" after pc (function) and address (data object) where a guest
// symbol covers them. Does not look at the trace switch.
void runtime_trace_dump_recent(uint32_t n);

// Copies the newest min(max, held) events, oldest first; 0 when dst is null, max is 0 or tracing is
// off.
uint32_t runtime_trace_copy_recent(RuntimeTraceEntry* dst, uint32_t max);

// R15 of g_cpu; no side effects. The console model stamps its warnings with it.
uint32_t runtime_current_pc(void);

// [SECTION] Abort triggers
// Checked after each recorded event, each variable read once at the first event that needs it:
//   CORVEX_ABORT_ON_BIOS_WRITE (set)           kind 4 at an address <= 0x3FFF; dumps 96 events
//   CORVEX_ABORT_ON_MEM_WRITE_ADDR (number)    kind 4 at exactly that address, once the VBlank count
//     reaches CORVEX_ABORT_ON_MEM_WRITE_MIN_FRAME and, when set, the value equals the low 32 bits of
//     CORVEX_ABORT_ON_MEM_WRITE_VALUE; dumps CORVEX_TRACE_DUMP_DEPTH events (unset or 0: 160)
//   CORVEX_ABORT_ON_MEM_READ_HIGH (set)        kind 8 above 0x0DFFFFFF; 160 events
//   CORVEX_ABORT_AFTER_BRANCHES (decimal N>=0) the (N + 1)-th kind 5 event; 96 events
//   CORVEX_ABORT_ON_BRANCH_PC (number)         kind 5 at that pc; 160 events
// Numbers take the base of their prefix (0x hexadecimal, leading 0 octal). Each prints its line on
// standard error, dumps the trace and aborts.

// [SECTION] Instruction fingerprints
// A ring of 8,388,608 records of the full register file, allocated zero-filled at the first record
// (a failed allocation switches g_runtime_insn_trace off) and kept for the process.

struct InsnFingerprint {
    uint64_t cycles;
    uint32_t pc;
    uint32_t cpsr;
    uint32_t r[16];  // R0-R15; r[15] repeats pc
};

// runtime_insn_fp is declared in runtime/translated_code_api.h: appends the current registers.

// Count and write index := 0; the memory stays.
void runtime_fp_reset(void);
uint32_t runtime_fp_count(void);
// Writes "GFP1" (u32 0x31504647), u32 record size 80, u64 count, then the records oldest first, all
// little-endian. Records written; 0 without a file when path is null or nothing is held, 0 when the
// file cannot be created.
uint32_t runtime_fp_save_file(const char* path);
// Writes the header "idx,cycles,pc,cpsr,r0,...,r12,sp,lr,r15" and the newest max records (0: all),
// oldest first, as "%u,%llu,0x%08X,0x%08X" and sixteen ",0x%08X". Rows written; 0 as above.
uint32_t runtime_fp_save_tail_csv(const char* path, uint32_t max);
// Cycle counts of held records whose pc equals `pc`, oldest first, at most max; number stored.
uint32_t runtime_fp_query_pc(uint32_t pc, uint32_t max, uint64_t* out);

}  // extern "C"

namespace corvex {
// The first line of runtime_fp_save_tail_csv's file.
inline constexpr const char* kFingerprintCsvHeader =
    "idx,cycles,pc,cpsr,r0,r1,r2,r3,r4,r5,r6,r7,r8,r9,r10,r11,r12,sp,lr,r15\n";
}  // namespace corvex
