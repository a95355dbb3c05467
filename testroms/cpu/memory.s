@ Loads, stores, swaps and block transfers in ARM state: rotated and sign-extended loads at odd
@ addresses, write-back with the base as destination, the base inside the register list, empty
@ lists and the addressing modes of LDM/STM.

#include "check.inc"

    .syntax unified
    .arm

    .bss
    .align  4
scratch:
    .space  256

    .text
    .global main
main:
    ldr     r9, =scratch
    ldr     r0, =0x8899AABB
    str     r0, [r9]

    @ Misaligned word, halfword and signed loads.
    ldr     r0, [r9, #1]
    CHECK   1, r0, 0xBB8899AA
    ldrh    r0, [r9, #1]
    CHECK   2, r0, 0xBB0000AA
    ldrsh   r0, [r9, #1]
    CHECK   3, r0, 0xFFFFFFAA
    ldrsb   r0, [r9, #1]
    CHECK   4, r0, 0xFFFFFFAA
    ldrsh   r0, [r9, #2]
    CHECK   5, r0, 0xFFFF8899
    ldrb    r0, [r9, #3]
    CHECK   6, r0, 0x88
    ldr     r0, [r9, #2]
    CHECK   7, r0, 0xAABB8899

    @ Stores ignore the low address bits of their width.
    ldr     r0, =0x11223344
    str     r0, [r9, #7]
    ldr     r1, [r9, #4]
    CHECK   10, r1, 0x11223344
    mov     r1, #0
    str     r1, [r9, #8]
    strh    r0, [r9, #9]
    ldr     r1, [r9, #8]
    CHECK   11, r1, 0x3344
    strb    r0, [r9, #11]
    ldr     r1, [r9, #8]
    CHECK   12, r1, 0x44003344

    @ Indexing and write-back.
    add     r1, r9, #16
    mov     r2, #4
    str     r2, [r1], #4
    CHECK   20, r1, scratch + 20
    str     r2, [r1, #4]!
    CHECK   21, r1, scratch + 24
    ldr     r3, [r1, -r2, lsl #1]
    CHECK   22, r3, 4
    ldr     r3, [r1, #-8]!
    CHECK   23, r1, scratch + 16
    ldrh    r3, [r1], #2
    CHECK   24, r1, scratch + 18
    ldrsb   r3, [r1, #-2]!
    CHECK   25, r1, scratch + 16

    @ A load whose base is its destination keeps the loaded value.
    add     r0, r9, #16
    .word   0xe4900004              @ ldr r0, [r0], #4
    CHECK   30, r0, 4
    @ A store with write-back of its own base stores the old base and writes the new one.
    add     r0, r9, #32
    .word   0xe5a00004              @ str r0, [r0, #4]!
    CHECK   31, r0, scratch + 36
    ldr     r1, [r9, #36]
    CHECK   32, r1, scratch + 32

    @ Swaps.
    ldr     r0, =0x11223344
    str     r0, [r9, #40]
    ldr     r1, =0xAABBCCDD
    add     r2, r9, #41
    swp     r0, r1, [r2]
    CHECK   40, r0, 0x44112233
    ldr     r0, [r9, #40]
    CHECK   41, r0, 0xAABBCCDD
    swpb    r0, r1, [r2]
    CHECK   42, r0, 0xCC
    ldr     r0, [r9, #40]
    CHECK   43, r0, 0xAABBDDDD

    @ Block transfers: the four addressing modes.
    add     r0, r9, #64
    mov     r1, #1
    mov     r2, #2
    mov     r3, #3
    stmia   r0!, {r1-r3}
    CHECK   50, r0, scratch + 76
    ldmdb   r0!, {r4-r6}
    CHECK   51, r0, scratch + 64
    CHECK   52, r4, 1
    CHECK   53, r6, 3
    ldmib   r0, {r4, r5}
    CHECK   54, r4, 2
    CHECK   55, r5, 3
    add     r0, r9, #72
    ldmda   r0, {r4, r5}
    CHECK   56, r4, 2
    CHECK   57, r5, 3
    mov     r1, #7
    stmdb   r0, {r1, r2}
    ldr     r4, [r9, #64]
    CHECK   58, r4, 7
    ldr     r4, [r9, #68]
    CHECK   59, r4, 2

    @ Base inside the list.
    add     r0, r9, #96
    mov     r1, #0x55
    .word   0xe8a00003              @ stmia r0!, {r0, r1}: the lowest register stores the old base
    ldr     r2, [r9, #96]
    CHECK   60, r2, scratch + 96
    CHECK   61, r0, scratch + 104
    add     r1, r9, #112
    mov     r0, #0x66
    .word   0xe8a10003              @ stmia r1!, {r0, r1}: a later register stores the new base
    ldr     r2, [r9, #116]
    CHECK   62, r2, scratch + 120
    add     r0, r9, #96
    .word   0xe8b00003              @ ldmia r0!, {r0, r1}: the loaded value wins
    CHECK   63, r0, scratch + 96
    CHECK   64, r1, 0x55

    @ Empty lists transfer R15 and move the base by 64 bytes.
    add     r0, r9, #128
    ldr     r1, =empty_load_done
    str     r1, [r0]
    .word   0xe8b00000              @ ldmia r0!, {}
    b       empty_load_missed
empty_load_done:
    CHECK   70, r0, scratch + 192
    sub     r0, r0, #64
empty_store:
    .word   0xe8a00000              @ stmia r0!, {}
    CHECK   71, r0, scratch + 192
    ldr     r1, [r9, #128]
    ldr     r2, =empty_store + 12
    CHECKR  72, r1, r2

    @ Load multiple into R15 continues at the loaded address.
    ldr     r1, =ldm_pc_done
    str     r1, [r9, #200]
    add     r0, r9, #196
    ldmib   r0, {pc}
    b       ldm_pc_missed
ldm_pc_done:

    b       checks_passed

empty_load_missed:
    mov     r11, #0
    ldr     r12, =73
    b       check_failed
ldm_pc_missed:
    mov     r11, #0
    ldr     r12, =74
    b       check_failed

    CHECK_EXITS
    .pool
