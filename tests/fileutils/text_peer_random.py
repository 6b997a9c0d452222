"""Seeded random command lines for printf, echo, cat and xxd, run once with the
peer (GNU coreutils' printf, echo and cat, vim's xxd) and once with ours, on what both define
the same way. What is compared: standard output and the exit status, and
whether an error was printed (the wording differs).

The generators leave out what ours does differently on purpose:
- printf: numbers with a sign after '+' or a blank after it ("+-5"), a lone
  quote, values out of range (GNU clamps them, ours prints 0), numbers with
  trailing text (GNU prints the digits it read, ours 0), the quote form for
  floating-point conversions, the escapes \\" \\' \\u \\U and \\x without a
  digit (GNU's own), and flags GNU refuses for a conversion ('0' with %s);
  floating-point values are exact in binary, since GNU works in long
  double; and \\c in a %b argument, after which GNU ends with status 0
  even when a number was refused before (as it does at \\c in the format,
  which the comparison lets pass).
- echo: octal escapes above 255 (GNU wraps them, ours leaves the digit
  that would pass 255 as text; the words here hold no such escape).
- cat: numbering together with shown bytes puts two blanks after the
  number where GNU puts a tab (GNU's tab is turned into two blanks), and
  numbering alone supplies a missing last newline for each file where GNU
  runs the line on into the next file (those inputs end in a newline).
- xxd: -i with a file (it names the array after it differently), and the
  comma ours writes after the last byte with -i too (taken off), -c 0
  with -p (ours takes it as the default width), widths above 256 (vim
  refuses them), -s on standard input past its end (vim cannot seek there),
  -s with -r and negative offsets, and reverse input with addresses going
  back (vim's messages and statuses differ), "0x" before an address.

Run by hand for many seeds:
    python3 tests/fileutils/text_peer_random.py printf|echo|cat|xxd FIRST_SEED COUNT
"""

import os
import random
import re
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path[:0] = [str(Path(__file__).resolve().parent), str(Path(__file__).resolve().parent.parent)]

from harness import LINKS, TEST_PROGRAMS  # noqa: E402

GNU_PRINTF = "/usr/bin/printf"
GNU_ECHO = "/usr/bin/echo"
GNU_CAT = "/usr/bin/cat"
VIM_XXD = "/usr/bin/xxd"
ENV = {"LC_ALL": "C", "PATH": "/usr/bin:/bin"}

# Flags GNU accepts for each conversion, and whether a precision is allowed.
FLAGS = {"d": "-+ 0", "i": "-+ 0", "o": "-#0", "u": "-0", "x": "-#0", "X": "-#0",
         "f": "-+ #0", "e": "-+ #0", "E": "-+ #0", "g": "-+ #0", "G": "-+ #0",
         "c": "-", "s": "-"}
INTEGERS = ["0", "1", "-1", "42", "-42", "007", "010", "0x1f", "0XfF", "255", "65535",
            "2147483647", "-2147483648", "4294967296", "9223372036854775807",
            "-9223372036854775808", " 12", "  -3", "+7", "'A", "'z", '"0', "'\x01"]
UNSIGNED = INTEGERS + ["18446744073709551615"]
# Exact in binary, so that double and long double print alike.
FLOATS = ["0", "1", "-1", "3.140625", "2.5", "-0.125", "1e10", "6.103515625e-05", "100",
          " 7.25", "+2", "inf", "-inf", "0x10", "1.5e3"]
TEXTS = ["", "a", "abc", "hello world", "-", "%d", "\\n", "a\\tb", "\\0101",
         "\\x41", "\\101", "\\\\", "\\q", "\\", "long text here", "\\e\\a"]
BAD = ["x", "abc", "--", "."]
ESCAPES = ["\\n", "\\t", "\\\\", "\\a", "\\b", "\\f", "\\r", "\\v", "\\e", "\\x41", "\\x7",
           "\\101", "\\0", "\\12", "\\0101", "\\q", "\\c"]
# A first "--" is skipped, and GNU refuses a lone one with another status.
LITERALS = ["a", "|", " ", "-", "x y", "=", "\n", "%%"]


def printf_directive(rng):
    """A directive and the kinds of arguments it reads, in order."""
    conv = rng.choice("diouxXfeEgGcsb" + "dsx" * 2)
    if conv == "b":
        return "%b", ["text"]
    flags = "".join(rng.sample(FLAGS[conv], min(rng.randrange(0, 3), len(FLAGS[conv])))) if rng.random() < 0.5 else ""
    kinds = []
    width = ""
    if rng.random() < 0.4:
        if rng.random() < 0.25:
            width = "*"
            kinds.append("width")
        else:
            width = str(rng.randrange(1, 21))
    precision = ""
    if conv != "c" and rng.random() < 0.35:
        if rng.random() < 0.25:
            precision = ".*"
            kinds.append("precision")
        else:
            precision = "." + str(rng.randrange(0, 13) if conv in "feEgG" else rng.randrange(0, 21))
    size = rng.choice(["", "", "", "l", "h", "ll", "z"]) if conv in "diouxX" else ""
    kinds.append({"d": "int", "i": "int", "c": "text", "s": "text"}.get(
        conv, "unsigned" if conv in "ouxX" else "float"))
    return "%" + flags + width + precision + size + conv, kinds


def printf_argument(rng, kind):
    if kind in ("width", "precision"):
        return str(rng.randrange(-12 if kind == "width" else -2, 21))
    if rng.random() < 0.05:
        return rng.choice(BAD)
    return rng.choice({"int": INTEGERS, "unsigned": UNSIGNED, "float": FLOATS,
                       "text": TEXTS}[kind])


def printf_case(rng):
    """A format and its arguments: sometimes fewer than it reads, sometimes
    more (so that it is used again)."""
    format_text, kinds = "", []
    for _ in range(rng.randrange(1, 6)):
        pick = rng.random()
        if pick < 0.5:
            directive, wants = printf_directive(rng)
            format_text += directive
            kinds += wants
        elif pick < 0.7:
            format_text += rng.choice(ESCAPES)
        else:
            format_text += rng.choice(LITERALS)
    if not kinds:
        # GNU warns about arguments that no directive reads.
        return [format_text]
    passes = rng.choice([0, 1, 1, 2, 3])
    count = len(kinds) * passes + (rng.randrange(-len(kinds), len(kinds)) if passes else 0)
    args = [printf_argument(rng, kinds[i % len(kinds)]) for i in range(max(count, 0))]
    return [format_text, *args]


def run(argv, data=b"", cwd=None):
    r = subprocess.run(argv, input=data, capture_output=True, env=ENV, cwd=cwd, timeout=20)
    return r.stdout, r.returncode, bool(r.stderr)


def compare_printf(seed):
    """A report of the first case of this seed where ours and GNU differ,
    or the empty text."""
    rng = random.Random(seed)
    for _ in range(20):
        args = printf_case(rng)
        if args[0] == "--":
            continue
        ours = run([str(TEST_PROGRAMS / "helpers_probe"), "printf", *args])
        peer = run([GNU_PRINTF, *args])
        # GNU ends with status 0 at \c even after a refused number.
        if "\\c" in args[0] and ours == (peer[0], 1, True) and peer[1:] == (0, True):
            continue
        if ours != peer:
            return f"seed {seed}: printf {args!r}\n  ours {ours!r}\n  gnu  {peer!r}\n"
    return ""


ECHO_PIECES = ["a", "-n", "-e", "-E", "-ne", "-en", "-nE", "-x", "-", "--", "\\n", "\\t", "\\\\",
               "\\c", "\\x41", "\\x4", "\\x", "\\0", "\\01", "\\0101", "\\101", "\\377", "\\8",
               "\\q", "\\e", "\\a", " ", "b c", "\\"]


def compare_echo(seed):
    """Options and escapes in words made of pieces."""
    rng = random.Random(seed)
    for _ in range(20):
        words = ["".join(rng.choice(ECHO_PIECES) for _ in range(rng.randrange(1, 4)))
                 for _ in range(rng.randrange(0, 5))]
        ours = run([str(LINKS / "echo"), *words])
        peer = run([GNU_ECHO, *words])
        if ours != peer:
            return f"seed {seed}: echo {words!r}\n  ours {ours!r}\n  gnu  {peer!r}\n"
    return ""


CAT_BYTES = b"ab \t\n\n\n\x00\x01\x1b\x7f\x80\x89\x8a\xa0\xc8\xff"
CAT_NUMBER = re.compile(rb"^([ 0-9]{5}[0-9])\t", re.M)


def cat_data(rng, whole_lines):
    data = bytes(rng.choice(CAT_BYTES) for _ in range(rng.randrange(0, 3000 if rng.random() < 0.1
                                                                     else 40)))
    return data + b"\n" if whole_lines and data and not data.endswith(b"\n") else data


def compare_cat(seed):
    """Options in one word or several, over files, standard input and a
    missing file, across reads of more than one block."""
    rng = random.Random(seed)
    with tempfile.TemporaryDirectory() as tmp:
        for _ in range(10):
            letters = rng.sample("etvAnbu", rng.randrange(0, 4))
            argv = ["-" + "".join(letters)] if letters and rng.random() < 0.5 else \
                [f"-{c}" for c in letters]
            shown = any(c in "etvA" for c in letters)
            numbered = any(c in "nb" for c in letters)
            whole_lines = numbered and not shown
            operands = []
            for i in range(rng.randrange(0, 4)):
                kind = rng.random()
                if kind < 0.15:
                    operands.append("-")
                elif kind < 0.25:
                    operands.append("missing")
                else:
                    Path(tmp, f"f{i}").write_bytes(cat_data(rng, whole_lines))
                    operands.append(f"f{i}")
            stdin = cat_data(rng, whole_lines)
            ours = run([str(LINKS / "cat"), *argv, *operands], stdin, cwd=tmp)
            peer = run([GNU_CAT, *argv, *operands], stdin, cwd=tmp)
            if shown and numbered:
                peer = (CAT_NUMBER.sub(rb"\1  ", peer[0]), *peer[1:])
            if ours != peer:
                return (f"seed {seed}: cat {argv + operands!r} on {stdin[:80]!r}\n"
                        f"  ours {ours!r}\n  gnu  {peer!r}\n")
    return ""


def xxd_data(rng):
    size = rng.choice([0, 1, 2, 7, 15, 16, 17, 31, 32, 33, 100, 257, 1000])
    pool = rng.choice([bytes(range(256)), b"\0\0\0\0\xff", b"abcdefgh\n", b"AAAA"])
    return bytes(rng.choice(pool) for _ in range(size))


def number(rng, value):
    return rng.choice([str(value), hex(value), "0" + oct(value)[2:] if value else "0"])


def xxd_dump_options(rng, size, from_file):
    """The options of a dump, and whether it reads a file (not with -i)."""
    layout = rng.choice(["", "", "-p", "-i"])
    from_file = from_file and layout != "-i"
    opts = [layout] if layout else []
    if rng.random() < 0.5:
        columns = rng.randrange(layout == "-p", 40) if rng.random() < 0.8 else rng.choice(
            [64, 255, 256])
        opts += ["-c", str(columns)]
    if rng.random() < 0.4 and layout != "-p":
        opts += ["-g", str(rng.choice([0, 1, 2, 3, 4, 5, 8, 16, 17, 40]))]
    if rng.random() < 0.3:
        opts += ["-l", number(rng, rng.randrange(0, size + 20))]
    if rng.random() < 0.3:
        opts += ["-s", number(rng, rng.randrange(0, size + 1 if not from_file else size + 40))]
    if rng.random() < 0.3 and layout != "-i":
        opts += ["-o", number(rng, rng.randrange(0, 70000))]
    return opts, from_file


def reverse_input(rng, data, plain):
    """A dump of data, as vim's xxd writes it, then mangled a little: case,
    blanks, a line dropped or a jump forward; and the options that read it
    back (vim's xxd reads no more bytes a line than its -c says, ours reads
    them all)."""
    columns = ["-c", str(rng.randrange(1, 33))]
    args = ["-p"] if plain else [*columns, "-g", str(rng.randrange(0, 9))]
    text = subprocess.run([VIM_XXD, *args], input=data, capture_output=True, timeout=20).stdout
    lines = text.split(b"\n")
    for _ in range(rng.randrange(0, 3)):
        if not lines:
            break
        i = rng.randrange(len(lines))
        pick = rng.random()
        if pick < 0.3:
            lines[i] = lines[i].upper()
        elif pick < 0.5:
            del lines[i]
        elif pick < 0.7 and not plain and lines[i][:8].isalnum():
            address = int(lines[i][:8], 16) + rng.randrange(1, 50)
            lines[i] = b"%08x" % address + lines[i][8:]
            del lines[i + 1:]
        elif plain:
            lines[i] = b" ".join(lines[i][j:j + 2] for j in range(0, len(lines[i]), 2))
    return ["-r", *(["-p"] if plain else columns)], b"\n".join(lines)


def compare_xxd(seed):
    rng = random.Random(seed)
    with tempfile.TemporaryDirectory() as tmp:
        for _ in range(10):
            data = xxd_data(rng)
            if rng.random() < 0.3:
                plain = rng.random() < 0.4
                argv, stdin = reverse_input(rng, data, plain)
                operands = []
            else:
                argv, from_file = xxd_dump_options(rng, len(data), rng.random() < 0.5)
                if from_file:
                    Path(tmp, "in").write_bytes(data)
                    operands, stdin = ["in"], b""
                else:
                    operands, stdin = [], data
            ours = run([str(LINKS / "xxd"), *argv, *operands], stdin, cwd=tmp)
            peer = run([VIM_XXD, *argv, *operands], stdin, cwd=tmp)
            if "-i" in argv and ours[0].endswith(b",\n"):
                # Ours ends the last byte with a comma as well.
                ours = (ours[0][:-2] + b"\n", *ours[1:])
            if ours != peer:
                return (f"seed {seed}: xxd {argv + operands!r} on {stdin[:80]!r}\n"
                        f"  ours {ours!r}\n  vim  {peer!r}\n")
    return ""


if __name__ == "__main__":
    kind, first, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    compare = {"printf": compare_printf, "echo": compare_echo, "cat": compare_cat,
               "xxd": compare_xxd}[kind]
    failed = 0
    for s in range(first, first + count):
        report = compare(s)
        if report:
            failed += 1
            print(report, end="")
    sys.exit(1 if failed else 0)
