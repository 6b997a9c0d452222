#!/usr/bin/env bash
# Installs what building, testing and booting need, and nothing when all of it
# is there already. As a normal user it prints the command to run instead.
set -eu

packages=(g++-i686-linux-gnu musl-dev:i386 cmake make file python3-pytest
          python3-pexpect python3-pyte python3-pytest-xdist hyperfine
          qemu-system-x86 libarchive-tools cpio mksh bash coreutils xxd vim-nox
          util-linux mount)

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
