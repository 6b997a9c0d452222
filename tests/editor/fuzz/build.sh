#!/bin/sh
# Builds the fuzz target of the editor (keys and colon command lines) for
# the host with libFuzzer and the address and undefined-behaviour
# sanitizers, from the same sources as omnitool.
# Usage: build.sh [OUTDIR]     then, for example:
#   ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=0 OUTDIR/fuzz_keys -max_total_time=600 \
#     -detect_leaks=0 -timeout=20 -dict=tests/editor/fuzz/keys.dict DIR tests/editor/fuzz/corpus/keys
# (-detect_leaks=0 stops libFuzzer's leak hunt; the check at exit needs detect_leaks=0 in ASAN_OPTIONS)
# (a fatal error, such as the keys running out, leaves the run through a
# jump, so what it held is not freed: leaks are not what this target looks
# for; a failed allocation is the editor's "out of memory", not a crash).
# Inputs that ever crash the target belong in corpus/keys next to this
# script, where make check (test_vi_fuzz_corpus.py) replays them through
# the real program.
set -e
. "$(dirname "$0")/../../core/fuzz/setup.sh"
clang++ $flags -o "$out/fuzz_keys" "$root/tests/editor/fuzz/fuzz_keys.cpp" \
  "$root"/omnitool/editor/*.cpp $core
