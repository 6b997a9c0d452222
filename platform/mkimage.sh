#!/usr/bin/env bash
# Builds the TNOS boot image: an initramfs in newc cpio format, made from an
# mtree list so that device nodes need no root. Tests add or replace files
# with DEST=SOURCE (DEST absolute in the image; installed with mode 0755).
# Usage: mkimage.sh OUT BUILD [DEST=SOURCE...]
set -eu
out=$1
build=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)

declare -A extra
for e in "$@"; do
  dest=${e%%=*}
  extra[${dest#/}]=${e#*=}
done

list=$(mktemp)
trap 'rm -f "$list"' EXIT

# An mtree word ends at a blank, so a path holding one (a checkout in
# "My Projects", say) is written with octal escapes, the backslash first.
mtree_word() {
  local w=${1//\\/\\134}
  w=${w// /\\040}
  w=${w//$'\t'/\\011}
  w=${w//$'\n'/\\012}
  w=${w//#/\\043}
  printf '%s' "$w"
}

# Every entry goes through here, so a file given by a test replaces the
# system's entry of the same path.
entry() {
  local path=$1
  shift
  [ -n "${extra[$path]+set}" ] && return
  echo "./$(mtree_word "$path") $* uid=0 gid=0" >>"$list"
}
declare -A dirs
dir() { dirs[$1]=1; entry "$1" type=dir mode=0755; }
program() { entry "$1" type=file mode=0755 "contents=$(mtree_word "$2")"; }
device() { entry "$1" type=char "device=native,$2,$3" "mode=$4"; }

echo "#mtree" >"$list"
for d in bin sbin dev proc tmp etc root; do dir "$d"; done

program sbin/init "$build/user-space-program/init"
program sbin/mount-proc-exec-init "$build/platform/mount-proc-exec-init"
program bin/sysprobe "$build/user-space-program/sysprobe"
program bin/omnitool "$build/omnitool/omnitool"
program bin/selfcheck "$here/../user-space-program/selfcheck.sh"
entry etc/inittab type=file mode=0644 "contents=$(mtree_word "$here/inittab")"
for link in "$build"/omnitool/bin/*; do
  name=$(basename "$link")
  [ "$name" = omnitool ] && continue
  entry "bin/$name" type=link link=omnitool mode=0777
done

# Accounts, so that listings show owner and group names.
for f in passwd group; do entry "etc/$f" type=file mode=0644 "contents=$(mtree_word "$here/etc/$f")"; done

# The device nodes the TNOS kernel provides.
device dev/console 5 1 0600
device dev/tty 5 0 0666
device dev/null 1 3 0666
device dev/zero 1 5 0666
device dev/full 1 7 0666
device dev/random 1 8 0666
device dev/urandom 1 9 0666
for n in 1 2 3 4; do device "dev/tty$n" 4 "$n" 0620; done
device dev/ttyS0 4 64 0620

# The kernel unpacks the image in order and makes no directory by itself: a
# file given for a folder the system does not have needs the folder's
# entries first, or it is dropped without a word.
for path in "${!extra[@]}"; do
  parent=
  rest=$path
  while [ "${rest#*/}" != "$rest" ]; do
    parent=${parent:+$parent/}${rest%%/*}
    rest=${rest#*/}
    [ -n "${dirs[$parent]+set}" ] || dir "$parent"
  done
  echo "./$(mtree_word "$path") type=file mode=0755 uid=0 gid=0 contents=$(mtree_word "${extra[$path]}")" >>"$list"
done

bsdtar --format newc -cf "$out.tmp" "@$list"
mv "$out.tmp" "$out"
