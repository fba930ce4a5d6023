// HOLDOPEN PROGRAM ARGS: runs C:\PROGRAM.COM with ARGS while a handle of its
// own (NUL) stays open and is inherited, so that the program's first free
// DOS handle is one higher than usual. Ends with the program's exit status;
// 255 when it could not be run.
    .code16
    .text
    .globl _start
_start:
    cld
    mov $stack_top, %sp
    // Keep 4 KiB, so that DOS has room to load the program.
    mov $0x4A00, %ax
    mov $0x100, %bx
    int $0x21
    jc failed
    mov $0x3D00, %ax
    mov $nul_device, %dx
    int $0x21
    jc failed

    // The tail: skip blanks, the program name up to the next blank, the rest.
    mov $0x81, %si
    mov $name_end, %di
1:  lodsb
    cmp $' ', %al
    je 1b
    cmp $0x0D, %al
    je failed
2:  stosb
    lodsb
    cmp $' ', %al
    je 3f
    cmp $0x0D, %al
    je 3f
    jmp 2b
3:  dec %si
    mov $'.', %al
    stosb
    mov $'C', %al
    stosb
    mov $'O', %al
    stosb
    mov $'M', %al
    stosb
    xor %al, %al
    stosb
    // The child's tail: what follows the name, with its length byte.
    mov $tail + 1, %di
    xor %cx, %cx
4:  lodsb
    stosb
    cmp $0x0D, %al
    je 5f
    inc %cx
    jmp 4b
5:  mov %cl, tail
    mov %cs, block_tail_segment
    mov %cs, block_fcb1_segment
    mov %cs, block_fcb2_segment
    mov $0x4B00, %ax
    mov $path, %dx
    mov $block, %bx
    push %cs
    pop %es
    int $0x21
    push %cs
    pop %ds
    push %cs
    pop %ss
    mov $stack_top, %sp
    jc failed
    mov $0x4D00, %ax
    int $0x21
    mov $0x4C, %ah
    int $0x21
failed:
    mov $0x4CFF, %ax
    int $0x21

nul_device:
    .asciz "NUL"
path:
    .ascii "C:\\"
name_end:
    .space 16
    .balign 2
block:
    .word 0                      // the environment: a copy of ours
    .word tail
block_tail_segment:
    .word 0
    .word 0x5C
block_fcb1_segment:
    .word 0
    .word 0x6C
block_fcb2_segment:
    .word 0
tail:
    .space 130
    .balign 2
    .space 512
stack_top:

    .section .note.GNU-stack, "", @progbits
