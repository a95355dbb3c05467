@ ARM-state checks that need whole registers or modes: block transfers in all four modes with
@ write-back and the user-bank form, swaps, status registers with field masks and the banked
@ registers of each mode, and branches with interworking. Each returns 0 in r0 when every check
@ passed, else the number of the first failing one.

    .syntax unified
    .arm
    .text

@ Fails with check number \n unless \reg equals \value (uses ip).
    .macro expect reg, value, n, exit=fail
    ldr     ip, =\value
    cmp     \reg, ip
    movne   r0, #\n
    bne     \exit
    .endm

fail:
    ldmfd   sp!, {r4-r11, lr}
    bx      lr
pass:
    mov     r0, #0
    ldmfd   sp!, {r4-r11, lr}
    bx      lr

@ uint32_t arm_blocks(uint32_t* scratch): 64 words
    .global arm_blocks
    .type   arm_blocks, %function
arm_blocks:
    stmfd   sp!, {r4-r11, lr}
    mov     r11, r0
    mov     r1, #1
    mov     r2, #2
    mov     r3, #3
    mov     r0, r11
    stmia   r0!, {r1-r3}            @ increment after
    sub     r4, r0, r11
    expect  r4, 12, 1
    ldr     r4, [r11, #8]
    expect  r4, 3, 2
    add     r0, r11, #32
    stmib   r0!, {r1-r3}            @ increment before: words 9, 10, 11
    sub     r4, r0, r11
    expect  r4, 44, 3
    ldr     r4, [r11, #36]
    expect  r4, 1, 4
    add     r0, r11, #96
    stmda   r0!, {r1-r3}            @ decrement after: words 22, 23, 24
    sub     r4, r0, r11
    expect  r4, 84, 5
    ldr     r4, [r11, #88]
    expect  r4, 1, 6
    ldr     r4, [r11, #96]
    expect  r4, 3, 7
    add     r0, r11, #128
    stmdb   r0!, {r1-r3}            @ decrement before: words 29, 30, 31
    sub     r4, r0, r11
    expect  r4, 116, 8
    ldr     r4, [r11, #124]
    expect  r4, 3, 9
    @ Loads in the four modes, back from the same places.
    mov     r0, r11
    ldmia   r0!, {r5-r7}
    add     r4, r5, r6
    add     r4, r4, r7
    expect  r4, 6, 10
    add     r0, r11, #32
    ldmib   r0, {r5-r7}
    expect  r7, 3, 11
    add     r0, r11, #96
    ldmda   r0!, {r5-r7}
    expect  r5, 1, 12
    sub     r4, r0, r11
    expect  r4, 84, 13
    add     r0, r11, #128
    ldmdb   r0!, {r5-r7}
    expect  r7, 3, 14
    @ The base in the list of a load: the loaded value wins.
    add     r0, r11, #256
    str     r2, [r0]
    mov     r5, r0
    ldmia   r5, {r5}
    expect  r5, 2, 15
    @ The user-bank form: from IRQ mode, {r13, r14}^ are System's.
    mov     r8, sp
    mov     r9, lr
    mrs     r10, cpsr
    msr     cpsr_c, #0xD2           @ IRQ mode, interrupts masked
    mov     r6, sp                  @ keep IRQ's own
    mov     r7, lr
    ldr     sp, =0x11112222
    ldr     lr, =0x33334444
    add     r0, r11, #160
    stmia   r0, {r13, r14}^
    mov     sp, r6
    mov     lr, r7
    msr     cpsr_c, r10
    ldr     r4, [r11, #160]
    cmp     r4, r8
    movne   r0, #16
    bne     fail
    ldr     r4, [r11, #164]
    cmp     r4, r9
    movne   r0, #17
    bne     fail
    b       pass
    .pool

@ uint32_t arm_swap(uint32_t* scratch)
    .global arm_swap
    .type   arm_swap, %function
arm_swap:
    stmfd   sp!, {r4-r11, lr}
    ldr     r1, =0xA1B2C3D4
    str     r1, [r0]
    ldr     r2, =0x01020304
    swp     r3, r2, [r0]
    expect  r3, 0xA1B2C3D4, 1
    ldr     r4, [r0]
    expect  r4, 0x01020304, 2
    mov     r2, #0xEE
    add     r5, r0, #1
    swpb    r3, r2, [r5]
    expect  r3, 0x03, 3
    ldr     r4, [r0]
    expect  r4, 0x0102EE04, 4
    b       pass
    .pool

@ The status register checks leave through here: whatever mode a failure left, the entry CPSR
@ (System mode, interrupts as they were) comes back.
psr_fail:
    msr     cpsr_fc, r11
    b       fail

@ uint32_t arm_psr_and_banks(void)
    .global arm_psr_and_banks
    .type   arm_psr_and_banks, %function
arm_psr_and_banks:
    stmfd   sp!, {r4-r11, lr}
    mrs     r11, cpsr               @ System mode on entry
    @ Field masks: only the flags byte changes with _f.
    ldr     r1, =0xF00000FF
    msr     cpsr_f, r1
    mrs     r2, cpsr
    and     r3, r2, #0xF0000000
    expect  r3, 0xF0000000, 1, psr_fail
    eor     r3, r2, r11
    bic     r3, r3, #0xF0000000
    expect  r3, 0, 1, psr_fail
    msr     cpsr_f, #0
    @ FIQ has its own r8-r14; System's come back on return.
    ldr     r8, =0x88888888
    ldr     r12, =0xCCCCCCCC
    mov     r4, sp
    mov     r3, r11                 @ r8-r14 are FIQ's own in FIQ mode
    msr     cpsr_c, #0xD1           @ FIQ mode
    mov     r8, #8
    mov     r12, #12
    mov     sp, #13
    msr     spsr_fsxc, r3           @ SPSR of FIQ, all fields
    mrs     r6, spsr
    msr     cpsr_c, #0xDF           @ System again
    mov     r5, r12                 @ before the checks, which use r12
    expect  r8, 0x88888888, 2, psr_fail
    expect  r5, 0xCCCCCCCC, 3, psr_fail
    cmp     sp, r4
    movne   r0, #4
    bne     psr_fail
    cmp     r6, r11
    movne   r0, #5
    bne     psr_fail
    msr     cpsr_c, #0xD1           @ FIQ keeps its values
    mov     r5, r8
    mov     r6, r12
    mov     r7, sp
    msr     cpsr_c, #0xDF
    expect  r5, 8, 6, psr_fail
    expect  r6, 12, 7, psr_fail
    expect  r7, 13, 8, psr_fail
    @ IRQ and Supervisor have their own r13/r14; r8-r12 are shared.
    msr     cpsr_c, #0xD3
    mov     r9, sp
    msr     cpsr_c, #0xDF
    expect  r9, 0x03007FE0, 9, psr_fail
    @ SPSR write with a field mask: the control byte only.
    msr     cpsr_c, #0xD2
    ldr     r1, =0xF000001F
    msr     spsr_fsxc, r1
    mov     r1, #0x10
    msr     spsr_c, r1
    mrs     r2, spsr
    msr     cpsr_c, #0xDF
    expect  r2, 0xF0000010, 10, psr_fail
    msr     cpsr_fc, r11
    b       pass
    .pool

@ uint32_t arm_interworking(void): BX to Thumb and back, BL, a return through BX LR.
    .global arm_interworking
    .type   arm_interworking, %function
arm_interworking:
    stmfd   sp!, {r4-r11, lr}
    mov     r0, #5
    adr     r1, thumb_double + 1
    mov     lr, pc
    bx      r1
    expect  r0, 10, 1
    bl      arm_add_seven
    expect  r0, 17, 2
    mov     r2, #0
    adr     r3, 1f
    bx      r3                      @ ARM to ARM through BX
    mov     r2, #1                  @ skipped
1:  expect  r2, 0, 3
    b       pass
    .pool

arm_add_seven:
    add     r0, r0, #7
    bx      lr

    .thumb
    .thumb_func
thumb_double:
    adds    r0, r0, r0
    bx      lr
