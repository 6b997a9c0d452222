#!/bin/sh
# Builds the fuzz targets (parser, arithmetic, expansion, read, getopts) for the host with libFuzzer and the address
# and undefined-behaviour sanitizers, from the same sources as the shell.
# Usage: build.sh [OUTDIR]     then, for example:
#   OUTDIR/fuzz_parser -max_total_time=600 -dict=tests/shell/fuzz/sh.dict CORPUS_DIR
# Inputs that ever crash a target belong in corpus/ next to this script,
# where make check replays them through the real binary.
set -e
. "$(dirname "$0")/../../core/fuzz/setup.sh"
shell="$(ls "$root"/omnitool/shell/*.cpp) $root/omnitool/fileutils/echo.cpp $root/omnitool/fileutils/printf.cpp $root/omnitool/sysutils/kill.cpp"
for target in parser arith expand read getopts; do
  clang++ $flags -o "$out/fuzz_$target" "$root/tests/shell/fuzz/fuzz_$target.cpp" $shell $core
done
