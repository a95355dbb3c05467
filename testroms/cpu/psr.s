@ Multiplies, status register transfers, mode switches with their banked registers, the two
@ exception returns (MOVS PC, LR and LDM with R15 and "^"), user-bank transfers and BX between
@ the two states. Ends in User mode, where MSR may change only the flags.

#include "check.inc"

    .syntax unified
    .arm

    .bss
    .align  4
scratch:
    .space  16

    .text
    .global main
main:
    @ Multiplies.
    mov     r1, #3
    mov     r2, #5
    mul     r0, r1, r2
    CHECK   1, r0, 15
    mvn     r2, #0
    mul     r0, r1, r2
    CHECK   2, r0, 0xFFFFFFFD
    mov     r2, #0x100
    mov     r3, #7
    mla     r0, r1, r2, r3
    CHECK   3, r0, 0x307
    mvn     r2, #0
    mov     r3, #2
    umull   r0, r1, r2, r3
    CHECK   4, r0, 0xFFFFFFFE
    CHECK   5, r1, 1
    smull   r0, r1, r2, r3
    CHECK   6, r0, 0xFFFFFFFE
    CHECK   7, r1, 0xFFFFFFFF
    mov     r0, #1
    mov     r1, #1
    mov     r2, #0x10000
    mov     r3, #0x10000
    umlal   r0, r1, r2, r3
    CHECK   8, r0, 1
    CHECK   9, r1, 2
    mov     r0, #4
    mov     r1, #0
    mvn     r2, #0
    mov     r3, #2
    smlal   r0, r1, r2, r3
    CHECK   10, r0, 2
    CHECK   11, r1, 0
    @ MULS and the long forms set N and Z (C is not checked: it is meaningless on this core).
    mov     r1, #0
    muls    r0, r1, r2
    FLAGS
    and     r11, r11, #0xC0000000
    CHECK   12, r11, 0x40000000
    mov     r2, #0x80000000
    mov     r3, #2
    umulls  r0, r1, r2, r3
    FLAGS
    and     r11, r11, #0xC0000000
    CHECK   13, r11, 0
    smulls  r0, r1, r2, r3
    FLAGS
    and     r11, r11, #0xC0000000
    CHECK   14, r11, 0x80000000

    @ Status transfers and banked stack pointers.
    msr     cpsr_f, #0xF0000000
    FLAGS
    CHECK   20, r11, 0xF0000000
    mrs     r0, cpsr
    and     r0, r0, #0x1F
    CHECK   21, r0, 0x1F
    mov     r4, sp
    msr     cpsr_c, #0xD2
    mov     r5, sp
    CHECK   22, r5, 0x03007FA0
    ldr     r0, =0xA000001F
    msr     spsr_fsxc, r0
    mrs     r1, spsr
    CHECK   23, r1, 0xA000001F
    msr     spsr_f, #0x40000000
    mrs     r1, spsr
    CHECK   24, r1, 0x4000001F
    msr     cpsr_c, #0xDF
    CHECKR  25, sp, r4

    @ MOVS PC, LR from IRQ mode restores the CPSR from the SPSR.
    msr     cpsr_c, #0xD2
    ldr     lr, =movs_returned
    ldr     r0, =0x6000001F
    msr     spsr_fsxc, r0
    movs    pc, lr
    b       return_missed
movs_returned:
    mrs     r0, cpsr
    CHECK   30, r0, 0x6000001F
    CHECKR  31, sp, r4

    @ LDM with R15 and "^": exception return after the IRQ stack pointer is written back.
    msr     cpsr_c, #0xD2
    mov     r6, sp
    mov     r0, #0x42
    ldr     r1, =ldm_returned
    stmfd   sp!, {r0, r1}
    ldr     r0, =0x8000001F
    msr     spsr_fsxc, r0
    ldmfd   sp!, {r2, pc}^
    b       return_missed
ldm_returned:
    mrs     r0, cpsr
    CHECK   32, r0, 0x8000001F
    CHECK   33, r2, 0x42
    CHECKR  34, sp, r4
    msr     cpsr_c, #0xD2
    CHECKR  35, sp, r6

    @ User-bank transfers from IRQ mode reach the System/User stack pointer and link register.
    ldr     r0, =scratch
    mov     lr, #0x77
    stmia   r0, {sp, lr}^
    ldr     r1, [r0]
    CHECKR  36, r1, r4
    ldr     r1, =0x03007E00
    str     r1, [r0]
    ldmia   r0, {sp}^
    CHECKR  37, sp, r6
    msr     cpsr_c, #0xDF
    CHECK   38, sp, 0x03007E00
    mov     sp, r4

    @ BX into Thumb code and back.
    ldr     r0, =thumb_part
    mov     lr, pc
    bx      r0
    CHECK   40, r0, 0x1234

    @ User mode: MSR changes only the flags.
    msr     cpsr_c, #0x10
    ldr     r0, =0x000000DF
    msr     cpsr_fsxc, r0
    mrs     r0, cpsr
    CHECK   50, r0, 0x00000010
    msr     cpsr_f, #0x90000000
    mrs     r0, cpsr
    CHECK   51, r0, 0x90000010
    b       checks_passed

return_missed:
    mov     r11, #0
    ldr     r12, =39
    b       check_failed

    CHECK_EXITS
    .pool

    .thumb
    .thumb_func
thumb_part:
    ldr     r0, =0x1234
    bx      lr
    .pool
