# Every program of the system is a static 32-bit x86 executable. omnitool is
# built on musl; tnlibc and the programs on it are freestanding. The compilers
# are the same, only the flags differ, so both flag sets live here.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_ASM_COMPILER i686-linux-gnu-gcc)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(MUSL_SPECS /usr/lib/i386-linux-musl/musl-gcc.specs)

# C++ without its standard library: musl's C headers only, and no hidden
# guard variables or unwinding tables that would need libstdc++ or libgcc_eh.
# For size: nothing here uses SSE, so the stack need only be kept aligned to
# 4 bytes (no realigning in every function), and -Os keeps the frame pointer
# unless told otherwise (one more register for i386's few).
set(TNOS_MUSL_SIZE_FLAGS -mpreferred-stack-boundary=2 -fomit-frame-pointer)
# A C-style cast does not say which conversion it means and the named casts
# do, so in both flag sets a C-style cast is an error.
set(TNOS_MUSL_CXX_FLAGS
    -specs=${MUSL_SPECS} -std=c++20 -nostdinc++ -fno-exceptions -fno-rtti -fno-pie
    -fno-threadsafe-statics -fno-asynchronous-unwind-tables -fno-unwind-tables
    -ffunction-sections -fdata-sections ${TNOS_MUSL_SIZE_FLAGS}
    -Wall -Wextra -Wno-unused-parameter -Werror=old-style-cast)
set(TNOS_MUSL_C_FLAGS -specs=${MUSL_SPECS} -fno-pie -ffunction-sections -fdata-sections
    ${TNOS_MUSL_SIZE_FLAGS} -Wall)
# Linked by the C driver, which adds musl and libgcc but never libstdc++.
# Unused sections go, and nothing is padded to a page in the file: code and
# read-only data share pages, and the data follows them at once (the loader
# maps the page they share twice). A static program has no loader to make
# data read-only after relocation, so the page a RELRO segment would end on
# would only be padding.
set(TNOS_MUSL_LINK_FLAGS -specs=${MUSL_SPECS} -static -no-pie -Wl,--gc-sections
    -Wl,-z,noseparate-code -Wl,-z,norelro -Wl,-z,common-page-size=16)

# tnlibc is unoptimised by design and carries everything its programs need.
set(TNOS_FREESTANDING_CXX_FLAGS
    -m32 -std=c++20 -ffreestanding -fno-pie -nostdinc -nostdinc++ -fno-exceptions -fno-rtti
    -fno-threadsafe-statics -fno-asynchronous-unwind-tables -O0 -Wall -Werror=old-style-cast)
set(TNOS_FREESTANDING_LINK_FLAGS -nostdlib -static -no-pie)
