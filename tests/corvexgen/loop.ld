/* The cross-function loop fixture, a flat ARM image at the cartridge address. */
ENTRY(_start)
SECTIONS
{
    . = 0x08000000;
    .text : { *(.text*) }
    /DISCARD/ : { *(.ARM.attributes) *(.comment) }
}
