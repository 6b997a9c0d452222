"""Inputs of the option and mode fuzz targets (tests/core/fuzz), replayed
through the real programs: the option parser and the number parsers
through core_probe, modes through mkdir -m, mknod -m and the shell's umask.
The inputs are read as the fuzz targets read them. A number verb's answer
is compared with the rules written out again here: digits in the base, an
exact suffix, then the range, and the 32-bit parsers' own overflow."""
import subprocess
from pathlib import Path

import pytest

from harness import LINKS, TEST_PROGRAMS

CORPUS = Path(__file__).parent / "fuzz" / "corpus"
SUFFIXES = {b"k": 1024, b"M": 1048576, b"G": 1073741824}
U64, U32 = 2**64 - 1, 2**32 - 1
# verb: base, suffixes, low, high, 32-bit
NUMBER_VERBS = {
    b"u64": (0, False, 0, U64, False),
    b"u64_suffix": (10, True, 0, U64, False),
    b"u32_0_255": (10, False, 0, 255, True),
    b"u32_suffix": (10, True, 0, U32, True),
    b"u32_hex": (16, False, 0, U32, True),
    b"positive": (10, False, 0, 2**31 - 1, True),
}
STRICT_VERBS = {b"ul": (False, 32), b"l": (True, 32), b"ull": (False, 64), b"ll": (True, 64)}


def lines_of(data, most=40):
    return data.split(b"\0")[0].split(b"\n")[:most]


def digit(c):
    if 48 <= c <= 57:
        return c - 48
    if 97 <= c <= 122 or 65 <= c <= 90:
        return (c | 32) - 87
    return 99


def digits_end(text, base):
    """Where the library's conversion stops, and the base it used."""
    if base in (0, 16) and text[:2] in (b"0x", b"0X") and len(text) > 2 and digit(text[2]) < 16:
        return 2 + next((i for i, c in enumerate(text[2:]) if digit(c) >= 16), len(text) - 2), 16
    if base == 0:
        base = 8 if text[:1] == b"0" else 10
    return next((i for i, c in enumerate(text) if digit(c) >= base), len(text)), base


def fatal_unsigned(text, base, suffixes, low, high, bits):
    """The value, or the message text after the applet's name."""
    invalid = b"invalid number '%s'" % text
    if not text or text[0] in b"+- " or 9 <= text[0] <= 13:
        return invalid
    end, used = digits_end(text, base)
    start = 2 if used == 16 and text[:2].lower() == b"0x" and end > 2 else 0
    if end == start:
        return invalid
    value = int(text[start:end], used)
    if value >= 2**bits:
        return invalid
    rest = text[end:]
    if rest:
        if not suffixes or rest not in SUFFIXES:
            return invalid
        value *= SUFFIXES[rest]
        if value >= 2**bits:
            return b"number %s is not in %d..%d range" % (text, low, high)
    if not low <= value <= high:
        return b"number %s is not in %d..%d range" % (text, low, high)
    return value


def fatal_signed(text, low, high):
    negative = text[:1] == b"-"
    digits = text[1:] if text[:1] in (b"-", b"+") else text
    magnitude = fatal_unsigned(digits, 10, False, 0, 2**63 if negative else 2**63 - 1, 64)
    if isinstance(magnitude, bytes):
        return magnitude
    value = -magnitude if negative else magnitude
    if not low <= value <= high:
        return b"number %s is not in %d..%d range" % (text, low, high)
    return value


def strict(text, signed, bits):
    """The value, errno name and rest that core_probe prints."""
    all_ones = -1 if signed else 2**bits - 1
    first = text[1:2] if signed and text[:1] == b"-" else text[:1]
    if not first or digit(first[0]) > 35:
        return all_ones, b"ERANGE", text
    sign = 1 if signed and text[:1] == b"-" else 0
    end = sign + next((i for i, c in enumerate(text[sign:]) if digit(c) > 9), len(text) - sign)
    if end == sign:
        # Nothing converted: the library says EINVAL and stops at the start.
        return all_ones, b"ERANGE", text
    value, error = int(text[:end]), b"0"
    lo, hi = (-(2**(bits - 1)), 2**(bits - 1) - 1) if signed else (0, 2**bits - 1)
    if value > hi or value < lo:
        value, error = (hi if value > hi else lo), b"ERANGE"
    if end == len(text):
        return value, error, b""
    if digit(text[end]) <= 35 or error != b"0":
        return all_ones, b"ERANGE", text[end:]
    return value, b"EINVAL", text[end:]


def probe(args, tmp_path):
    return subprocess.run([str(TEST_PROGRAMS / "core_probe"), *args], capture_output=True,
                          cwd=tmp_path, timeout=20)


def check_options(lines, tmp_path, path_is_fuzzed):
    if len(lines) < 4:
        return
    command = lines[3:]
    if len(lines[1]) + len(lines[2]) + 3 > 512:
        assert path_is_fuzzed, "a seed longer than the target takes"
        return
    r = probe([b"options", lines[1], lines[2], b"", b"--", *command], tmp_path)
    assert r.returncode in (0, 1), r
    assert r.stderr.count(b"\n") <= 1, r.stderr
    if r.returncode == 0:
        fields = r.stdout.split()
        assert fields[0].startswith(b"mask=0x") and fields[1].startswith(b"optind="), r.stdout
        assert 1 <= int(fields[1][7:]) <= len(command), r.stdout
    else:
        assert r.stdout == b"", r.stdout


@pytest.mark.parametrize("path", sorted((CORPUS / "options").iterdir()), ids=lambda p: p.name)
def test_options_corpus(tmp_path, path):
    lines = lines_of(path.read_bytes())
    verb = lines[0]
    if verb == b"options":
        check_options(lines, tmp_path, path.name.startswith("fuzzed-"))
        return
    text = lines[1] if len(lines) > 1 else None
    if text is None or (verb not in NUMBER_VERBS and verb not in STRICT_VERBS
                        and verb not in (b"s64", b"s64_small")):
        assert path.name.startswith("fuzzed-"), "a seed that the target does not read"
        return
    if verb in STRICT_VERBS:
        r = probe([b"strict", verb, text], tmp_path)
        value, error, rest = strict(text, *STRICT_VERBS[verb])
        assert (r.stdout, r.returncode) == (b"%d %s rest='%s'\n" % (value, error, rest), 0)
        return
    if verb in NUMBER_VERBS:
        want = fatal_unsigned(text, *NUMBER_VERBS[verb][:4], 32 if NUMBER_VERBS[verb][4] else 64)
    else:
        want = fatal_signed(text, *((-5, 5) if verb == b"s64_small" else (-2**63, 2**63 - 1)))
    r = probe([b"number", verb, text], tmp_path)
    if isinstance(want, bytes):
        assert (r.stdout, r.stderr, r.returncode) == (b"", b"probe: " + want + b"\n", 1)
    else:
        assert (r.stdout, r.stderr, r.returncode) == (b"%d\n" % want, b"", 0)


def run_mode_user(argv, tmp_path):
    r = subprocess.run([str(LINKS / argv[0].decode()), *argv[1:]], capture_output=True,
                       cwd=tmp_path, timeout=20)
    assert r.returncode >= 0, r
    return r


@pytest.mark.parametrize("path", sorted((CORPUS / "mode").iterdir()), ids=lambda p: p.name)
def test_mode_corpus(tmp_path, path):
    data = path.read_bytes()
    text = data[2:].split(b"\0")[0]
    if not text:
        return
    made = run_mode_user([b"mkdir", b"-m", text, b"d"], tmp_path)
    node = run_mode_user([b"mknod", b"-m", text, b"p", b"p"], tmp_path)
    # The same text is accepted by both or refused by both, in one message.
    refused = b"invalid mode '%s'\n" % text
    assert (made.returncode, made.stderr) in ((0, b""), (1, b"mkdir: " + refused)), made
    assert (node.returncode, node.stderr) in ((0, b""), (1, b"mknod: " + refused)), node
    assert made.returncode == node.returncode
    if made.returncode == 0:
        assert (tmp_path / "d").is_dir() and (tmp_path / "p").is_fifo()
    # The shell's umask takes the same texts; what it refuses is a shell error.
    shell = run_mode_user([b"sh", b"-c", b'umask "$1" && umask', b"sh", text], tmp_path)
    assert shell.returncode in (0, 1, 2), shell
    assert len(shell.stderr.splitlines()) <= 1 + text.count(b"\n"), shell
