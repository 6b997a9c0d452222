// pwd: print the working directory.
#include <stdio.h>
#include <stdlib.h>

#include "core/applets.h"
#include "core/common.h"
#include "core/helpers.h"

// Prints the path getcwd_alloc returns and frees it, or returns 1 when it gets null.
int pwd_main(int argc, char **argv) {
  char *cwd = getcwd_alloc();
  if (!cwd) return 1;
  printf("%s\n", cwd);
  free(cwd);
  flush_stdout_and_exit(0);
}
