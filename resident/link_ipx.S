// The DOS end of the link over DOSBox's IPX network: each frame travels
// whole in the data of one IPX packet between socket 4E57h of this station
// and the bridge's node (nwbridge, the network's tunnelling server, which
// never passes another station's packet on to this socket). RX_COUNT receive
// ECBs are posted in turn: the driver fills listening ECBs in the order they
// were posted, so frames are taken in the order they arrived. A packet that
// is not one whole frame is skipped (UDP's checksum has guarded its bytes;
// link.S checks each frame's signature, and the host every frame).
// All routines expect DS = CS unless they say otherwise.
#include "link_codes.inc"
    .code16
    .section .resident, "ax", @progbits

    .set LINK_SOCKET, 0x574E      // 4E57h, high byte first as the driver keeps it
    // PACKET_MAX: header and data, as DOSBox's driver carries them.
    .set FRAME_MAX_PAYLOAD, PACKET_MAX - HEADER - FRAME_OVERHEAD
    // ECB fields
    .set ECB_IN_USE, 8
    .set ECB_COMPLETION, 9
    .set ECB_SOCKET, 10
    .set ECB_IMMEDIATE, 28
    .set ECB_FRAGMENTS, 34
    .set ECB_FRAGMENT, 36
    .set ECB_SIZE, 42
    .set RX_COUNT, 4

    .globl ipx_init, ipx_close, ipx_send, ipx_receive

// The driver's far entry point with BX = function. Uses what the driver uses.
.macro IPX function
    mov $\function, %bx
    lcall *%cs:ipx_entry
.endm

// Finds the IPX driver, opens the link socket and posts both receive ECBs.
// Carry set when there is no driver or the socket cannot be opened.
// Uses AX, BX, CX, DX, SI, DI, ES.
ipx_init:
    mov $0x7A00, %ax
    int $0x2F
    cmp $0xFF, %al
    jne 1f
    mov %di, ipx_entry
    mov %es, ipx_entry + 2
    mov $0xFF, %al                // stays open while the program is resident
    mov $LINK_SOCKET, %dx
    IPX 0x0000
    test %al, %al
    jnz 1f
    xor %di, %di
2:  mov %di, rx_next
    call post_next
    add $2, %di
    cmp $2 * RX_COUNT, %di
    jb 2b
    movw $0, rx_next
    movb $1, link_over_ipx
    clc
    ret
1:  stc
    ret

// Closes the link socket, which cancels its ECBs: for a NWLINK that does
// not stay resident. Uses AX, BX, DX.
ipx_close:
    mov $LINK_SOCKET, %dx
    IPX 0x0001
    movb $0, link_over_ipx
    ret

// Posts the receive ECB rx_next names to listen on the link socket into its
// packet buffer. Uses AX, BX, SI, ES, and what the driver uses.
post_next:
    push %cs
    pop %es
    mov rx_next, %bx
    mov rx_ecb_table(%bx), %si
    mov rx_packet_table(%bx), %ax
    movw $0, 4(%si)
    movw $0, 6(%si)
    movw $LINK_SOCKET, ECB_SOCKET(%si)
    movw $1, ECB_FRAGMENTS(%si)
    mov %ax, ECB_FRAGMENT(%si)
    mov %cs, ECB_FRAGMENT + 2(%si)
    movw $PACKET_MAX, ECB_FRAGMENT + 4(%si)
    push %dx
    push %cx
    push %di
    IPX 0x0004
    pop %di
    pop %cx
    pop %dx
    ret

// One frame: AL = type, CX = payload length (at most FRAME_MAX_PAYLOAD with
// the signature), DS:SI = payload, its signature in tx_trailer (DS may be
// any segment). Waits until the driver has sent it, at most byte_ticks.
// Uses AX, BX, CX, DX, SI.
ipx_send:
    push %ds
    push %es
    push %di
    push %cs
    pop %es
    mov $tx_packet + HEADER, %di
    mov %al, %ah
    mov $SYNC, %al
    stosb
    mov $0xFFFF, %bx
    mov %ah, %al
    stosb
    call crc_byte
    add $SIGNATURE_SIZE, %cx
    mov %cl, %al
    stosb
    call crc_byte
    mov %ch, %al
    stosb
    call crc_byte
    mov %cx, %dx
    sub $SIGNATURE_SIZE, %cx
    jcxz 2f
1:  lodsb
    stosb
    call crc_byte
    loop 1b
2:  push %cs
    pop %ds
    mov $tx_trailer, %si
    mov $SIGNATURE_SIZE, %cx
5:  lodsb
    stosb
    call crc_byte
    loop 5b
    mov %bx, %ax
    stosw
    // The packet's length: header, frame overhead and payload, high byte first.
    add $HEADER + 6, %dx
    mov %dx, tx_ecb + ECB_FRAGMENT + 4
    xchg %dl, %dh
    mov %dx, tx_packet + 2
    mov $tx_ecb, %si
    movw $0, 4(%si)
    movw $0, 6(%si)
    movw $LINK_SOCKET, ECB_SOCKET(%si)
    movw $1, ECB_FRAGMENTS(%si)
    movw $tx_packet, ECB_FRAGMENT(%si)
    mov %cs, ECB_FRAGMENT + 2(%si)
    IPX 0x0003
    // Sends go out at once; wait for the driver to say so all the same.
    // Bounded by a count too: from the timer tick's keepalive the ticks stand still.
    push %es
    xor %ax, %ax
    mov %ax, %es
    mov %es:0x46C, %dx
    xor %cx, %cx
3:  cmpb $0, tx_ecb + ECB_IN_USE
    je 4f
    mov %es:0x46C, %ax
    sub %dx, %ax
    cmp byte_ticks, %ax
    jae 4f
    loop 3b
4:  pop %es
    pop %di
    pop %es
    pop %ds
    ret

// The next frame into rx_type, rx_length and rx_payload; carry set when none
// came within byte_ticks. Uses AX, BX, CX, DX, DI.
ipx_receive:
    push %es
    push %si
    xor %ax, %ax
    mov %ax, %es
    mov %es:0x46C, %dx
1:  mov rx_next, %bx
    mov rx_ecb_table(%bx), %si
    cmpb $0, ECB_IN_USE(%si)
    je 2f
    mov %es:0x46C, %ax
    sub %dx, %ax
    cmp byte_ticks, %ax
    jb 1b
    pop %si
    pop %es
    stc
    ret
2:  // The packet of this ECB: a whole frame after the IPX header?
    mov rx_packet_table(%bx), %bx
    cmpb $0, ECB_COMPLETION(%si)
    jne 8f
    cmpb $SYNC, HEADER(%bx)
    jne 8f
    mov HEADER + 2(%bx), %cx
    cmp $FRAME_MAX_PAYLOAD, %cx
    ja 8f
    // The IPX length must hold the frame: header, 6 and the payload.
    mov 2(%bx), %ax
    xchg %al, %ah
    sub $HEADER + 6, %ax
    jb 8f
    cmp %cx, %ax
    jb 8f
    mov HEADER + 1(%bx), %al
    mov %al, rx_type
    mov %cx, rx_length
    push %ds
    pop %es
    lea HEADER + 4(%bx), %si
    mov $rx_payload, %di
    mov %cx, %ax
    shr $2, %cx
    rep movsl
    mov %ax, %cx
    and $3, %cx
    rep movsb
    call next_receive
    pop %si
    pop %es
    clc
    ret
8:  // Not a frame: listen again and wait on.
    call next_receive
    xor %ax, %ax
    mov %ax, %es
    jmp 1b

// Posts the ECB rx_next names again and makes the one after it the next to
// take. Uses AX, BX, SI, ES.
next_receive:
    call post_next
    mov rx_next, %ax
    add $2, %ax
    cmp $2 * RX_COUNT, %ax
    jb 1f
    xor %ax, %ax
1:  mov %ax, rx_next
    ret

    .section .resident_data, "aw", @progbits
    .balign 4
ipx_entry:
    .word 0, 0
// Which receive ECB is taken next, times two.
rx_next:
    .word 0
rx_ecb_table:
    .word rx_ecbs, rx_ecbs + ECB_SIZE, rx_ecbs + 2 * ECB_SIZE, rx_ecbs + 3 * ECB_SIZE
rx_packet_table:
    .word rx_packets, rx_packets + PACKET_MAX, rx_packets + 2 * PACKET_MAX
    .word rx_packets + 3 * PACKET_MAX
rx_ecbs:
    .space RX_COUNT * ECB_SIZE
tx_ecb:
    .space ECB_SIZE
rx_packets:
    .space RX_COUNT * PACKET_MAX
// The packet sent: its IPX header (the driver fills in the source), then
// the frame. The destination is the bridge's node on the link socket.
tx_packet:
    .word 0xFFFF                      // no checksum
    .word 0                           // length, set for each packet
    .byte 0, 4                        // transport control, packet type
    .byte 0, 0, 0, 0                  // network
    .byte 0, 0, 0, 0, 0, 1            // the bridge's node
    .word LINK_SOCKET
    .space 12                         // source, filled by the driver
    .space PACKET_MAX - HEADER

    .section .note.GNU-stack, "", @progbits
