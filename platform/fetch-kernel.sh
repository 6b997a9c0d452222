#!/usr/bin/env bash
# Puts the Linux i386 kernel that stands in for the TNOS kernel at OUT:
# boot/vmlinuz-* of the package that Debian's linux-image-686:i386 depends on,
# downloaded once into CACHE with apt and unpacked there, never installed.
# Usage: fetch-kernel.sh CACHE OUT
set -eu
cache=$1
out=$2
mkdir -p "$cache"

resolve() {
  apt-cache depends linux-image-686:i386 2>/dev/null |
    awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { sub(/:i386$/, "", $2); print $2; exit }'
}
package=$(resolve)
if [ -z "$package" ]; then
  # A machine whose package lists were never fetched knows no kernel yet.
  if [ -z "$(ls "$cache"/linux-image-*_i386.deb 2>/dev/null)" ]; then
    apt-get update -qq
    package=$(resolve)
  fi
fi

if [ -n "$package" ]; then
  deb=$(ls "$cache"/"$package"_*_i386.deb 2>/dev/null | tail -n 1 || true)
  if [ -z "$deb" ]; then
    (cd "$cache" && apt-get download -q "$package:i386" 2>&1 | grep -v '^W: Download is performed unsandboxed' >&2 || true)
    deb=$(ls "$cache"/"$package"_*_i386.deb 2>/dev/null | tail -n 1 || true)
  fi
else
  deb=$(ls "$cache"/linux-image-*_i386.deb 2>/dev/null | tail -n 1 || true)
fi
if [ -z "$deb" ]; then
  echo "fetch-kernel: cannot download the kernel package for linux-image-686:i386" >&2
  exit 1
fi

unpacked=$cache/unpacked
rm -rf "$unpacked"
dpkg-deb -x "$deb" "$unpacked"
kernel=$(ls "$unpacked"/boot/vmlinuz-* | head -n 1)
cp "$kernel" "$out.tmp"
mv "$out.tmp" "$out"
rm -rf "$unpacked"
echo "kernel: $(basename "$kernel") from $(basename "$deb")"
