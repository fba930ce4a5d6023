# Finds the VLM entry (INT 2Fh AX=7A20h), far-calls its probe (module 40h,
# function 1) and ends with the low byte of AX as its status; 99 when the
# entry did not remove the three pushed words, 98 without a VLM.
.code16
.text
    movw $0x7A20, %ax
    xorw %bx, %bx
    int $0x2F
    testw %ax, %ax
    jnz novlm
    movw %bx, entry
    movw %es, entry+2
    movw %sp, %bp
    pushw $0
    pushw $0x40
    pushw $1
    lcall *entry
    cmpw %sp, %bp
    jne unbalanced
    movb $0x4C, %ah
    int $0x21
unbalanced:
    movw $0x4C63, %ax
    int $0x21
novlm:
    movw $0x4C62, %ax
    int $0x21
entry: .word 0, 0
