# Runs forever without an interrupt.
.code16
.text
spin:
    jmp spin
