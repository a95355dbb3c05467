/* Function-finder fixtures: code at the cartridge address, and code that runs from IWRAM kept in
   the image at 0x08000800 (the finder sees it as a private image). */
OUTPUT_ARCH(arm)
ENTRY(start)

SECTIONS {
    .text 0x08000000 : {
        *(.text .text.*)
        *(.rodata .rodata.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    }
    ASSERT(. <= 0x08000800, "ROM code must end below the copied IWRAM code")

    .iwram_code 0x03000000 : AT(0x08000800) { *(.iwram_code) }

    /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .data .bss) }
}
