# Writes "hi" and its command tail to standard output, then ends with status 7.
.code16
.text
    movb $0x40, %ah
    movw $1, %bx
    movw $2, %cx
    movw $hi, %dx
    int $0x21
    movb $0x40, %ah
    movw $1, %bx
    movzbw 0x80, %cx
    movw $0x81, %dx
    int $0x21
    movw $0x4C07, %ax
    int $0x21
hi: .ascii "hi"
