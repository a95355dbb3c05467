@ The interrupt handler the BIOS calls through 0x03007FFC. It lives in IWRAM as ARM code (fast,
@ 32-bit bus) and is entered in IRQ mode with r0 = 0x04000000.
@
@ It acknowledges the pending interrupts in IF, reports them to the BIOS check flags at
@ 0x03007FF8 (VBlankIntrWait and IntrWait wait on those), then calls the C handler registered
@ for each pending source, in bit order, in System mode with interrupts still masked, so the
@ handlers run on the large System stack instead of the small IRQ one.

    .syntax unified
    .arm
    .section .iwram.irq, "ax"

    .global irq_dispatch
    .type   irq_dispatch, %function
irq_dispatch:
    add     r3, r0, #0x200
    ldr     r1, [r3]                @ IE in the low half, IF in the high half
    and     r1, r1, r1, lsr #16     @ pending and enabled
    strh    r1, [r3, #2]            @ writing 1s to IF acknowledges them
    ldr     r2, =0x03007FF8
    ldrh    r0, [r2]
    orr     r0, r0, r1
    strh    r0, [r2]

    mrs     r2, spsr
    stmfd   sp!, {r2, r4, r5, lr}
    msr     cpsr_c, #0x9F           @ System mode, IRQs masked
    stmfd   sp!, {lr}

    mov     r4, r1                  @ sources still to serve
    ldr     r5, =g_irq_handlers
1:  movs    r4, r4, lsr #1          @ next source into the carry
    bcc     2f
    ldr     r3, [r5]
    cmp     r3, #0
    beq     2f                      @ no handler registered for it
    stmfd   sp!, {r4}
    mov     lr, pc
    bx      r3                      @ handlers are Thumb C functions
    ldmfd   sp!, {r4}
2:  add     r5, r5, #4
    cmp     r4, #0
    bne     1b

    ldmfd   sp!, {lr}
    msr     cpsr_c, #0x92           @ back to IRQ mode
    ldmfd   sp!, {r2, r4, r5, lr}
    msr     spsr_fc, r2
    bx      lr                      @ back into the BIOS, which restores and returns

    .pool
