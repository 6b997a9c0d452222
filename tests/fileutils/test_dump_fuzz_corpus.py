"""Inputs that once broke the dump format engine, its printf conversions,
xxd (-r and its options), dd's operands or the printf applet (and echo -e)
under the fuzz
targets (tests/fileutils/fuzz), or that exercise them at their limits,
replayed through the real programs: each must end with status 0 or 1 and at
most one message, never with a signal; the engine must print the same text
from its prepared steps as item by item. The inputs are read as the fuzz
targets read them."""
import re
import subprocess
from pathlib import Path

import pytest

from harness import LINKS, TEST_PROGRAMS

CORPUS = Path(__file__).parent / "fuzz" / "corpus"


def format_arguments(data):
    """The dump_probe arguments and input of a format target input."""
    text, _, input_bytes = data.partition(b"\0")
    opts = b""
    if text.startswith(b"["):
        opts, found, text = text[1:].partition(b"]")
        assert found, "options without their end"
    last = input_bytes[-1] if input_bytes else 0
    args = ["-v", "2" if b"v" in opts else "0"]
    if b"e" in opts:
        args += ["-e", b"\n"]
    if b"s" in opts:
        args += ["-s", str(last % 64)]
    if b"n" in opts:
        args += ["-n", str(last % 128)]
    for line in text.split(b"\n"):
        if line:
            args += ["-f", line]
    return args, input_bytes


def one_message_at_most(err, name):
    lines = err.splitlines()
    assert len(lines) <= 1 and all(line.startswith(name + b": ") for line in lines), err


@pytest.mark.parametrize("path", sorted((CORPUS / "format").iterdir()), ids=lambda p: p.name)
def test_format_corpus(tmp_path, path):
    args, data = format_arguments(path.read_bytes())
    results = []
    for mode in ([], ["-i"]):
        r = subprocess.run([str(TEST_PROGRAMS / "dump_probe"), *mode, *args], input=data,
                           capture_output=True, cwd=tmp_path, timeout=20)
        assert r.returncode in (0, 1), r
        one_message_at_most(r.stderr, b"dump_probe")
        results.append((r.stdout, r.stderr, r.returncode))
    assert results[0] == results[1]


@pytest.mark.parametrize("path", sorted((CORPUS / "reverse").iterdir()), ids=lambda p: p.name)
def test_reverse_corpus(tmp_path, path):
    data = path.read_bytes()
    pick = data[0] if data else 0
    args = ["-r"]
    if pick & 1:
        args.append("-p")
    if pick & 2:
        args += ["-s", ["0", "0x10", "7", "-1"][(pick >> 2) & 3]]
    with open(tmp_path / "out", "wb") as out:
        r = subprocess.run([str(LINKS / "xxd"), *args], input=data[1:], stdout=out,
                           stderr=subprocess.PIPE, cwd=tmp_path, timeout=20)
    assert r.returncode in (0, 1), r
    one_message_at_most(r.stderr, b"xxd")
    assert (r.returncode == 0) == (r.stderr == b""), r.stderr


PRINTF_INPUT = b"\x01\x80\xff\x7fabcdefghijkl\n\t"
IN_ORDER = re.compile(rb"%[-+ #0]*[0-9]*(\.[0-9]*)?(?![-+ #0-9.])")


@pytest.mark.parametrize("path", sorted((CORPUS / "printf").iterdir()), ids=lambda p: p.name)
def test_printf_corpus(tmp_path, path):
    data = path.read_bytes()
    assert len(data) <= 60 and b"\0" not in data and b'"' not in data, "not read by the target"
    count = data[:1] if data[:1] in b"12345678" and data[:1] else b""
    text = data[len(count):]
    unit = (b"/" + count + b' "' if count else b'"') + text + b'"'
    results = []
    for mode in ([], ["-i"]):
        r = subprocess.run([str(TEST_PROGRAMS / "dump_probe"), *mode, "-v", "0", "-f", unit],
                           input=PRINTF_INPUT, capture_output=True, cwd=tmp_path, timeout=20)
        assert r.returncode in (0, 1), r
        # The unit's own text may hold line ends.
        assert r.stderr in (b"", b"dump_probe: bad format {" + unit + b"}\n") or (
            r.stderr.startswith(b"dump_probe: ") and r.stderr.count(b"\n")
            == 1 + text.count(b"\n")), r.stderr
        results.append((r.stdout, r.stderr, r.returncode))
    assert results[0] == results[1]
    # Flags, width and precision out of order never reach printf.
    runs = [m.end() for m in re.finditer(rb"%", text)]
    if b"\\" not in text and any(not IN_ORDER.match(text, i - 1) for i in runs):
        assert results[0] == (b"", b"dump_probe: bad format {" + unit + b"}\n", 1)


@pytest.mark.parametrize("path", sorted((CORPUS / "xxd").iterdir()), ids=lambda p: p.name)
def test_xxd_options_corpus(tmp_path, path):
    text, _, data = path.read_bytes().partition(b"\0")
    args = [word for word in text.split(b"\n") if word][:15]
    assert not any(b"/" in a for a in args), "the target reads no paths"
    r = subprocess.run([b"xxd", *args], executable=str(LINKS / "xxd"), input=data,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=tmp_path,
                       timeout=20)
    assert r.returncode in (0, 1), r
    # One message at most; an operand or number it names is given back as
    # it was, with any carriage return in it.
    assert r.stderr in (b"",) or (r.stderr.startswith(b"xxd: ") and r.stderr.endswith(b"\n")
                                  and r.stderr.count(b"\n") == 1), r.stderr


def dd_operand(word):
    """Named files stay in the test's own directory."""
    key, eq, value = word.partition(b"=")
    if eq and key in (b"if", b"of") and (b"/" in value or value in (b"", b".", b"..")):
        return key + b"=" + (b"in" if key == b"if" else b"out")
    return word


@pytest.mark.parametrize("path", sorted((CORPUS / "dd").iterdir()), ids=lambda p: p.name)
def test_dd_operands_corpus(tmp_path, path):
    (tmp_path / "in").write_bytes(b"some input")
    operands = [dd_operand(w) for w in path.read_bytes().split(b"\0")[0].split(b"\n")[:20]]
    r = subprocess.run([str(LINKS / "dd"), *operands], input=b"", capture_output=True,
                       cwd=tmp_path, timeout=20)
    assert r.returncode in (0, 1), r
    lines = r.stderr.splitlines()
    if r.returncode == 0:
        # The report or, with status=none, nothing.
        assert not lines or re.fullmatch(rb"\d+\+\d+ records in", lines[0]), r.stderr
    else:
        # Silent for an operand it cannot read, else one message first.
        assert not lines or lines[0].startswith(b"dd: "), r.stderr


@pytest.mark.parametrize("path", sorted((CORPUS / "printf_args").iterdir()), ids=lambda p: p.name)
def test_printf_arguments_corpus(tmp_path, path):
    words = path.read_bytes().split(b"\0")[0].split(b"\n")[:12]
    # The shell's builtin, as a user reaches it.
    r = subprocess.run([str(LINKS / "sh"), "-c", 'printf "$@"', "sh", *words],
                       capture_output=True, cwd=tmp_path, timeout=20)
    assert r.returncode in (0, 1, 2), r
    # A refused directive is named with the rest of the format, which may
    # hold line ends.
    assert r.stderr == b"" or r.stderr.startswith(b"sh: "), r.stderr
    assert (r.returncode == 0) == (r.stderr == b""), r.stderr
    e = subprocess.run([str(LINKS / "echo"), "-e", *words], capture_output=True, cwd=tmp_path,
                       timeout=20)
    assert (e.returncode, e.stderr) == (0, b""), e
