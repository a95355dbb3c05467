@ The interrupt handler the BIOS calls through 0x03007FFC (ARM code in IWRAM, entered in IRQ mode
@ with r0 = 0x04000000): acknowledges the pending interrupts and reports them to the BIOS check
@ flags at 0x03007FF8, which IntrWait waits on. And the BIOS call the frame loop ends with.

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
    bx      lr
    .pool

    .thumb
    .text
    .global bios_wait_for_line_zero
    .type   bios_wait_for_line_zero, %function
    .thumb_func
bios_wait_for_line_zero:            @ IntrWait(discard old flags, VCOUNT match)
    movs    r0, #1
    movs    r1, #4
    swi     0x04
    bx      lr
