// HOOK21: hooks INT 21h, passing every call on, and stays resident: a
// program loaded after NWLINK that NWLINK /U must not unload under.
    .code16
    .text
    .globl _start
_start:
    jmp install
handler:
    ljmp *%cs:old21
old21:
    .word 0, 0
install:
    mov $0x3521, %ax
    int $0x21
    mov %bx, old21
    mov %es, old21 + 2
    mov $0x2521, %ax
    mov $handler, %dx
    int $0x21
    mov $0x3100, %ax
    mov $(install - _start + 0x100 + 15) / 16, %dx
    int $0x21

    .section .note.GNU-stack, "", @progbits
