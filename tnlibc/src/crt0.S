# Process entry. The kernel leaves argc at the stack pointer, then the argv
# pointers and a null, then the envp pointers and a null.

    .text
    .globl _start
    .type _start, @function
_start:
    xor %ebp, %ebp
    mov %esp, %esi              # the kernel's stack, kept across the calls below
    and $-16, %esp
    push $0                     # null frame: ends every backtrace here

    mov (%esi), %eax            # argc
    lea 4(%esi), %ecx           # argv
    lea 8(%esi,%eax,4), %edx    # envp = argv + argc + 1
    push %edx
    push %ecx
    push %eax                   # the stack is 16-byte aligned at each call
    call __init_tnlibc

    # The callee may have used its argument slots; set them again for main.
    mov (%esi), %eax
    mov %eax, (%esp)
    lea 4(%esi), %ecx
    mov %ecx, 4(%esp)
    call main

    mov %eax, %edi              # survives the flush: callee-saved
    call __stdio_flush_all
    mov $252, %eax              # exit_group
    mov %edi, %ebx
    int $0x80
    hlt
    .size _start, . - _start

    .section .note.GNU-stack, "", @progbits
