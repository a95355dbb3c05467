#pragma once
/*
 * The interface between translated guest code and the execution core.
 *
 * Statically translated units include this header: the C text of the code generator
 * (armv4t/codegen) and the function emitter names exactly the globals, functions and constants
 * declared here. It is valid C (C99 and later) and C++; under C++ every name has C linkage, so the
 * units may be compiled either way and still link against the core.
 *
 * The execution core defines every global and every function declared here, except
 * runtime_thumb_alu_immediate (see there). `cpsr_c`, `runtime_trace_enabled` and the constants are
 * defined inline below.
 *
 * Threading: only the thread that runs the guest touches any of this while the guest runs; nothing
 * here is locked.
 */

#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The inline forms below are always inlined: translated functions are long, and the compiler's size
 * limits would otherwise turn them back into calls. */
#if defined(__GNUC__)
#define RUNTIME_INLINE static inline __attribute__((always_inline))
#else
#define RUNTIME_INLINE static inline
#endif

/*
 * The guest register file. Every field is a 32-bit word, in this order.
 *
 *   cpsr:  31 30 29 28 27 ........ 8  7  6  5  4 ... 0
 *          N  Z  C  V  (stored as written) I  F  T  mode
 *
 * Banks (index into sp_bank, lr_bank, spsr_bank): 0 User/System (and every unknown mode value),
 * 1 FIQ 0x11, 2 IRQ 0x12, 3 Supervisor 0x13, 4 Abort 0x17, 5 Undefined 0x1B.
 */
typedef struct ArmCpuState {
    uint32_t R[16];          /* R0-R15 of the current mode; R15 is the guest PC as translated code keeps it */
    uint32_t cpsr;
    uint32_t sp_bank[6];     /* R13 of each bank while that bank is not current */
    uint32_t lr_bank[6];     /* R14 of each bank while that bank is not current */
    uint32_t spsr_bank[6];   /* SPSR of each bank; slot 0 exists but no exception enters it */
    uint32_t r8_r12_usr[5];  /* R8-R12 of the non-FIQ modes, valid while FIQ mode is current */
    uint32_t r8_r12_fiq[5];  /* R8-R12 of FIQ mode, valid while another mode is current */
} ArmCpuState;

#define CPSR_N_BIT 0x80000000u
#define CPSR_Z_BIT 0x40000000u
#define CPSR_C_BIT 0x20000000u
#define CPSR_V_BIT 0x10000000u
#define CPSR_I_BIT 0x00000080u
#define CPSR_F_BIT 0x00000040u
#define CPSR_T_BIT 0x00000020u
#define CPSR_MODE_MASK 0x0000001Fu

/* Kinds of runtime_trace_event that translated code records. */
#define RUNTIME_TRACE_MEM_WRITE 4u /* pc, aligned address, value masked to the width, width in bytes */
#define RUNTIME_TRACE_BRANCH 5u    /* native-loop back edge: branch address, target, 0, 0 */

/* ---- Guest state and generated-code flags ---------------------------------------------------- */

extern ArmCpuState g_cpu;

/* Resume address for a function entered through an interior dispatch row; 0 = enter at the top.
 * A resumable translated function reads it first and writes 0 back when it was non-zero. */
extern uint32_t g_runtime_resume_pc;

/* Called with its entry address at the top of every translated function when not null. */
extern void (*g_runtime_fn_entry_hook)(uint32_t entry);

/* While non-zero, translated code calls runtime_insn_fp before every instruction's body. */
extern int g_runtime_insn_trace;

/* While non-zero, translated code reports stores and native-loop branches to runtime_trace_event. */
extern int g_runtime_trace_enabled;

/* The C flag (CPSR bit 29) as 0 or 1. */
RUNTIME_INLINE uint32_t cpsr_c(void) { return (g_cpu.cpsr >> 29) & 1u; }

/* Non-zero while tracing is on; translated code tests it before building a trace event. */
RUNTIME_INLINE int runtime_trace_enabled(void) { return g_runtime_trace_enabled != 0; }

/* ---- Yield, time and tracing ------------------------------------------------------------------ */

/* Called before every instruction with R15 = its address. Non-zero: the translated function must
 * return at once, leaving R15 at the instruction not yet executed. May run interrupts and host
 * services itself. */
uint8_t runtime_should_yield(void);

/* Advances guest time by `cycles`, steps the devices when due and may take a pending interrupt
 * (running its handler to completion and returning to R15). */
void runtime_tick(uint32_t cycles);

/* Wait cycles of one access of `size` bytes (1, 2 or 4) at `address`; `sequential` non-zero for the
 * later words of a block transfer. 1 when no bus is active. */
uint32_t runtime_mem_cycles(uint32_t address, uint8_t size, int sequential);

/* Multiplier early-termination cycles: `base` + 1..4 from the high bytes of `rs` (all zero, or all
 * one when `signed_check` is non-zero). */
uint32_t runtime_mul_cycles(uint32_t rs, int signed_check, uint32_t base);

/* Appends a fingerprint of the guest state to the fingerprint ring; returns normally. */
void runtime_insn_fp(void);

/* Records one event in the trace ring when tracing is on; nothing otherwise. */
void runtime_trace_event(uint32_t kind, uint32_t pc, uint32_t address, uint32_t value, uint32_t aux);

/* Called on each taken back edge of a loop the generator marked as possibly idle, after R15 was set
 * to the loop head and the branch was ticked; returns normally. */
void runtime_idle_backedge(uint32_t loop_target);

/* Reports an operation the generator could not lower (name and address), dumps recent trace events
 * and ends the program. Does not return. */
void runtime_unimplemented_op(const char* what, uint32_t pc);

/* ---- Memory bridge ------------------------------------------------------------------------------ */

/* Accesses through the active console bus. Translated code passes 16- and 32-bit addresses already
 * aligned. Reads answer 0 when no bus is active. */
uint8_t bus_read_u8(uint32_t address);
uint16_t bus_read_u16(uint32_t address);
uint32_t bus_read_u32(uint32_t address);
void bus_write_u8(uint32_t address, uint8_t value);
void bus_write_u16(uint32_t address, uint16_t value);
void bus_write_u32(uint32_t address, uint32_t value);

/* ---- Condition test and flag setters (they change only the CPSR bits they name) ----------------- */

/* The ARM condition `cond` (low 4 bits) on g_cpu.cpsr: 14 always passes, 15 never. */
int arm_cond_passes(uint32_t cond);

void arm_set_nz(uint32_t result);                         /* N, Z */
void arm_set_nzc_logic(uint32_t result, int carry);       /* N, Z; C = carry != 0 */
void arm_set_nzcv_add(uint32_t a, uint32_t b, uint32_t result);
void arm_set_nzcv_adc(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result);
void arm_set_nzcv_sub(uint32_t a, uint32_t b, uint32_t result); /* C = no borrow */
void arm_set_nzcv_sbc(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result);

/* ---- Status registers, banks and exceptions --------------------------------------------------- */

/* User-bank register n (0-15) for LDM/STM with the S bit: R8-R12 from their User copies in FIQ mode,
 * R13/R14 from bank 0 in a privileged mode other than System, else the current register. */
uint32_t runtime_read_user_reg(uint32_t n);
void runtime_write_user_reg(uint32_t n, uint32_t value);

uint32_t runtime_mrs_cpsr(void);
/* SPSR of the current mode's bank (slot 0 in User and System mode). */
uint32_t runtime_mrs_spsr(void);

/* Field mask: bit 0 control byte, 1 extension, 2 status, 3 flags. In User mode only the flags byte
 * changes. A mode change into another bank swaps R13/R14 (and R8-R12 to or from FIQ). */
void runtime_msr_cpsr(uint32_t value, uint32_t fields);
/* Writes the selected bytes of the current mode's SPSR; ignored in User and System mode. */
void runtime_msr_spsr(uint32_t value, uint32_t fields);

/* In a privileged mode other than System: CPSR := current SPSR with the bank switch. Else nothing.
 * R15 is not touched. */
void runtime_restore_cpsr_from_spsr(void);

/* In User or System mode sets R15 only; otherwise restores CPSR from the current SPSR (with the bank
 * switch), sets R15 = target and takes an interrupt that is pending and now unmasked before anything
 * runs at the target. Translated code returns right after it. */
void runtime_exception_return(uint32_t target);

/* Software interrupt with the instruction's comment field (24 bits ARM, 8 bits Thumb); R15 holds the
 * return address. Tries the high-level BIOS handler, else enters Supervisor mode and runs the vector
 * to its return; when the whole session runs on the interpreter (g_force_interp) it returns at the
 * vector instead, for the forced steps to interpret the handler. Translated code returns right after
 * it. */
void runtime_swi(uint32_t comment);

/* ---- Dispatch and the call-return stack ------------------------------------------------------- */

/* Runs the translated function for `target` in a new trampoline frame until no tail target is left;
 * afterwards R15 holds where the guest continues. The instruction set comes from CPSR.T. */
void runtime_dispatch(uint32_t target);

/* Inside a trampoline frame: runs a tail target already queued, then queues `target` and returns at
 * once (the caller returns right after). Outside any frame: as runtime_dispatch. */
void runtime_dispatch_tail(uint32_t target);

/* CPSR.T := bit 0 of `target`, then as runtime_dispatch_tail. */
void runtime_dispatch_with_exchange_tail(uint32_t target);

/* Runs the tail targets queued in the current trampoline frame; called after a direct call of a
 * translated function. */
void runtime_tail_drain(void);

/* Pushes `return_address` with bit 0 clear on the call-return stack. */
void runtime_call_push_return(uint32_t return_address);

/* 1 when `pc` (bit 0 clear) is a pending return address: pops it and every entry above it. Else 0. */
int runtime_call_should_return(uint32_t pc);

/* Pops the top entry when it equals `return_address` (bit 0 clear); otherwise leaves the stack. */
void runtime_call_cancel_return(uint32_t return_address);

/* ---- Function entry ------------------------------------------------------------------------------ */

/* Offers the function at `pc` to the mod function-entry plugins; 1 when one replaced it (the
 * translated function then returns without running guest code). */
int gba_mod_function_entry(uint32_t pc, uint32_t thumb, ArmCpuState* state);

/* Operand value of a Thumb ALU immediate at `pc` whose decoded immediate is `imm`. Named by
 * translated text only for instructions listed in the generator's ALU-immediate sites, so only an
 * environment that lists such sites must define it. */
uint32_t runtime_thumb_alu_immediate(uint32_t pc, uint32_t imm);

/* ---- Inline forms of the per-instruction calls ---------------------------------------------------
 *
 * Statically translated units are compiled with KWY_TRANSLATED_UNIT defined: their calls of
 * runtime_should_yield, runtime_tick, arm_cond_passes, the arm_set_ flag setters, the bus reads and
 * writes, runtime_mem_cycles and runtime_mul_cycles then go to the inline forms below. Those of the yield test, the tick
 * and the memory accesses answer the common case ("go on"; "the clock moved, no device event is
 * due"; "RAM, the game image, VRAM, palette or OAM with nothing watching"; "the cost for the current
 * WAITCNT") from a few globals and call the full functions otherwise, so every outcome stays exactly
 * the full functions' outcome. Everything else (the interpreter paths, run-time compiled libraries,
 * tests) calls the full functions.
 *
 * The two attention words are non-zero while the full function may have anything to do beyond that
 * common case. The core refreshes them after every device step, every I/O write and every full call;
 * whoever sets g_runtime_break_pc, g_runtime_force_interp_hook or
 * g_runtime_shadow_tick, or changes IE, IF, IME or HALT other than through the bus, while translated
 * code may still run, calls runtime_refresh_attention afterwards. */

extern uint64_t g_runtime_cycles;
extern uint64_t g_pending_cycles; /* counted on the clock, not yet given to the devices */
extern int64_t g_event_budget;    /* cycles left before the next device event; may go negative */
/* Non-zero while a yield test may answer "stop" or has work: a present point is due, the CPU
 * halted, quit or an unwind is latched, a break address or a per-address interpreter hook is set. */
extern uint32_t g_runtime_yield_attention;
/* Non-zero while a tick may have work besides the clock and the budget: an enabled interrupt is
 * requested (or wakes a HALT), a DMA stall is unpaid, the host-service hook or the cycle probe is
 * on, shadow mode is on, or no bus or picture unit is published. */
extern uint32_t g_runtime_tick_attention;

/* Non-zero while either word above is, or the instruction trace or the trace ring records: the one
 * word a block tests before it takes the fast form (see "Per-block time accounting"). Whoever sets
 * g_runtime_insn_trace or g_runtime_trace_enabled while translated code may run calls
 * runtime_refresh_attention afterwards. */
extern uint32_t g_runtime_block_attention;

/* Recomputes the attention words and the direct memory pointers from the state they summarise. */
void runtime_refresh_attention(void);

/* The BIOS instruction whose prefetch the console's BIOS open-bus latch holds: its address with bit 0
 * set in Thumb state; RUNTIME_NO_BIOS_FETCH when none is pending. The yield test records it; the
 * memory bridge turns it into the bus's latch only when something outside the BIOS reads the BIOS. */
#define RUNTIME_NO_BIOS_FETCH 0xFFFFFFFFu
extern uint32_t g_runtime_bios_fetch;

/* IWRAM (32 KiB) and EWRAM (256 KiB) of the published bus while translated code may write them in
 * place: both null while no bus is published or while a bus read override or a bus write observer is
 * installed, which must see every access through the bridge. runtime_refresh_attention sets them
 * (and g_runtime_direct_reads); whoever installs an override, an observer or a game-image read
 * override while translated code may run calls it. */
extern uint8_t* g_runtime_direct_iwram;
extern uint8_t* g_runtime_direct_ewram;

/* How translated code reads one region (a top address byte) other than IWRAM and EWRAM in place: the offset is (address AND
 * mask) - start, read at base + offset while below span; a read of a region that `disturbs` counts
 * in g_idle_disturb_epoch as the bridge's would. A span of 0 sends every read of the region through
 * the bridge: the BIOS, I/O, the save area, unmapped space, the game image's header with its GPIO
 * port, the window where an EEPROM may answer, images behind the large-image mapper, and every region
 * while the direct pointers are null. The work RAMs' rows are never read: runtime_direct_read takes
 * them from the direct pointers. */
typedef struct RuntimeDirectReads {
    const uint8_t* base;
    uint32_t mask;
    uint32_t start;
    uint32_t span;
    uint32_t disturbs;
} RuntimeDirectReads;
extern RuntimeDirectReads g_runtime_direct_reads[256];

/* The published bus's access cycles for the current WAITCNT, indexed by region (the low nibble of the
 * top address byte) * 4 + sequential * 2 + word (gba/wait_states.h); null while no bus is published. */
extern const uint8_t* g_runtime_wait_cycles;

/* Every event that can change what a spin loop sees; the bridge counts each write. */
extern uint64_t g_idle_disturb_epoch;

/* runtime_should_yield for translated code: R15 is a constant there, so the BIOS test folds away. */
RUNTIME_INLINE uint8_t runtime_should_yield_inline(void) {
    if (g_runtime_yield_attention != 0) return runtime_should_yield();
    if (g_cpu.R[15] <= 0x3FFFu) g_runtime_bios_fetch = g_cpu.R[15] | ((g_cpu.cpsr >> 5) & 1u);
    return 0;
}

/* runtime_tick for translated code. */
RUNTIME_INLINE void runtime_tick_inline(uint32_t cycles) {
    if (g_runtime_tick_attention == 0 && g_event_budget > (int64_t)cycles) {
        g_runtime_cycles += cycles;
        g_pending_cycles += cycles;
        g_event_budget -= cycles;
        return;
    }
    runtime_tick(cycles);
}

/* Where an IWRAM or EWRAM write of `size` bytes at `address` (aligned to it) lands in place, or null
 * when it goes through the bridge. */
RUNTIME_INLINE uint8_t* runtime_direct_ram(uint32_t address) {
    if (g_runtime_direct_iwram == 0) return 0;
    switch (address >> 24) {
        case 0x02: return g_runtime_direct_ewram + (address & 0x3FFFFu);
        case 0x03: return g_runtime_direct_iwram + (address & 0x7FFFu);
        default: return 0;
    }
}

/* Where a read at `address` (aligned to its size) finds its bytes in place, counting the disturbance
 * the bridge would count, or null when it goes through the bridge. IWRAM and EWRAM, the most read,
 * are tested first. */
RUNTIME_INLINE const uint8_t* runtime_direct_read(uint32_t address) {
    const uint32_t top = address >> 24;
    if (top == 0x03 && g_runtime_direct_iwram != 0) return g_runtime_direct_iwram + (address & 0x7FFFu);
    if (top == 0x02 && g_runtime_direct_ewram != 0) return g_runtime_direct_ewram + (address & 0x3FFFFu);
    const RuntimeDirectReads* region = &g_runtime_direct_reads[top];
    const uint32_t offset = (address & region->mask) - region->start;
    if (offset >= region->span) return 0;
    if (region->disturbs != 0) ++g_idle_disturb_epoch;
    return region->base + offset;
}

/* The bridge's reads and writes with the directly readable regions read in place and IWRAM and
 * EWRAM written in place; the host is little-endian like the guest. */
RUNTIME_INLINE uint8_t bus_read_u8_inline(uint32_t address) {
    const uint8_t* p = runtime_direct_read(address);
    return p != 0 ? *p : bus_read_u8(address);
}

RUNTIME_INLINE uint16_t bus_read_u16_inline(uint32_t address) {
    const uint8_t* p = runtime_direct_read(address & ~1u);
    if (p == 0) return bus_read_u16(address);
    uint16_t value;
    memcpy(&value, p, sizeof value);
    return value;
}

RUNTIME_INLINE uint32_t bus_read_u32_inline(uint32_t address) {
    const uint8_t* p = runtime_direct_read(address & ~3u);
    if (p == 0) return bus_read_u32(address);
    uint32_t value;
    memcpy(&value, p, sizeof value);
    return value;
}

RUNTIME_INLINE void bus_write_u8_inline(uint32_t address, uint8_t value) {
    uint8_t* p = runtime_direct_ram(address);
    if (p == 0) {
        bus_write_u8(address, value);
        return;
    }
    *p = value;
    ++g_idle_disturb_epoch;
}

RUNTIME_INLINE void bus_write_u16_inline(uint32_t address, uint16_t value) {
    uint8_t* p = runtime_direct_ram(address & ~1u);
    if (p == 0) {
        bus_write_u16(address, value);
        return;
    }
    memcpy(p, &value, sizeof value);
    ++g_idle_disturb_epoch;
}

RUNTIME_INLINE void bus_write_u32_inline(uint32_t address, uint32_t value) {
    uint8_t* p = runtime_direct_ram(address & ~3u);
    if (p == 0) {
        bus_write_u32(address, value);
        return;
    }
    memcpy(p, &value, sizeof value);
    ++g_idle_disturb_epoch;
}

/* runtime_mem_cycles from the published wait-state table. */
RUNTIME_INLINE uint32_t runtime_mem_cycles_inline(uint32_t address, uint8_t size, int sequential) {
    if (g_runtime_wait_cycles == 0) return runtime_mem_cycles(address, size, sequential);
    return g_runtime_wait_cycles[((address >> 22) & 0x3Cu) | (sequential ? 2u : 0u) | (size == 4 ? 1u : 0u)];
}

/* ---- Block transfers in place ----------------------------------------------------------------------
 *
 * The generator emits these for LDM, STM, PUSH and POP in every unit: one test for the whole span of
 * words, then plain loads and stores, instead of a test per word. */

/* Where a block transfer of `bytes` bytes from the word-aligned `address` lies in place: all of it
 * in IWRAM or all of it in EWRAM, without passing the memory's end, while IWRAM and EWRAM may be
 * written in place and tracing is off; else null, and the transfer goes word by word through the
 * bridge. */
RUNTIME_INLINE uint8_t* runtime_direct_span(uint32_t address, uint32_t bytes) {
    if (g_runtime_direct_iwram == 0 || g_runtime_trace_enabled != 0) return 0;
    switch (address >> 24) {
        case 0x02: {
            const uint32_t offset = address & 0x3FFFFu;
            return offset + bytes <= 0x40000u ? g_runtime_direct_ewram + offset : 0;
        }
        case 0x03: {
            const uint32_t offset = address & 0x7FFFu;
            return offset + bytes <= 0x8000u ? g_runtime_direct_iwram + offset : 0;
        }
        default: return 0;
    }
}

/* Cycles of `words` words from `address` in one region: the first access non-sequential, the rest
 * sequential, as word-by-word costs would add up. */
RUNTIME_INLINE uint32_t runtime_transfer_cycles(uint32_t address, uint32_t words) {
    return runtime_mem_cycles_inline(address, 4, 0) + (words - 1u) * runtime_mem_cycles_inline(address, 4, 1);
}

RUNTIME_INLINE uint32_t runtime_span_load_u32(const uint8_t* p) {
    uint32_t value;
    memcpy(&value, p, sizeof value);
    return value;
}

/* A word stored in place counts as the bridge's write would. */
RUNTIME_INLINE void runtime_span_store_u32(uint8_t* p, uint32_t value) {
    memcpy(p, &value, sizeof value);
    ++g_idle_disturb_epoch;
}

/* runtime_mul_cycles for translated code: the same early-termination rule (armv4t/cycles.h). */
RUNTIME_INLINE uint32_t runtime_mul_cycles_inline(uint32_t rs, int signed_check, uint32_t base) {
    if (signed_check) {
        const uint32_t top8 = rs >> 8, top16 = rs >> 16, top24 = rs >> 24;
        if (top8 == 0u || top8 == 0xFFFFFFu) return base + 1u;
        if (top16 == 0u || top16 == 0xFFFFu) return base + 2u;
        if (top24 == 0u || top24 == 0xFFu) return base + 3u;
        return base + 4u;
    }
    if (rs < 0x100u) return base + 1u;
    if (rs < 0x10000u) return base + 2u;
    if (rs < 0x1000000u) return base + 3u;
    return base + 4u;
}

/* ---- Per-block time accounting -------------------------------------------------------------------
 *
 * Statically translated functions declare two locals, `int _fast` and `uint32_t _blk`, and run each
 * basic block in one of two forms. The fast form leaves out the per-instruction yield test and tick:
 * the instructions add their cycles to `_blk`, which is settled onto the clock before anything that
 * may look at it (an instruction that may leave the block, a memory access through the bridge, the
 * next block). A block takes the fast form only while runtime_block_fast allows it, and keeps it
 * only while its memory accesses stay in place (IWRAM, EWRAM: their cycles are bounded in advance)
 * and, in a long block, the budget still covers each further part (runtime_block_covers): then every
 * yield test left out would have answered "go on" and every tick left out would only have moved the
 * clock. Otherwise the block goes on in today's per-instruction form from that instruction's tick,
 * so interrupts, device events and yields land on the same instruction either way. */

/* Non-zero when the instructions ahead may run in the fast form, ticking at most `worst` cycles
 * before the next test: nothing needs attention, no instruction trace or trace ring records, and
 * the next device event is further away. */
RUNTIME_INLINE int runtime_block_fast(uint32_t worst) {
    return g_runtime_block_attention == 0 && g_event_budget > (int64_t)worst;
}

/* Moves the cycles summed in the fast form onto the clock, as the ticks left out would have; returns
 * the new sum, 0. (The sums are passed by value: a translated function takes no local's address, so
 * its calls of other translated functions stay jumps in every build.) */
RUNTIME_INLINE uint32_t runtime_block_settle(uint32_t summed) {
    if (summed != 0u) {
        g_runtime_cycles += summed;
        g_pending_cycles += summed;
        g_event_budget -= summed;
    }
    return 0u;
}

/* Inside a long block: non-zero while the budget still covers the `worst` cycles up to the next test
 * besides the `summed` ones. */
RUNTIME_INLINE int runtime_block_covers(uint32_t summed, uint32_t worst) {
    return g_event_budget - (int64_t)summed > (int64_t)worst;
}

/* The yield test of an instruction in either form: in the fast form the answer is known to be "go
 * on" and only the BIOS fetch is recorded. */
RUNTIME_INLINE uint8_t runtime_block_should_yield(int fast) {
    if (!fast) return runtime_should_yield_inline();
    if (g_cpu.R[15] <= 0x3FFFu) g_runtime_bios_fetch = g_cpu.R[15] | ((g_cpu.cpsr >> 5) & 1u);
    return 0;
}

/* Whether an access at `address` (aligned to its size) stays in place in the fast form: IWRAM and
 * EWRAM, whose cycles the generator bounds in advance. */
RUNTIME_INLINE int runtime_block_in_place(uint32_t address) {
    return runtime_direct_ram(address) != 0;
}

/* Before a memory access at `address` in a translated function: an access through the bridge, which
 * may step the devices, change what needs attention or move the next device event, settles the sum
 * and goes on in the per-instruction form. */
#define RUNTIME_BLOCK_ACCESS(address) \
    (runtime_block_in_place(address) ? (void)0 : (void)(_blk = runtime_block_settle(_blk), _fast = 0))

/* The condition test and the flag setters themselves; the functions of the same names without
 * "_inline" call them. */
RUNTIME_INLINE int arm_cond_passes_inline(uint32_t cond) {
    const uint32_t f = g_cpu.cpsr;
    const int n = (f & CPSR_N_BIT) != 0, z = (f & CPSR_Z_BIT) != 0;
    const int c = (f & CPSR_C_BIT) != 0, v = (f & CPSR_V_BIT) != 0;
    switch (cond & 15u) {
        case 0: return z;
        case 1: return !z;
        case 2: return c;
        case 3: return !c;
        case 4: return n;
        case 5: return !n;
        case 6: return v;
        case 7: return !v;
        case 8: return c && !z;
        case 9: return !c || z;
        case 10: return n == v;
        case 11: return n != v;
        case 12: return !z && n == v;
        case 13: return z || n != v;
        case 14: return 1;
        default: return 0;
    }
}

/* The flag setters each write CPSR once: the bits of `mask` become `bits`. */
RUNTIME_INLINE void arm_set_flags_inline(uint32_t mask, uint32_t bits) {
    g_cpu.cpsr = (g_cpu.cpsr & ~mask) | bits;
}

RUNTIME_INLINE uint32_t arm_nz_bits(uint32_t result) {
    return (result & CPSR_N_BIT) | (result == 0 ? CPSR_Z_BIT : 0u);
}

/* V of an addition a + b = result, or of a subtraction a - b = result, at CPSR bit 28. */
RUNTIME_INLINE uint32_t arm_add_v_bit(uint32_t a, uint32_t b, uint32_t result) {
    return ((~(a ^ b) & (a ^ result)) >> 31) << 28;
}
RUNTIME_INLINE uint32_t arm_sub_v_bit(uint32_t a, uint32_t b, uint32_t result) {
    return (((a ^ b) & (a ^ result)) >> 31) << 28;
}

RUNTIME_INLINE void arm_set_nz_inline(uint32_t result) {
    arm_set_flags_inline(CPSR_N_BIT | CPSR_Z_BIT, arm_nz_bits(result));
}

RUNTIME_INLINE void arm_set_nzc_logic_inline(uint32_t result, int carry) {
    arm_set_flags_inline(CPSR_N_BIT | CPSR_Z_BIT | CPSR_C_BIT, arm_nz_bits(result) | (carry != 0 ? CPSR_C_BIT : 0u));
}

#define ARM_NZCV_BITS (CPSR_N_BIT | CPSR_Z_BIT | CPSR_C_BIT | CPSR_V_BIT)

RUNTIME_INLINE void arm_set_nzcv_add_inline(uint32_t a, uint32_t b, uint32_t result) {
    arm_set_flags_inline(ARM_NZCV_BITS,
                         arm_nz_bits(result) | (result < a ? CPSR_C_BIT : 0u) | arm_add_v_bit(a, b, result));
}

RUNTIME_INLINE void arm_set_nzcv_adc_inline(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result) {
    const uint32_t carry = (((uint64_t)a + b + carry_in) >> 32) != 0 ? CPSR_C_BIT : 0u;
    arm_set_flags_inline(ARM_NZCV_BITS, arm_nz_bits(result) | carry | arm_add_v_bit(a, b, result));
}

RUNTIME_INLINE void arm_set_nzcv_sub_inline(uint32_t a, uint32_t b, uint32_t result) {
    arm_set_flags_inline(ARM_NZCV_BITS,
                         arm_nz_bits(result) | (a >= b ? CPSR_C_BIT : 0u) | arm_sub_v_bit(a, b, result));
}

RUNTIME_INLINE void arm_set_nzcv_sbc_inline(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result) {
    const uint32_t carry = (((uint64_t)a + (uint32_t)~b + carry_in) >> 32) != 0 ? CPSR_C_BIT : 0u;
    arm_set_flags_inline(ARM_NZCV_BITS, arm_nz_bits(result) | carry | arm_sub_v_bit(a, b, result));
}

#ifdef __cplusplus
}
#endif

#ifdef KWY_TRANSLATED_UNIT
#define runtime_should_yield() runtime_should_yield_inline()
#define runtime_tick(cycles) runtime_tick_inline(cycles)
#define runtime_mem_cycles(address, size, sequential) runtime_mem_cycles_inline(address, size, sequential)
#define runtime_mul_cycles(rs, signed_check, base) runtime_mul_cycles_inline(rs, signed_check, base)
/* Every translated function declares _blk and _fast (see "Per-block time accounting"); the address
 * expressions of translated code have no side effects. */
#define bus_read_u8(address) (RUNTIME_BLOCK_ACCESS(address), bus_read_u8_inline(address))
#define bus_read_u16(address) (RUNTIME_BLOCK_ACCESS((address) & ~1u), bus_read_u16_inline(address))
#define bus_read_u32(address) (RUNTIME_BLOCK_ACCESS((address) & ~3u), bus_read_u32_inline(address))
#define bus_write_u8(address, value) (RUNTIME_BLOCK_ACCESS(address), bus_write_u8_inline(address, value))
#define bus_write_u16(address, value) (RUNTIME_BLOCK_ACCESS((address) & ~1u), bus_write_u16_inline(address, value))
#define bus_write_u32(address, value) (RUNTIME_BLOCK_ACCESS((address) & ~3u), bus_write_u32_inline(address, value))
#define arm_cond_passes(cond) arm_cond_passes_inline(cond)
#define arm_set_nz(result) arm_set_nz_inline(result)
#define arm_set_nzc_logic(result, carry) arm_set_nzc_logic_inline(result, carry)
#define arm_set_nzcv_add(a, b, result) arm_set_nzcv_add_inline(a, b, result)
#define arm_set_nzcv_adc(a, b, carry_in, result) arm_set_nzcv_adc_inline(a, b, carry_in, result)
#define arm_set_nzcv_sub(a, b, result) arm_set_nzcv_sub_inline(a, b, result)
#define arm_set_nzcv_sbc(a, b, carry_in, result) arm_set_nzcv_sbc_inline(a, b, carry_in, result)
#endif
