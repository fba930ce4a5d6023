// FIND "TEXT" FILE: the part of DOS's FIND that SERVE.BAT uses, for DOSBox,
// which has no FIND. Status (ERRORLEVEL) 0 when FILE holds TEXT, 1 when it
// does not, 2 when the arguments are not a quoted text and a file name or
// FILE cannot be read whole (at most 32 KiB). It prints nothing.
    .code16
    .text
    .globl _start
    .set BUFFER, 0x1000
    .set BUFFER_SIZE, 0x8000
_start:
    cld
    mov $0x81, %si
1:  lodsb
    cmp $' ', %al
    je 1b
    cmp $'\t', %al
    je 1b
    cmp $'"', %al
    jne bad
    mov %si, text_start
2:  lodsb
    cmp $0x0D, %al
    je bad
    cmp $'"', %al
    jne 2b
    mov %si, %cx
    dec %cx
    sub text_start, %cx
    jcxz bad
    mov %cx, text_length
3:  lodsb
    cmp $' ', %al
    je 3b
    cmp $'\t', %al
    je 3b
    cmp $0x0D, %al
    je bad
    lea -1(%si), %dx
4:  lodsb
    cmp $' ', %al
    je 5f
    cmp $'\t', %al
    je 5f
    cmp $0x0D, %al
    jne 4b
5:  movb $0, -1(%si)
    mov $0x3D00, %ax
    int $0x21
    jc bad
    mov %ax, %bx
    mov $0x3F, %ah
    mov $BUFFER, %dx
    mov $BUFFER_SIZE, %cx
    int $0x21
    jc bad
    cmp $BUFFER_SIZE, %ax
    jae bad
    mov %ax, %dx
    mov $0x3E, %ah
    int $0x21
    // Each place the text may start, from the first to the last.
    mov %dx, %cx
    sub text_length, %cx
    jb not_found
    inc %cx
    mov $BUFFER, %bx
6:  push %cx
    mov %bx, %di
    mov text_start, %si
    mov text_length, %cx
    repe cmpsb
    pop %cx
    je found
    inc %bx
    loop 6b
not_found:
    mov $0x4C01, %ax
    int $0x21
found:
    mov $0x4C00, %ax
    int $0x21
bad:
    mov $0x4C02, %ax
    int $0x21

text_start:
    .word 0
text_length:
    .word 0
