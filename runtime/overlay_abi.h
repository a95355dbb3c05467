#pragma once
/*
 * The table of core entry points that every run-time library receives (library ABI 5): 48
 * pointer-sized slots in this order. A library's overlay_init gets its address once and keeps it
 * for the process; the library reaches g_cpu, the flags and every runtime_, bus_ and arm_ function
 * through it, never by symbol. Valid C and C++, so the header that libraries include can share it.
 *
 * Slot 0 holds the ABI version; data slots point at the core's variables; function slots hold
 * functions with exactly the signatures of the generated-code interface
 * (runtime/translated_code_api.h, runtime/cpu_state.h).
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GBA_OVERLAY_ABI_VERSION 5u
#define GBA_OVERLAY_CALLBACK_SLOTS 48

struct ArmCpuState;

typedef struct GbaOverlayCallbacks {
    uintptr_t abi;                                               /*  0: GBA_OVERLAY_ABI_VERSION */
    struct ArmCpuState* cpu;                                     /*  1: &g_cpu */
    int* insn_trace;                                             /*  2: &g_runtime_insn_trace */
    uint64_t* cycles;                                            /*  3: &g_runtime_cycles */
    uint32_t* break_pc;                                          /*  4: &g_runtime_break_pc */
    uint32_t (*bus_read_u32)(uint32_t);                          /*  5 */
    uint16_t (*bus_read_u16)(uint32_t);                          /*  6 */
    uint8_t (*bus_read_u8)(uint32_t);                            /*  7 */
    void (*bus_write_u32)(uint32_t, uint32_t);                   /*  8 */
    void (*bus_write_u16)(uint32_t, uint16_t);                   /*  9 */
    void (*bus_write_u8)(uint32_t, uint8_t);                     /* 10 */
    int (*arm_cond_passes)(uint32_t);                            /* 11 */
    uint32_t (*arm_shift_lsl)(uint32_t, uint32_t, int);          /* 12 */
    uint32_t (*arm_shift_lsr)(uint32_t, uint32_t, int);          /* 13 */
    uint32_t (*arm_shift_asr)(uint32_t, uint32_t, int);          /* 14 */
    uint32_t (*arm_shift_ror)(uint32_t, uint32_t, int);          /* 15 */
    void (*arm_set_nz)(uint32_t);                                /* 16 */
    void (*arm_set_nzc_logic)(uint32_t, int);                    /* 17 */
    void (*arm_set_nzcv_add)(uint32_t, uint32_t, uint32_t);      /* 18 */
    void (*arm_set_nzcv_adc)(uint32_t, uint32_t, uint32_t, uint32_t); /* 19 */
    void (*arm_set_nzcv_sub)(uint32_t, uint32_t, uint32_t);      /* 20 */
    void (*arm_set_nzcv_sbc)(uint32_t, uint32_t, uint32_t, uint32_t); /* 21 */
    void (*runtime_dispatch)(uint32_t);                          /* 22 */
    void (*runtime_dispatch_with_exchange)(uint32_t);            /* 23 */
    void (*runtime_call_push_return)(uint32_t);                  /* 24 */
    int (*runtime_call_should_return)(uint32_t);                 /* 25 */
    void (*runtime_call_cancel_return)(uint32_t);                /* 26 */
    void (*runtime_tick)(uint32_t);                              /* 27 */
    uint8_t (*should_yield)(void);                               /* 28: runtime_should_yield */
    uint32_t (*runtime_mem_cycles)(uint32_t, uint8_t, int);      /* 29 */
    uint32_t (*runtime_mul_cycles)(uint32_t, int, uint32_t);     /* 30 */
    void (*runtime_swi)(uint32_t);                               /* 31 */
    void (*runtime_irq)(uint32_t);                               /* 32 */
    uint32_t (*runtime_mrs_cpsr)(void);                          /* 33 */
    uint32_t (*runtime_mrs_spsr)(void);                          /* 34 */
    void (*runtime_msr_cpsr)(uint32_t, uint32_t);                /* 35 */
    void (*runtime_msr_spsr)(uint32_t, uint32_t);                /* 36 */
    uint32_t (*runtime_read_user_reg)(uint32_t);                 /* 37 */
    void (*runtime_write_user_reg)(uint32_t, uint32_t);          /* 38 */
    void (*runtime_exception_return)(uint32_t);                  /* 39 */
    void (*runtime_restore_cpsr_from_spsr)(void);                /* 40 */
    void (*runtime_insn_fp)(void);                               /* 41 */
    void (*runtime_trace_event)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t); /* 42 */
    void (*runtime_unimplemented_op)(const char*, uint32_t);     /* 43 */
    void (**fn_entry_hook)(uint32_t);                            /* 44: &g_runtime_fn_entry_hook */
    void (*runtime_idle_backedge)(uint32_t);                     /* 45 */
    int (*gba_mod_function_entry)(uint32_t, uint32_t, struct ArmCpuState*); /* 46 */
    int* trace_enabled;                                          /* 47: &g_runtime_trace_enabled */
} GbaOverlayCallbacks;

#ifdef __cplusplus
}
static_assert(sizeof(GbaOverlayCallbacks) == GBA_OVERLAY_CALLBACK_SLOTS * sizeof(void*),
              "every slot is pointer-sized");
#endif
