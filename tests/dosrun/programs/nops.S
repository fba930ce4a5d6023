# One interrupt, then a straight run of 40 NOPs, then the end.
.code16
.text
    movw $0x3000, %ax
    int $0x21
    .fill 40, 1, 0x90
    movw $0x4C00, %ax
    int $0x21
