// i386 kernel entry of the raw system-call layer.
//
// risk_syscall_trap: executes int 0x80 with the registers as the caller set
// them (eax number; ebx, ecx, edx, esi, edi, ebp arguments one to six) and
// returns; the kernel's result is in eax.
//
// risk_syscall_invoke(entry, number, a1..a6), cdecl: saves the registers the
// function convention preserves (ebx, esi, edi, ebp), loads the kernel's
// registers, calls entry and returns eax.
#if !defined(__i386__)
#error "syscall_entry_i386.cc is built for i386 only"
#endif

asm(R"(
    .pushsection .text.risk_syscall_trap,"ax",@progbits
    .globl risk_syscall_trap
    .hidden risk_syscall_trap
    .type risk_syscall_trap,@function
    .p2align 4
risk_syscall_trap:
    .cfi_startproc
    int $0x80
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
    pushl %ebp
    .cfi_adjust_cfa_offset 4
    .cfi_rel_offset %ebp, 0
    pushl %edi
    .cfi_adjust_cfa_offset 4
    .cfi_rel_offset %edi, 0
    pushl %esi
    .cfi_adjust_cfa_offset 4
    .cfi_rel_offset %esi, 0
    pushl %ebx
    .cfi_adjust_cfa_offset 4
    .cfi_rel_offset %ebx, 0
    /* 16(%esp) return address, 20 entry, 24 number, 28.. a1..a6 */
    pushl 20(%esp)
    .cfi_adjust_cfa_offset 4
    movl 28(%esp), %eax
    movl 32(%esp), %ebx
    movl 36(%esp), %ecx
    movl 40(%esp), %edx
    movl 44(%esp), %esi
    movl 48(%esp), %edi
    movl 52(%esp), %ebp
    call *(%esp)
    addl $4, %esp
    .cfi_adjust_cfa_offset -4
    popl %ebx
    .cfi_adjust_cfa_offset -4
    .cfi_restore %ebx
    popl %esi
    .cfi_adjust_cfa_offset -4
    .cfi_restore %esi
    popl %edi
    .cfi_adjust_cfa_offset -4
    .cfi_restore %edi
    popl %ebp
    .cfi_adjust_cfa_offset -4
    .cfi_restore %ebp
    ret
    .cfi_endproc
    .size risk_syscall_invoke, .-risk_syscall_invoke
    .popsection
)");
