// SipHash-2-4 with a 64-bit result, for the link's MACs: 386 code in real
// mode, each 64-bit word of the state as two 32-bit halves, low half first.
// A message may be added in pieces: sip_begin, then sip_add as often as
// needed, then sip_end. DS must be this program's segment, and the message
// lies in it too. Every routine keeps every register (32-bit halves too).
    .code16
    .section .resident, "ax", @progbits

    .globl sip_begin, sip_add, sip_end

// Two SipRounds on v0 = EAX:EDX, v1 = EBX:ECX, v3 = ESI:EDI (low:high)
// and v2 in memory; EBP is scratch. Each round's rotations of v0 and v2 by
// 32 only swap which half is which: the second round works on them swapped
// and leaves them as they were.
.macro SIPROUNDS lo0, hi0, lo2, hi2
    add %ebx, \lo0               // v0 += v1
    adc %ecx, \hi0
    mov %ebx, %ebp                // v1 = rotl(v1, 13)
    shld $13, %ecx, %ebx
    shld $13, %ebp, %ecx
    xor \lo0, %ebx               // v1 ^= v0; then v0 = rotl(v0, 32)
    xor \hi0, %ecx
    add %esi, \lo2               // v2 += v3
    adc %edi, \hi2
    rol $16, %esi                 // v3 = rotl(v3, 16)
    rol $16, %edi
    xchg %si, %di
    xor \lo2, %esi               // v3 ^= v2
    xor \hi2, %edi
    add %esi, \hi0               // v0 += v3
    adc %edi, \lo0
    mov %esi, %ebp                // v3 = rotl(v3, 21)
    shld $21, %edi, %esi
    shld $21, %ebp, %edi
    xor \hi0, %esi               // v3 ^= v0
    xor \lo0, %edi
    add %ebx, \lo2               // v2 += v1
    adc %ecx, \hi2
    mov %ebx, %ebp                // v1 = rotl(v1, 17)
    shld $17, %ecx, %ebx
    shld $17, %ebp, %ecx
    xor \lo2, %ebx               // v1 ^= v2; then v2 = rotl(v2, 32)
    xor \hi2, %ecx
.endm
sip_double_round:
    SIPROUNDS %eax, %edx, sip_v2, sip_v2 + 4
    SIPROUNDS %edx, %eax, sip_v2 + 4, sip_v2
    ret

// The state from memory into the registers the rounds work on, and back.
sip_load:
    mov sip_v0, %eax
    mov sip_v0 + 4, %edx
    mov sip_v1, %ebx
    mov sip_v1 + 4, %ecx
    mov sip_v3, %esi
    mov sip_v3 + 4, %edi
    ret
sip_store:
    mov %eax, sip_v0
    mov %edx, sip_v0 + 4
    mov %ebx, sip_v1
    mov %ecx, sip_v1 + 4
    mov %esi, sip_v3
    mov %edi, sip_v3 + 4
    ret

// Compresses sip_count 8-byte blocks at sip_at. Uses every register.
sip_blocks:
    call sip_load
1:  mov sip_at, %bp
    xor %ds:(%bp), %esi           // v3 ^= m
    xor %ds:4(%bp), %edi
    call sip_double_round
    mov sip_at, %bp
    xor %ds:(%bp), %eax           // v0 ^= m
    xor %ds:4(%bp), %edx
    add $8, %bp
    mov %bp, sip_at
    decw sip_count
    jnz 1b
    jmp sip_store

// Begins a message under the 16-byte key at SI.
sip_begin:
    pushal
    mov (%si), %eax
    mov 4(%si), %edx
    mov 8(%si), %ebx
    mov 12(%si), %ecx
    mov %eax, %esi
    xor $0x70736575, %esi
    mov %esi, sip_v0
    mov %edx, %esi
    xor $0x736f6d65, %esi
    mov %esi, sip_v0 + 4
    xor $0x6e657261, %eax
    mov %eax, sip_v2
    xor $0x6c796765, %edx
    mov %edx, sip_v2 + 4
    mov %ebx, %esi
    xor $0x6e646f6d, %esi
    mov %esi, sip_v1
    mov %ecx, %esi
    xor $0x646f7261, %esi
    mov %esi, sip_v1 + 4
    xor $0x79746573, %ebx
    mov %ebx, sip_v3
    xor $0x74656462, %ecx
    mov %ecx, sip_v3 + 4
    xor %ax, %ax
    mov %ax, sip_fill
    mov %ax, sip_length
    popal
    ret

// Adds CX bytes at SI to the message.
sip_add:
    pushal
    add %cx, sip_length
1:  jcxz 9f
    cmpw $0, sip_fill
    jne 2f
    cmp $8, %cx
    jb 2f
    // Whole blocks straight from the message.
    mov %cx, %ax
    shr $3, %ax
    mov %ax, sip_count
    mov %si, sip_at
    push %si
    push %cx
    call sip_blocks
    pop %cx
    pop %si
    mov %cx, %ax
    and $0xFFF8, %ax
    add %ax, %si
    and $7, %cx
    jmp 1b
    // One byte into the block being filled; a full one is compressed.
2:  mov sip_fill, %bx
    lodsb
    mov %al, sip_block(%bx)
    inc %bx
    mov %bx, sip_fill
    dec %cx
    cmp $8, %bx
    jb 1b
    movw $0, sip_fill
    call sip_block_full
    jmp 1b
9:  popal
    ret

// Compresses sip_block. Keeps SI and CX.
sip_block_full:
    push %esi
    push %ecx
    movw $sip_block, sip_at
    movw $1, sip_count
    call sip_blocks
    pop %ecx
    pop %esi
    ret

// Ends the message: its 64-bit MAC into the 8 bytes at DI.
sip_end:
    pushal
    push %di
    // The last block: the bytes left, zeros, and the length's low byte on top.
    mov sip_fill, %bx
1:  cmp $7, %bx
    jae 2f
    movb $0, sip_block(%bx)
    inc %bx
    jmp 1b
2:  mov sip_length, %al
    mov %al, sip_block + 7
    call sip_block_full
    xorb $0xFF, sip_v2
    call sip_load
    call sip_double_round
    call sip_double_round
    xor %ebx, %eax
    xor %esi, %eax
    xor sip_v2, %eax
    xor %ecx, %edx
    xor %edi, %edx
    xor sip_v2 + 4, %edx
    pop %di
    mov %eax, (%di)
    mov %edx, 4(%di)
    popal
    ret

    .section .resident_data, "aw", @progbits
    .balign 4
sip_v0:
    .long 0, 0
sip_v1:
    .long 0, 0
sip_v2:
    .long 0, 0
sip_v3:
    .long 0, 0
sip_block:
    .space 8
// Bytes in sip_block, the message's length so far (its low byte counts),
// and the blocks sip_blocks compresses.
sip_fill:
    .word 0
sip_length:
    .word 0
sip_at:
    .word 0
sip_count:
    .word 0

    .section .note.GNU-stack, "", @progbits
