# Asks for an interrupt that no workstation serves.
.code16
.text
    nop
    int $0x33
    movw $0x4C00, %ax
    int $0x21
