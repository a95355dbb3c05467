@ spin_wait's interrupt handler, called by the BIOS through 0x03007FFC (ARM code in IWRAM, IRQ mode,
@ r0 = 0x04000000): acknowledges IF, reports to the BIOS's wait flags at 0x03007FF8, and at VBlank
@ sets the RAM flag the frame loop polls.

    .syntax unified
    .arm
    .section .iwram.irq, "ax"

    .global irq_handler
    .type   irq_handler, %function
irq_handler:
    add     r3, r0, #0x200
    ldr     r1, [r3]                @ IE in the low half, IF in the high half
    and     r1, r1, r1, lsr #16
    strh    r1, [r3, #2]            @ writing 1s to IF acknowledges them
    ldr     r2, =0x03007FF8
    ldrh    r0, [r2]
    orr     r0, r0, r1
    strh    r0, [r2]
    tst     r1, #1                  @ VBlank
    ldrne   r2, =g_vblank_flag
    movne   r0, #1
    strbne  r0, [r2]
    bx      lr
    .pool
