/* A .COM image: one segment, loaded at offset 100h after the program
   segment prefix, the entry first. The stack the program needs
   (__stack_reserve, set per program) must fit above the zeroed storage. */
OUTPUT_FORMAT(elf32-i386)
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.startup))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    /* Static constructors would never run: the start-up calls none. */
    .init : { KEEP(*(.init_array .init_array.* .ctors .ctors.* .preinit_array .init)) }
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        __bss_end = .;
    }
    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.fini_array*) *(.dtors*) }
}

/* The program segment prefix DOS builds below the image. */
nw_psp_command_tail = 0x80;

__memory_needed = __bss_end + __stack_reserve;
ASSERT(SIZEOF(.init) == 0, "static constructors are not allowed in the freestanding code")
ASSERT(__memory_needed <= 0x10000, "program, data and stack do not fit in one 64 KiB segment")
