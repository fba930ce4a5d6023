// NWLINK.COM's start: installs the resident requester once. It refuses when
// it is loaded already or the host does not welcome it; otherwise it takes
// the host's copy of the requester's memory, hooks INT 21h, 2Fh, 20h and 1Ch
// and stays resident with only the resident part (in a block of upper memory
// of its own when loaded with LOADHIGH). NWLINK /? prints its usage; NWLINK
// /U unloads the resident when its vectors are still its own.
#include "crt/dos/cpu_check.inc"
#include "link_codes.inc"
    .code16
    .section .startup, "ax", @progbits
    .globl _start
_start:
    jmp install

    .section .install, "ax", @progbits
    // A host that is there answers the hello at once: three seconds of ticks.
    .set HELLO_TICKS, 55
    .set CALL_TICKS, 182
    // On the IPX network a frame that does not come within this was lost:
    // the hello or the call goes again (HELLO_TRIES times for the hello).
    .set RETRY_TICKS, 4
    .set HELLO_TRIES, 14

install:
    cld
    require_386
    call take_option
    cmp $'?', %al
    jne 1f
    mov $usage_text, %dx
    mov $0x09, %ah
    int $0x21
    mov $0x4C00, %ax
    int $0x21
1:  push %ax
    mov $INSTALLED_QUERY, %ax
    xor %bx, %bx
    int $0x2F
    pop %dx
    cmp $0xFF, %al
    jne 1f
    cmp $INSTALLED_MARK, %bx
    jne 1f
    cmp $'U', %dl
    je unload
    mov $already_loaded_text, %dx
    jmp refuse
1:  cmp $'U', %dl
    mov $not_loaded_text, %dx
    je refuse

1:  call find_upper
    // DOSBox's IPX network when its driver is there, else COM1.
    call ipx_init
    jnc 4f
    call link_init
    jnc 4f
    mov $no_uart_text, %dx
    jmp refuse
4:  movw $HELLO_TICKS, byte_ticks
    cmpb $0, link_over_ipx
    je 7f
    movw $RETRY_TICKS, byte_ticks
7:  mov home_segment, %ax
    mov %ax, hello_area_segment
    call take_token
    call derive_token_key
    movb $HELLO_TRIES, hello_tries
// The HELLO, signed with the token's key, with a nonce of its own each time.
// The WELCOME it gets is checked with the session's key its nonce gives;
// then come the WRITEs of the requester area that it counts.
send_hello:
    movb $0, in_session
    call make_nonce
    mov $FRAME_HELLO, %al
    mov $HELLO_SIZE, %cx
    mov $hello, %si
    call link_send
2:  call link_receive_raw
    jc hello_again
    cmpb $FRAME_WELCOME, rx_type
    jne 2b
    cmpw $WELCOME_SIZE + SIGNATURE_SIZE, rx_length
    jne 2b
    call derive_session_key
    call check_frame
    jnc 3f
    // Not signed for this session: a host that does not know the token
    // may refuse so; said once the time is out, nothing else changes.
    cmpb $0, rx_payload + 2
    je 2b
    movb $1, refusal_seen
    jmp 2b
3:  cmpb $0, rx_payload + 2
    jne refused
    mov rx_payload + 3, %al
    mov %al, presents
    mov rx_payload + 4, %ax
    mov %ax, writes_due
    movb $1, in_session
    movw $0, writes_applied
4:  mov writes_applied, %ax
    cmp writes_due, %ax
    jae 5f
    call link_receive
    jc hello_again
    cmpb $FRAME_WRITE, rx_type
    jne 4b
    call apply_write
    jc no_host
    jnz 4b
    incw writes_applied
    jmp 4b
// On the IPX network a lost frame sends the hello again.
hello_again:
    cmpb $0, link_over_ipx
    je no_host
    decb hello_tries
    jnz send_hello
    jmp no_host
5:
    movw $CALL_TICKS, byte_ticks
    cmpb $0, link_over_ipx
    je 9f
    movw $RETRY_TICKS, byte_ticks
    call ipx_install_done
9:

    mov $0x3521, %ax
    int $0x21
    mov %bx, old21
    mov %es, old21 + 2
    mov $0x352F, %ax
    int $0x21
    mov %bx, old2f
    mov %es, old2f + 2
    mov $0x3520, %ax
    int $0x21
    mov %bx, old20
    mov %es, old20 + 2
    mov $0x351C, %ax
    int $0x21
    mov %bx, old1c
    mov %es, old1c + 2
    mov $0x3523, %ax
    int $0x21
    mov %bx, old23
    mov %es, old23 + 2
    // Loaded high: the resident part, but the requester area the host has
    // filled there already, goes to its block in upper memory, and runs
    // there from now on.
    mov home_segment, %es
    mov %cs, %ax
    cmp %ax, home_segment
    je 8f
    xor %si, %si
    xor %di, %di
    mov $requester_area, %cx
    shr $1, %cx
    rep movsw
    push %es
    pop %ds
8:  mov $0x2521, %ax
    mov $int21_handler, %dx
    int $0x21
    mov $0x251C, %ax
    mov $int1c_handler, %dx
    int $0x21
    mov $0x2520, %ax
    mov $int20_handler, %dx
    int $0x21
    mov $0x252F, %ax
    mov $int2f_handler, %dx
    int $0x21
    push %cs
    pop %ds
    // DOS sets INT 23h from this program's PSP when it stays resident (or
    // ends, its resident part loaded high), and the programs started
    // afterwards get it from there: the handler that ends a program on
    // Ctrl-C through this requester.
    movw $int23_handler, 0x0E
    mov home_segment, %ax
    mov %ax, 0x10

    mov $loaded_text, %dx
    cmpb $0, link_over_ipx
    je 5f
    mov $loaded_ipx_text, %dx
5:  mov $0x09, %ah
    int $0x21
    // The environment is not needed any more.
    mov 0x2C, %es
    mov $0x49, %ah
    int $0x21
    movw $0, 0x2C
    mov home_segment, %ax
    mov %cs, %bx
    cmp %ax, %bx
    jne 1f
    mov $__resident_paragraphs, %dx
    mov $0x3100, %ax
    int $0x21
    // Loaded high: the block there becomes its own program's, named so
    // (its memory control block just below it), and this copy ends.
1:  mov %ax, %es
    mov %ax, %es:0x16
    dec %ax
    mov %ax, %es
    inc %ax
    mov %ax, %es:1
    mov $mcb_name, %si
    mov $8, %di
    mov $4, %cx
    rep movsw
    mov $0x4C00, %ax
    int $0x21

// Loaded with LOADHIGH (DOS's allocation strategy takes upper memory
// first), the resident part gets a block of upper memory of its own, and
// home_segment names it; else home_segment is this program's segment. A
// program that DOS loaded into upper memory itself stays where it is.
// The block's requester area is zeroed, as the host takes it. Uses AX, BX,
// CX, DI, ES.
find_upper:
    mov %cs, home_segment
    mov %cs, %ax
    cmp $0xA000, %ax
    jae 9f
    mov $0x5800, %ax
    int $0x21
    test $0xC0, %al
    jz 9f
    mov %ax, saved_strategy
    mov $0x5802, %ax
    int $0x21
    mov %al, saved_link
    mov $0x5803, %ax
    mov $1, %bx
    int $0x21
    mov $0x5801, %ax
    mov $0x40, %bx
    int $0x21
    mov $0x48, %ah
    mov $__resident_paragraphs, %bx
    int $0x21
    jc 1f
    mov %ax, home_segment
    mov %ax, %es
    mov $requester_area, %di
    mov $REQUESTER_AREA_SIZE, %cx
    xor %ax, %ax
    rep stosb
1:  mov $0x5801, %ax
    mov saved_strategy, %bx
    int $0x21
    mov $0x5803, %ax
    xor %bh, %bh
    mov saved_link, %bl
    int $0x21
9:  ret

// NWLINK /U, the resident at ES: unloaded when every vector it hooked is
// still its own, no server file is open and no program it watches is
// running; otherwise it says why (naming the program that hooked a vector
// after it) and changes nothing.
unload:
    push %cs
    pop %ds
    mov %es, resident_segment
    xor %bx, %bx
1:  mov hooked(%bx), %al
    mov $0x35, %ah
    push %bx
    int $0x21
    mov %es, %ax
    pop %bx
    cmp resident_segment, %ax
    jne hooked_after
    inc %bx
    cmp $4, %bx
    jb 1b
    mov resident_segment, %es
    xor %bx, %bx
2:  cmpb $0xFF, %es:handle_map(%bx)
    jne busy_files
    inc %bx
    cmp $HANDLES, %bx
    jb 2b
    xor %bx, %bx
3:  cmpw $0, %es:ending_psp(%bx)
    jne busy_files
    add $2, %bx
    cmp $ENDING_BYTES, %bx
    jb 3b
    mov $UNLOAD_QUERY, %ax
    int $0x2F
    test %al, %al
    jnz busy_files
    // The vectors as they were before it, INT 23h also in this program's
    // PSP, from which DOS restores it when this program ends.
    mov resident_segment, %es
    cli
    push %ds
    lds %es:old21, %dx
    mov $0x2521, %ax
    int $0x21
    lds %es:old2f, %dx
    mov $0x252F, %ax
    int $0x21
    lds %es:old20, %dx
    mov $0x2520, %ax
    int $0x21
    lds %es:old1c, %dx
    mov $0x251C, %ax
    int $0x21
    lds %es:old23, %dx
    mov $0x2523, %ax
    int $0x21
    pop %ds
    sti
    mov %es:old23, %ax
    mov %ax, 0x0E
    mov %es:old23 + 2, %ax
    mov %ax, 0x10
    // Its memory: the block at its segment, low or high.
    mov $0x49, %ah
    int $0x21
    mov $unloaded_text, %dx
    mov $0x09, %ah
    int $0x21
    mov $0x4C00, %ax
    int $0x21
busy_files:
    mov $busy_text, %dx
    jmp refuse_unload
// Vector hooked[BX], segment AX: the owner of the memory block it lies in
// is named, as its memory control block names it ("DOS" for DOS's own).
hooked_after:
    push %ax
    mov hooked(%bx), %al
    mov %al, %ah
    shr $4, %al
    and $0x0F, %ah
    add $0x3030, %ax
    cmp $'9', %ah
    jbe 4f
    add $7, %ah
4:  mov %ax, vector_text + 26
    pop %ax
    call owner_name
    mov $vector_text, %dx
    mov $0x09, %ah
    int $0x21
    mov $owner_text, %si
5:  lodsb
    test %al, %al
    jz 6f
    mov %al, %dl
    mov $0x02, %ah
    int $0x21
    jmp 5b
6:  mov $end_text, %dx
refuse_unload:
    mov $0x09, %ah
    int $0x21
    mov $0x4C01, %ax
    int $0x21

// The name of the program owning the memory block segment AX lies in, into
// owner_text (NUL-ended): the name in its owner's memory control block,
// "DOS" when DOS owns it or no block holds it. Upper memory is looked at
// too. Uses AX, BX, CX, DX, SI, DI, ES.
owner_name:
    mov %ax, %dx
    mov $0x5802, %ax
    int $0x21
    mov %al, saved_link
    mov $0x5803, %ax
    mov $1, %bx
    int $0x21
    mov $0x52, %ah
    int $0x21
    mov %es:-2(%bx), %ax
    movl $0x00534F44, owner_text        // "DOS"
1:  mov %ax, %es
    mov %es:3, %cx
    add %ax, %cx
    inc %cx
    cmp %ax, %dx
    jbe 3f
    cmp %cx, %dx
    jae 3f
    // This block: its owner's name.
    mov %es:1, %ax
    cmp $8, %ax
    jbe 9f
    dec %ax
    mov %ax, %es
    push %ds
    push %es
    pop %ds
    push %cs
    pop %es
    mov $8, %si
    mov $owner_text, %di
    mov $8, %cx
    rep movsb
    pop %ds
    movb $0, owner_text + 8
    jmp 9f
3:  cmpb $'Z', %es:0
    je 9f
    mov %cx, %ax
    jmp 1b
9:  mov $0x5803, %ax
    xor %bh, %bh
    mov saved_link, %bl
    int $0x21
    ret

// AL = the option letter, upper case, when the command line's first word
// is one (/? or /U); else 0. Uses SI.
take_option:
    mov $0x81, %si
1:  lodsb
    cmp $' ', %al
    je 1b
    cmp $'\t', %al
    je 1b
    cmp $'/', %al
    jne 2f
    lodsb
    and $0xDF, %al
    cmp $'?' & 0xDF, %al
    jne 3f
    mov $'?', %al
3:  ret
2:  xor %al, %al
    ret

// The bridge's token: the first word of the command line, at most
// MAX_TOKEN characters, copied to hello_token with its length in
// token_length; then the station's number into hello_station.
take_token:
    push %cs
    pop %es
    mov $0x81, %si
    mov $hello_token, %di
    xor %cx, %cx
    mov %cl, %ch
    mov 0x80, %cl
    xor %bx, %bx
1:  jcxz 3f
    lodsb
    dec %cx
    cmp $' ', %al
    je 2f
    cmp $'\t', %al
    je 2f
    cmp $'\r', %al
    je 3f
    cmp $MAX_TOKEN, %bx
    jae 3f
    stosb
    inc %bx
    jmp 1b
2:  test %bx, %bx
    jz 1b
3:  mov %bx, token_length
    // The second word, when there is one: the station's number, 1 to 255,
    // which names its connection table in the world.
    xor %bx, %bx
4:  jcxz 6f
    lodsb
    dec %cx
    cmp $' ', %al
    je 4b
5:  sub $'0', %al
    cmp $9, %al
    ja 6f
    mov %bx, %dx
    shl $1, %bx
    shl $3, %dx
    add %dx, %bx
    xor %ah, %ah
    add %ax, %bx
    cmp $255, %bx
    ja 7f
    jcxz 6f
    lodsb
    dec %cx
    jmp 5b
6:  mov %bl, hello_station
    ret
7:  movb $0, hello_station
    ret

// The token's key: k0 = SipHash(K, 00h | token), k1 = SipHash(K, 01h |
// token), K the token's first 16 bytes (zeros past a shorter one).
derive_token_key:
    mov $token_key, %di
    xor %bx, %bx
1:  mov $hello_token, %si
    call sip_begin
    lea key_labels(%bx), %si
    mov $1, %cx
    call sip_add
    mov $hello_token, %si
    mov token_length, %cx
    call sip_add
    call sip_end
    add $8, %di
    inc %bx
    cmp $2, %bx
    jb 1b
    ret

// The session's key: k0 = SipHash(T, 02h | DOS's nonce | the host's),
// k1 = SipHash(T, 03h | ...), T the token's key; the WELCOME in rx_payload
// has the host's nonce. Both sequences start afresh.
derive_session_key:
    mov $session_key, %di
    mov $2, %bx
1:  mov $token_key, %si
    call sip_begin
    lea key_labels(%bx), %si
    mov $1, %cx
    call sip_add
    mov $hello_nonce, %si
    mov $NONCE_SIZE, %cx
    call sip_add
    mov $rx_payload + 6, %si
    call sip_add
    call sip_end
    add $8, %di
    inc %bx
    cmp $4, %bx
    jb 1b
    xor %eax, %eax
    mov %eax, tx_sequence
    mov %eax, rx_sequence
    ret

// DOS's nonce: what varies from one hello to the next, the BIOS tick count,
// the timer's counter at two moments and the tries left.
make_nonce:
    push %es
    xor %ax, %ax
    mov %ax, %es
    mov %es:0x46C, %ax
    mov %ax, hello_nonce
    mov %es:0x46E, %ax
    mov %ax, hello_nonce + 2
    pop %es
    call timer_count
    mov %ax, hello_nonce + 4
    mov hello_tries, %al
    mov %al, hello_nonce + 6
    call timer_count
    xor %ah, %al
    mov %al, hello_nonce + 7
    ret

// AX = the timer's channel 0 counter, latched.
timer_count:
    xor %al, %al
    out %al, $0x43
    in $0x40, %al
    mov %al, %ah
    in $0x40, %al
    xchg %al, %ah
    ret

no_host:
    cmpb $0, refusal_seen
    jne refused
    mov $no_host_text, %dx
    cmpb $0, link_over_ipx
    je refuse
    mov $no_host_ipx_text, %dx
    jmp refuse
refused:
    mov $refused_text, %dx
refuse:
    // The ECBs of a NWLINK that does not stay must not outlive it.
    cmpb $0, link_over_ipx
    je 6f
    push %dx
    call ipx_close
    pop %dx
6:  mov $0x09, %ah
    int $0x21
    mov $0x4C01, %ax
    int $0x21

    .balign 2
hello:
    .word LINK_VERSION
    .word requester_area
hello_area_segment:
    .word 0
    .word REQUESTER_AREA_SIZE
hello_station:
    .byte 0                      // 0: the host numbers the station
hello_nonce:
    .space NONCE_SIZE
// Never sent: the HELLO proves it is held by its MAC.
hello_token:
    .space MAX_TOKEN
token_length:
    .word 0
hello_tries:
    .byte 0
// A refusal came that was not signed for the session.
refusal_seen:
    .byte 0
    .balign 2
writes_due:
    .word 0
    .globl token_key
token_key:
    .space 16
key_labels:
    .byte 0, 1, 2, 3

usage_text:
    .ascii "NWLINK: usage: NWLINK token [station] to load, NWLINK /U to unload.\r\n$"
resident_segment:
    .word 0
// The vectors the resident hooks, as NWLINK /U checks them.
hooked:
    .byte 0x21, 0x2F, 0x20, 0x1C
owner_text:
    .space 9
vector_text:
    .ascii "NWLINK: not unloaded, INT 00h was hooked after it by $"
end_text:
    .ascii ".\r\n$"
not_loaded_text:
    .ascii "NWLINK: the requester is not loaded.\r\n$"
unloaded_text:
    .ascii "NWLINK: requester unloaded.\r\n$"
busy_text:
    .ascii "NWLINK: not unloaded, a program still uses the requester.\r\n$"
saved_strategy:
    .word 0
saved_link:
    .byte 0
mcb_name:
    .ascii "NWLINK\0\0"
loaded_text:
    .ascii "NWLINK: requester loaded, served by the host over COM1.\r\n$"
already_loaded_text:
    .ascii "NWLINK: the requester is loaded already.\r\n$"
no_uart_text:
    .ascii "NWLINK: there is no serial port COM1.\r\n$"
no_host_text:
    .ascii "NWLINK: the host does not answer on COM1.\r\n$"
no_host_ipx_text:
    .ascii "NWLINK: the host does not answer on the IPX network.\r\n$"
loaded_ipx_text:
    .ascii "NWLINK: requester loaded, served by the host over the IPX network.\r\n$"
refused_text:
    .ascii "NWLINK: the host refused the requester.\r\n$"

    .section .note.GNU-stack, "", @progbits
