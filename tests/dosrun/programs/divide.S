# Divides by zero.
.code16
.text
    xorw %cx, %cx
    divw %cx
    movw $0x4C00, %ax
    int $0x21
