"""echo: byte-exact escapes, and output failures."""
import os
import subprocess

import pytest

CONTROL = [
    ("\\a\\b\\e\\f\\n\\r\\t\\v\\\\", b"\a\b\x1b\f\n\r\t\v\\\n"),
    ("\\0", b"\x00\n"),
    ("\\0377\\377\\xff\\xFf", b"\xff\xff\xff\xff\n"),
    ("\\x4g", b"\x04g\n"),
    ("\\1\\01\\001\\0001", b"\x01\x01\x01\x01\n"),
]


@pytest.mark.parametrize("text,out", CONTROL, ids=[t for t, _ in CONTROL])
def test_echo_escapes_give_exact_bytes(run, text, out):
    r = run(["echo", "-e", text])
    assert (r.outb, r.errb, r.status) == (out, b"", 0)


def test_echo_big_operands_in_one_write(run):
    words = ["w" * 5000, "x" * 70000, "y"]
    r = run(["echo", *words])
    assert (r.out, r.err, r.status) == (" ".join(words) + "\n", "", 0)


def test_echo_to_closed_output_reports_write_error(links):
    r = subprocess.run([str(links / "echo"), "hi"], stderr=subprocess.PIPE,
                       preexec_fn=lambda: os.close(1), timeout=10, env={"LC_ALL": "C"})
    assert (r.stderr, r.returncode) == (b"echo: write error: Bad file descriptor\n", 1)


def test_echo_to_full_device_reports_write_error(links):
    with open("/dev/full", "wb") as full:
        r = subprocess.run([str(links / "echo"), "hi"], stdout=full, stderr=subprocess.PIPE,
                           timeout=10, env={"LC_ALL": "C"})
    assert (r.stderr, r.returncode) == (b"echo: write error: No space left on device\n", 1)
