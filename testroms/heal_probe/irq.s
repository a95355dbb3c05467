@ The interrupt handler the BIOS calls through 0x03007FFC: ARM code in IWRAM, entered in IRQ mode
@ with r0 = 0x04000000. It acknowledges IF, reports to the BIOS's wait flags at 0x03007FF8, and
@ while the probe is counting, counts VBlank and timer 0 interrupts and records their order (a call
@ made inside the handler).

    .syntax unified
    .arm
    .section .iwram.irq, "ax"

    .global irq_handler
    .type   irq_handler, %function
irq_handler:
    stmfd   sp!, {r4, lr}
    add     r3, r0, #0x200
    ldr     r1, [r3]                @ IE in the low half, IF in the high half
    and     r4, r1, r1, lsr #16
    strh    r4, [r3, #2]            @ acknowledge
    ldr     r2, =0x03007FF8
    ldrh    r0, [r2]
    orr     r0, r0, r4
    strh    r0, [r2]
    ldr     r2, =g_counting
    ldr     r2, [r2]
    cmp     r2, #0
    beq     done
    tst     r4, #1                  @ VBlank
    beq     1f
    ldr     r2, =g_vblank_count
    ldr     r0, [r2]
    add     r0, r0, #1
    str     r0, [r2]
    mov     r0, #1
    bl      record
1:  tst     r4, #8                  @ timer 0
    beq     done
    ldr     r2, =g_timer_count
    ldr     r0, [r2]
    add     r0, r0, #1
    str     r0, [r2]
    mov     r0, #2
    bl      record
done:
    ldmfd   sp!, {r4, lr}
    bx      lr

@ Appends r0 to g_irq_order while it has room.
record:
    ldr     r1, =g_irq_order_len
    ldr     r2, [r1]
    cmp     r2, #8
    bxhs    lr
    ldr     r3, =g_irq_order
    str     r0, [r3, r2, lsl #2]
    add     r2, r2, #1
    str     r2, [r1]
    bx      lr

    .pool
