# Sends one NCP request over the shell, adding BOB to PRINTQ_0's Q_SERVERS
# (23/65), and then stops at an interrupt that is not served.
.code16
.text
    movw $0xF000, %ax       # shell: preferred connection ID 1
    movw $1, %dx
    int $0x21
    movw $0xF217, %ax
    movw $request, %si
    movw $(request_end - request), %cx
    movw $reply, %di
    movw $128, %dx
    int $0x21
    int $0x33
request:
    .byte 0, request_end - request - 2, 0x41
    .byte 0, 3, 8
    .ascii "PRINTQ_0"
    .byte 9
    .ascii "Q_SERVERS"
    .byte 0, 1, 3
    .ascii "BOB"
request_end:
reply:
