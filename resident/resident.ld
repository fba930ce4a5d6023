/* NWLINK.COM: the resident part first (what stays in memory), then the
   installation code, which DOS takes back when the program stays resident. */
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
        . = ALIGN(16);
        __resident_end = .;
        KEEP(*(.install))
        . = ALIGN(16);
        /* The install's receive ECBs and packets lie past the file. */
        __install_end = .;
    }
    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}

/* Paragraphs from the program segment prefix to the end of the resident part. */
__resident_paragraphs = __resident_end / 16;
ASSERT(__resident_end <= 0x10000, "the resident part does not fit in one segment")
