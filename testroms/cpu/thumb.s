@ Thumb state: shifts and ALU operations with their flags, hi-register operations, PC-relative
@ values, loads and stores of every width, PUSH/POP, LDMIA/STMIA, conditional branches, the BL
@ pair and BX to ARM and back.

#include "check.inc"

    .syntax unified

@ Thumb state: fail with `num` unless the condition holds.
.macro TEXPECT num, cond
    b\cond  1f
    movs    r6, #0
    ldr     r7, =\num
    ldr     r5, =check_failed_thumb
    bx      r5
1:
.endm

    .bss
    .align  4
scratch:
    .space  32

    .text
    .arm
    .global main
main:
    ldr     r0, =thumb_checks
    bx      r0

    THUMB_EXIT
    CHECK_EXITS
    .pool

arm_helper:
    mov     r0, #99
    bx      lr

    .thumb
    .thumb_func
thumb_checks:
    @ Shifts by immediate.
    movs    r0, #5
    lsls    r1, r0, #3
    TCHECK  1, r1, 40
    ldr     r1, =0x80000001
    lsrs    r2, r1, #32
    TEXPECT 2, eq
    TEXPECT 3, cs
    ldr     r1, =0x80000000
    asrs    r2, r1, #32
    TEXPECT 4, mi
    TEXPECT 5, cs
    TCHECK  6, r2, 0xFFFFFFFF

    @ Shifts by register.
    movs    r1, #1
    movs    r3, #32
    lsls    r1, r3
    TEXPECT 7, cs
    TCHECK  8, r1, 0
    subs    r1, #1
    movs    r3, #33
    lsrs    r1, r3
    TEXPECT 9, cc
    TEXPECT 10, eq
    movs    r1, #7
    movs    r3, #0
    cmp     r1, r1
    rors    r1, r3
    TEXPECT 11, cs
    TCHECK  12, r1, 7
    movs    r1, #0xF
    movs    r3, #36
    rors    r1, r3
    TEXPECT 13, cs
    TCHECK  14, r1, 0xF0000000

    @ ALU.
    movs    r1, #5
    negs    r0, r1
    TEXPECT 20, cc
    TEXPECT 21, mi
    TCHECK  22, r0, 0xFFFFFFFB
    movs    r1, #0
    negs    r0, r1
    TEXPECT 23, cs
    TEXPECT 24, eq
    movs    r1, #3
    adds    r0, r1, #7
    TCHECK  25, r0, 10
    subs    r0, #200
    TEXPECT 26, cc
    TCHECK  27, r0, 0xFFFFFF42
    movs    r2, #6
    movs    r3, #7
    muls    r2, r3
    TCHECK  28, r2, 42
    movs    r0, #1
    movs    r1, #1
    cmp     r0, r0
    adcs    r0, r1
    TCHECK  29, r0, 3
    sbcs    r0, r1
    TCHECK  30, r0, 2
    bics    r0, r1
    TCHECK  31, r0, 2
    mvns    r0, r0
    TCHECK  32, r0, 0xFFFFFFFD
    movs    r1, #0xFF
    ands    r0, r1
    TCHECK  33, r0, 0xFD
    eors    r0, r1
    TCHECK  34, r0, 2
    orrs    r0, r1
    TCHECK  35, r0, 0xFF
    tst     r0, r1
    TEXPECT 36, ne
    mvns    r2, r1
    cmn     r1, r2
    TEXPECT 37, mi
    ldr     r2, =0xFFFFFF01
    cmn     r1, r2
    TEXPECT 38, eq
    TEXPECT 39, cs

    @ Hi registers.
    movs    r0, #20
    mov     r8, r0
    movs    r1, #22
    add     r8, r1
    mov     r0, r8
    TCHECK  40, r0, 42
    mov     r9, r0
    cmp     r8, r9
    TEXPECT 41, eq

    @ PC-relative values at an address that is 2 modulo 4.
    .align  2
    nop
pc_misaligned:
    add     r0, pc, #4
    ldr     r1, =pc_misaligned + 6
    cmp     r0, r1
    TEXPECT 42, eq
    .align  2
    nop
pc_hi_add:
    movs    r0, #0
    add     r0, pc
    ldr     r1, =pc_hi_add + 6
    cmp     r0, r1
    TEXPECT 43, eq
    .align  2
    nop
pc_load:
    ldr     r0, [pc, #4]
    b       1f
    .short  0
    .word   0xCAFEF00D
1:
    TCHECK  44, r0, 0xCAFEF00D

    @ Loads and stores.
    ldr     r4, =scratch
    ldr     r0, =0x8899AABB
    str     r0, [r4]
    movs    r1, #1
    ldrsb   r2, [r4, r1]
    TCHECK  50, r2, 0xFFFFFFAA
    movs    r1, #2
    ldrsh   r2, [r4, r1]
    TCHECK  51, r2, 0xFFFF8899
    ldrh    r2, [r4, #2]
    TCHECK  52, r2, 0x8899
    ldrb    r2, [r4, #3]
    TCHECK  53, r2, 0x88
    movs    r1, #1
    ldrh    r2, [r4, r1]
    TCHECK  54, r2, 0xBB0000AA
    strb    r0, [r4, #5]
    strh    r0, [r4, #6]
    ldr     r2, [r4, #4]
    TCHECK  55, r2, 0xAABBBB00
    movs    r1, #8
    str     r0, [r4, r1]
    ldr     r2, [r4, #8]
    TCHECK  56, r2, 0x8899AABB

    @ Block transfers.
    mov     r3, sp
    movs    r0, #1
    movs    r1, #2
    push    {r0, r1}
    mov     r2, sp
    subs    r3, r2
    TCHECK  60, r3, 8
    pop     {r2, r3}
    TCHECK  61, r2, 1
    TCHECK  62, r3, 2
    movs    r0, r4
    adds    r0, #16
    stmia   r0!, {r1, r2}
    subs    r0, r4
    TCHECK  63, r0, 24
    movs    r0, r4
    adds    r0, #16
    ldmia   r0!, {r2, r3}
    TCHECK  64, r2, 2
    TCHECK  65, r3, 1

    @ Calls: the BL pair, POP {PC}, and BX to ARM and back.
    bl      thumb_sub
bl_return:
    TCHECK  70, r0, 77
    ldr     r2, =bl_return + 1
    cmp     r1, r2
    TEXPECT 71, eq
    bl      pushing_sub
    TCHECK  72, r0, 88
    ldr     r1, =thumb_back
    mov     lr, r1
    ldr     r0, =arm_helper
    bx      r0
    .thumb_func
thumb_back:
    TCHECK  73, r0, 99

    @ Conditional branches: taken and not taken.
    movs    r0, #0
    cmp     r0, #1
    bge     branch_wrong
    blt     branch_right
branch_wrong:
    ldr     r6, =0
    ldr     r7, =80
    ldr     r5, =check_failed_thumb
    bx      r5
branch_right:
    ldr     r0, =checks_passed
    bx      r0

    .thumb_func
thumb_sub:
    mov     r1, lr
    movs    r0, #77
    bx      lr

    .thumb_func
pushing_sub:
    push    {r4, lr}
    movs    r0, #88
    pop     {r4, pc}
    .pool
