// The .COM entry. DOS jumps here at CS:0100h with CS = DS = ES = SS = the
// program segment prefix; the upper halves of the 32-bit registers are
// whatever they were. The processor check comes first, in 8086 code, so
// that an older processor can still print why the program does not run.
#include "cpu_check.inc"

    .section .startup, "ax", @progbits
    .code16
    .globl _start
_start:
    cld
    require_386

    // Memory: from the program segment to the segment at PSP:02h, the end
    // of the block DOS gave the program, at most one 64 KiB segment.
    movzwl 0x02, %eax
    mov %cs, %bx
    movzwl %bx, %ebx
    subl %ebx, %eax
    jb .Lno_memory
    cmpl $0x1000, %eax
    jbe 1f
    movl $0x1000, %eax
1:  shll $4, %eax
    cmpl $__memory_needed, %eax
    jb .Lno_memory

    // The stack starts at the top of that memory (the last dword of a full
    // segment); EBP is clear, no upper half is left over.
    cmpl $0x10000, %eax
    jb 2f
    movl $0xFFFC, %eax
2:  movl %eax, %esp
    xorl %ebp, %ebp

    // Static storage without an initial value starts as zero.
    movl $__bss_start, %edi
    movl $__bss_end, %ecx
    subl %edi, %ecx
    xorl %eax, %eax
    rep stosb

    calll nw_dos_start

.Lno_memory:
    mov $.Lno_memory_text, %dx
    jmp .Lrefuse_and_end

.Lno_memory_text:
    .ascii "Not enough memory for this program.\r\n$"

    .section .note.GNU-stack, "", @progbits
