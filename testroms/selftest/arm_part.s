@ ARM-state helpers for the self-test: one in ROM and one copied to IWRAM by crt0.

    .syntax unified
    .arm

    .section .text.arm_part, "ax"
@ u32 arm_add3(u32 a, u32 b, u32 c): a + b + c, returned to a Thumb caller with BX.
    .global arm_add3
    .type   arm_add3, %function
arm_add3:
    add     r0, r0, r1
    add     r0, r0, r2
    bx      lr

@ u32 arm_call_thumb(u32 (*fn)(u32), u32 x): fn(x) + 1, calling fn (Thumb, bit 0 set) with BX.
    .global arm_call_thumb
    .type   arm_call_thumb, %function
arm_call_thumb:
    stmfd   sp!, {r4, lr}
    mov     r4, r0
    mov     r0, r1
    mov     lr, pc
    bx      r4
    add     r0, r0, #1
    ldmfd   sp!, {r4, lr}
    bx      lr

@ u32 iwram_checksum(const u32 *p, u32 count): rotate-and-add over count words, from IWRAM.
    .section .iwram.checksum, "ax"
    .global iwram_checksum
    .type   iwram_checksum, %function
iwram_checksum:
    mov     r2, #0
1:  subs    r1, r1, #1
    bmi     2f
    ldr     r3, [r0], #4
    add     r2, r3, r2, ror #27
    b       1b
2:  mov     r0, r2
    bx      lr
