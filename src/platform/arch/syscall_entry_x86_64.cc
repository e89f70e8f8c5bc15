// x86_64 kernel entry of the raw system-call layer.
//
// risk_syscall_trap: executes syscall with the registers as the caller set
// them (rax number; rdi, rsi, rdx, r10, r8, r9 arguments one to six) and
// returns; the kernel's result is in rax (rcx and r11 are clobbered, both
// scratch registers of the function convention).
//
// risk_syscall_invoke(entry, number, a1..a6), System V: moves the arguments
// into the kernel's registers, calls entry and returns rax. It touches no
// register the function convention preserves.
#if !defined(__x86_64__)
#error "syscall_entry_x86_64.cc is built for x86_64 only"
#endif

asm(R"(
    .pushsection .text.risk_syscall_trap,"ax",@progbits
    .globl risk_syscall_trap
    .hidden risk_syscall_trap
    .type risk_syscall_trap,@function
    .p2align 4
risk_syscall_trap:
    .cfi_startproc
    syscall
    ret
    .cfi_endproc
    .size risk_syscall_trap, .-risk_syscall_trap
    .popsection

    .pushsection .text.risk_syscall_invoke,"ax",@progbits
    .globl risk_syscall_invoke
    .hidden risk_syscall_invoke
    .type risk_syscall_invoke,@function
    .p2align 4
risk_syscall_invoke:
    .cfi_startproc
    /* rdi entry, rsi number, rdx a1, rcx a2, r8 a3, r9 a4, 8(%rsp) a5, 16(%rsp) a6 */
    movq %rdi, %r11
    movq %rsi, %rax
    movq %rdx, %rdi
    movq %rcx, %rsi
    movq %r8, %rdx
    movq %r9, %r10
    movq 8(%rsp), %r8
    movq 16(%rsp), %r9
    call *%r11
    ret
    .cfi_endproc
    .size risk_syscall_invoke, .-risk_syscall_invoke
    .popsection
)");
