// PRESS WORD...: puts keys into the BIOS keyboard buffer (INT 16h, 05h) as if
// they had been pressed, for the program that runs next. Each WORD is four
// hex digits, the scan code then the character (1C0D Enter, 3B00 F1, 4800
// the up arrow). Status 0 when every key went in, 1 when the buffer was full
// or a word is not four hex digits.
    .code16
    .text
    .globl _start
_start:
    cld
    mov $0x81, %si
next_word:
    lodsb
    cmp $' ', %al
    je next_word
    cmp $'\t', %al
    je next_word
    cmp $0x0D, %al
    je done
    dec %si
    xor %cx, %cx
    mov $4, %bl
1:  lodsb
    call hex_digit
    jc failed
    shl $4, %cx
    or %al, %cl
    dec %bl
    jnz 1b
    // The word must end here.
    mov (%si), %al
    cmp $' ', %al
    je 2f
    cmp $'\t', %al
    je 2f
    cmp $0x0D, %al
    jne failed
2:  mov $0x05, %ah
    int $0x16
    test %al, %al
    jnz failed
    jmp next_word
done:
    mov $0x4C00, %ax
    int $0x21
failed:
    mov $0x4C01, %ax
    int $0x21

// AL = the value of the hex digit in AL; carry set when it is none.
hex_digit:
    cmp $'0', %al
    jb 9f
    cmp $'9', %al
    ja 1f
    sub $'0', %al
    clc
    ret
1:  or $0x20, %al
    cmp $'a', %al
    jb 9f
    cmp $'f', %al
    ja 9f
    sub $'a' - 10, %al
    clc
    ret
9:  stc
    ret

    .section .note.GNU-stack, "", @progbits
