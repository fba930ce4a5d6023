// NWLINK.COM's start: installs the resident requester once. It refuses when
// it is loaded already or the host does not welcome it on COM1; otherwise it
// takes the host's copy of the requester's memory, hooks INT 21h and
// INT 2Fh and stays resident with only the resident part.
#include "crt/dos/cpu_check.inc"
    .code16
    .section .startup, "ax", @progbits
    .globl _start
_start:
    jmp install

    .section .install, "ax", @progbits
    .set FRAME_HELLO, 0x01
    .set FRAME_WRITE, 0x83
    .set FRAME_WELCOME, 0x81
    .set WELCOME_SIZE, 6
    // A host that is there answers the hello at once: three seconds of ticks.
    .set HELLO_TICKS, 55
    .set CALL_TICKS, 182
    // On the IPX network a frame that does not come within this was lost:
    // the hello or the call goes again (HELLO_TRIES times for the hello).
    .set RETRY_TICKS, 4
    .set HELLO_TRIES, 14
    .set MAX_TOKEN, 64

install:
    cld
    require_386
    mov $INSTALLED_QUERY, %ax
    xor %bx, %bx
    int $0x2F
    cmp $0xFF, %al
    jne 1f
    cmp $INSTALLED_MARK, %bx
    jne 1f
    mov $already_loaded_text, %dx
    jmp refuse

    // DOSBox's IPX network when its driver is there, else COM1.
1:  call ipx_init
    jnc 4f
    call link_init
    jnc 4f
    mov $no_uart_text, %dx
    jmp refuse
4:  movw $HELLO_TICKS, byte_ticks
    cmpb $0, link_over_ipx
    je 7f
    movw $RETRY_TICKS, byte_ticks
7:  mov %cs, hello_area_segment
    call take_token
    movb $HELLO_TRIES, hello_tries
send_hello:
    movw $0, writes_applied
    mov $FRAME_HELLO, %al
    mov $hello_token - hello, %cx
    add token_length, %cx
    mov $hello, %si
    call link_send
2:  call link_receive
    jnc 8f
    cmpb $0, link_over_ipx
    je no_host
    decb hello_tries
    jnz send_hello
    jmp no_host
8:
    cmpb $FRAME_WRITE, rx_type
    jne 3f
    call apply_write
    jc no_host
    jnz 2b
    incw writes_applied
    jmp 2b
3:  cmpb $FRAME_WELCOME, rx_type
    jne 2b
    cmpw $WELCOME_SIZE, rx_length
    jne no_host
    cmpb $0, rx_payload + 2
    jne refused
    // Every WRITE of the welcome must have come; on the IPX network the
    // hello goes again when one was lost.
    mov rx_payload + 4, %ax
    cmp writes_applied, %ax
    je 5f
    cmpb $0, link_over_ipx
    je no_host
    decb hello_tries
    jnz send_hello
    jmp no_host
5:
    mov rx_payload + 3, %al
    mov %al, presents
    movw $CALL_TICKS, byte_ticks
    cmpb $0, link_over_ipx
    je 9f
    movw $RETRY_TICKS, byte_ticks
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
    mov $0x2521, %ax
    mov $int21_handler, %dx
    int $0x21
    mov $0x2520, %ax
    mov $int20_handler, %dx
    int $0x21
    mov $0x252F, %ax
    mov $int2f_handler, %dx
    int $0x21
    // DOS sets INT 23h from this program's PSP when it stays resident, and
    // the programs started afterwards get it from there: the handler that
    // ends a program on Ctrl-C through this requester.
    movw $int23_handler, 0x0E
    mov %cs, 0x10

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
    mov $__resident_paragraphs, %dx
    mov $0x3100, %ax
    int $0x21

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

no_host:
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
    .word 2                      // link version
    .word requester_area
hello_area_segment:
    .word 0
    .word REQUESTER_AREA_SIZE
hello_station:
    .byte 0                      // 0: the host numbers the station
hello_token:
    .space MAX_TOKEN
token_length:
    .word 0
hello_tries:
    .byte 0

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
