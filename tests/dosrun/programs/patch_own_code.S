# Changes an instruction it has already run, then runs it again: ends with
# status 5 when the change is seen, 1 when the old instruction runs twice.
.code16
.text
    movw $2, %cx
    jmp again
again:
    movb $1, %al
    movb $5, again + 1
    loop again
    movb $0x4C, %ah
    int $0x21
