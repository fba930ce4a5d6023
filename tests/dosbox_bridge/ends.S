// ENDS HOW: takes a DOS handle for a server file (INT 21h B4h with a record
// naming connection 1) and ends without closing it: HOW is 4C (INT 21h 4Ch),
// 00 (INT 21h 00h), 20 (INT 20h), 23 (Ctrl-C: DOS's INT 23h handler ends
// it) or 24 (DOS ends it itself, as after a critical error answered
// "abort": INT 21h 4Ch made straight to DOS's own handler, which ENDS SV
// kept in vector 66h before the requester was loaded). The requester must
// close the file on the server however the program ends. With HOW 31 the
// program stays resident and keeps its file open. Status 1 when B4h failed.
// ENDS SV: keeps DOS's own INT 21h handler in vector 66h.
// ENDS RD: opens ENDS.COM, a file of DOS's own, and reads its first byte
// through the handle DOS gave: status 0 when it is the program's first
// instruction (CLD), 2 when the read failed, 3 when it read something else.
    .code16
    .text
    .globl _start
_start:
    cld
    mov 0x82, %ax              // the first two characters of the tail
    cmp $('R' | 'D' << 8), %ax
    je read_own_file
    cmp $('S' | 'V' << 8), %ax
    je keep_dos_handler
    mov $0xB400, %ax
    mov $record, %si
    int $0x21
    jc failed
    mov 0x82, %ax              // the first two characters of the tail
    cmp $('2' | '0' << 8), %ax
    je by_int20
    cmp $('0' | '0' << 8), %ax
    je by_function0
    cmp $('2' | '3' << 8), %ax
    je by_ctrl_c
    cmp $('2' | '4' << 8), %ax
    je by_dos_itself
    cmp $('3' | '1' << 8), %ax
    je stay_resident
    mov $0x4C00, %ax
    int $0x21
by_int20:
    int $0x20
by_function0:
    xor %ah, %ah
    int $0x21
by_ctrl_c:
    int $0x23
by_dos_itself:
    mov $0x4C00, %ax
    xor %bx, %bx
    mov %bx, %es
    pushf
    lcall *%es:(0x66 * 4)
stay_resident:
    mov $0x3100, %ax
    mov $0x20, %dx
    int $0x21
keep_dos_handler:
    mov $0x3521, %ax
    int $0x21
    mov $0x2566, %ax
    mov %bx, %dx
    push %es
    pop %ds
    int $0x21
    mov $0x4C00, %ax
    int $0x21
failed:
    mov $0x4C01, %ax
    int $0x21

read_own_file:
    mov $0x3D00, %ax
    mov $own_name, %dx
    int $0x21
    jc read_failed
    mov %ax, %bx
    mov $0x3F00, %ax
    mov $1, %cx
    mov $byte_read, %dx
    int $0x21
    jc read_failed
    cmp $1, %ax
    jne read_failed
    mov $0x4C00, %ax
    cmpb $0xFC, byte_read
    je 1f
    mov $0x4C03, %ax
1:  int $0x21
read_failed:
    mov $0x4C02, %ax
    int $0x21

own_name:
    .asciz "ENDS.COM"
byte_read:
    .byte 0

// Connection 1, read access, a server handle, a file of 100 bytes.
record:
    .byte 1, 0x09
    .byte 0x11, 0x22, 0x33, 0x44, 0x55, 0x66
    .long 100

    .section .note.GNU-stack, "", @progbits
