// RUNS HOW: holds a server file of its own (INT 21h B4h, connection 1) while
// it runs ENDS HOW, which ends holding one of its own, then ENDS RD, the next
// program, which reads a file of DOS's own under the handle number the first
// one had. Statuses: 0 when its own file was still open on the host after
// both ended, and the next program read its own file; 1 B4h failed; 2 a
// program could not be run; 4 its own file had been closed by another
// program's end; 5 the next program's read did not reach its own file.
    .code16
    .text
    .globl _start
_start:
    cld
    // Room for the programs it runs: keep 64 KiB (ES is the PSP).
    mov $0x4A00, %ax
    mov $0x1000, %bx
    int $0x21
    mov $0xB400, %ax
    mov $record, %si
    int $0x21
    mov $0x4C01, %bx
    jc done
    mov %ax, own_handle
    // The first program gets this program's own command tail.
    movw $0x80, tail
    call run_ends
    jc cannot_run
    // The next program gets the handle number the first one held its
    // server file under (this program's own is open in both).
    movw $tail_rd, tail
    call run_ends
    jc cannot_run
    mov $0x4D00, %ax
    int $0x21
    mov %al, next_status
    // Still the server file of 100 bytes, not the NUL device behind it.
    mov $0x4202, %ax
    mov own_handle, %bx
    xor %cx, %cx
    xor %dx, %dx
    int $0x21
    mov $0x4C04, %bx
    jc done
    cmp $100, %ax
    jne done
    mov $0x3E00, %ax
    mov own_handle, %bx
    int $0x21
    mov $0x4C04, %bx
    jc done
    mov $0x4C00, %bx
    cmpb $0, next_status
    je done
    mov $0x4C05, %bx
done:
    mov %bx, %ax
    int $0x21
cannot_run:
    mov $0x4C02, %bx
    jmp done

// Runs ENDS.COM with the command tail at `tail`; carry set when DOS could not.
run_ends:
    mov %sp, saved_sp
    mov tail, %ax
    mov %ax, block + 2
    mov %cs, block + 4
    mov %cs, block + 8
    mov %cs, block + 12
    push %cs
    pop %es
    mov $block, %bx
    mov $program, %dx
    mov $0x4B00, %ax
    int $0x21
    // The stack as it was, whatever the program left.
    cli
    mov %cs, %bx
    mov %bx, %ss
    mov %cs:saved_sp, %sp
    sti
    push %cs
    pop %ds
    push %cs
    pop %es
    ret

program:
    .asciz "ENDS.COM"
tail_rd:
    .byte 3
    .ascii " RD\r"
// Connection 1, read access, a server handle, a file of 100 bytes.
record:
    .byte 1, 0x09
    .byte 0x11, 0x22, 0x33, 0x44, 0x55, 0x66
    .long 100
    .balign 2
own_handle:
    .word 0
saved_sp:
    .word 0
next_status:
    .byte 0
    .balign 2
tail:
    .word 0
// The EXEC block: no environment of its own, the tail, the two FCBs.
block:
    .word 0
    .word 0x80, 0
    .word 0x5C, 0
    .word 0x6C, 0

    .section .note.GNU-stack, "", @progbits
