"""The message format, the checked wrappers and the small shared helpers,
driven through the core probe program."""

import fcntl
import os
import struct
import subprocess
import termios
import time

import pytest

from harness import end_process, run_program

ENOENT, ENOSPC = 2, 28


def pipe_holds(fd):
    """The bytes waiting in the pipe of fd, read end or write end."""
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0]


@pytest.fixture
def probe(tmp_path, test_program):
    exe = test_program("core_probe")

    def run(*args, **kw):
        return run_program(["core_probe"] + list(args), tmp_path, executable=exe, **kw)
    return run


@pytest.mark.parametrize("args,err", [
    (("errno", str(ENOENT), "can't open '%s'", "/x"),
     "probe: can't open '/x': No such file or directory\n"),
    (("errno", "0", "can't open '%s'", "/x"), "probe: can't open '/x'\n"),
    (("errno", str(ENOENT), ""), "probe: No such file or directory\n"),
    (("errno", str(ENOENT), "-"), "probe: No such file or directory\n"),
    (("error", str(ENOENT), "plain %s", "text"), "probe: plain text\n"),
    (("error", "0", ""), "probe: \n"),
])
def test_message_format(probe, args, err):
    r = probe("msg", *args)
    assert (r.out, r.err, r.status) == ("", err, 0)


@pytest.mark.parametrize("length", [60, 69, 70, 71, 200, 5000])
def test_long_messages_are_printed_whole(probe, length):
    text = "".join(chr(ord("a") + i % 26) for i in range(length))
    r = probe("msg", "errno", str(ENOENT), "%s", text)
    assert r.err == f"probe: {text}: No such file or directory\n"


def test_die_form_ends_with_status_one(probe):
    r = probe("msg", "errno_die", str(ENOENT), "gone %s", "x")
    assert (r.err, r.status) == ("probe: gone x: No such file or directory\n", 1)


@pytest.mark.parametrize("size,source,want_out,want_count", [
    ("10", b"abcd", b"abcd", 4),
    ("0", b"x" * 10000, b"x" * 10000, 10000),
    ("3", b"abcdef", b"abc", 3),
])
def test_copy_descriptor(probe, size, source, want_out, want_count):
    r = probe("copy", size, "out", stdin=source)
    assert (r.outb, r.err) == (want_out, f"copied {want_count}\n")


def test_copy_descriptor_keeps_counting_into_a_full_destination(tmp_path, test_program):
    with open("/dev/full", "wb") as full:
        p = subprocess.run([test_program("core_probe"), "copy", "-10", "out"],
                           input=b"y" * 50, stdout=full, capture_output=False,
                           stderr=subprocess.PIPE)
    assert p.stderr == b"copied 10\n"
    with open("/dev/full", "wb") as full:
        p = subprocess.run([test_program("core_probe"), "copy", "10", "out"],
                           input=b"y" * 50, stdout=full, stderr=subprocess.PIPE)
    assert p.stderr == b"probe: write error: No space left on device\ncopied -1\n"


def test_copy_descriptor_of_a_size_stops_the_source_where_the_copy_ends(tmp_path, test_program):
    # Done by the kernel between two files: the rest stays for the next reader.
    (tmp_path / "in").write_bytes(b"0123456789")
    with open(tmp_path / "in", "rb") as inp, open(tmp_path / "out", "wb") as out:
        inp.seek(5)
        p = subprocess.run([test_program("core_probe"), "copy", "3", "out"], stdin=inp,
                           stdout=out, stderr=subprocess.PIPE)
        position = os.lseek(inp.fileno(), 0, os.SEEK_CUR)
    assert (p.stderr, position, (tmp_path / "out").read_bytes()) == (b"copied 3\n", 8, b"567")


def test_copy_descriptor_goes_on_by_reading_when_the_kernel_stops_part_way(test_program):
    # The first transfer from the pipe moves what is there; the filter lets
    # through only calls for the whole size, so the next one is refused.
    # The rest is written only once the first transfer has emptied the pipe.
    read_end, write_end = os.pipe()
    os.write(write_end, b"head")
    p = subprocess.Popen([test_program("no_kernel_copy"), "22", "100", test_program("core_probe"),
                          "copy", "100", "out"], stdin=read_end, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    os.close(read_end)
    try:
        deadline = time.monotonic() + 10
        while pipe_holds(write_end):
            assert time.monotonic() < deadline, "the copy never took the first bytes"
            time.sleep(0.01)
        os.write(write_end, b"%0100d" % 7)
        os.close(write_end)
        out, err = p.communicate(timeout=10)
    finally:
        end_process(p)
    assert (out, err) == (b"head" + b"0" * 96, b"copied 100\n")


def test_write_all_or_die_to_full_device(test_program):
    with open("/dev/full", "wb") as full:
        p = subprocess.run([test_program("core_probe"), "write", "hello"], stdout=full,
                           stderr=subprocess.PIPE)
    assert (p.stderr, p.returncode) == (b"probe: write error: No space left on device\n", 1)


def test_closed_stdout_is_reported_on_flush(test_program):
    p = subprocess.run(f"exec 1>&-; exec {test_program('core_probe')} text 5",
                       shell=True, executable="/bin/bash", stderr=subprocess.PIPE)
    assert (p.stderr, p.returncode) == (b"probe: standard output: Bad file descriptor\n", 1)


def test_fill_standard_descriptors_opens_only_what_is_missing(test_program):
    p = subprocess.run(f"exec 0<&- 1>&-; exec {test_program('core_probe')} fill",
                       shell=True, executable="/bin/bash", stderr=subprocess.PIPE,
                       close_fds=True)
    lines = p.stderr.decode().splitlines()
    assert lines[:2] == ["0 /dev/null", "1 /dev/null"]
    assert lines[2].startswith("2 ") and lines[2] != "2 /dev/null"
    assert len(lines) == 3


@pytest.mark.parametrize("env,want", [
    ({"COLUMNS": "1", "LINES": "2"}, "0 80 2\n"),
    ({"COLUMNS": "30000", "LINES": "30000"}, "0 80 24\n"),
    ({"COLUMNS": "132", "LINES": "50"}, "0 132 50\n"),
    ({}, "1 80 24\n"),
])
def test_terminal_size_from_environment(probe, env, want):
    r = probe("size", env=env, start_new_session=True)
    assert r.out == want


def test_exec_or_die_statuses(probe, tmp_path):
    r = probe("exec", "no-such-command-here")
    assert (r.err, r.status) == (
        "probe: can't execute 'no-such-command-here': No such file or directory\n", 127)
    plain = tmp_path / "plain"
    plain.write_text("data\n")
    r = probe("exec", str(plain))
    assert (r.err, r.status) == (f"probe: can't execute '{plain}': Permission denied\n", 126)
    r = probe("exec", "/bin/echo", "ran")
    assert (r.out, r.status) == ("ran\n", 0)


@pytest.mark.parametrize("value,want", [
    ("0", "0 0 0\n"),
    ("12345", "12345 12345 123\n"),
    ("-7", "-7 4294967289 -7\n"),
    ("-2147483648", "-2147483648 2147483648 -21\n"),
])
def test_numbers_as_text(probe, value, want):
    assert probe("text", value).out == want


def test_read_line_dynamic_keeps_nul_bytes_and_the_last_partial_line(probe):
    data = b"one\n" + b"t\0o\n" + b"x" * 600 + b"\nlast"
    r = probe("line", stdin=data)
    assert r.outb == b"[4]one\n[4]t\0o\n[601]" + b"x" * 600 + b"\n[4]last|\n"
