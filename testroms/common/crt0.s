@ Cartridge start-up: the header the console expects at 0x08000000, then the code that prepares
@ RAM and calls main().

    .syntax unified
    .arm
    .section .header, "ax"
    .global _start
_start:
    b       crt0_reset              @ 0x00 entry branch

@ 0x04-0x9F logo area. Only the console's own boot check reads it; ours is a plain pattern.
    .set    logo_byte, 0
    .rept   156
    .byte   (logo_byte * 73 + 29) & 0xFF
    .set    logo_byte, logo_byte + 1
    .endr

    .space  12                      @ 0xA0 title      (written by kwy_cart_stamp)
    .space  4                       @ 0xAC game code  (written by kwy_cart_stamp)
    .space  2                       @ 0xB0 maker code (written by kwy_cart_stamp)
    .byte   0x96                    @ 0xB2 fixed value
    .byte   0x00                    @ 0xB3 main unit code
    .byte   0x00                    @ 0xB4 device type
    .space  7                       @ 0xB5 reserved
    .byte   0x00                    @ 0xBC software version
    .byte   0x00                    @ 0xBD complement (written by kwy_cart_stamp)
    .space  2                       @ 0xBE reserved

    .section .crt0, "ax"
crt0_reset:
    @ Entered in System mode. The BIOS set the stacks, but a start without the BIOS intro may
    @ not have, so set the two a game uses.
    msr     cpsr_fc, #0xD2          @ IRQ mode
    ldr     sp, =0x03007FA0
    msr     cpsr_fc, #0xDF          @ System mode, interrupts masked until main enables them
    ldr     sp, =0x03007F00

    ldr     r0, =__iwram_lma
    ldr     r1, =__iwram_start
    ldr     r2, =__iwram_end
    bl      copy_words
    ldr     r0, =__ewram_lma
    ldr     r1, =__ewram_start
    ldr     r2, =__ewram_end
    bl      copy_words
    ldr     r0, =__bss_start
    ldr     r1, =__bss_end
    bl      zero_words
    ldr     r0, =__ewram_bss_start
    ldr     r1, =__ewram_bss_end
    bl      zero_words

    msr     cpsr_fc, #0x1F          @ unmask IRQs; IME stays 0 until the game sets it
    ldr     r3, =main
    mov     lr, pc
    bx      r3                      @ main is Thumb code
idle:
    b       idle

@ r0 source, r1 destination, r2 destination end (word aligned)
copy_words:
    cmp     r1, r2
    ldrlo   r3, [r0], #4
    strlo   r3, [r1], #4
    blo     copy_words
    bx      lr

@ r0 start, r1 end (word aligned)
zero_words:
    mov     r2, #0
1:  cmp     r0, r1
    strlo   r2, [r0], #4
    blo     1b
    bx      lr

    .pool
