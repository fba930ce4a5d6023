/* SIPTEST.COM: the test's start, then siphash.S as NWLINK holds it. */
OUTPUT_FORMAT(elf32-i386)
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.startup))
        KEEP(*(.resident))
        KEEP(*(.resident_data))
        KEEP(*(.install))
    }
    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
