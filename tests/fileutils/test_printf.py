"""The printf engine. It is no applet (the shell's printf builtin calls it
in-process), so these tests drive printf_main through helpers_probe, which
sets the message prefix to "printf".
"""
import os
import subprocess

import pytest

E = "printf: "

CASES = [
    # (arguments, stdout, stderr, status)
    (["%s-", "a", "b", "c"], b"a-b-c-", "", 0),  # the format is reused
    (["%s %s|", "a"], b"a |", "", 0),  # missing arguments are empty
    (["%s %s\n", "a", "b", "c"], b"a b\nc \n", "", 0),
    (["%s\n"], b"\n", "", 0),
    (["%d|%s|%c|%x|%f\n"], b"0||\x00|0|0.000000\n", "", 0),
    (["%d|%u|%f\n", "", " ", ""], b"0|0|0.000000\n", "", 0),
    (["no directive\n", "extra"], b"no directive\n", "", 0),  # nothing consumed: once
    (["%d %d\n", "0x10", "'A"], b"16 65\n", "", 0),
    (["%d %d\n", "\"B", "010"], b"66 8\n", "", 0),
    (["%x\n", "-2"], b"fffffffffffffffe\n", "", 0),
    (["%i %o %u %X\n", "+12", "8", "010", "255"], b"12 10 8 FF\n", "", 0),
    (["%d\n", "  42"], b"42\n", "", 0),
    (["%d %d\n", "9223372036854775807", "-9223372036854775808"],
     b"9223372036854775807 -9223372036854775808\n", "", 0),
    (["%u\n", "18446744073709551615"], b"18446744073709551615\n", "", 0),
    (["%ld %lld %hd %zu %Lf\n", "1", "2", "3", "4", "5"], b"1 2 3 4 5.000000\n", "", 0),
    (["%+d|% d|%05d|%#x|%#o|%-4d|\n", "5", "5", "42", "255", "8", "3"],
     b"+5| 5|00042|0xff|010|3   |\n", "", 0),
    (["%5.2f|", "3.14159"], b" 3.14|", "", 0),
    (["%e %g %G %E\n", "1", "0.5", "1e-10", "2"],
     b"1.000000e+00 0.5 1E-10 2.000000E+00\n", "", 0),
    (["%*d|", "4", "7"], b"   7|", "", 0),
    (["%-*d|", "4", "7"], b"7   |", "", 0),
    (["%*d|", "-4", "7"], b"7   |", "", 0),  # a negative width left-aligns
    (["%.*s|", "2", "abcdef"], b"ab|", "", 0),
    (["%.*s|", "-1", "abc"], b"abc|", "", 0),  # a negative precision is none
    (["%*.*f|", "8", "3", "2.5"], b"   2.500|", "", 0),
    (["%*d|"], b"0|", "", 0),
    (["%5s|%-5s|%.1s|", "ab", "cd", "ef"], b"   ab|cd   |e|", "", 0),
    (["%c%c|", "abc", "x"], b"ax|", "", 0),
    (["%%|%d%%\n", "5"], b"%|5%\n", "", 0),
    (["\\x41\\101\\t|\\q\\\\\n"], b"AA\t|\\q\\\n", "", 0),
    (["\\0101|"], b"\x081|", "", 0),  # no \0 prefix in formats
    (["a\\cb"], b"a", "", 0),
    (["%s\\c%s", "x", "y"], b"x", "", 0),  # \c ends all output, no reuse
    (["%b|", "a\\nb"], b"a\nb|", "", 0),
    (["%b|", "\\0101\\101\\x41"], b"AAA|", "", 0),  # %b takes the \0 prefix
    (["%b|%s\n", "x\\cy", "z"], b"x", "", 0),
    (["[%b]"], b"[]", "", 0),
    (["--", "%s\n", "x"], b"x\n", "", 0),
    (["%s\n", "--"], b"--\n", "", 0),
    # Conversion errors print the directive with 0 and go on.
    (["%d|%d\n", "12abc", "3"], b"0|3\n", "invalid number '12abc'\n", 1),
    (["%d\n", "42 "], b"0\n", "invalid number '42 '\n", 1),
    (["%u\n", "99999999999999999999"], b"0\n", "invalid number '99999999999999999999'\n", 1),
    (["%d\n", "9223372036854775808"], b"0\n", "invalid number '9223372036854775808'\n", 1),
    (["%f\n", "1.5x"], b"0.000000\n", "invalid number '1.5x'\n", 1),
    (["%*d|\n", "x", "7"], b"7|\n", "invalid number 'x'\n", 1),
    # Widths the C library cannot take are refused, not dropped or wrapped.
    (["%*s|", "-2147483648", "a"], b"a|", "invalid number '-2147483648'\n", 1),
    (["%*s|", "2147483648", "a"], b"a|", "invalid number '2147483648'\n", 1),
    (["%4294967296d|", "1"], b"", "%4294967296d|: invalid format\n", 1),
    (["%.99999999999d|", "1"], b"", "%.99999999999d|: invalid format\n", 1),
    # Format errors stop everything at that directive.
    (["%q"], b"", "%q: invalid format\n", 1),
    (["a%qb", "x"], b"a", "%qb: invalid format\n", 1),
    (["%5%"], b"", "%5%: invalid format\n", 1),
    (["%s%", "a", "b"], b"a", "%: invalid format\n", 1),
    (["%s|%y", "a", "b"], b"a|", "%y: invalid format\n", 1),
    ([], b"", "usage: printf FORMAT [ARGUMENT...]\n", 2),
    (["--"], b"", "usage: printf FORMAT [ARGUMENT...]\n", 2),
]


def run_printf(test_program, args, **kw):
    return subprocess.run([str(test_program("helpers_probe")), "printf", *args],
                          capture_output=True, timeout=10, env={"LC_ALL": "C"}, **kw)


@pytest.mark.parametrize("args,out,err,status", CASES, ids=[repr(c[0]) for c in CASES])
def test_printf(test_program, args, out, err, status):
    r = run_printf(test_program, args)
    want_err = "".join(E + line + "\n" for line in err.splitlines()).encode()
    assert (r.stdout, r.stderr, r.returncode) == (out, want_err, status)


def test_printf_with_closed_output_fails_silently(test_program):
    r = run_printf(test_program, ["%s\n", "x"], stdout=None, preexec_fn=lambda: os.close(1))
    assert (r.stderr, r.returncode) == (b"", 1)


def test_printf_to_a_full_device_reports_the_write_error(test_program):
    with open("/dev/full", "wb") as full:
        r = subprocess.run([str(test_program("helpers_probe")), "printf", "%s\n", "x"],
                           stdout=full, stderr=subprocess.PIPE, timeout=10)
    assert (r.stderr, r.returncode) == (b"printf: write error: No space left on device\n", 1)


# The shell runs echo, printf and kill in its own process, one call after
# another: a second call must behave as the first.
TWICE = [
    (["printf", "%s\\c|", "a", "b"], b"aa", "status=0\n" * 2),
    (["printf", "%d\n", "x"], b"0\n0\n", "printf: invalid number 'x'\nstatus=1\n" * 2),
    (["printf", "%q"], b"", "printf: %q: invalid format\nstatus=1\n" * 2),
    (["echo", "-n", "-e", "a\\cb"], b"aa", "status=0\n" * 2),
    (["echo", "x"], b"x\nx\n", "status=0\n" * 2),
    (["kill", "-l", "9", "HUP"], b"KILL\n1\nKILL\n1\n", "status=0\n" * 2),
    (["kill", "-l", "9x"], b"", "kill: unknown signal '9x'\nstatus=1\n" * 2),
    (["kill", "-s", "0", "99999999"], b"",
     "kill: can't kill pid 99999999: No such process\nstatus=1\n" * 2),
]


@pytest.mark.parametrize("args,out,err", TWICE, ids=[" ".join(a) for a, _, _ in TWICE])
def test_in_process_entries_run_twice_alike(test_program, args, out, err):
    r = subprocess.run([str(test_program("helpers_probe")), "twice", *args],
                       capture_output=True, timeout=10, env={"LC_ALL": "C"})
    assert (r.stdout, r.stderr.decode(), r.returncode) == (out, err, 0)


def test_in_process_kill_listing_reports_each_failed_write(test_program):
    with open("/dev/full", "wb") as full:
        r = subprocess.run([str(test_program("helpers_probe")), "twice", "kill", "-l"],
                           stdout=full, stderr=subprocess.PIPE, timeout=10)
    assert (r.stderr.decode(), r.returncode) == (
        "kill: standard output: No space left on device\nstatus=1\n" * 2, 0)
