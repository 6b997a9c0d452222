// The pieces of a C++ runtime the compiler expects, without libstdc++:
// allocation that ends the process on failure like every other allocation.
#include <stdlib.h>

#include "core/common.h"

void *operator new(size_t size) {
  void *p = malloc(size ? size : 1);
  if (!p) die_out_of_memory();
  return p;
}

void *operator new[](size_t size) { return operator new(size); }
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }

extern "C" void __cxa_pure_virtual() {
  write_stderr_text("pure virtual call\n");
  abort();
}
