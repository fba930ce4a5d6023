# Executes an invalid instruction.
.code16
.text
    nop
    ud2
