/*
 * A small guest program written by hand in the form translated code takes (one block per guest
 * instruction: set R15, ask runtime_should_yield, do the work, runtime_tick), compiled as C against
 * the translated-code interface only. Listing of what it stands for:
 *
 * Game, Thumb at 0x08000000 (System mode):
 *   08000000  str  handler, [0x03007FFC]          ; interrupt handler pointer for the BIOS
 *   08000002  strh 0x0403, [DISPCNT]              ; mode 3, BG2
 *   08000004  strh 0x0008, [DISPSTAT]             ; VBlank interrupt
 *   08000006  strh 1, [IE] ; strh 1, [IME]
 *   08000008  loop: ldr r4, [0x03000010]          ; VBlank count kept by the handler
 *   0800000A  strh colour(r4), [VRAM + 2 * (r4 % 38400)] ; strh r4, [palette]
 *   0800000C  swi  2                              ; Halt
 *   0800000E  b    loop
 * Game interrupt handler, ARM at 0x08000100:
 *   08000100  ldrh r1, [IF] ; ldrh r2, [IE] ; and r1, r2
 *   08000104  strh r1, [IF]                        ; acknowledge
 *   08000108  if VBlank: count += 1, BIOS check flags |= 1
 *   0800010C  bx   lr
 * BIOS, ARM: 0x08 SWI vector (Halt only), 0x18 IRQ vector as our BIOS writes it.
 */

#include "runtime/translated_code_api.h"

#define INSN(address)        \
    g_cpu.R[15] = (address); \
    if (runtime_should_yield()) return

static void store32(uint32_t address, uint32_t value) {
    bus_write_u32(address, value);
    runtime_tick(1 + runtime_mem_cycles(address, 4, 0));
}

static void store16(uint32_t address, uint16_t value) {
    bus_write_u16(address, value);
    runtime_tick(1 + runtime_mem_cycles(address, 2, 0));
}

static uint32_t load32(uint32_t address) {
    uint32_t value = bus_read_u32(address);
    runtime_tick(2 + runtime_mem_cycles(address, 4, 0));
    return value;
}

static uint16_t load16(uint32_t address) {
    uint16_t value = bus_read_u16(address);
    runtime_tick(2 + runtime_mem_cycles(address, 2, 0));
    return value;
}

void frame_loop_game_main(void) {
    uint32_t resume = g_runtime_resume_pc;
    if (resume != 0) {
        g_runtime_resume_pc = 0;
        if (resume == 0x08000008u) goto loop;
        if (resume == 0x0800000Eu) goto after_halt;
    }
    INSN(0x08000000u);
    store32(0x03007FFCu, 0x08000100u);
    INSN(0x08000002u);
    store16(0x04000000u, 0x0403);
    INSN(0x08000004u);
    store16(0x04000004u, 0x0008);
    INSN(0x08000006u);
    store16(0x04000200u, 1);
    store16(0x04000208u, 1);
loop:
    INSN(0x08000008u);
    g_cpu.R[4] = load32(0x03000010u);
    INSN(0x0800000Au);
    store16(0x06000000u + 2u * (g_cpu.R[4] % 38400u), (uint16_t)(g_cpu.R[4] * 0x0421u));
    store16(0x05000000u, (uint16_t)(g_cpu.R[4] & 0x7FFFu));
    INSN(0x0800000Cu);
    g_cpu.R[15] = 0x0800000Eu;
    runtime_swi(2);
    return;
after_halt:
    INSN(0x0800000Eu);
    runtime_tick(3);
    goto loop;
}

void frame_loop_game_irq_handler(void) {
    INSN(0x08000100u);
    g_cpu.R[1] = (uint32_t)(load16(0x04000202u) & load16(0x04000200u));
    INSN(0x08000104u);
    store16(0x04000202u, (uint16_t)g_cpu.R[1]);
    INSN(0x08000108u);
    if (g_cpu.R[1] & 1u) {
        store32(0x03000010u, load32(0x03000010u) + 1u);
        store32(0x03007FF8u, load32(0x03007FF8u) | 1u);
    }
    INSN(0x0800010Cu);
    g_cpu.R[15] = g_cpu.R[14] & ~1u;
    runtime_tick(3);
    if (runtime_call_should_return(g_cpu.R[14])) return;
    runtime_dispatch_with_exchange_tail(g_cpu.R[14]);
}

/* SWI vector: only Halt is served, then MOVS PC, LR. */
void frame_loop_bios_swi(void) {
    uint32_t resume = g_runtime_resume_pc;
    if (resume != 0) {
        g_runtime_resume_pc = 0;
        if (resume == 0x10u) goto movs_pc_lr;
    }
    INSN(0x08u);
    g_cpu.R[12] = bus_read_u8(g_cpu.R[14] - 2u);
    runtime_tick(3);
    INSN(0x0Cu);
    if (g_cpu.R[12] == 2u) {
        bus_write_u8(0x04000301u, 0);
        runtime_tick(2);
    }
movs_pc_lr:
    INSN(0x10u);
    runtime_tick(3);
    runtime_exception_return(g_cpu.R[14]);
}

/* IRQ vector: stmfd sp!, {r0-r3, r12, lr}; mov r0, #0x04000000; add lr, pc, #0; ldr pc, [r0, #-4];
 * ldmfd sp!, {r0-r3, r12, lr}; subs pc, lr, #4. */
void frame_loop_bios_irq(void) {
    static const int kSaved[6] = {0, 1, 2, 3, 12, 14};
    uint32_t resume = g_runtime_resume_pc;
    uint32_t target;
    int i;
    if (resume != 0) {
        g_runtime_resume_pc = 0;
        if (resume == 0x28u) goto restore;
    }
    INSN(0x18u);
    g_cpu.R[13] -= 24u;
    for (i = 0; i < 6; ++i) bus_write_u32(g_cpu.R[13] + 4u * (uint32_t)i, g_cpu.R[kSaved[i]]);
    runtime_tick(7);
    INSN(0x1Cu);
    g_cpu.R[0] = 0x04000000u;
    runtime_tick(1);
    INSN(0x20u);
    g_cpu.R[14] = 0x28u;
    runtime_tick(1);
    INSN(0x24u);
    target = bus_read_u32(g_cpu.R[0] - 4u);
    g_cpu.R[15] = target & ~3u;
    runtime_call_push_return(0x28u);
    runtime_tick(5);
    runtime_dispatch(target & ~3u);
    if (g_cpu.R[15] != 0x28u) {
        runtime_call_cancel_return(0x28u);
        return;
    }
restore:
    INSN(0x28u);
    for (i = 0; i < 6; ++i) g_cpu.R[kSaved[i]] = bus_read_u32(g_cpu.R[13] + 4u * (uint32_t)i);
    g_cpu.R[13] += 24u;
    runtime_tick(8);
    INSN(0x2Cu);
    runtime_tick(3);
    runtime_exception_return(g_cpu.R[14] - 4u);
}
