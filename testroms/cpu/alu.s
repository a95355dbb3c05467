@ Data processing in ARM state: the barrel shifter's edge cases, arithmetic flags and R15 as an
@ operand.

#include "check.inc"

    .syntax unified
    .arm
    .text

@ One shifter case: r1 = rm, r2 = amount register, flags = nzcv before; checks r0 and the flags.
.macro SHIFT num, op, rm, rs, before, result, after
    ldr     r1, =\rm
    ldr     r2, =\rs
    msr     cpsr_f, #\before
    \op
    FLAGS
    CHECK   (\num * 2), r0, \result
    CHECK   (\num * 2 + 1), r11, \after
.endm

@ One arithmetic case: op r0, r1, r2 (or a compare on r1, r2).
.macro ARITH num, op, a, b, before, result, after
    ldr     r1, =\a
    ldr     r2, =\b
    ldr     r0, =\result
    msr     cpsr_f, #\before
    \op
    FLAGS
    CHECK   (\num * 2), r0, \result
    CHECK   (\num * 2 + 1), r11, \after
.endm

    .global main
main:
    @ Logical operations keep V, so every case starts with V set.
    SHIFT 1, "movs r0, r1, lsl r2", 0x80000001, 0, 0x30000000, 0x80000001, 0xB0000000
    SHIFT 2, "movs r0, r1, lsl r2", 1, 32, 0x10000000, 0, 0x70000000
    SHIFT 3, "movs r0, r1, lsl r2", 0xFFFFFFFF, 33, 0x30000000, 0, 0x50000000
    SHIFT 4, "movs r0, r1, lsl r2", 5, 0x100, 0x30000000, 5, 0x30000000
    SHIFT 5, "movs r0, r1, lsr #32", 0x80000000, 0, 0x10000000, 0, 0x70000000
    SHIFT 6, "movs r0, r1, lsr r2", 0x80000000, 0, 0x30000000, 0x80000000, 0xB0000000
    SHIFT 7, "movs r0, r1, lsr r2", 0x7FFFFFFF, 32, 0x30000000, 0, 0x50000000
    SHIFT 8, "movs r0, r1, lsr r2", 0xFFFFFFFF, 33, 0x30000000, 0, 0x50000000
    SHIFT 9, "movs r0, r1, lsr r2", 0xF8, 4, 0x10000000, 0xF, 0x30000000
    SHIFT 10, "movs r0, r1, asr #32", 0x80000000, 0, 0x10000000, 0xFFFFFFFF, 0xB0000000
    SHIFT 11, "movs r0, r1, asr r2", 0x40000000, 40, 0x30000000, 0, 0x50000000
    SHIFT 12, "movs r0, r1, asr r2", 0x80000003, 1, 0x10000000, 0xC0000001, 0xB0000000
    SHIFT 13, "movs r0, r1, ror r2", 0x80000001, 32, 0x10000000, 0x80000001, 0xB0000000
    SHIFT 14, "movs r0, r1, ror r2", 0xF, 36, 0x10000000, 0xF0000000, 0xB0000000
    SHIFT 15, "movs r0, r1, ror r2", 1, 0, 0x10000000, 1, 0x10000000
    SHIFT 16, "movs r0, r1, rrx", 3, 0, 0x30000000, 0x80000001, 0xB0000000
    SHIFT 17, "movs r0, r1, rrx", 2, 0, 0x10000000, 1, 0x10000000
    SHIFT 18, "movs r0, #0xFF000000", 0, 0, 0x10000000, 0xFF000000, 0xB0000000
    SHIFT 19, "movs r0, #1", 0, 0, 0x30000000, 1, 0x30000000
    SHIFT 20, "movs r0, r1, ror #4", 0x18, 0, 0x10000000, 0x80000001, 0xB0000000
    SHIFT 21, "movs r0, r1", 0x80000001, 0, 0x30000000, 0x80000001, 0xB0000000

    ARITH 30, "adds r0, r1, r2", 0xFFFFFFFF, 1, 0, 0, 0x60000000
    ARITH 31, "adds r0, r1, r2", 0x7FFFFFFF, 1, 0, 0x80000000, 0x90000000
    ARITH 32, "subs r0, r1, r2", 5, 7, 0, 0xFFFFFFFE, 0x80000000
    ARITH 33, "subs r0, r1, r2", 0x80000000, 1, 0, 0x7FFFFFFF, 0x30000000
    ARITH 34, "rsbs r0, r1, r2", 7, 5, 0, 0xFFFFFFFE, 0x80000000
    ARITH 35, "adcs r0, r1, r2", 1, 1, 0x20000000, 3, 0
    ARITH 36, "sbcs r0, r1, r2", 5, 5, 0, 0xFFFFFFFF, 0x80000000
    ARITH 37, "sbcs r0, r1, r2", 5, 5, 0x20000000, 0, 0x60000000
    ARITH 38, "rscs r0, r1, r2", 5, 7, 0, 1, 0x20000000
    ARITH 39, "cmp r1, r2", 3, 3, 0, 0, 0x60000000
    ARITH 40, "cmn r1, r2", 1, 0xFFFFFFFF, 0, 0, 0x60000000
    ARITH 41, "teq r1, r2", 0x80000000, 1, 0x10000000, 0, 0x90000000
    ARITH 42, "tst r1, r2", 0xF0, 0x0F, 0x10000000, 0, 0x50000000
    ARITH 43, "bics r0, r1, r2", 0xFF, 0xF0, 0, 0xF, 0
    ARITH 44, "mvns r0, r1", 0, 0, 0, 0xFFFFFFFF, 0x80000000
    ARITH 45, "eors r0, r1, r2", 0xFF00, 0x0FF0, 0, 0xF0F0, 0
    ARITH 46, "orrs r0, r1, r2, lsl #31", 0, 1, 0, 0x80000000, 0x80000000

    @ Conditional execution: skipped instructions change nothing.
    mov     r0, #1
    msr     cpsr_f, #0x40000000
    movne   r0, #2
    addeq   r0, r0, #4
    CHECK   90, r0, 5

    @ R15 reads as the instruction's address + 8, or + 12 with a register-specified shift.
    mov     r1, #0
    mov     r2, #0
pc_add:
    add     r0, pc, #0
    ldr     r3, =pc_add + 8
    CHECKR  100, r0, r3
pc_shift:
    .word   0xe08f0211              @ add r0, pc, r1, lsl r2
    ldr     r3, =pc_shift + 12
    CHECKR  101, r0, r3
pc_rm_shift:
    .word   0xe1a0021f              @ mov r0, pc, lsl r2
    ldr     r3, =pc_rm_shift + 12
    CHECKR  102, r0, r3
pc_store:
    str     pc, [sp, #-4]!
    ldr     r0, [sp], #4
    ldr     r3, =pc_store + 12
    CHECKR  103, r0, r3

    @ MOV PC with a computed target.
    ldr     r0, =pc_target
    mov     r1, #0
    mov     pc, r0
    mov     r1, #1
pc_target:
    CHECK   104, r1, 0

    b       checks_passed

    CHECK_EXITS
    .pool
