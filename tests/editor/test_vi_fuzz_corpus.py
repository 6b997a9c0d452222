"""Inputs of the editor's fuzz target (tests/editor/fuzz), replayed through
the real program as the target reads them: the text in a file, the keys on
standard input. The editor must end by itself, with status 0 when the keys
left it or with the one message that the keys ran out, never by a signal."""
import os
import struct
import subprocess
import tempfile
from pathlib import Path

import pytest

from harness import LINKS

CORPUS = Path(__file__).parent / "fuzz" / "corpus" / "keys"


def as_nobody():
    os.setgroups([])
    os.setgid(65534)
    os.setuid(65534)


def arguments(data):
    """argv, the file's text and the keys of a target input."""
    choice = data[0]
    (text_len,) = struct.unpack("<H", data[1:3])
    rest = data[3:]
    text, keys = rest[:text_len], rest[text_len:]
    argv = [str(LINKS / "vi")]
    if choice & 1:
        argv.append("-R")
    if choice & 2:
        command, newline, after = keys.partition(b"\n")
        # The target hands the command over as a C string.
        argv += ["-c", command[:255].split(b"\0")[0]]
        keys = after if newline else b""
    if not choice & 4:
        argv.append("f")
    rows, cols = ("5", "10") if choice & 8 else ("24", "80")
    return argv, text, keys, rows, cols


@pytest.mark.parametrize("path", sorted(CORPUS.iterdir()), ids=lambda p: p.name)
def test_keys_corpus(path):
    data = path.read_bytes()
    assert len(data) >= 3, "an input holds its choices and the text length"
    argv, text, keys, rows, cols = arguments(data)
    with tempfile.TemporaryDirectory() as d:
        os.chmod(d, 0o777)
        Path(d, "f").write_bytes(text)
        Path(d, "keys").write_bytes(keys)
        # Shell commands among the keys find no programs to run.
        env = {"PATH": os.path.join(d, "nothing"), "HOME": d, "LINES": rows, "COLUMNS": cols,
               "TERM": "xterm"}
        with open(Path(d, "keys"), "rb") as stdin:
            r = subprocess.run(argv, stdin=stdin, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, cwd=d, env=env, preexec_fn=as_nobody,
                               timeout=60)
    assert r.returncode in (0, 1), r
    expected = b"" if r.returncode == 0 else b"vi: can't read user input\n"
    assert r.stderr == expected, r.stderr
