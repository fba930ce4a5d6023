// The DOS end of the link over DOSBox's IPX network: each frame travels
// whole in the data of one IPX packet between socket 4E57h of this station
// and the bridge's node (nwbridge, the network's tunnelling server, which
// never passes another station's packet on to this socket). One receive
// ECB, posted only while no frame waits to be used, receives each packet
// straight into the place where link.S checks it (rx_header), so no frame
// is copied and no packet buffers are held; a packet that comes while none
// listens is dropped, as the network may drop one, and the call goes again.
// A frame is sent from where it lies, as a list of fragments. A packet that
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

    .globl ipx_init, ipx_close, ipx_send, ipx_receive, ipx_install_done, ipx_receiver

// The driver's far entry point with BX = function. Uses what the driver uses.
.macro IPX function
    mov $\function, %bx
    lcall *%cs:ipx_entry
.endm

    .section .install, "ax", @progbits
// Finds the IPX driver and opens the link socket. Carry set when there is no
// driver or the socket cannot be opened. Uses AX, BX, CX, DX, SI, DI, ES.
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
    movb $1, link_over_ipx
    // Until the install ends, frames come through its own ECBs.
    movb $1, rx_posted
    movw $install_receive, ipx_receiver
    xor %di, %di
2:  mov %di, install_next
    call install_post
    inc %di
    cmp $INSTALL_RX, %di
    jb 2b
    movw $0, install_next
    clc
    ret
1:  stc
    ret

// While NWLINK installs, DOSBox has only begun and runs the program slowly:
// the WELCOME and the WRITEs after it come faster than one ECB could take
// them. INSTALL_RX ECBs with a packet buffer each, in the memory past the
// program (freed with the install code), take them in the order posted; the
// frame is copied to rx_header's place.
    .set INSTALL_RX, 3
    .set INSTALL_PACKETS, __install_end + INSTALL_RX * ECB_SIZE

// SI = the install ECB install_next names, BX its packet buffer.
install_ecb:
    imul $ECB_SIZE, install_next, %si
    add $__install_end, %si
    imul $PACKET_MAX, install_next, %bx
    add $INSTALL_PACKETS, %bx
    ret

// Posts the install ECB install_next names. Uses AX, BX, SI, ES.
install_post:
    push %cs
    pop %es
    call install_ecb
    movw $0, 4(%si)
    movw $0, 6(%si)
    movw $LINK_SOCKET, ECB_SOCKET(%si)
    movw $1, ECB_FRAGMENTS(%si)
    mov %bx, ECB_FRAGMENT(%si)
    mov %cs, ECB_FRAGMENT + 2(%si)
    movw $PACKET_MAX, ECB_FRAGMENT + 4(%si)
    pusha
    IPX 0x0004
    popa
    ret

// The next frame, from the install ECBs, into rx_type, rx_length and
// rx_payload; carry set when none came within byte_ticks. Uses AX, BX, CX,
// DX, DI.
install_receive:
    push %es
    push %si
    xor %ax, %ax
    mov %ax, %es
    mov %es:0x46C, %dx
1:  call install_ecb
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
2:  cmpb $0, ECB_COMPLETION(%si)
    jne 8f
    cmpb $SYNC, HEADER(%bx)
    jne 8f
    mov HEADER + 2(%bx), %cx
    cmp $FRAME_MAX_PAYLOAD, %cx
    ja 8f
    mov 2(%bx), %ax
    xchg %al, %ah
    sub $HEADER + 6, %ax
    jb 8f
    cmp %cx, %ax
    jb 8f
    push %ds
    pop %es
    lea HEADER + 1(%bx), %si
    mov $rx_type, %di
    add $3, %cx
    rep movsb
    call install_again
    pop %si
    pop %es
    clc
    ret
8:  call install_again
    xor %ax, %ax
    mov %ax, %es
    jmp 1b

// Posts the install ECB install_next names again; the next one is taken
// next. Uses AX, BX, SI, ES.
install_again:
    push %es
    call install_post
    pop %es
    incw install_next
    cmpw $INSTALL_RX, install_next
    jb 1f
    movw $0, install_next
1:  ret

// The install is over: its ECBs are cancelled (their memory is freed) and
// the resident's ECB takes frames from now on. Uses AX, BX, SI, DI, ES.
ipx_install_done:
    movw $0, install_next
1:  call install_ecb
    push %cs
    pop %es
    pusha
    IPX 0x0006
    popa
    incw install_next
    cmpw $INSTALL_RX, install_next
    jb 1b
    movb $0, rx_posted
    movw $ipx_receive, ipx_receiver
    ret

install_next:
    .word 0

    .section .resident, "ax", @progbits
// Closes the link socket, which cancels its ECB: for a NWLINK that does not
// stay resident or is unloaded. Uses AX, BX, DX.
ipx_close:
    mov $LINK_SOCKET, %dx
    IPX 0x0001
    movb $0, link_over_ipx
    movb $0, rx_posted
    ret

// Posts the receive ECB, unless it listens already, into rx_header: the
// packet's header, then the frame. Keeps every register but flags.
listen:
    cmpb $0, rx_posted
    jne 1f
    movb $1, rx_posted
    pushal
    push %es
    push %cs
    pop %es
    mov $rx_ecb, %si
    movw $0, 4(%si)
    movw $0, 6(%si)
    movw $LINK_SOCKET, ECB_SOCKET(%si)
    movw $1, ECB_FRAGMENTS(%si)
    movw $rx_header, ECB_FRAGMENT(%si)
    mov %cs, ECB_FRAGMENT + 2(%si)
    movw $PACKET_MAX, ECB_FRAGMENT + 4(%si)
    IPX 0x0004
    pop %es
    popal
1:  ret

// One frame: AL = type, CX = payload length (at most FRAME_MAX_PAYLOAD with
// the signature), DS:SI = payload, its type and length in tx_head and its
// signature in tx_trailer (DS may be any segment). Waits until the driver
// has sent it, at most byte_ticks; then the receive ECB listens. Uses AX,
// BX, CX, DX, SI.
ipx_send:
    push %es
    push %di
    push %ds
    mov $0xFFFF, %bx
    call crc_byte
    mov %cs:tx_head + 1, %al
    call crc_byte
    mov %cs:tx_head + 2, %al
    call crc_byte
    // The payload, when there is one, is the third fragment.
    mov %si, %cs:tx_ecb + ECB_FRAGMENT + 12
    mov %ds, %cs:tx_ecb + ECB_FRAGMENT + 14
    mov %cx, %cs:tx_ecb + ECB_FRAGMENT + 16
    mov $tx_ecb + ECB_FRAGMENT + 12, %di
    movw $3, %cs:tx_ecb + ECB_FRAGMENTS
    jcxz 2f
    add $6, %di
    incw %cs:tx_ecb + ECB_FRAGMENTS
1:  lodsb
    call crc_byte
    loop 1b
2:  push %cs
    pop %ds
    mov $tx_trailer, %si
    mov $SIGNATURE_SIZE, %cx
3:  lodsb
    call crc_byte
    loop 3b
    mov %bx, tx_check
    // The signature and check: the last fragment.
    movw $tx_trailer, (%di)
    mov %cs, 2(%di)
    movw $SIGNATURE_SIZE + 2, 4(%di)
    // The packet's length: header, frame overhead, payload and signature,
    // high byte first.
    mov tx_head + 1, %dx
    add $HEADER + 6, %dx
    xchg %dl, %dh
    mov %dx, tx_packet_header + 2
    mov $tx_ecb, %si
    push %cs
    pop %es
    movw $0, 4(%si)
    movw $0, 6(%si)
    movw $LINK_SOCKET, ECB_SOCKET(%si)
    movw $tx_packet_header, ECB_FRAGMENT(%si)
    mov %cs, ECB_FRAGMENT + 2(%si)
    movw $HEADER + 1, ECB_FRAGMENT + 4(%si)
    movw $tx_head, ECB_FRAGMENT + 6(%si)
    mov %cs, ECB_FRAGMENT + 8(%si)
    movw $3, ECB_FRAGMENT + 10(%si)
    // The receive ECB listens before the frame goes, so that an answer that
    // comes at once is not dropped; but not for a DATA, which is sent from
    // the place the ECB receives into.
    cmpb $FRAME_DATA, tx_head
    je 6f
    call listen
6:  IPX 0x0003
    // Sends go out at once; wait for the driver to say so all the same.
    // Bounded by a count too: from the timer tick's keepalive the ticks stand still.
    xor %ax, %ax
    mov %ax, %es
    mov %es:0x46C, %dx
    xor %cx, %cx
4:  cmpb $0, tx_ecb + ECB_IN_USE
    je 5f
    mov %es:0x46C, %ax
    sub %dx, %ax
    cmp byte_ticks, %ax
    jae 5f
    loop 4b
5:  call listen
    pop %ds
    pop %di
    pop %es
    ret

// The next frame into rx_type, rx_length and rx_payload; carry set when none
// came within byte_ticks. Uses AX, BX, CX, DX, DI.
ipx_receive:
    push %es
    xor %ax, %ax
    mov %ax, %es
    mov %es:0x46C, %dx
1:  call listen
2:  cmpb $0, rx_ecb + ECB_IN_USE
    je 3f
    mov %es:0x46C, %ax
    sub %dx, %ax
    cmp byte_ticks, %ax
    jb 2b
    pop %es
    stc
    ret
3:  // The packet: a whole frame after the IPX header?
    movb $0, rx_posted
    cmpb $0, rx_ecb + ECB_COMPLETION
    jne 1b
    cmpb $SYNC, rx_sync
    jne 1b
    mov rx_length, %cx
    cmp $FRAME_MAX_PAYLOAD, %cx
    ja 1b
    // The IPX length must hold the frame: header, 6 and the payload.
    mov rx_header + 2, %ax
    xchg %al, %ah
    sub $HEADER + 6, %ax
    jb 1b
    cmp %cx, %ax
    jb 1b
    pop %es
    clc
    ret

    .section .resident_data, "aw", @progbits
    .balign 4
ipx_entry:
    .word 0, 0
// Where link_receive_raw takes frames over IPX: the install's receiver,
// then ipx_receive.
ipx_receiver:
    .word ipx_receive
// 1 while the receive ECB listens; 0 while the frame it received is used.
rx_posted:
    .byte 0
    .balign 2
rx_ecb:
    .space ECB_SIZE
// The send ECB with up to four fragments: the packet's header and sync
// byte, the frame's type and length, its payload, its signature and check.
tx_ecb:
    .space ECB_FRAGMENT + 4 * 6
// The packet's IPX header (the driver fills in the source), then the
// frame's first byte. The destination is the bridge's node on the link socket.
tx_packet_header:
    .word 0xFFFF                      // no checksum
    .word 0                           // length, set for each packet
    .byte 0, 4                        // transport control, packet type
    .byte 0, 0, 0, 0                  // network
    .byte 0, 0, 0, 0, 0, 1            // the bridge's node
    .word LINK_SOCKET
    .space 12                         // source, filled by the driver
    .byte SYNC

    .section .note.GNU-stack, "", @progbits
