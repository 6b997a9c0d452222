// Runs a program as on a kernel that refuses to copy between descriptors
// itself: copy_file_range, sendfile and splice fail with the errno number
// given, so the copy has to fall back on read and write.
//   no_kernel_copy ERRNO PROGRAM ARGS...
//   no_kernel_copy ERRNO LENGTH PROGRAM ARGS...   calls asking for exactly
//                 LENGTH bytes still go through, so a copy can start in the
//                 kernel and be refused part way
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The kernel's filter interface, as its headers (not installed for this
// target) define it.
struct sock_filter {
  uint16_t code;
  uint8_t jt, jf;
  uint32_t k;
};
struct sock_fprog {
  unsigned short len;
  sock_filter *filter;
};
constexpr uint16_t LOAD_WORD = 0x00 | 0x00 | 0x20;  // BPF_LD | BPF_W | BPF_ABS
constexpr uint16_t JUMP = 0x05 | 0x00;              // BPF_JMP | BPF_JA
constexpr uint16_t JUMP_IF_EQUAL = 0x05 | 0x10;     // BPF_JMP | BPF_JEQ | BPF_K
constexpr uint16_t RETURN = 0x06;                   // BPF_RET | BPF_K
constexpr uint32_t RET_ALLOW = 0x7fff0000, RET_ERRNO = 0x00050000, RET_DATA = 0xffff;
constexpr uint32_t AUDIT_ARCH_I386 = 0x40000003;
constexpr int SET_SECCOMP = 22, MODE_FILTER = 2, SET_NO_NEW_PRIVS = 38;
// struct seccomp_data: the call number, the architecture, the caller's
// address, then the arguments as 64-bit words (the low word first here).
constexpr uint32_t DATA_NR = 0, DATA_ARCH = 4;
constexpr uint32_t arg_low_word(int n) { return 16 + 8 * static_cast<uint32_t>(n); }

constexpr sock_filter statement(uint16_t code, uint32_t k) { return {code, 0, 0, k}; }
constexpr sock_filter jump(uint16_t code, uint32_t k, uint8_t jt, uint8_t jf) {
  return {code, jt, jf, k};
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  uint32_t refusal = RET_ERRNO | (static_cast<uint32_t>(atoi(argv[1])) & RET_DATA);
  char **program = argv + 2;
  // No copy asks for this many bytes: without a LENGTH every call is refused.
  uint32_t allowed = UINT32_MAX;
  if (argc > 3 && argv[2][0] >= '0' && argv[2][0] <= '9') {
    allowed = static_cast<uint32_t>(strtoul(argv[2], nullptr, 10));
    program++;
  }
  // Jump offsets count the instructions skipped.
  sock_filter filter[] = {
      statement(LOAD_WORD, DATA_ARCH),
      jump(JUMP_IF_EQUAL, AUDIT_ARCH_I386, 0, 11),
      statement(LOAD_WORD, DATA_NR),
      jump(JUMP_IF_EQUAL, SYS_copy_file_range, 4, 0),
      jump(JUMP_IF_EQUAL, SYS_splice, 3, 0),
      jump(JUMP_IF_EQUAL, SYS_sendfile, 4, 0),
      jump(JUMP_IF_EQUAL, SYS_sendfile64, 3, 0),
      jump(JUMP, 5, 0, 0),
      // copy_file_range and splice: the length is the fifth argument
      statement(LOAD_WORD, arg_low_word(4)),
      jump(JUMP, 1, 0, 0),
      // sendfile: the fourth
      statement(LOAD_WORD, arg_low_word(3)),
      jump(JUMP_IF_EQUAL, allowed, 1, 0),
      statement(RETURN, refusal),
      statement(RETURN, RET_ALLOW),
  };
  sock_fprog prog = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (prctl(SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(SET_SECCOMP, MODE_FILTER, &prog, 0, 0) != 0) {
    perror("no_kernel_copy: seccomp");
    return 2;
  }
  execv(program[0], program);
  perror("no_kernel_copy: exec");
  return 127;
}
