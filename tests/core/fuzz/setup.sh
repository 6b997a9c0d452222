# Sourced by the fuzz build scripts (after `set -e`, with their first
# argument still in $1): the tree's root, the output folder, the compiler
# flags and the core's sources.
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${1:-$root/build/fuzz}
mkdir -p "$out"
# Undefined behaviour ends the run like a crash, so that it is kept.
flags="-g -O1 -std=c++20 -fno-exceptions -fno-rtti -fsanitize=fuzzer,address,undefined
  -fno-sanitize-recover=undefined -I$root/omnitool"
# The core's operator new/delete would hide the sanitizer's own.
core=$(ls "$root"/omnitool/core/*.cpp | grep -v -e '/main\.cpp$' -e '/runtime\.cpp$')
