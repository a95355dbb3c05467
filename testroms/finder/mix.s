@ Hand-placed ARM and Thumb code for the function finder: every function sits at a fixed address so
@ tests can name the exact functions, ends and targets the finder must produce.
    .syntax unified
    .text

@ ---- ARM ------------------------------------------------------------------------------------
    .arm
    .global start
start:                              @ 0x08000000
    stmdb   sp!, {r4, lr}
    ldr     r3, =thumb_main + 1
    mov     lr, pc                  @ lr = 0x08000010: the return address of the call through r3
    bx      r3                      @ interworking call into Thumb
after_call:                         @ 0x08000010
    bl      arm_helper
    bl      tail_caller
    bl      cond_ret
    ldr     lr, =slot_return
    stmdb   sp!, {r4, lr}           @ lr holds a known address when stored ...
    ldmia   sp!, {r4, pc}           @ ... so the return through the stack slot resolves
    .ltorg

    .org    0x100
arm_helper:                         @ 0x08000100: falls into arm_helper2
    add     r0, r0, #1
arm_helper2:                        @ 0x08000104
    add     r0, r0, #2
    bx      lr

    .org    0x140
tail_caller:                        @ 0x08000140: tail call
    mov     r0, #5
    b       arm_helper2

    .org    0x180
cond_ret:                           @ 0x08000180: a conditional return followed by the opposite branch
    cmp     r0, #0
    bxne    lr
    beq     cond_zero
    .word   0xE7F000F0              @ undefined: never reached

    .org    0x1A0
cond_zero:                          @ 0x080001A0
    mov     r0, #1
slot_return:                        @ 0x080001A4
    bx      lr

    .org    0x1C0
arm_far:                            @ 0x080001C0: reached only from Thumb through BX
    stmdb   sp!, {r4, lr}
    mov     r0, #0
    ldmia   sp!, {r4, lr}
    bx      lr

@ ---- Thumb ----------------------------------------------------------------------------------
    .thumb
    .org    0x200
    .thumb_func
thumb_main:                         @ 0x08000200
    push    {lr}
    bl      thumb_leaf
    movs    r0, #2
    bl      thumb_switch
    ldr     r2, =thumb_callback + 1 @ a code pointer in a literal pool
    ldr     r1, =arm_far
    bx      r1                      @ tail call into ARM
    .ltorg

    .org    0x240
    .thumb_func
thumb_leaf:                         @ 0x08000240
    adds    r0, #1
    swi     5                       @ returns: the walk goes on
    bx      lr

    .org    0x260
    .thumb_func
thumb_switch:                       @ 0x08000260: a bounded jump table through a move to PC
    cmp     r0, #3
    bhi     sw_default
    lsls    r0, r0, #2
    ldr     r1, =sw_table
    adds    r0, r0, r1
    ldr     r0, [r0]
    mov     pc, r0
    .ltorg
    .align  2
sw_table:                           @ 0x08000274
    .word   sw_case0, sw_case1, sw_case2, sw_case3
sw_case0:                           @ 0x08000284
    movs    r0, #10
    bx      lr
sw_case1:                           @ 0x08000288
    movs    r0, #11
    bx      lr
sw_case2:                           @ 0x0800028C
    movs    r0, #12
    bx      lr
sw_case3:                           @ 0x08000290
    movs    r0, #13
sw_default:                         @ 0x08000292: case 3 falls into the default
    bx      lr

    .org    0x2C0
    .thumb_func
thumb_callback:                     @ 0x080002C0: known only through the literal pool
    push    {r4, lr}
    movs    r4, #0
    swi     0                       @ does not return
    pop     {r4, pc}

@ ---- IWRAM code, copied from 0x08000800 -----------------------------------------------------
    .section .iwram_code, "ax"
    .arm
ram_entry:                          @ 0x03000000
    stmdb   sp!, {lr}
    cmp     r0, #0
    beq     ram_skip
    add     r0, r0, #1
ram_skip:                           @ 0x03000010
    bl      ram_helper
    ldmia   sp!, {pc}
ram_helper:                         @ 0x03000018
    bx      lr
