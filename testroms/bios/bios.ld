/* Our console BIOS: 16 KiB of ROM at address 0, vectors first. It owns no RAM of its own beyond
   the stacks and the words at the top of IWRAM that the console defines (0x03007FF8-0x03007FFF),
   so any initialised or zeroed C data is a mistake and stops the link. */
OUTPUT_ARCH(arm)
ENTRY(bios_vectors)

MEMORY {
    bios (rx) : ORIGIN = 0x00000000, LENGTH = 16K
}

SECTIONS {
    .text : {
        KEEP(*(.vectors))
        *(.text .text.*)
        *(.rodata .rodata.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    } > bios

    .data : { *(.data .data.*) } > bios
    .bss : { *(.bss .bss.* COMMON) } > bios

    /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment) }
}

ASSERT(SIZEOF(.data) == 0 && SIZEOF(.bss) == 0, "the BIOS must not have writable C data")
