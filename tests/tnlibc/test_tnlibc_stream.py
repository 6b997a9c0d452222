"""Streams: when buffered output reaches the descriptor, the unbuffered
standard error, the read paths with their end-of-file and error bits, files
in each mode, and what leaving the process does with pending output."""

import os
import resource
import stat

import pytest

from tnlibc_run import run_probe


def test_standard_output_waits_for_a_newline_or_fflush():
    r = run_probe("tnlibc_stream", "buffering")
    assert (r.out, r.err, r.status) == (b"|abcdef\n|ghi", b"", 0)


def test_a_full_buffer_is_written_at_its_1024th_byte():
    r = run_probe("tnlibc_stream", "full-buffer")
    assert (r.out, r.status) == (b"|" + b"a" * 1023 + b"b|", 0)


def test_standard_error_writes_every_character_at_once():
    r = run_probe("tnlibc_stream", "stderr")
    assert (r.out, r.err, r.status) == (b"", b"x|yz|42|", 0)


def test_put_functions_return_what_they_wrote():
    # fputs adds nothing to the text; puts adds the newline.
    r = run_probe("tnlibc_stream", "put-returns")
    assert r.out == b"abc\nd\xff\nfputs=1 puts=3 putchar=100 fputc=255\n"


@pytest.mark.parametrize("scenario", ["read", "read-unbuffered"])
@pytest.mark.parametrize("data,shown", [
    (b"", ""),
    (b"a\xff\n", "97 255 10 "),
    (b"\x00z", "0 122 "),
])
def test_reading_to_the_end_sets_the_end_of_file_bit(tmp_path, scenario, data, shown):
    r = run_probe("tnlibc_stream", scenario, stdin=data, cwd=tmp_path)
    assert (r.out.decode(), r.status) == (shown + "eof=8 error=0 again=-1\n", 0)


def test_reading_a_buffer_larger_than_one_fill(tmp_path):
    data = bytes(range(256)) * 9
    r = run_probe("tnlibc_stream", "read", stdin=data)
    assert r.out.decode() == "".join(f"{b} " for b in data) + "eof=8 error=0 again=-1\n"


@pytest.mark.parametrize("scenario", ["read", "read-unbuffered"])
def test_a_failing_read_sets_the_error_bit(tmp_path, scenario):
    with open(tmp_path / "input", "wb") as write_only:
        r = run_probe("tnlibc_stream", scenario, stdin=write_only, cwd=tmp_path)
    assert r.out.decode() == "eof=0 error=4 again=-1\n"


def test_clearerr_lets_a_stream_read_again_after_the_end():
    r = run_probe("tnlibc_stream", "clearerr", stdin=b"")
    assert r.out.decode() == "first=-1 eof=0 error=0\nsecond=-1 eof=8 error=0\n"


def test_gets_splits_lines_and_reports_the_end():
    r = run_probe("tnlibc_stream", "gets", stdin=b"one\ntwo\n\nlast")
    assert r.out.decode() == "[one]\n[two]\n[]\nend [last]\n"


@pytest.mark.parametrize("data,lines", [
    (b"x" * 1500 + b"\n", ["x" * 1023, "x" * 477]),
    # A line that fills the buffer exactly is one line, its newline taken.
    (b"y" * 1023 + b"\nz\n", ["y" * 1023, "z"]),
    # The first read takes 1024 bytes: the newline comes with the next one.
    (b"\n" + b"y" * 1023 + b"\n", ["", "y" * 1023]),
    (b"y" * 1024 + b"\n", ["y" * 1023, "y"]),
], ids=["longer", "exact", "exact-after-a-refill", "one-more"])
def test_gets_keeps_an_overlong_line_inside_bufsiz(data, lines):
    r = run_probe("tnlibc_stream", "gets", stdin=data)
    assert r.out.decode() == "".join(f"[{line}]\n" for line in lines) + "end []\n"


def test_files_in_each_mode(tmp_path):
    r = run_probe("tnlibc_stream", "files", cwd=tmp_path, preexec_fn=lambda: os.umask(0))
    assert (r.out.decode(), r.err, r.status) == (
        "w fclose=0\n"
        "r read=[first line\nsecond] eof=8 fclose=0\n"
        "r+ fclose=0\n"
        "w+ fgetc=-1 eof=8 fclose=0\n"
        "missing=null errno=2\n", b"", 0)
    # w+ truncated what r+ had changed.
    assert (tmp_path / "file").read_bytes() == b""
    assert stat.S_IMODE((tmp_path / "file").stat().st_mode) == 0o644


def test_an_unknown_mode_is_an_assertion_failure(tmp_path):
    r = run_probe("tnlibc_stream", "bad-mode", cwd=tmp_path)
    assert r.out == b""
    assert r.err.startswith(b"Assertion failed: (flags) in tnlibc/src/stdio.cpp:")
    assert r.err.endswith(b", fopen\n")
    assert r.status == 255
    assert not (tmp_path / "file").exists()


def test_a_failed_flush_is_reported_and_fclose_keeps_the_descriptor():
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        # SIGPIPE stays ignored as in this interpreter: the write fails with EPIPE.
        r = run_probe("tnlibc_stream", "broken-pipe", stdout=write_end, restore_signals=False)
    finally:
        os.close(write_end)
    # The descriptor is still open after the failed fclose: EPIPE (32), not EBADF.
    assert (r.err.decode(), r.status) == (
        "printf=-1 ferror=4 fclose=-1 write=-1 errno=32\n", 0)


def test_what_a_short_write_leaves_is_written_again_and_kept_on_failure(tmp_path):
    # The file may hold 1000 bytes: the flush writes those, tries the other
    # 24 again, is refused, and keeps them in the buffer instead of reporting
    # success.
    def limit_file_size():
        resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000))

    with open(tmp_path / "out", "wb") as out:
        r = run_probe("tnlibc_stream", "short-write", stdout=out, restore_signals=False,
                      preexec_fn=limit_file_size)
    text = bytes(ord("a") + i % 26 for i in range(1024))
    assert (r.err.decode(), r.status) == ("putchar=-1 ferror=4 wpos=24 kept=" + chr(text[1000]) + "\n", 0)
    assert (tmp_path / "out").read_bytes() == text[:1000]


def test_writing_again_after_a_failed_flush_of_a_full_buffer_stays_inside_it():
    # Each try flushes the full buffer first, fails again, and stores nothing.
    with open("/dev/full", "wb") as full:
        r = run_probe("tnlibc_stream", "retry-full", stdout=full)
    assert (r.err.decode(), r.status) == ("putchar=-1,-1,-1,-1 ferror=4 wpos=1024\n", 0)


@pytest.mark.parametrize("how,out,status", [
    ("exit", b"pending", 3),
    ("return", b"pending", 5),
    ("_exit", b"", 4),
])
def test_leaving_the_process(how, out, status):
    r = run_probe("tnlibc_stream", "leave", how)
    assert (r.out, r.err, r.status) == (out, b"", status)


def test_open_stream_list_starts_with_the_newest_stream(tmp_path):
    r = run_probe("tnlibc_stream", "open-streams", cwd=tmp_path)
    assert r.out.decode() == (
        "file fd=3 flags=2 rbsz=0 wbsz=1024\n"
        "stderr fd=2 flags=2 rbsz=0 wbsz=0\n"
        "stdin fd=0 flags=1 rbsz=1024 wbsz=0\n"
        "stdout fd=1 flags=2 rbsz=0 wbsz=1024\n"
        "after fclose first=stderr\n")
