#!/bin/sh
# The system checks itself with its own programs only: one line per check,
# then "N passed, N failed". The exit status is 0 only when every check
# passed. Run it at the console as an operator would: selfcheck [DIR]
# (DIR, default /tmp/selfcheck, is made afresh and removed at the end).

work=${1:-/tmp/selfcheck}
# The folder is removed at the end: one the operator names must be new, or
# "selfcheck /root" would take their files with it.
if [ -n "$1" ] && [ -e "$1" ]; then
  echo "selfcheck: $1 already exists; name a folder that does not"
  exit 1
fi
# Checks compare with the absolute path of where they run.
case $work in
  /*) ;;
  *) work=$PWD/$work ;;
esac
passed=0
failed=0

# check NAME COMMAND...: runs the command in the work directory; its status
# is the verdict.
check() {
  name=$1
  shift
  if (cd "$work" && "$@") >/dev/null 2>&1; then
    passed=$((passed + 1))
    echo "ok   $name"
  else
    failed=$((failed + 1))
    echo "FAIL $name"
  fi
}

# same EXPECTED COMMAND...: the command's standard output is EXPECTED.
same() {
  expected=$1
  shift
  [ "$("$@")" = "$expected" ]
}

rm -rf "$work" && mkdir -p "$work" || {
  echo "selfcheck: can't make $work"
  exit 1
}

# The shell itself.
check "sh: arithmetic" same 42 sh -c 'echo $((6 * 7))'
check "sh: functions and locals" same "in out" sh -c 'f() { local v=in; echo $v; }; v=out; echo $(f) $v'
check "sh: field splitting and loops" same "a-b-c-" sh -c 'for w in $(echo a b c); do printf "%s-" $w; done'
check "sh: case and patterns" same yes sh -c 'case abc in a*c) echo yes;; *) echo no;; esac'
check "sh: here-document" same "x 1" sh -c 'n=1; cat <<EOF
x $n
EOF'
check "sh: pipeline status" same 3 sh -c 'false | (exit 3); echo $?'
check "sh: test and [" sh -c '[ 3 -lt 4 ] && test -n x && [ ! -e /nonexistent ]'

# Files and directories.
check "mkdir -p" sh -c 'mkdir -p a/b/c && [ -d a/b/c ]'
check "echo and cat" sh -c 'echo hello >f && [ "$(cat f)" = hello ]'
check "cat -n" same "     1	hello" cat -n f
check "pwd" sh -c 'cd a/b && [ "$(pwd)" = "$PWD" ] && [ "$(pwd)" = "'"$work"'/a/b" ]'
check "cp a file" sh -c 'cp f g && [ "$(cat g)" = hello ]'
check "cp -R a tree" sh -c 'echo deep >a/b/c/file && cp -R a a2 && [ "$(cat a2/b/c/file)" = deep ]'
check "mv a file" sh -c 'mv g h && [ ! -e g ] && [ "$(cat h)" = hello ]'
check "mv a directory" sh -c 'mv a2 a3 && [ ! -e a2 ] && [ -d a3/b/c ]'
check "ln -s" sh -c 'ln -s f soft && [ -L soft ] && [ "$(cat soft)" = hello ]'
check "ln (hard link)" sh -c 'ln f hard && echo more >>hard && [ "$(cat f)" = "hello
more" ]'
check "ls names" same "a
a3
f
h
hard
soft" ls
check "ls -l" sh -c 'ls -l f | { read mode links owner rest; [ "$mode" = -rw-r--r-- ] && [ "$links" = 2 ]; }'
check "ls -d and -F" same "a/" ls -dF a
check "tree" same "a
\`-- b
    \`-- c
        \`-- file

2 directories, 1 files" tree a
check "rm a file" sh -c 'rm h && [ ! -e h ]'
check "rm -r a tree" sh -c 'rm -r a3 && [ ! -e a3 ]'
check "rm -f of a missing file" rm -f no-such-file

# Block copies and dumps.
check "dd copy" sh -c 'dd if=f of=d2 2>/dev/null && [ "$(cat d2)" = "$(cat f)" ]'
check "dd count and skip" same "6c6c" sh -c 'echo hello | dd bs=1 skip=2 count=2 2>/dev/null | xxd -p'
check "dd report" sh -c 'dd if=/bin/omnitool of=z bs=512 count=4 2>&1 | { read first rest; [ "$first" = 4+0 ]; }'
check "xxd -p" same 68690a sh -c 'echo hi | xxd -p'
check "xxd dump" same "00000000: 6869 0a                                  hi." sh -c 'echo hi | xxd'
check "xxd -r round trip" sh -c 'dd if=/bin/omnitool of=bin bs=1024 count=64 2>/dev/null && xxd bin | xxd -r >bin2 && [ "$(xxd -p bin2)" = "$(xxd -p bin)" ]'
check "xxd -r -p round trip" same "hello" sh -c 'echo hello | xxd -p | xxd -r -p'

# Processes and the system.
check "kill -0 of the shell" kill -0 $$
check "kill ends a process" sh -c 'sh -c "while :; do :; done" & kill $!; wait $!; [ $? -eq 143 ]'
check "kill -l" same TERM kill -l 15
check "uptime" sh -c 'uptime | { read now up rest; [ "$up" = up ]; }'

rm -rf "$work"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
