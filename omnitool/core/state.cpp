// Process-wide dispatch state, read by the message layer and its wrappers.
#include "core/common.h"

const char *applet_name = "omnitool";
int *errno_ptr;
unsigned char die_status = 1;
void (*die_hook)();
unsigned char log_mode = 1;
uint32_t option_mask;
