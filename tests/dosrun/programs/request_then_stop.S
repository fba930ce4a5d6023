# Sends one NCP request over the shell (23/17, the server's information) and
# then stops at an interrupt that is not served.
.code16
.text
    movw $0xF000, %ax       # shell: preferred connection ID 1
    movw $1, %dx
    int $0x21
    movw $0xF217, %ax
    movw $request, %si
    movw $3, %cx
    movw $reply, %di
    movw $128, %dx
    int $0x21
    int $0x33
request: .byte 0, 1, 0x11
reply:
