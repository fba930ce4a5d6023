// The DOS end of the serial link on COM1 (3F8h), polled: frames out and in,
// each checked with CRC-16 (polynomial 1021h, initial FFFFh) over type,
// length and payload. Every wait is bounded by the BIOS tick count, so a
// silent host never hangs DOS. All routines expect DS = CS and keep the
// upper halves of the 32-bit registers (they use 16-bit registers only).
    .code16
    .section .resident, "ax", @progbits

    .set COM1, 0x3F8
    .set LSR, COM1 + 5
    .set SYNC, 0xA5
    .set MAX_PAYLOAD, 4104
    // About ten seconds of BIOS ticks (18.2 a second) for any one byte.
    .set BYTE_TICKS, 182

    .globl link_init, link_send, link_receive, crc_byte
    .globl rx_type, rx_length, rx_payload, byte_ticks, link_over_ipx

// Sets COM1 to 115200 baud, 8 data bits, no parity, one stop bit, no UART
// interrupts, and throws away whatever is waiting. Carry set when there is
// no UART at 3F8h (its scratch register does not keep a value).
// Uses AX, CX, DX.
link_init:
    mov $COM1 + 7, %dx
    mov $0x5A, %al
    out %al, %dx
    in %dx, %al
    cmp $0x5A, %al
    jne 3f
    mov $0xA5, %al
    out %al, %dx
    in %dx, %al
    cmp $0xA5, %al
    jne 3f
    mov $COM1 + 3, %dx
    mov $0x80, %al
    out %al, %dx
    mov $COM1, %dx
    mov $1, %al
    out %al, %dx
    inc %dx
    xor %al, %al
    out %al, %dx
    mov $COM1 + 3, %dx
    mov $3, %al
    out %al, %dx
    mov $COM1 + 1, %dx
    xor %al, %al
    out %al, %dx
    mov $COM1 + 4, %dx
    mov $3, %al
    out %al, %dx
    mov $256, %cx
1:  mov $LSR, %dx
    in %dx, %al
    test $1, %al
    jz 2f
    mov $COM1, %dx
    in %dx, %al
    loop 1b
2:  clc
    ret
3:  stc
    ret

// CRC-16 of BX updated with AL. Uses AH.
crc_byte:
    xor %al, %bh
    mov $8, %ah
1:  shl $1, %bx
    jnc 2f
    xor $0x1021, %bx
2:  dec %ah
    jnz 1b
    ret

// Sends AL; gives it up when the UART takes nothing for byte_ticks (the
// answer that never comes then ends the call). Uses AH, DX.
put_byte:
    push %es
    push %cx
    mov %al, %ah
    xor %cx, %cx
    mov %cx, %es
    mov %es:0x46C, %cx
1:  mov $LSR, %dx
    in %dx, %al
    test $0x20, %al
    jnz 2f
    mov %es:0x46C, %dx
    sub %cx, %dx
    cmp %cs:byte_ticks, %dx
    jb 1b
    jmp 3f
2:  mov $COM1, %dx
    mov %ah, %al
    out %al, %dx
3:  pop %cx
    pop %es
    ret

// Sends AL and adds it to the check in BX. Uses AH, DX.
put_checked:
    push %ax
    call put_byte
    pop %ax
    jmp crc_byte

// One frame over the link in use: AL = type, CX = payload length, DS:SI =
// payload (DS may be any segment). Uses AX, BX, CX, DX, SI.
link_send:
    cmpb $0, %cs:link_over_ipx
    jne ipx_send

// The same over COM1.
serial_send:
    push %ax
    mov $SYNC, %al
    call put_byte
    pop %ax
    mov $0xFFFF, %bx
    call put_checked
    mov %cl, %al
    call put_checked
    mov %ch, %al
    call put_checked
    jcxz 2f
1:  lodsb
    call put_checked
    loop 1b
2:  mov %bl, %al
    call put_byte
    mov %bh, %al
    jmp put_byte

// AL = the next byte; carry set when none came within byte_ticks.
// Uses AX, DX.
get_byte:
    push %es
    push %cx
    xor %ax, %ax
    mov %ax, %es
    mov %es:0x46C, %cx
1:  mov $LSR, %dx
    in %dx, %al
    test $1, %al
    jnz 2f
    mov %es:0x46C, %ax
    sub %cx, %ax
    cmp %cs:byte_ticks, %ax
    jb 1b
    pop %cx
    pop %es
    stc
    ret
2:  mov $COM1, %dx
    in %dx, %al
    pop %cx
    pop %es
    clc
    ret

// AL = the next byte, added to the check in BX; carry on timeout. Uses AH, DX.
get_checked:
    call get_byte
    jc 1f
    push %ax
    call crc_byte
    pop %ax
    clc
1:  ret

// One checked frame into rx_type, rx_length and rx_payload. Carry set when
// none came in time, or it was broken (bad start, too long, wrong check).
// Uses AX, BX, CX, DX, DI.
link_receive:
    cmpb $0, link_over_ipx
    jne ipx_receive

// The same over COM1.
serial_receive:
    call get_byte
    jc 9f
    cmp $SYNC, %al
    jne 8f
    mov $0xFFFF, %bx
    call get_checked
    jc 9f
    mov %al, rx_type
    call get_checked
    jc 9f
    mov %al, rx_length
    call get_checked
    jc 9f
    mov %al, rx_length + 1
    mov rx_length, %cx
    cmp $MAX_PAYLOAD, %cx
    ja 8f
    mov $rx_payload, %di
    jcxz 2f
1:  call get_checked
    jc 9f
    mov %al, (%di)
    inc %di
    loop 1b
2:  mov %bx, %cx
    call get_byte
    jc 9f
    cmp %cl, %al
    jne 8f
    call get_byte
    jc 9f
    cmp %ch, %al
    jne 8f
    clc
    ret
8:  stc
9:  ret

    .section .resident_data, "aw", @progbits
// 1 when the link is DOSBox's IPX network (link_ipx.S), 0 for COM1.
link_over_ipx:
    .byte 0
// BIOS ticks (18.2 a second) to wait for any one byte.
byte_ticks:
    .word BYTE_TICKS
rx_type:
    .byte 0
    .balign 2
rx_length:
    .word 0
rx_payload:
    .space MAX_PAYLOAD

    .section .note.GNU-stack, "", @progbits
