# A smoke test of process creation and console output: two forks make four
# processes, and each writes one line with a raw system call.

    .data
probe_text:
    .ascii "syscall 0x01 write: hello from user space\n"
    .set probe_length, . - probe_text
    .if probe_length - 42
    .error "the probe line is 42 bytes"
    .endif

    .text
    .globl main
    .type main, @function
main:
    push %ebx                   # callee-saved, and the first system-call argument
    mov $2, %eax                # fork; the result does not matter
    int $0x80
    mov $2, %eax                # fork again: four processes from here on
    int $0x80
    mov $4, %eax                # write(1, probe_text, 42)
    mov $1, %ebx
    mov $probe_text, %ecx
    mov $probe_length, %edx
    int $0x80
    pop %ebx
    xor %eax, %eax
    ret
    .size main, . - main

    .section .note.GNU-stack, "", @progbits
