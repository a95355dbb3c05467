@ Exception vectors, reset, the IRQ trampoline and the SWI dispatcher.
@
@ Everything here is ARM code. The call routines are C (compiled as ARM) and take a pointer to
@ the caller's saved R0-R3 (see swi.h).

    .syntax unified
    .arm
    .section .vectors, "ax"
    .global bios_vectors

bios_vectors:
    b       reset               @ 0x00 reset
    b       undefined           @ 0x04 undefined instruction
    b       swi_entry           @ 0x08 software interrupt
    b       prefetch_abort      @ 0x0C
    b       data_abort          @ 0x10
    b       reserved            @ 0x14
    b       irq_entry           @ 0x18 interrupt
    b       fiq_entry           @ 0x1C fast interrupt

@ Nothing on the console raises these; return past the cause instead of hanging.
undefined:
    movs    pc, lr
prefetch_abort:
    subs    pc, lr, #4
data_abort:
    subs    pc, lr, #8
reserved:
    b       reserved
fiq_entry:
    subs    pc, lr, #4

@ Power-on: give each mode the stack games expect, set the affine background scales to 1.0 (as the
@ console's BIOS hands them over), clear the words the BIOS shares with the game (handler pointer,
@ interrupt check flags) and start the cartridge in System mode.
reset:
    msr     cpsr_fc, #0xD2      @ IRQ mode, interrupts masked
    ldr     sp, =0x03007FA0
    msr     cpsr_fc, #0xD3      @ Supervisor mode
    ldr     sp, =0x03007FE0
    mov     r0, #0x04000000
    mov     r1, #0x100
    strh    r1, [r0, #0x20]     @ BG2PA
    strh    r1, [r0, #0x26]     @ BG2PD
    strh    r1, [r0, #0x30]     @ BG3PA
    strh    r1, [r0, #0x36]     @ BG3PD
    mov     r4, #0              @ no return-to flag: start the cartridge
    b       start_in_system_mode

@ Interrupt: save the registers a C handler may clobber, call the game's handler through the
@ pointer at 0x03FFFFFC (a mirror of 0x03007FFC) with R0 = 0x04000000, then return.
irq_entry:
    stmfd   sp!, {r0-r3, r12, lr}
    mov     r0, #0x04000000
    add     lr, pc, #0          @ LR = the ldmfd below
    ldr     pc, [r0, #-4]
    ldmfd   sp!, {r0-r3, r12, lr}
    subs    pc, lr, #4

@ Software interrupt. The call number is the byte at LR - 2 in both states: bits 16-23 of an ARM
@ SWI (whose word starts at LR - 4), the low byte of a Thumb SWI (whose halfword is at LR - 2).
@ Routines run in System mode on the caller's stack with the caller's IRQ mask, so interrupts
@ keep arriving during long copies and waits.
swi_entry:
    stmfd   sp!, {r11, r12, lr}
    ldrb    r12, [lr, #-2]
    cmp     r12, #SWI_COUNT
    bhs     swi_unknown         @ numbers past the table do nothing
    adr     r11, swi_table
    ldr     r12, [r11, r12, lsl #2]
    mrs     r11, spsr
    stmfd   sp!, {r11}
    and     r11, r11, #0x80
    orr     r11, r11, #0x1F
    msr     cpsr_fc, r11
    stmfd   sp!, {r0-r3, lr}    @ the frame the routine sees, and the caller's LR
    mov     r0, sp
    mov     lr, pc
    bx      r12
    ldmfd   sp!, {r0-r3, lr}
    msr     cpsr_fc, #0xD3
    ldmfd   sp!, {r11}
    msr     spsr_fc, r11
swi_unknown:
    ldmfd   sp!, {r11, r12, lr}
    movs    pc, lr

    .pool

@ One entry per call number, in number order.
    .equ    SWI_COUNT, 0x20
    .align  2
swi_table:
    .word   swi_soft_reset              @ 0x00
    .word   swi_register_ram_reset      @ 0x01
    .word   swi_halt                    @ 0x02
    .word   swi_stop                    @ 0x03
    .word   swi_intr_wait               @ 0x04
    .word   swi_vblank_intr_wait        @ 0x05
    .word   swi_div                     @ 0x06
    .word   swi_div_arm                 @ 0x07
    .word   swi_sqrt                    @ 0x08
    .word   swi_arctan                  @ 0x09
    .word   swi_arctan2                 @ 0x0A
    .word   swi_cpu_set                 @ 0x0B
    .word   swi_cpu_fast_set            @ 0x0C
    .word   swi_get_bios_checksum       @ 0x0D
    .word   swi_bg_affine_set           @ 0x0E
    .word   swi_obj_affine_set          @ 0x0F
    .word   swi_bit_unpack              @ 0x10
    .word   swi_lz77_uncomp_wram        @ 0x11
    .word   swi_lz77_uncomp_vram        @ 0x12
    .word   swi_huff_uncomp             @ 0x13
    .word   swi_rl_uncomp_wram          @ 0x14
    .word   swi_rl_uncomp_vram          @ 0x15
    .word   swi_diff8_unfilter_wram     @ 0x16
    .word   swi_diff8_unfilter_vram     @ 0x17
    .word   swi_diff16_unfilter         @ 0x18
    .word   swi_sound_bias              @ 0x19
    .word   swi_none                    @ 0x1A sound driver calls: not provided
    .word   swi_none                    @ 0x1B
    .word   swi_none                    @ 0x1C
    .word   swi_none                    @ 0x1D
    .word   swi_none                    @ 0x1E
    .word   swi_none                    @ 0x1F MidiKey2Freq: not provided

swi_none:
    bx      lr

@ SoftReset: clear the shared top of IWRAM (keeping the return-to flag at 0x03007FFA), reset the
@ stacks and restart at 0x02000000 when that flag is non-zero, else at 0x08000000.
    .global swi_soft_reset
    .type   swi_soft_reset, %function
swi_soft_reset:
    ldr     r0, =0x03007FFA
    ldrb    r4, [r0]
    msr     cpsr_fc, #0xD3
    ldr     sp, =0x03007FE0
    mov     r0, #0
    msr     spsr_fc, r0
    msr     cpsr_fc, #0xD2
    ldr     sp, =0x03007FA0
    mov     r0, #0
    msr     spsr_fc, r0
@ Shared by power-on: System mode with its stack, the shared top of IWRAM cleared, all registers
@ zero, then the cartridge (r4 = 0) or work RAM (r4 != 0).
start_in_system_mode:
    msr     cpsr_fc, #0x1F      @ System mode, interrupts unmasked
    ldr     sp, =0x03007F00
    ldr     r0, =0x03007E00     @ clear 0x03007E00-0x03007FFF
    mov     r1, #0
    mov     r2, #0x200
1:  subs    r2, r2, #4
    str     r1, [r0, r2]
    bne     1b
    cmp     r4, #0
    moveq   lr, #0x08000000
    movne   lr, #0x02000000
    mov     r0, #0
    mov     r1, #0
    mov     r2, #0
    mov     r3, #0
    mov     r4, #0
    mov     r5, #0
    mov     r6, #0
    mov     r7, #0
    mov     r8, #0
    mov     r9, #0
    mov     r10, #0
    mov     r11, #0
    mov     r12, #0
    bx      lr

    .pool
