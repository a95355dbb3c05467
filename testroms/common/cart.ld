/* Cartridge images: code and constants run from ROM at 0x08000000; sections named .iwram*
   (code or data) and .data are copied to IWRAM at start-up, .ewram* to EWRAM; .bss and
   .ewram_bss are zeroed. IWRAM below 0x03000100 is the result block of kwy_result.h and above
   0x03006000 belongs to the stacks (System 0x03007F00, IRQ 0x03007FA0, Supervisor 0x03007FE0). */
OUTPUT_ARCH(arm)
ENTRY(_start)

MEMORY {
    rom   (rx)  : ORIGIN = 0x08000000, LENGTH = 32M
    ewram (rwx) : ORIGIN = 0x02000000, LENGTH = 256K
    iwram (rwx) : ORIGIN = 0x03000100, LENGTH = 0x5F00
}

SECTIONS {
    .text : {
        KEEP(*(.header))
        KEEP(*(.crt0))
        *(.text .text.*)
        *(.glue_7 .glue_7t .v4_bx .vfp11_veneer)
    } > rom

    .rodata : ALIGN(4) {
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > rom

    .iwram : ALIGN(4) {
        __iwram_start = .;
        *(.iwram .iwram.*)
        *(.data .data.*)
        . = ALIGN(4);
        __iwram_end = .;
    } > iwram AT > rom
    __iwram_lma = LOADADDR(.iwram);

    .bss (NOLOAD) : ALIGN(4) {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > iwram

    .ewram : ALIGN(4) {
        __ewram_start = .;
        *(.ewram .ewram.*)
        . = ALIGN(4);
        __ewram_end = .;
    } > ewram AT > rom
    __ewram_lma = LOADADDR(.ewram);

    .ewram_bss (NOLOAD) : ALIGN(4) {
        __ewram_bss_start = .;
        *(.ewram_bss .ewram_bss.*)
        . = ALIGN(4);
        __ewram_bss_end = .;
    } > ewram

    /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment) }
}
