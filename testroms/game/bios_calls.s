@ Thin Thumb wrappers around the BIOS calls the game uses. Each is one SWI; the register use is
@ the BIOS's own, so most wrappers need nothing else.

    .syntax unified
    .thumb
    .text

    .macro  bios_call name, number
    .global \name
    .thumb_func
\name:
    swi     \number
    bx      lr
    .endm

    bios_call bios_vblank_intr_wait, 0x05   @ void (void)
    bios_call bios_cpu_set, 0x0B            @ void (const void *src, void *dst, u32 control)
    bios_call bios_cpu_fast_set, 0x0C       @ void (const void *src, void *dst, u32 control)
    bios_call bios_bit_unpack, 0x10         @ void (const void *src, void *dst, const BitUnPackInfo *)
    bios_call bios_rl_uncomp_vram, 0x15     @ void (const void *src, void *dst)
    bios_call bios_sqrt, 0x08               @ u32 (u32)

@ s32 bios_div(s32 numerator, s32 denominator, s32 *remainder)
@ Div returns the quotient in r0 and the remainder in r1, and leaves r2 alone.
    .global bios_div
    .thumb_func
bios_div:
    swi     0x06
    str     r1, [r2]
    bx      lr
