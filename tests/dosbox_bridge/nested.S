// NESTED: asks for the shell's connection number (INT 21h DCh) over and over
// while a timer tick handler of its own asks the same once more, from inside
// a call the resident is serving. Prints the last outer answer and the
// nested one: "outer AL=05 nested CF=1 AX=001F" when the resident refuses
// the nested call and still serves the outer one. Status 1 when no tick came
// during a call within 500 calls.
    .code16
    .text
    .globl _start
_start:
    cld
    mov $0x351C, %ax
    int $0x21
    mov %bx, old1c
    mov %es, old1c + 2
    mov $0x251C, %ax
    mov $tick, %dx
    int $0x21

    mov $500, %cx
1:  movb $1, in_call
    mov $0xDC00, %ax
    int $0x21
    movb $0, in_call
    mov %al, outer_al
    cmpb $0, tick_done
    jne 2f
    loop 1b
2:  push %ds
    lds old1c, %dx
    mov $0x251C, %ax
    int $0x21
    pop %ds
    cmpb $0, tick_done
    je no_tick

    mov $outer_text, %dx
    call print
    mov outer_al, %al
    call print_hex_byte
    mov $nested_text, %dx
    call print
    mov nested_flags, %al
    and $1, %al
    add $'0', %al
    call print_char
    mov $ax_text, %dx
    call print
    mov nested_ax + 1, %al
    call print_hex_byte
    mov nested_ax, %al
    call print_hex_byte
    mov $line_end, %dx
    call print
    mov $0x4C00, %ax
    int $0x21
no_tick:
    mov $0x4C01, %ax
    int $0x21

// The nested call, once, while the loop is inside INT 21h.
tick:
    cmpb $0, %cs:in_call
    je 1f
    cmpb $0, %cs:tick_done
    jne 1f
    movb $1, %cs:tick_done
    push %ax
    mov $0xDC00, %ax
    int $0x21
    mov %ax, %cs:nested_ax
    pushf
    pop %ax
    mov %al, %cs:nested_flags
    pop %ax
1:  ljmp *%cs:old1c

print:
    mov $0x09, %ah
    int $0x21
    ret
print_char:
    mov %al, %dl
    mov $0x02, %ah
    int $0x21
    ret
print_hex_byte:
    push %ax
    shr $4, %al
    call print_hex_digit
    pop %ax
    and $15, %al
print_hex_digit:
    and $15, %al
    add $'0', %al
    cmp $'9', %al
    jbe print_char
    add $'A' - '9' - 1, %al
    jmp print_char

outer_text:
    .ascii "outer AL=$"
nested_text:
    .ascii " nested CF=$"
ax_text:
    .ascii " AX=$"
line_end:
    .ascii "\r\n$"
    .balign 2
old1c:
    .word 0, 0
nested_ax:
    .word 0
in_call:
    .byte 0
tick_done:
    .byte 0
outer_al:
    .byte 0
nested_flags:
    .byte 0

    .section .note.GNU-stack, "", @progbits
