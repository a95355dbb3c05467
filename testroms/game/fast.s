@ Hot loops, in ARM code copied to IWRAM at start-up: the sound mixer runs every frame and the
@ fill clears whole screens, and both are several times faster from IWRAM's 32-bit bus.

    .syntax unified
    .arm
    .section .iwram.fast, "ax"

@ void mix_voices(s8 *dst, u32 count, Voice *a, Voice *b)
@ Voice = { const s8 *wave (256 samples, looping); u32 phase (8.24); u32 step; u32 volume (0-31) }.
@ Writes count samples of (a * volume_a + b * volume_b) / 64 and advances both phases.
    .global mix_voices
    .type   mix_voices, %function
mix_voices:
    stmfd   sp!, {r4-r11, lr}
    ldmia   r2, {r4-r7}             @ voice a: wave, phase, step, volume
    ldmia   r3, {r8-r11}            @ voice b
1:  mov     lr, r5, lsr #24
    ldrsb   r12, [r4, lr]
    mul     r12, r7, r12
    mov     lr, r9, lsr #24
    ldrsb   lr, [r8, lr]
    mla     r12, r11, lr, r12
    mov     r12, r12, asr #6
    strb    r12, [r0], #1
    add     r5, r5, r6
    add     r9, r9, r10
    subs    r1, r1, #1
    bne     1b
    str     r5, [r2, #4]
    str     r9, [r3, #4]
    ldmfd   sp!, {r4-r11, lr}
    bx      lr

@ void fast_fill32(void *dst, u32 value, u32 bytes), bytes a non-zero multiple of 32.
    .global fast_fill32
    .type   fast_fill32, %function
fast_fill32:
    stmfd   sp!, {r4-r9}
    mov     r3, r1
    mov     r4, r1
    mov     r5, r1
    mov     r6, r1
    mov     r7, r1
    mov     r8, r1
    mov     r9, r1
1:  stmia   r0!, {r1, r3-r9}
    subs    r2, r2, #32
    bgt     1b
    ldmfd   sp!, {r4-r9}
    bx      lr
