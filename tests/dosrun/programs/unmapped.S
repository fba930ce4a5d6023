# Reads memory past the emulated machine's, through a 32-bit address.
.code16
.text
    movl $0x00400000, %ebx
    addr32 movb (%ebx), %al
    movw $0x4C00, %ax
    int $0x21
