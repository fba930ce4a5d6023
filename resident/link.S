// The DOS end of the serial link on COM1 (3F8h), polled: frames out and in,
// each checked with CRC-16 (polynomial 1021h, initial FFFFh) over type,
// length, payload and signature; and the signatures of every frame, both
// ways, on either link. A frame is signed with a sequence number (4 bytes)
// and a SipHash-2-4 MAC (8 bytes, siphash.S) over its type, length, payload
// and sequence number: a HELLO with the token's key and sequence 0, every
// other frame with the session's key under numbers counted from 1. A frame
// from the host is taken only when its MAC matches and its number is above
// the last one taken. Every wait is bounded by the BIOS tick count, so a
// silent host never hangs DOS. All routines expect DS = CS and keep the
// upper halves of the 32-bit registers.
#include "link_codes.inc"
    .code16
    .section .resident, "ax", @progbits

    .set COM1, 0x3F8
    .set LSR, COM1 + 5
    // About ten seconds of BIOS ticks (18.2 a second) for any one byte.
    .set BYTE_TICKS, 182

    .globl link_init, link_send, link_receive, link_receive_raw, check_frame, crc_byte
    .globl rx_type, rx_length, rx_payload, byte_ticks, link_over_ipx, tx_trailer
    .globl session_key, tx_sequence, rx_sequence, in_session, tx_head, rx_sync

    .section .install, "ax", @progbits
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

    .section .resident, "ax", @progbits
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

// Waits until the UART's line status has a bit of AL's mask set: 01h a
// byte came, 20h it takes a byte, 40h it has sent its last bit. Carry set
// when none came within byte_ticks. Uses AL, DX.
wait_line:
    push %es
    push %cx
    push %bx
    mov %al, %bl
    xor %cx, %cx
    mov %cx, %es
    mov %es:0x46C, %cx
1:  mov $LSR, %dx
    in %dx, %al
    test %bl, %al
    jnz 2f
    mov %es:0x46C, %dx
    sub %cx, %dx
    cmp %cs:byte_ticks, %dx
    jb 1b
    stc
2:  pop %bx
    pop %cx
    pop %es
    ret

// Sends AL; gives it up when the UART takes nothing for byte_ticks (the
// answer that never comes then ends the call). Uses DX.
put_byte:
    push %ax
    mov $0x20, %al
    call wait_line
    pop %ax
    jc 1f
    mov $COM1, %dx
    out %al, %dx
1:  ret

// Sends AL and adds it to the check in BX. Uses AH, DX.
put_checked:
    push %ax
    call put_byte
    pop %ax
    jmp crc_byte

// One frame over the link in use, signed: AL = type, CX = payload length,
// SI = payload. Uses AX, BX, CX, DX, SI.
link_send:
    call sign_frame
    cmpb $0, link_over_ipx
    jne ipx_send

// The same over COM1.
serial_send:
    push %ax
    mov $SYNC, %al
    call put_byte
    pop %ax
    mov $0xFFFF, %bx
    call put_checked
    add $SIGNATURE_SIZE, %cx
    mov %cl, %al
    call put_checked
    mov %ch, %al
    call put_checked
    sub $SIGNATURE_SIZE, %cx
    jcxz 2f
1:  lodsb
    call put_checked
    loop 1b
2:  mov $tx_trailer, %si
    mov $SIGNATURE_SIZE, %cx
3:  lodsb
    call put_checked
    loop 3b
    mov %bl, %al
    call put_byte
    mov %bh, %al
    call put_byte
// Waits until the UART has sent its last bit, at most byte_ticks, so that a
// DOSBox that ends right after a keepalive has not cut it short. Uses AX, DX.
    mov $0x40, %al
    call wait_line
    clc
    ret

// AL = the next byte; carry set when none came within byte_ticks.
// Uses AX, DX.
get_byte:
    mov $1, %al
    call wait_line
    jc 1f
    mov $COM1, %dx
    in %dx, %al
1:  ret

// AL = the next byte, added to the check in BX; carry on timeout. Uses AH, DX.
get_checked:
    call get_byte
    jc 1f
    push %ax
    call crc_byte
    pop %ax
    clc
1:  ret

// Signs the frame AL, CX bytes at SI, into tx_trailer: its sequence number
// and MAC. Keeps every register.
sign_frame:
    push %eax
    push %si
    push %di
    mov %al, tx_head
    mov %cx, tx_head + 1
    addw $SIGNATURE_SIZE, tx_head + 1
    xor %eax, %eax
    push %si
    mov $token_key, %si
    cmpb $FRAME_HELLO, tx_head
    je 1f
    incl tx_sequence
    mov tx_sequence, %eax
    mov $session_key, %si
1:  mov %eax, tx_trailer
    call sip_begin
    mov $tx_head, %si
    push %cx
    mov $3, %cx
    call sip_add
    pop %cx
    pop %si
    call sip_add
    mov $tx_trailer, %si
    push %cx
    mov $4, %cx
    call sip_add
    pop %cx
    mov $tx_trailer + 4, %di
    call sip_end
    pop %di
    pop %si
    pop %eax
    ret

// The next frame from the host that passes check_frame, without its
// signature, into rx_type, rx_length and rx_payload. Carry set when none
// came within byte_ticks (frames that fail the check are skipped, and do
// not make the wait longer than twice that). Uses AX, BX, CX, DX, DI.
link_receive:
    push %es
    xor %ax, %ax
    mov %ax, %es
    mov %es:0x46C, %ax
    mov %ax, rx_since
    pop %es
1:  call link_receive_raw
    jc 2f
    call check_frame
    jnc 2f
    push %es
    xor %ax, %ax
    mov %ax, %es
    mov %es:0x46C, %ax
    pop %es
    sub rx_since, %ax
    cmp byte_ticks, %ax
    jb 1b
    stc
2:  ret

// The frame in rx_type, rx_length and rx_payload: from the host, signed with
// the session's key, its number above rx_sequence? Then that number is the
// last one taken and rx_length counts the payload only; carry set when not.
// Uses CX.
check_frame:
    push %eax
    testb $0x80, rx_type
    jz 8f
    mov rx_length, %cx
    sub $SIGNATURE_SIZE, %cx
    jb 8f
    push %si
    push %di
    push %bx
    mov $session_key, %si
    call sip_begin
    mov $rx_type, %si
    add $3 + 4, %cx
    call sip_add
    mov $rx_mac, %di
    call sip_end
    // The MAC after the sequence number.
    mov %cx, %bx
    add $rx_type, %bx
    mov rx_mac, %eax
    cmp %eax, (%bx)
    jne 7f
    mov rx_mac + 4, %eax
    cmp %eax, 4(%bx)
    jne 7f
    mov -4(%bx), %eax
    cmp rx_sequence, %eax
    jbe 7f
    mov %eax, rx_sequence
    subw $SIGNATURE_SIZE, rx_length
    pop %bx
    pop %di
    pop %si
    pop %eax
    clc
    ret
7:  pop %bx
    pop %di
    pop %si
8:  pop %eax
    stc
    ret

// One checked frame into rx_type, rx_length and rx_payload, its signature
// not looked at. Carry set when none came in time, or it was broken (bad
// start, too long, wrong check). Uses AX, BX, CX, DX, DI.
link_receive_raw:
    cmpb $0, link_over_ipx
    je serial_receive
    jmp *ipx_receiver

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
// Set once the WELCOME began a session: frames are signed with its key.
in_session:
    .byte 0
    .balign 4
session_key:
    .space 16
tx_sequence:
    .long 0
rx_sequence:
    .long 0
rx_since:
    .word 0
rx_mac:
    .space 8
// The type and length of the frame being signed, then its signature.
tx_head:
    .space 3
tx_trailer:
    .space SIGNATURE_SIZE
// The frame's check, sent after the signature over IPX.
    .globl tx_check
tx_check:
    .word 0
// The one place a frame from the host is received and checked: over IPX
// the receive ECB's fragment is the packet's header and the frame from its
// first byte, over COM1 the frame's type, length and payload; type, length
// and payload lie back to back, as the MAC covers them. A frame stays here
// until the next frame is received (a DATA is put together here too).
    .balign 2
    .globl rx_header
rx_header:
    .space HEADER
rx_sync:
    .byte 0
rx_type:
    .byte 0
rx_length:
    .word 0
rx_payload:
    .space MAX_PAYLOAD

    .section .note.GNU-stack, "", @progbits
