@ The waits of the spin programs, in Thumb state. Each loop is its own few instructions, so the
@ code generator marks its backward branch as a possible idle loop.

    .syntax unified
    .thumb
    .text

    .global wait_flag
    .type   wait_flag, %function
    .thumb_func
wait_flag:                          @ r0 = address of a byte; returns once it is non-zero
1:  ldrb    r1, [r0]
    cmp     r1, #0
    beq     1b
    bx      lr

    .global wait_line
    .type   wait_line, %function
    .thumb_func
wait_line:                          @ r0 = line; returns at the start of that line
    ldr     r2, =0x04000006         @ VCOUNT, read by the first instruction of both loops
1:  ldrh    r1, [r2]                @ first leave the line if the caller is still in it
    cmp     r1, r0
    beq     1b
2:  ldrh    r1, [r2]
    cmp     r1, r0
    bne     2b
    bx      lr

    .global halt_until_interrupt
    .type   halt_until_interrupt, %function
    .thumb_func
halt_until_interrupt:               @ the BIOS's Halt
    swi     0x02
    bx      lr
    .pool
