#!/bin/sh
# Builds the fuzz targets of the dump format engine (whole formats and the
# printf conversions it makes of them), of xxd (-r, and its command line),
# of dd's operands and of the printf applet's format and arguments (with
# echo -e on the same words) for the host with libFuzzer and the address and undefined-behaviour sanitizers,
# from the same sources as omnitool.
# Usage: build.sh [OUTDIR]     then, for example:
#   OUTDIR/fuzz_format -max_total_time=600 -detect_leaks=0 -dict=tests/fileutils/fuzz/format.dict DIR
#   OUTDIR/fuzz_reverse -max_total_time=600 -detect_leaks=0 DIR
#   OUTDIR/fuzz_printf, fuzz_xxd, fuzz_dd and fuzz_printf_args likewise
# (a fatal error leaves the run through a jump, so what it held is not
# freed: leaks are not what these targets look for). Inputs that ever crash
# a target belong in corpus/ next to this script, where make check (test_dump_fuzz_corpus.py) replays
# them through the real programs.
set -e
. "$(dirname "$0")/../../core/fuzz/setup.sh"
for target in format reverse printf xxd; do
  clang++ $flags -o "$out/fuzz_$target" "$root/tests/fileutils/fuzz/fuzz_$target.cpp" \
    "$root"/omnitool/fileutils/dump*.cpp "$root/omnitool/fileutils/xxd.cpp" $core
done
clang++ $flags -o "$out/fuzz_dd" "$root/tests/fileutils/fuzz/fuzz_dd.cpp" \
  "$root/omnitool/fileutils/dd.cpp" $core
clang++ $flags -o "$out/fuzz_printf_args" "$root/tests/fileutils/fuzz/fuzz_printf_args.cpp" \
  "$root/omnitool/fileutils/printf.cpp" "$root/omnitool/fileutils/echo.cpp" $core
