#!/bin/sh
# Builds the fuzz target of the init applet's inittab reader for the host
# with libFuzzer and the address and undefined-behaviour sanitizers, from
# the same sources as omnitool.
# Usage: build.sh [OUTDIR]     then, for example:
#   OUTDIR/fuzz_inittab -max_total_time=600 DIR tests/sysutils/fuzz/corpus/inittab
# Inputs that ever crash the target belong in corpus/ next to this script,
# where make check (test_inittab_fuzz_corpus.py) replays them through the real
# init applet in a throw-away namespace.
set -e
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${1:-$root/build/fuzz}
mkdir -p "$out"
# Undefined behaviour ends the run like a crash, so that it is kept.
flags="-g -O1 -std=c++20 -fno-exceptions -fno-rtti -fsanitize=fuzzer,address,undefined
  -fno-sanitize-recover=undefined -I$root/omnitool"
# The core's operator new/delete would hide the sanitizer's own.
core=$(ls "$root"/omnitool/core/*.cpp | grep -v -e '/main\.cpp$' -e '/runtime\.cpp$')
clang++ $flags -o "$out/fuzz_inittab" "$root/tests/sysutils/fuzz/fuzz_inittab.cpp" $core
