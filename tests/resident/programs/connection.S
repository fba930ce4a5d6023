# Asks for the connection number (INT 21h DCh) with every register set to a
# value of its own, then writes AX BX CX DX SI DI and FLAGS as the call left
# them, 14 bytes low byte first, to standard output, and ends with status 0.
.code16
.text
    movw $0xDC00, %ax
    movw $0x1111, %bx
    movw $0x2222, %cx
    movw $0x3333, %dx
    movw $0x4444, %si
    movw $0x5555, %di
    stc
    int $0x21
    movw %ax, regs
    movw %bx, regs + 2
    movw %cx, regs + 4
    movw %dx, regs + 6
    movw %si, regs + 8
    movw %di, regs + 10
    pushf
    popw %ax
    andw $0x08D5, %ax          # OF DF... SF ZF AF PF CF: the arithmetic flags
    movw %ax, regs + 12
    movb $0x40, %ah
    movw $1, %bx
    movw $14, %cx
    movw $regs, %dx
    int $0x21
    movw $0x4C00, %ax
    int $0x21
regs: .space 14
