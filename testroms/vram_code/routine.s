@ The routine vram_code copies to VRAM: position-independent Thumb code, assembled into a section
@ of its own so the build can describe its bytes. r0 := r0 * 3 + 0x2A, mixed with a loop so the
@ translation has more than one block.

    .syntax unified
    .thumb
    .section .vram_routine, "a"
    .balign 4
    .global vram_routine_start
    .global vram_routine_end
vram_routine_start:
    movs    r1, r0
    adds    r0, r0, r1
    adds    r0, r0, r1
    movs    r2, #6
1:  adds    r0, r0, #7
    subs    r2, r2, #1
    bne     1b
    movs    r3, #0
    adds    r0, r0, r3
    movs    r3, #0
    adds    r0, r0, r3
    movs    r3, #0
    adds    r0, r0, r3
    movs    r3, #0
    adds    r0, r0, r3
    movs    r3, #0
    adds    r0, r0, r3
    movs    r3, #0
    adds    r0, r0, r3
    bx      lr
    .balign 4
vram_routine_end:
