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
. "$(dirname "$0")/../../core/fuzz/setup.sh"
clang++ $flags -o "$out/fuzz_inittab" "$root/tests/sysutils/fuzz/fuzz_inittab.cpp" $core
