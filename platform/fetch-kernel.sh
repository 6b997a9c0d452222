#!/usr/bin/env bash
# Puts the Linux i386 kernel that stands in for the TNOS kernel at OUT:
# boot/vmlinuz-* of the package that Debian's linux-image-686:i386 depends on,
# downloaded once into CACHE with apt and unpacked there, never installed.
# Usage: fetch-kernel.sh CACHE OUT
set -eu
cache=$1
out=$2
mkdir -p "$cache"

# The metapackage names the real kernel package, e.g. linux-image-6.1.0-59-686.
resolve() {
  apt-cache depends linux-image-686:i386 2>/dev/null |
    awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { sub(/:i386$/, "", $2); print $2; exit }'
}

cached() {
  ls "$cache"/"$1"_*_i386.deb 2>/dev/null | tail -n 1 || true
}

download() {
  (cd "$cache" && apt-get download -q "$1:i386" 2>&1) |
    grep -v 'Download is performed unsandboxed' >&2 || true
  cached "$1"
}

package=$(resolve)
deb=
[ -n "$package" ] && deb=$(cached "$package")
if [ -z "$deb" ] && [ -n "$package" ]; then
  deb=$(download "$package")
fi
if [ -z "$deb" ]; then
  # Package lists that were never fetched, or are older than the mirror.
  apt-get update -qq || true
  package=$(resolve)
  [ -n "$package" ] && deb=$(download "$package")
fi
if [ -z "$deb" ]; then
  echo "fetch-kernel: no kernel package for linux-image-686:i386 (is the i386 architecture added?)" >&2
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
