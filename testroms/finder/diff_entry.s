@ Entry of the finder's differential program: an ARM stub at 0x08000000 that tail-calls the Thumb
@ main through a register, as cartridge start-up code does.
    .syntax unified
    .text
    .arm
    .global start
start:
    ldr     r12, =diff_main + 1
    bx      r12
    .ltorg
