#ifndef OVERLAY_RUNTIME_ARM_H
#define OVERLAY_RUNTIME_ARM_H
/*
 * The header of run-time libraries (library ABI 5). The source text of one run-time library includes
 * it first and afterwards defines `g_ovl`, the callback table that its overlay_init receives. The text
 * is compiled as C by the Tiny C Compiler and as GNU C++17 by g++, so everything here is valid in both.
 *
 * A library is not linked against the executable: every name of the generated-code interface that the
 * emitted text uses (runtime/translated_code_api.h) is routed here, with the same arguments and
 * result, to its slot of GbaOverlayCallbacks (overlay_abi.h, shipped beside this header). Names
 * without a slot:
 *   runtime_direct_span, runtime_transfer_cycles, runtime_span_load_u32, runtime_span_store_u32
 *       give no memory in place, so block transfers take their word-by-word form;
 *   runtime_dispatch_tail, runtime_dispatch_with_exchange_tail
 *       go to the runtime_dispatch slots: a library dispatches its jumps at once instead of leaving
 *       them to the caller's trampoline frame;
 *   runtime_tail_drain
 *       does nothing, since a library never leaves a jump pending;
 *   g_runtime_resume_pc
 *       is private to the library and always 0 when a function starts: a library is entered only at
 *       its first instruction;
 *   runtime_thumb_alu_immediate
 *       answers the decoded immediate: library text is emitted without ALU-immediate sites, so only
 *       hand-written library code could name it, and then it keeps the instruction's own meaning.
 */

#include "overlay_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The guest register file, laid out as the executable's (runtime/translated_code_api.h). */
typedef struct ArmCpuState {
    uint32_t R[16];
    uint32_t cpsr;
    uint32_t sp_bank[6];
    uint32_t lr_bank[6];
    uint32_t spsr_bank[6];
    uint32_t r8_r12_usr[5];
    uint32_t r8_r12_fiq[5];
} ArmCpuState;

extern const GbaOverlayCallbacks* g_ovl;

#define CPSR_N_BIT 0x80000000u
#define CPSR_Z_BIT 0x40000000u
#define CPSR_C_BIT 0x20000000u
#define CPSR_V_BIT 0x10000000u
#define CPSR_I_BIT 0x00000080u
#define CPSR_F_BIT 0x00000040u
#define CPSR_T_BIT 0x00000020u
#define CPSR_MODE_MASK 0x0000001Fu

#define RUNTIME_TRACE_MEM_WRITE 4u
#define RUNTIME_TRACE_BRANCH 5u

/* Guest state and flags, read and written through the table's data slots. */
#define g_cpu (*g_ovl->cpu)
#define g_runtime_insn_trace (*g_ovl->insn_trace)
#define g_runtime_fn_entry_hook (*g_ovl->fn_entry_hook)
#define g_runtime_cycles (*g_ovl->cycles)
#define g_runtime_break_pc (*g_ovl->break_pc)

static uint32_t g_runtime_resume_pc = 0;

static inline uint32_t cpsr_c(void) { return (g_cpu.cpsr >> 29) & 1u; }
static inline int runtime_trace_enabled(void) { return *g_ovl->trace_enabled != 0; }

/* Memory bridge. */
static inline uint8_t bus_read_u8(uint32_t a) { return g_ovl->bus_read_u8(a); }
static inline uint16_t bus_read_u16(uint32_t a) { return g_ovl->bus_read_u16(a); }
static inline uint32_t bus_read_u32(uint32_t a) { return g_ovl->bus_read_u32(a); }
static inline void bus_write_u8(uint32_t a, uint8_t v) { g_ovl->bus_write_u8(a, v); }
static inline void bus_write_u16(uint32_t a, uint16_t v) { g_ovl->bus_write_u16(a, v); }
static inline void bus_write_u32(uint32_t a, uint32_t v) { g_ovl->bus_write_u32(a, v); }

/* Time, yield and tracing. */
static inline uint8_t runtime_should_yield(void) { return g_ovl->should_yield(); }
static inline void runtime_tick(uint32_t cycles) { g_ovl->runtime_tick(cycles); }
static inline uint32_t runtime_mem_cycles(uint32_t address, uint8_t size, int sequential) {
    return g_ovl->runtime_mem_cycles(address, size, sequential);
}
static inline uint32_t runtime_mul_cycles(uint32_t rs, int signed_check, uint32_t base) {
    return g_ovl->runtime_mul_cycles(rs, signed_check, base);
}
/* Block transfers: a library has no memory in place, so every transfer goes word by word through
 * the table; the in-place branch the emitted text carries is never taken. */
static inline uint8_t* runtime_direct_span(uint32_t address, uint32_t bytes) {
    (void)address;
    (void)bytes;
    return 0;
}
static inline uint32_t runtime_transfer_cycles(uint32_t address, uint32_t words) {
    return runtime_mem_cycles(address, 4, 0) + (words - 1u) * runtime_mem_cycles(address, 4, 1);
}
static inline uint32_t runtime_span_load_u32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static inline void runtime_span_store_u32(uint8_t* p, uint32_t value) {
    p[0] = (uint8_t)value;
    p[1] = (uint8_t)(value >> 8);
    p[2] = (uint8_t)(value >> 16);
    p[3] = (uint8_t)(value >> 24);
}
static inline void runtime_insn_fp(void) { g_ovl->runtime_insn_fp(); }
static inline void runtime_trace_event(uint32_t kind, uint32_t pc, uint32_t address, uint32_t value,
                                       uint32_t aux) {
    g_ovl->runtime_trace_event(kind, pc, address, value, aux);
}
static inline void runtime_idle_backedge(uint32_t loop_target) { g_ovl->runtime_idle_backedge(loop_target); }
static inline void runtime_unimplemented_op(const char* what, uint32_t pc) {
    g_ovl->runtime_unimplemented_op(what, pc);
}

/* Condition test, shifts and flag setters. */
static inline int arm_cond_passes(uint32_t cond) { return g_ovl->arm_cond_passes(cond); }
static inline uint32_t arm_shift_lsl(uint32_t v, uint32_t n, int s) { return g_ovl->arm_shift_lsl(v, n, s); }
static inline uint32_t arm_shift_lsr(uint32_t v, uint32_t n, int s) { return g_ovl->arm_shift_lsr(v, n, s); }
static inline uint32_t arm_shift_asr(uint32_t v, uint32_t n, int s) { return g_ovl->arm_shift_asr(v, n, s); }
static inline uint32_t arm_shift_ror(uint32_t v, uint32_t n, int s) { return g_ovl->arm_shift_ror(v, n, s); }
static inline void arm_set_nz(uint32_t r) { g_ovl->arm_set_nz(r); }
static inline void arm_set_nzc_logic(uint32_t r, int carry) { g_ovl->arm_set_nzc_logic(r, carry); }
static inline void arm_set_nzcv_add(uint32_t a, uint32_t b, uint32_t r) { g_ovl->arm_set_nzcv_add(a, b, r); }
static inline void arm_set_nzcv_adc(uint32_t a, uint32_t b, uint32_t c, uint32_t r) {
    g_ovl->arm_set_nzcv_adc(a, b, c, r);
}
static inline void arm_set_nzcv_sub(uint32_t a, uint32_t b, uint32_t r) { g_ovl->arm_set_nzcv_sub(a, b, r); }
static inline void arm_set_nzcv_sbc(uint32_t a, uint32_t b, uint32_t c, uint32_t r) {
    g_ovl->arm_set_nzcv_sbc(a, b, c, r);
}

/* Status registers, banks and exceptions. */
static inline uint32_t runtime_read_user_reg(uint32_t n) { return g_ovl->runtime_read_user_reg(n); }
static inline void runtime_write_user_reg(uint32_t n, uint32_t v) { g_ovl->runtime_write_user_reg(n, v); }
static inline uint32_t runtime_mrs_cpsr(void) { return g_ovl->runtime_mrs_cpsr(); }
static inline uint32_t runtime_mrs_spsr(void) { return g_ovl->runtime_mrs_spsr(); }
static inline void runtime_msr_cpsr(uint32_t v, uint32_t fields) { g_ovl->runtime_msr_cpsr(v, fields); }
static inline void runtime_msr_spsr(uint32_t v, uint32_t fields) { g_ovl->runtime_msr_spsr(v, fields); }
static inline void runtime_restore_cpsr_from_spsr(void) { g_ovl->runtime_restore_cpsr_from_spsr(); }
static inline void runtime_exception_return(uint32_t target) { g_ovl->runtime_exception_return(target); }
static inline void runtime_swi(uint32_t comment) { g_ovl->runtime_swi(comment); }
static inline void runtime_irq(uint32_t vector) { g_ovl->runtime_irq(vector); }

/* Dispatch and the call-return stack. */
static inline void runtime_dispatch(uint32_t target) { g_ovl->runtime_dispatch(target); }
static inline void runtime_dispatch_with_exchange(uint32_t target) { g_ovl->runtime_dispatch_with_exchange(target); }
static inline void runtime_dispatch_tail(uint32_t target) { g_ovl->runtime_dispatch(target); }
static inline void runtime_dispatch_with_exchange_tail(uint32_t target) {
    g_ovl->runtime_dispatch_with_exchange(target);
}
static inline void runtime_tail_drain(void) {}
static inline void runtime_call_push_return(uint32_t r) { g_ovl->runtime_call_push_return(r); }
static inline int runtime_call_should_return(uint32_t pc) { return g_ovl->runtime_call_should_return(pc); }
static inline void runtime_call_cancel_return(uint32_t r) { g_ovl->runtime_call_cancel_return(r); }

/* Function entry. */
static inline int gba_mod_function_entry(uint32_t pc, uint32_t thumb, ArmCpuState* state) {
    return g_ovl->gba_mod_function_entry(pc, thumb, state);
}
static inline uint32_t runtime_thumb_alu_immediate(uint32_t pc, uint32_t imm) {
    (void)pc;
    return imm;
}

#ifdef __cplusplus
}
#endif

#endif /* OVERLAY_RUNTIME_ARM_H */
