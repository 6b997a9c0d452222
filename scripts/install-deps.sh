#!/usr/bin/env bash
# Installs what building, testing and booting need, and nothing when all of it
# is there already. As a normal user it prints the command to run instead.
set -eu

# Grouped by who needs them; every program a test, fixture or benchmark runs
# is here, so a fresh machine passes make check without hand installs.
packages=(
  # the build and the boot image (gcc-i686-linux-gnu: i686-linux-gnu-gcc,
  # which links the programs and the benchmark's helper)
  g++-i686-linux-gnu gcc-i686-linux-gnu binutils-i686-linux-gnu musl-dev:i386
  cmake make file qemu-system-x86 libarchive-tools cpio apt dpkg
  # the test runner and its terminal drivers
  python3 python3-pytest python3-pytest-xdist python3-pexpect python3-pyte
  # programs the tests and fixtures run: an autoconf-generated configure
  # (autoconf brings autoconf and autoheader; automake; a host C compiler),
  # Debian's plain-sh tools, namespaces (util-linux brings unshare)
  autoconf automake gcc libc6-dev gzip diffutils grep sed mawk findutils
  coreutils util-linux mount procps bash
  # fuzz targets (libFuzzer with the sanitizers)
  clang libclang-rt-14-dev
  # benchmark peers
  hyperfine mksh xxd vim-nox tree
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

need_i386=
dpkg --print-foreign-architectures | grep -qx i386 || need_i386=1
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]}" >&2
  echo "run as root:" >&2
  [ -n "$need_i386" ] && echo "  dpkg --add-architecture i386" >&2
  echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
[ -n "$need_i386" ] && dpkg --add-architecture i386
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
