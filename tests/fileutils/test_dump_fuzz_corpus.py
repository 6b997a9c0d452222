"""Inputs that once broke the dump format engine or xxd -r under the fuzz
targets (tests/fileutils/fuzz), or that exercise them at their limits,
replayed through the real programs: each must end with status 0 or 1 and at
most one message, never with a signal; the engine must print the same text
from its prepared steps as item by item. The inputs are read as the fuzz
targets read them."""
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
