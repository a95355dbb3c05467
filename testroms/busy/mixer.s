@ The sound mixer: ARM code in IWRAM, as games keep their mixers, called from Thumb code in ROM.
@
@ void mix_voices(s8* out, u32 count, Voice* voices)
@   Voice = { const s8* wave; u32 position; u32 step; s32 volume; }, MIX_VOICES = 4 of them.
@ Sums wave[(position >> 8) & 255] * volume over the voices, divides by 64, clips to -128..127,
@ and advances each position by its step.

    .syntax unified
    .arm
    .section .iwram.mixer, "ax"

    .global mix_voices
    .type   mix_voices, %function
mix_voices:
    stmfd   sp!, {r4-r11, lr}
    mov     r12, r2                 @ voices
    ldmia   r12, {r2-r9}            @ voice 0 and 1: wave, position, step, volume
    ldr     r10, [r12, #32]         @ voice 2 wave
    ldr     r11, [r12, #36]         @ voice 2 position
    stmfd   sp!, {r12}
    ldr     lr, [r12, #40]          @ voice 2 step
    sub     sp, sp, #24
    str     lr, [sp, #0]
    ldr     lr, [r12, #44]          @ voice 2 volume
    str     lr, [sp, #4]
    ldr     lr, [r12, #48]          @ voice 3 wave
    str     lr, [sp, #8]
    ldr     lr, [r12, #52]          @ voice 3 position
    str     lr, [sp, #12]
    ldr     lr, [r12, #56]          @ voice 3 step
    str     lr, [sp, #16]
    ldr     lr, [r12, #60]          @ voice 3 volume
    str     lr, [sp, #20]

1:  @ voice 0 and 1 stay in registers
    mov     lr, r3, lsr #8
    and     lr, lr, #255
    ldrsb   lr, [r2, lr]
    mul     r12, lr, r5
    add     r3, r3, r4
    mov     lr, r7, lsr #8
    and     lr, lr, #255
    ldrsb   lr, [r6, lr]
    mla     r12, lr, r9, r12
    add     r7, r7, r8
    @ voice 2: wave in r10, position in r11
    mov     lr, r11, lsr #8
    and     lr, lr, #255
    ldrsb   lr, [r10, lr]
    stmfd   sp!, {r0}
    ldr     r0, [sp, #8]            @ voice 2 volume
    mla     r12, lr, r0, r12
    ldr     r0, [sp, #4]            @ voice 2 step
    add     r11, r11, r0
    @ voice 3 from the stack
    ldr     r0, [sp, #16]           @ position
    mov     lr, r0, lsr #8
    and     lr, lr, #255
    ldr     r0, [sp, #12]           @ wave
    ldrsb   lr, [r0, lr]
    ldr     r0, [sp, #24]           @ volume
    mla     r12, lr, r0, r12
    ldr     r0, [sp, #16]
    ldr     lr, [sp, #20]           @ step
    add     r0, r0, lr
    str     r0, [sp, #16]
    ldmfd   sp!, {r0}
    @ scale and clip
    mov     r12, r12, asr #6
    cmp     r12, #127
    movgt   r12, #127
    cmn     r12, #128
    mvnlt   r12, #127
    strb    r12, [r0], #1
    subs    r1, r1, #1
    bne     1b

    ldr     r0, [sp, #12]           @ voice 3 position
    add     sp, sp, #24
    ldmfd   sp!, {r12}
    str     r3, [r12, #4]
    str     r7, [r12, #20]
    str     r11, [r12, #36]
    str     r0, [r12, #52]
    ldmfd   sp!, {r4-r11, lr}
    bx      lr

    .size   mix_voices, . - mix_voices
