#pragma once
// Interrupts, software interrupts and exception return, taken synchronously on the guest thread
// inside the native call that is running when they are raised, and the IRQ and SWI ring logs
// (131,072 records each, allocated on first use, saved as CSV).
//
// runtime_irq enters IRQ mode as the ARM7TDMI does and runs the BIOS vector at 0x18 through dispatch
// until the handler returns from IRQ mode at the same nesting depth; the interrupted translated code
// then simply continues. runtime_swi and runtime_exception_return are declared in
// runtime/translated_code_api.h. Guest thread only, except that the debug server may copy the IRQ log
// from its own thread without a lock (records may be torn).

#include <cstdint>

extern "C" {

// [SECTION] Counters
extern uint32_t g_irq_nest_depth;       // runtime_irq calls active; 0 outside handlers
extern uint32_t g_irq_iret_depth;       // depth of the latest return from IRQ mode; 0 while a handler runs
extern uint64_t g_runtime_irq_entries;  // interrupts taken since the process started
extern uint64_t g_runtime_irq_max_depth;
extern uint32_t g_runtime_irq_from_halt;  // 1 when the interrupt being delivered ends a HALT

struct IrqLogRecord {
    uint64_t cycles;
    uint32_t source;  // IE & IF at entry
    uint32_t ret;     // the argument of runtime_irq
    uint32_t cpsr;    // before entry
    uint32_t from_halt;
};

struct SwiLogRecord {
    uint64_t cycles;
    uint32_t comment;
    uint32_t ret;  // R15 at the call
    uint32_t r0, r1, r2, r14;
    uint32_t iwflags;  // the word at 0x03007FF8
};

// Takes one IRQ with `ret` the address of the instruction to resume: enters IRQ mode (SPSR_irq = old
// CPSR, R14 = ret + 4, R15 = 0x18, I set, T clear, F kept), raises the call-return floor to the
// current depth and dispatches R15 until the handler returns from IRQ mode at this depth. R0-R3 and
// R12 are restored afterwards. After 4,000,000 dispatches without that return it prints a message and
// the trace, and returns from the handler itself (CPSR from SPSR_irq with banking, R15 = ret).
// Tests none of the delivery conditions; CORVEX_ABORT_ON_IRQ_DEPTH (decimal, read once) aborts at
// that nesting depth.
void runtime_irq(uint32_t ret);

// The interpreter performed an exception return out of `mode`; for IRQ (0x12) it marks the return at
// the current depth.
void runtime_note_interpreted_exception_return(uint32_t mode);

// [SECTION] Logs
// Appends an IRQ record with the current cycle count and from-HALT flag (runtime_irq writes its own).
void runtime_irq_log_record(uint32_t source, uint32_t ret, uint32_t cpsr);
uint32_t runtime_irq_log_count(void);
// Copies the newest min(max, held) records, oldest first; 0 when dst is null, max is 0 or none is held.
uint32_t runtime_irq_log_copy_recent(IrqLogRecord* dst, uint32_t max);
// Writes "seq,cycles,src,ret,cpsr,from_halt" and one line per record, oldest first; records written,
// 0 without creating a file when path is null, nothing is held or the file cannot be opened.
uint32_t runtime_irq_log_save_file(const char* path);

// Appends a SWI record when CORVEX_SWI_LOG is set (read once at the first call).
void runtime_swi_log_record(uint32_t comment, uint32_t ret, uint32_t r0, uint32_t r1, uint32_t r2,
                            uint32_t r14, uint32_t flags);
// Writes "seq,cycles,imm,ret,r0,r1,r2,lr,iwflags" and one line per record; as the IRQ writer.
uint32_t runtime_swi_log_save_file(const char* path);

}  // extern "C"
