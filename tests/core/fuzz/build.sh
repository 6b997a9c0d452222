#!/bin/sh
# Builds the fuzz targets of the option parser with the number parsers and
# of the mode parser for the host with libFuzzer and the address and
# undefined-behaviour sanitizers, from the same sources as omnitool.
# Usage: build.sh [OUTDIR]     then, for example:
#   ASAN_OPTIONS=detect_leaks=0 OUTDIR/fuzz_options -max_total_time=600 DIR tests/core/fuzz/corpus/options
#   OUTDIR/fuzz_mode -max_total_time=600 DIR tests/core/fuzz/corpus/mode
# (a fatal error leaves the run through a jump, and list arguments are kept
# as the applets keep them until they end: leaks are not what the options
# target looks for). Inputs that ever
# crash a target belong in corpus/ next to this script, where make check
# (test_options_fuzz_corpus.py) replays them through the real programs.
set -e
. "$(dirname "$0")/setup.sh"
for target in options mode; do
  clang++ $flags -o "$out/fuzz_$target" "$root/tests/core/fuzz/fuzz_$target.cpp" $core
done
