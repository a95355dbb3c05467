@ Two ARM routines of the same length that the probe copies to EWRAM, calls, overwrites with the
@ other and calls again at the same address. Kept as data: they only ever run from RAM.

    .syntax unified
    .arm
    .section .rodata
    .align  2
    .global ram_routine_inc
ram_routine_inc:                    @ r0 + 1
    add     r0, r0, #1
    bx      lr
    .global ram_routine_triple
ram_routine_triple:                 @ r0 * 3
    add     r0, r0, r0, lsl #1
    bx      lr
    .global ram_routine_words
ram_routine_words:
    .word   2
