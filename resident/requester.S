// The resident requester: hooks INT 21h and INT 2Fh and offers a VLM entry
// point; each requester call is sent to the host over the link as a CALL
// with the caller's registers. While the host works on it, it asks for the
// memory it reads (READ, answered with DATA) and sends the bytes it changes
// (WRITE); its ANSWER gives the registers to return. Everything else goes
// to the DOS that was there before.
//
// DOS file handles of server files live on the host. So that they never
// clash with the handles DOS hands out, each one is backed by a handle of
// the NUL device opened in DOS: the program sees that handle, and reads,
// writes, seeks and closes on it are sent to the host under its own number.
// Each such handle belongs to the program (PSP) that opened it: another
// program's handle of that number is DOS's own, and what a program held is
// closed on the host however it ends (INT 21h 4Ch or 00h, INT 20h, Ctrl-C,
// or DOS ending it itself after a critical error).
//
// Between calls, a KEEPALIVE goes to the host about once a second from the
// timer tick (INT 1Ch), also while DOS waits for a key, so that the host
// knows the station is there.
#include "link_codes.inc"
    .code16
    .section .resident, "ax", @progbits

    .set HANDLES, 20
    // Timer ticks (18.2 a second) between keepalives.
    .set KEEPALIVE_TICKS, 18
    // Programs whose end is watched at once.
    .set ENDINGS, 8
    .set ENDING_BYTES, ENDINGS * 2
    // Tries of one call on the IPX network, RETRY_TICKS apart (install.S).
    .set MAX_RETRIES, 45
    // Bytes of memory sent along with a call at most, with 6 of each piece's
    // own (a CALL of them fits one IPX packet).
    .set SENT_ROOM, 1344
    .set GENERAL_FAILURE, 0x001F
    .set TOO_MANY_OPEN_FILES, 0x0004
    // INT 2Fh AX=D700h answers AL=FFh, BX=this when the requester is loaded.
    .set INSTALLED_QUERY, 0xD700
    .set INSTALLED_MARK, 0x4E57
    // INT 2Fh AX=D701h: NWLINK /U asks the resident to end its link.
    .set UNLOAD_QUERY, 0xD701

    .globl int21_handler, int2f_handler, int20_handler, int23_handler, int1c_handler
    .globl vlm_entry, apply_write
    .globl old21, old2f, old20, old1c, home_segment, presents, requester_area, writes_applied
    .globl INSTALLED_QUERY, INSTALLED_MARK, UNLOAD_QUERY, REQUESTER_AREA_SIZE
    .globl old23, handle_map, ending_psp, HANDLES, ENDING_BYTES
    .globl busy

// The caller's registers on its own stack, BP pointing at them:
// 0 AX, 2 BX, 4 CX, 6 DX, 8 SI, 10 DI, 12 BP, 14 ES, 16 DS.
.macro SAVE_REGISTERS
    push %ds
    push %es
    push %bp
    push %di
    push %si
    push %dx
    push %cx
    push %bx
    push %ax
    mov %sp, %bp
    push %cs
    pop %ds
    cld
    sti
.endm

.macro RESTORE_REGISTERS
    pop %ax
    pop %bx
    pop %cx
    pop %dx
    pop %si
    pop %di
    pop %bp
    pop %es
    pop %ds
.endm

// Takes the busy flag, or jumps to `taken` when a call is in progress
// already: one that comes from an interrupt handler or a critical-error
// handler while the link serves another is refused, since it would reuse
// the link's buffers and sequence. Uses AL.
.macro ENTER_OR taken
    mov $1, %al
    xchg %al, busy
    test %al, %al
    jnz \taken
.endm

// An INT's flags lie above the saved registers, its return address and CS.
.set INT_FLAGS, 22

// Carry of call_flags into the flags an IRET restores.
.macro RETURN_CARRY
    mov call_flags, %ax
    and $1, %ax
    andw $0xFFFE, INT_FLAGS(%bp)
    or %ax, INT_FLAGS(%bp)
.endm

int21_handler:
    cmp $0xF2, %ah
    je 1f
    cmp $0xDC, %ah
    je 1f
    cmp $0xEF, %ah
    je 1f
    cmp $0xF0, %ah
    je 1f
    cmp $0xB4, %ah
    je 1f
    cmp $0x3F, %ah
    je 2f
    cmp $0x40, %ah
    je 2f
    cmp $0x42, %ah
    je 2f
    cmp $0x3E, %ah
    je 2f
    cmp $0x4C, %ah
    je program_exit
    test %ah, %ah
    je program_exit
chain21:
    ljmp *%cs:old21
1:  testb $PRESENTS_SHELL, %cs:presents
    jz chain21
    jmp shell_function
2:  cmp $HANDLES, %bx
    jae chain21
    cmpb $0xFF, %cs:handle_map(%bx)
    je chain21
    jmp network_handle_function

// DCh, EFh, F0h, F2h, B4h.
shell_function:
    SAVE_REGISTERS
    ENTER_OR refuse_nested21
    call start_int21_call
    call forward
    jc 1f
    cmpb $0xB4, call_function
    jne 1f
    testb $1, call_flags
    jnz 1f
    mov 0(%bp), %ax
    call back_with_local_handle
    mov %ax, 0(%bp)
    jnc 1f
    orw $1, call_flags
1:  RETURN_CARRY
    movb $0, busy
    RESTORE_REGISTERS
    iret

// A nested INT 21h call: carry set, AX = general failure.
refuse_nested21:
    movw $GENERAL_FAILURE, 0(%bp)
    orw $1, INT_FLAGS(%bp)
    RESTORE_REGISTERS
    iret

// Read, write, seek or close of a handle backed by a server file.
network_handle_function:
    SAVE_REGISTERS
    call current_psp
    mov 2(%bp), %bx
    shl $1, %bx
    cmp handle_owner(%bx), %ax
    je 2f
    // The handle of that number belongs to another program: DOS's own here.
    RESTORE_REGISTERS
    jmp chain21
2:  ENTER_OR refuse_nested21
    call start_int21_call
    mov 2(%bp), %bx
    mov %bx, call_local_handle
    mov handle_map(%bx), %al
    xor %ah, %ah
    mov %ax, 2(%bp)
    call forward
    mov call_local_handle, %bx
    mov %bx, 2(%bp)
    jc 1f
    cmpb $0x3E, call_function
    jne 1f
    testb $1, call_flags
    jnz 1f
    movb $0xFF, handle_map(%bx)
    mov $0x3E00, %ax
    pushf
    lcall *old21
1:  RETURN_CARRY
    movb $0, busy
    RESTORE_REGISTERS
    iret

// The program ends (INT 21h 4Ch or 00h, or INT 20h): the server files it
// left open are closed on the host, one by one, as the host programs' DOS
// closes them at their end; DOS closes the NUL handles with the program's
// others. The files of the program that called it stay open.
program_exit:
    SAVE_REGISTERS
    ENTER_OR 1f
    call end_of_program
1:  RESTORE_REGISTERS
    jmp chain21

int20_handler:
    SAVE_REGISTERS
    ENTER_OR 1f
    call end_of_program
1:  RESTORE_REGISTERS
    ljmp *%cs:old20

// Ctrl-C: DOS calls INT 23h, and a program that sets no handler of its own
// has this one from the shell (install.S puts it where DOS restores the
// vector from). It ends the program as INT 21h 4Ch with status 0, through
// this requester, which closes what the program held on the host. (DOSBox's
// own INT 23h handler stops the machine when INT 21h is hooked: it is not
// chained to.)
int23_handler:
    mov $0x4C00, %ax
    int $0x21

// The timer tick: after the handler that was there, a KEEPALIVE once every
// KEEPALIVE_TICKS when no call is being forwarded (the busy flag is taken
// meanwhile, so that no call begins while it goes out). Keeps every register.
int1c_handler:
    pushf
    lcall *%cs:old1c
    decb %cs:keepalive_countdown
    jnz 2f
    movb $KEEPALIVE_TICKS, %cs:keepalive_countdown
    cmpb $0, %cs:in_session
    je 2f
    push %ax
    mov $1, %al
    xchg %al, %cs:busy
    test %al, %al
    jnz 1f
    push %ds
    push %es
    pushal
    push %cs
    pop %ds
    cld
    mov $FRAME_KEEPALIVE, %al
    xor %cx, %cx
    call link_send
    popal
    pop %es
    pop %ds
    movb $0, %cs:busy
1:  pop %ax
2:  iret

// Closes on the host the server files of the program that is ending (the
// current PSP). Clears the busy flag.
end_of_program:
    call current_psp
    mov %ax, keep_psp
    call release_handles
    movb $0, busy
    ret

// AX = the current program's PSP (INT 21h 62h). Uses BX.
current_psp:
    mov $0x6200, %ax
    pushf
    lcall *%cs:old21
    mov %bx, %ax
    ret

// Closes on the host every mapped server file owned by keep_psp and forgets
// it. The registers at BP are the caller's again afterwards.
release_handles:
    mov $saved_frame, %di
    push %ds
    pop %es
    mov %bp, %si
    mov $9, %cx
    push %ds
    push %ss
    pop %ds
    rep movsw
    pop %ds
    movw $0, release_at
1:  mov release_at, %bx
    cmpb $0xFF, handle_map(%bx)
    je 5f
    shl $1, %bx
    mov handle_owner(%bx), %ax
    cmp keep_psp, %ax
    jne 5f
    mov release_at, %bx
    mov handle_map(%bx), %al
    xor %ah, %ah
    mov %ax, 2(%bp)
    movw $0x3E00, 0(%bp)
    call start_int21_call
    call forward
    mov release_at, %bx
    movb $0xFF, handle_map(%bx)
5:  incw release_at
    cmpw $HANDLES, release_at
    jb 1b
    mov $saved_frame, %si
    push %ss
    pop %es
    mov %bp, %di
    mov $9, %cx
    rep movsw
    ret

start_int21_call:
    movb $0x21, call_kind
    mov 1(%bp), %al
    mov %al, call_function
    mov INT_FLAGS(%bp), %ax
    mov %ax, call_flags
    xor %ax, %ax
    mov %ax, call_words
    mov %ax, call_words + 2
    mov %ax, call_words + 4
    ret

// AX = the host's handle for a newly opened server file. Opens NUL in DOS
// and returns its handle in AX; carry set (AX = 4) when DOS has none to give.
back_with_local_handle:
    push %ax
    mov $0x3D00, %ax
    mov $nul_device, %dx
    pushf
    lcall *old21
    pop %bx
    jc 2f
    cmp $HANDLES, %ax
    jae 1f
    mov %ax, %si
    mov %bl, handle_map(%si)
    push %ax
    call current_psp
    shl $1, %si
    mov %ax, handle_owner(%si)
    call watch_end
    pop %ax
    clc
    ret
1:  mov %ax, %bx
    mov $0x3E00, %ax
    pushf
    lcall *old21
2:  mov $TOO_MANY_OPEN_FILES, %ax
    stc
    ret

// Hears of the end of program AX however DOS ends it, also when DOS ends
// it itself (after a critical error answered "abort"): DOS goes on at the
// terminate address in the PSP (offset 0Ah) once a program has ended, and
// that address becomes program_ended, the program's own kept here. Once per
// program; not when the table is full. Uses BX, CX, DI, ES.
watch_end:
    xor %bx, %bx
    mov $ENDINGS, %cx
    mov $0xFFFF, %di
1:  cmp ending_psp(%bx), %ax
    je 3f
    cmpw $0, ending_psp(%bx)
    jne 2f
    mov %bx, %di
2:  add $2, %bx
    loop 1b
    cmp $0xFFFF, %di
    je 3f
    mov %ax, ending_psp(%di)
    mov %ax, %es
    shl $1, %di
    mov %es:0x0A, %bx
    mov %bx, ending_return(%di)
    mov %bx, last_return
    mov %es:0x0C, %bx
    mov %bx, ending_return + 2(%di)
    mov %bx, last_return + 2
    movw $program_ended, %es:0x0A
    mov %cs, %es:0x0C
3:  ret

// DOS has ended a program this requester watches, and the program that ran
// it (the current PSP) goes on here with its registers. The server files
// the ended program left open are closed on the host, unless it stayed
// resident (its memory is still its own); then on to its own terminate
// address, with every register and flag as DOS left them.
program_ended:
    pushf
    push %ax
    push %ax
    SAVE_REGISTERS
    call current_psp
    mov %ax, %dx
    // The ended program: a watched one whose parent is the current program.
    mov $ENDINGS * 2, %si
    mov $0xFFFF, %di
1:  sub $2, %si
    jb 2f
    mov ending_psp(%si), %ax
    test %ax, %ax
    jz 1b
    cmp %ax, %dx
    je 1b
    mov %si, %di
    mov %ax, %es
    cmp %es:0x16, %dx
    jne 1b
2:  cmp $0xFFFF, %di
    jne 3f
    // None: a program that made a PSP of its own from a watched one. On to
    // the terminate address watched last, the likeliest there is.
    mov last_return, %bx
    mov %bx, 18(%bp)
    mov last_return + 2, %bx
    mov %bx, 20(%bp)
    jmp 4f
3:  mov ending_psp(%di), %ax
    movw $0, ending_psp(%di)
    mov %di, %si
    shl $1, %si
    mov ending_return(%si), %bx
    mov %bx, 18(%bp)
    mov ending_return + 2(%si), %bx
    mov %bx, 20(%bp)
    // Its memory block's owner (the MCB just below the PSP): still the
    // program when it stayed resident, free once DOS ended it.
    mov %ax, %bx
    dec %bx
    mov %bx, %es
    cmp %es:1, %ax
    je 4f
    mov %ax, keep_psp
    ENTER_OR 4f
    call release_handles
    movb $0, busy
4:  RESTORE_REGISTERS
    iret

int2f_handler:
    cmp $INSTALLED_QUERY, %ax
    jne 1f
    mov $0xFF, %al
    mov $INSTALLED_MARK, %bx
    // ES: where the resident lies, for NWLINK /U.
    push %cs
    pop %es
    iret
1:  cmp $UNLOAD_QUERY, %ax
    je end_link
    cmp $0x7A20, %ax
    jne chain2f
    test %bx, %bx
    jnz chain2f
    testb $PRESENTS_VLM, %cs:presents
    jz chain2f
    SAVE_REGISTERS
    ENTER_OR 3f
    movb $0x2F, call_kind
    mov INT_FLAGS(%bp), %ax
    mov %ax, call_flags
    xor %ax, %ax
    mov %ax, call_words
    mov %ax, call_words + 2
    mov %ax, call_words + 4
    call forward
    jc 2f
    cmpw $0, 0(%bp)
    jne 2f
    // The entry point the program calls is this program's own.
    mov %cs, 14(%bp)
    movw $vlm_entry, 2(%bp)
2:  RETURN_CARRY
    movb $0, busy
    RESTORE_REGISTERS
    iret
3:  movw $GENERAL_FAILURE, 0(%bp)
    orw $1, INT_FLAGS(%bp)
    RESTORE_REGISTERS
    iret
chain2f:
    ljmp *%cs:old2f

// NWLINK /U: ends the link before the resident is unloaded, a signed ABORT
// telling the host the session is over, the IPX socket closed. AL = 0 when
// done; AL = 1 (nothing done) while a call is in progress. The busy flag
// stays taken: nothing uses the link any more.
end_link:
    push %ds
    push %es
    pushal
    push %cs
    pop %ds
    cld
    sti
    ENTER_OR 1f
    mov $ABORT_UNLOADED, %al
    call send_abort
    movb $0, in_session
    cmpb $0, link_over_ipx
    je 3f
    call ipx_close
    jmp 2f
    // Two ticks for the last bytes to leave, should DOS end at once
    // (DOSBox drops what its serial port has not passed on yet).
3:  xor %ax, %ax
    mov %ax, %es
    mov %es:0x46C, %dx
4:  mov %es:0x46C, %ax
    sub %dx, %ax
    cmp $2, %ax
    jb 4b
2:  popal
    pop %es
    pop %ds
    xor %al, %al
    iret
1:  popal
    pop %es
    pop %ds
    mov $1, %al
    iret

// The VLM entry: far-called with the caller ID, module and function pushed
// in that order; returns with the three words removed, BP and flags kept.
// Frame: registers, then 18 flags, 20 IP, 22 CS, 24 function, 26 module, 28 caller.
vlm_entry:
    pushf
    SAVE_REGISTERS
    ENTER_OR 3f
    movb $0xFC, call_kind
    mov 18(%bp), %ax
    mov %ax, call_flags
    mov 28(%bp), %ax
    mov %ax, call_words
    mov 26(%bp), %ax
    mov %ax, call_words + 2
    mov 24(%bp), %ax
    mov %ax, call_words + 4
    call forward
    jc 1f
    // 40h/4 opens a server file: BX is its DOS handle.
    cmpw $0x40, 26(%bp)
    jne 1f
    cmpw $4, 24(%bp)
    jne 1f
    cmpw $0, 0(%bp)
    jne 1f
    mov 2(%bp), %ax
    call back_with_local_handle
    jc 2f
    mov %ax, 2(%bp)
    jmp 1f
2:  mov %ax, 0(%bp)
1:  movb $0, busy
4:  RESTORE_REGISTERS
    popf
    lret $6
3:  movw $GENERAL_FAILURE, 0(%bp)
    jmp 4b

// CX bytes at AX:DX lie in conventional memory, without wrapping the
// offset? Carry set when not. Uses BX.
check_range:
    push %dx
    mov %dx, %bx
    add %cx, %bx
    jnc 1f
    jnz 2f
1:  mov %dx, %bx
    and $15, %bx
    add %cx, %bx
    add $15, %bx
    shr $4, %bx
    shr $4, %dx
    add %dx, %bx
    jc 2f
    add %ax, %bx
    jc 2f
    cmp $0xA000, %bx
    ja 2f
    pop %dx
    clc
    ret
2:  pop %dx
    stc
    ret

// CX bytes at AX:DX lie in the requester area (which LOADHIGH puts into
// upper memory; during the install it lies in the copy there, at
// home_segment)? Carry set when not. Uses BX.
check_area:
    cmp home_segment, %ax
    jne 1f
    cmp $requester_area, %dx
    jb 1f
    mov %dx, %bx
    add %cx, %bx
    jc 1f
    cmp $requester_area + REQUESTER_AREA_SIZE, %bx
    ja 1f
    clc
    ret
1:  stc
    ret

// Applies the WRITE frame in rx_payload when it carries the sequence of the
// call in progress (one of a call given up on is skipped: carry clear, ZF
// clear); carry set when it is broken or reaches outside conventional
// memory and the requester area; ZF set when applied. Uses AX, BX, CX, DX,
// SI, DI, ES.
apply_write:
    mov rx_length, %cx
    sub $5, %cx
    jb 1f
    mov rx_payload, %al
    cmp sequence, %al
    jne 2f
    mov rx_payload + 1, %dx
    mov rx_payload + 3, %ax
    mov $rx_payload + 5, %si
    call write_memory
    jc 1f
    xor %ax, %ax
    ret
1:  stc
    ret
2:  or $1, %al
    clc
    ret

// Copies CX bytes at SI to AX:DX when that lies in conventional memory or
// in the requester area; SI ends past them. Carry set (nothing copied)
// when not. The bytes come only from the one place link.S checks frames
// in, once their signature is checked, so nothing unchecked reaches
// memory. Uses AX, BX, CX, DI, ES.
write_memory:
    call check_range
    jnc 1f
    call check_area
    jc 2f
1:  mov %ax, %es
    mov %dx, %di
    mov %cx, %ax
    shr $2, %cx
    rep movsl
    mov %ax, %cx
    and $3, %cx
    rep movsb
2:  ret

// Sends the abort frame with reason AL. Uses AX, BX, CX, DX, SI.
send_abort:
    mov %al, abort_reason
    mov $FRAME_ABORT, %al
    mov $1, %cx
    mov $abort_reason, %si
    jmp link_send

// Sends the call described by call_kind, call_flags, call_words and the
// registers at BP, serves the host's READ and WRITE frames, and takes its
// answer into the registers at BP (not BP itself) and the carry of
// call_flags. When the link fails or the host says the call failed: carry
// set, AX = 1Fh (general failure), carry in call_flags.
forward:
    incb sequence
    movb $0, retries
    push %ds
    pop %es
    mov $call_buffer, %di
    mov call_kind, %al
    stosb
    mov sequence, %al
    stosb
    mov 0(%bp), %ax
    stosw
    mov 2(%bp), %ax
    stosw
    mov 4(%bp), %ax
    stosw
    mov 6(%bp), %ax
    stosw
    mov 8(%bp), %ax
    stosw
    mov 10(%bp), %ax
    stosw
    mov 12(%bp), %ax
    stosw
    mov 16(%bp), %ax
    stosw
    mov 14(%bp), %ax
    stosw
    mov call_flags, %ax
    stosw
    mov $call_words, %si
    movsw
    movsw
    movsw
    movw $CALL_SIZE, call_length
    call send_memory_along
.Lsend_call:
    movb $0, write_refused
    movw $0, writes_applied
    mov $FRAME_CALL, %al
    mov call_length, %cx
    mov $call_buffer, %si
    call link_send

.Lnext_frame:
    call link_receive
    jc .Lsilent
    mov rx_type, %al
    cmp $FRAME_READ, %al
    je .Lread
    cmp $FRAME_WRITE, %al
    je .Lwrite
    cmp $FRAME_ANSWER, %al
    je .Lanswer
    jmp .Lnext_frame

.Lread:
    cmpw $7, rx_length
    jne .Lbroken
    mov rx_payload + 1, %dx
    mov rx_payload + 3, %ax
    mov rx_payload + 5, %cx
    cmp $MAX_DATA, %cx
    ja .Lrefuse_read
    call check_range
    jc .Lrefuse_read
    // DATA, put together where the READ was: its tag, then the bytes.
    push %ds
    pop %es
    mov $rx_payload + 1, %di
    mov %dx, %si
    push %cx
    push %ds
    mov %ax, %ds
    rep movsb
    pop %ds
    pop %cx
    inc %cx
    mov $FRAME_DATA, %al
    mov $rx_payload, %si
    call link_send
    jmp .Lnext_frame
.Lrefuse_read:
    mov $3, %al
    call send_abort
    jmp .Lnext_frame

.Lwrite:
    call apply_write
    jc 1f
    jnz .Lnext_frame
    incw writes_applied
    jmp .Lnext_frame
1:  movb $1, write_refused
    jmp .Lnext_frame

.Lanswer:
    cmpw $ANSWER_SIZE, rx_length
    jb .Lnext_frame
    mov rx_payload + 1, %al
    cmp sequence, %al
    jne .Lnext_frame
    cmpb $0, rx_payload
    jne .Lfailed
    cmpb $0, write_refused
    jne .Lfailed
    // Every WRITE of the call must have come.
    mov rx_payload + 22, %ax
    cmp writes_applied, %ax
    jne .Lincomplete
    // Then the call's last changes that the ANSWER carries, to its end:
    // offset, segment, length, the bytes.
    mov $rx_payload + ANSWER_SIZE, %si
1:  mov $rx_payload, %bx
    add rx_length, %bx
    sub %si, %bx
    jz 2f
    sub $6, %bx
    jb .Lfailed
    lodsw
    mov %ax, %dx
    lodsw
    mov %ax, %di
    lodsw
    mov %ax, %cx
    cmp %bx, %cx
    ja .Lfailed
    mov %di, %ax
    call write_memory
    jc .Lfailed
    jmp 1b
2:  mov $rx_payload + 2, %si
    lodsw
    mov %ax, 0(%bp)
    lodsw
    mov %ax, 2(%bp)
    lodsw
    mov %ax, 4(%bp)
    lodsw
    mov %ax, 6(%bp)
    lodsw
    mov %ax, 8(%bp)
    lodsw
    mov %ax, 10(%bp)
    lodsw
    lodsw
    mov %ax, 16(%bp)
    lodsw
    mov %ax, 14(%bp)
    lodsw
    and $1, %ax
    andw $0xFFFE, call_flags
    or %ax, call_flags
    clc
    ret

// On the IPX network a frame can be lost: the same call goes again, and the
// host, which keeps the frames of its last answer, sends them again without
// running the call twice. The serial link loses nothing: a silence there is
// a failure.
.Lsilent:
    cmpb $0, link_over_ipx
    je .Lbroken
.Lincomplete:
    cmpb $0, link_over_ipx
    je .Lfailed
    incb retries
    cmpb $MAX_RETRIES, retries
    jb .Lsend_call
.Lbroken:
    mov $1, %al
    call send_abort
.Lfailed:
    movw $GENERAL_FAILURE, 0(%bp)
    orw $1, call_flags
    stc
    ret

// Memory the call reads goes along with its CALL, after the call, so that
// the host needs no READ for it: the shell's F2h request (CX bytes at
// DS:SI) and B4h record (12 bytes at DS:SI), the bytes of a write to a
// server file (CX at DS:DX); for the VLM entry the server name of 10h/0Eh
// (48 bytes at DS:SI), the 36-byte record of 40h/4 (ES:DI) and, for 20h/6,
// the request list (BX entries at DS:SI), each request fragment and the
// reply list (DX entries at ES:DI). Uses AX, BX, CX, DX, SI, DI, ES.
send_memory_along:
    mov 16(%bp), %ax
    mov 8(%bp), %dx
    cmpb $0x21, call_kind
    jne 2f
    mov 4(%bp), %cx
    cmpb $0xF2, call_function
    je send_piece
    cmpb $0x40, call_function
    jne 1f
    mov 6(%bp), %dx
    jmp send_piece
1:  mov $12, %cx
    cmpb $0xB4, call_function
    je send_piece
    ret
2:  cmpb $0xFC, call_kind
    jne 9f
    mov call_words + 2, %bx
    mov call_words + 4, %cx
    cmp $0x10, %bx
    jne 3f
    cmp $0x0E, %cx
    jne 9f
    mov $48, %cx
    jmp send_piece
3:  cmp $0x40, %bx
    jne 4f
    cmp $4, %cx
    jne 9f
    mov 14(%bp), %ax
    mov 10(%bp), %dx
    mov $36, %cx
    jmp send_piece
4:  cmp $0x20, %bx
    jne 9f
    cmp $6, %cx
    jne 9f
    // The request list; then, read from it, each request fragment.
    mov 2(%bp), %cx
    mov %cx, along_count
    call send_list
    jc 6f
    mov 8(%bp), %ax
    mov %ax, along_entry
5:  cmpw $0, along_count
    je 6f
    mov along_entry, %si
    mov 16(%bp), %es
    mov %es:(%si), %dx
    mov %es:2(%si), %ax
    mov %es:4(%si), %cx
    call send_piece
    addw $6, along_entry
    decw along_count
    jmp 5b
    // The reply list.
6:  mov 14(%bp), %ax
    mov 10(%bp), %dx
    mov 6(%bp), %cx
// A list of CX fragment records at AX:DX, as send_piece.
send_list:
    cmp $SENT_ROOM / 6, %cx
    ja 8f
    mov %cx, %bx
    shl $1, %cx
    add %bx, %cx
    shl $1, %cx
// Sends CX bytes at AX:DX along: offset, segment, length, the bytes. Carry
// set when they are not sent: none, outside conventional memory, or more
// than the room left; the host reads them then.
send_piece:
    jcxz 8f
    mov $CALL_SIZE + SENT_ROOM - 6, %bx
    sub call_length, %bx
    jb 8f
    cmp %bx, %cx
    ja 8f
    call check_range
    jc 8f
    push %ds
    pop %es
    mov $call_buffer, %di
    add call_length, %di
    mov %ax, %bx
    mov %dx, %ax
    stosw
    mov %bx, %ax
    stosw
    mov %cx, %ax
    stosw
    addw $6, call_length
    add %cx, call_length
    mov %dx, %si
    push %ds
    mov %bx, %ds
    rep movsb
    pop %ds
9:  clc
    ret
8:  stc
    ret

nul_device:
    .asciz "NUL"

    .section .resident_data, "aw", @progbits
    .balign 4
// The segment the resident part runs in: this one once installed.
home_segment:
    .word 0
old21:
    .word 0, 0
old2f:
    .word 0, 0
old20:
    .word 0, 0
old1c:
    .word 0, 0
// INT 23h as it was before: NWLINK /U puts it back.
old23:
    .word 0, 0
keepalive_countdown:
    .byte KEEPALIVE_TICKS
// Whose files release_handles closes, and where it is.
keep_psp:
    .word 0
release_at:
    .word 0
// The caller's registers while release_handles forwards closes.
saved_frame:
    .space 18
call_flags:
    .word 0
call_words:
    .word 0, 0, 0
call_local_handle:
    .word 0
presents:
    .byte 0
sequence:
    .byte 0
call_kind:
    .byte 0
call_function:
    .byte 0
write_refused:
    .byte 0
retries:
    .byte 0
// 1 while a call is being forwarded.
busy:
    .byte 0
    .balign 2
// WRITE frames of the call in progress applied so far.
writes_applied:
    .word 0
abort_reason:
    .byte 0
// DOS handle -> the host's handle for it, FFh when it is DOS's own.
handle_map:
    .fill HANDLES, 1, 0xFF
    .balign 2
// DOS handle -> the PSP of the program that opened it.
handle_owner:
    .fill HANDLES, 2, 0
// The programs whose end is watched (0: a free entry) and the terminate
// address each had, offset and segment.
ending_psp:
    .fill ENDINGS, 2, 0
ending_return:
    .fill ENDINGS, 4, 0
last_return:
    .word 0, 0
call_buffer:
    .space CALL_SIZE + SENT_ROOM
call_length:
    .word 0
// The request list's entry send_memory_along is at, and how many are left.
along_entry:
    .word 0
along_count:
    .word 0
    .set REQUESTER_AREA_SIZE, 768
// The requester's own memory, filled by the host: the shell's tables
// (640 bytes) and the VLM entry stub, with room to spare.
    .balign 16
requester_area:
    .space REQUESTER_AREA_SIZE

    .section .note.GNU-stack, "", @progbits
