@ A guest loop that crosses translated functions: `count` and `check` are separate functions (each
@ is a branch target), so every turn is a call of the other function followed by a return. R1 holds
@ the number of turns; the loop leaves through a computed branch to 0x100, where nothing is translated.
    .arm
    .section .text
    .global _start
_start:
    mov r0, #0
    b count
count:
    add r0, r0, #1
    b check
check:
    cmp r0, r1
    blt count
    mov r2, #0x100
    bx r2
