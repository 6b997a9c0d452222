"""Files: byte-identical round trips of awkward files, and writes that fail
(full disk, permission denied, a directory in the way) without losing the
file or the text."""

import hashlib
import os
import stat
import subprocess
import tempfile

import pytest

from vidriver import edit_file
from harness import LINKS

ROUND_TRIPS = [
    # (name, bytes)
    ("an empty file", b""),
    ("NUL bytes", b"a\x00b\n\x00\x00\n\x00"),
    ("every byte value", bytes(range(256)) * 4),
    ("no final newline", b"one\ntwo"),
    ("a single byte", b"x"),
    ("only newlines", b"\n\n\n"),
    ("carriage returns", b"a\r\nb\r\n"),
    ("a line of 1 MiB", b"y" * (1 << 20) + b"\nshort\n"),
    ("many short lines", b"ab\n" * 200000),
]


@pytest.mark.parametrize("name,data", ROUND_TRIPS, ids=[c[0] for c in ROUND_TRIPS])
@pytest.mark.parametrize("finish", [":w<CR>:q<CR>", ":wq<CR>", ":x!<CR>"])
def test_round_trip_is_byte_identical(vi, tmp_path, name, data, finish):
    assert edit_file(vi, tmp_path / "f", data, "", finish=finish) == data


@pytest.mark.parametrize("keys,want", [
    ("dd", b""),
    ("ddix<Esc>", b"x\n"),
    ("ddu", b"abc\n"),
    ("ddo<Esc>", b"\n\n"),
])
def test_a_text_whose_lines_are_all_deleted_is_written_empty(vi, tmp_path, keys, want):
    assert edit_file(vi, tmp_path / "f", b"abc\n", keys) == want


def test_edits_around_nul_bytes_keep_them(vi, tmp_path):
    data = b"a\x00b\nc\x00d\n"
    got = edit_file(vi, tmp_path / "f", data, "yyjpx")
    assert got == b"a\x00b\nc\x00d\n\x00b\n"


def test_yank_and_put_of_a_line_with_nul_bytes(vi, tmp_path):
    got = edit_file(vi, tmp_path / "f", b"\x00x\x00\n", "yyp")
    assert got == b"\x00x\x00\n\x00x\x00\n"


def sha(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(1 << 22):
            h.update(chunk)
    return h.hexdigest()


def test_a_file_of_200_mib_round_trips(vi, tmp_path):
    path = tmp_path / "big"
    block = os.urandom(1 << 20)
    with open(path, "wb") as f:
        for i in range(200):
            f.write(block[i:] + block[:i])
    want = sha(path)
    editor = vi(["big"])
    editor.send("G:w<CR>", settle=True)
    assert editor.status_line().endswith(f"{200 << 20}C"), editor.status_line()
    editor.send(":q<CR>")
    assert editor.wait_exit() == 0
    assert (path.stat().st_size, sha(path)) == (200 << 20, want)


def test_a_directory_in_the_way(vi, tmp_path):
    (tmp_path / "f").write_text("text\n")
    (tmp_path / "d").mkdir()
    editor = vi(["f"])
    editor.send("x:w d<CR>")
    assert editor.status_line() == "File exists (:w! overrides)"
    editor.send(":w! d<CR>")
    assert editor.status_line() == "'d' Is a directory"
    editor.send(":q<CR>")
    assert editor.status_line() == "No write since last change (:q! overrides)"
    editor.send(":q!<CR>")
    assert editor.wait_exit() == 0
    assert (tmp_path / "f").read_text() == "text\n"


def as_nobody():
    os.setgid(65534)
    os.setuid(65534)


def test_permission_denied_keeps_the_text_modified(vi):
    with tempfile.TemporaryDirectory() as d:
        os.chmod(d, 0o755)
        path = os.path.join(d, "f")
        with open(path, "w") as f:
            f.write("text\n")
        editor = vi(["f"], cwd=d, preexec_fn=as_nobody)
        assert editor.status_line() == "- f [Readonly] 1/1 100%"
        editor.send("x:w<CR>")
        assert editor.status_line() == "'f' is read only"
        editor.send(":w!<CR>")
        assert editor.status_line() == "'f' Permission denied"
        editor.send(":wq!<CR>")
        assert editor.status_line() == "'f' Permission denied"
        editor.send("ZZ")
        assert editor.status_line() == "'f' is read only"
        editor.send(":w! other<CR>")
        assert editor.status_line() == "'other' Permission denied"
        editor.send("<C-g>")
        assert editor.status_line() == "- f [Readonly] [Modified] 1/1 100%"
        editor.send(":q!<CR>")
        assert editor.wait_exit() == 0
        assert open(path).read() == "text\n"


def write_unreadable(d):
    """d/f holding "secret", which nobody, the user the editor runs as, may
    write but not read."""
    os.chmod(d, 0o755)
    path = os.path.join(d, "f")
    with open(path, "w") as f:
        f.write("secret\n")
    os.chown(path, 65534, 65534)
    os.chmod(path, 0o200)
    return path


def test_an_unreadable_file_is_reported_on_the_first_screen(vi):
    with tempfile.TemporaryDirectory() as d:
        path = write_unreadable(d)
        editor = vi(["f"], cwd=d, preexec_fn=as_nobody)
        assert editor.status_line() == "'f' Permission denied"
        editor.send(":q<CR>")
        assert editor.wait_exit() == 0
        os.chmod(path, 0o600)
        assert open(path).read() == "secret\n"


def test_edit_of_a_file_that_cannot_be_read_says_why(vi):
    """Not "[New file]": a file taken for a new one is written over."""
    with tempfile.TemporaryDirectory() as d:
        write_unreadable(d)
        os.mkdir(os.path.join(d, "dir"))
        editor = vi([], cwd=d, preexec_fn=as_nobody)
        for name, status in [("f", "'f' Permission denied"),
                             ("dir", "'dir' is not a regular file"),
                             ("new", "'new' [New file] 0L, 0C")]:
            editor.send(f":e {name}<CR>")
            assert editor.status_line() == status


FULL_DISK = r"""
set -e
/usr/bin/mount -t tmpfs -o size=256k tmpfs "$1/m"
/usr/bin/cp "$1/orig" "$1/m/f"
/usr/bin/dd if=/dev/zero of="$1/m/fill" bs=4k 2>/dev/null || true
cd "$1/m"
"$2" f || true
/usr/bin/cp f "$1/after"
/usr/bin/ls >"$1/listing"
"""


def test_a_full_disk_never_loses_the_file(vi, tmp_path):
    (tmp_path / "m").mkdir()
    original = b"".join(b"line %d of the original\n" % i for i in range(2000))
    (tmp_path / "orig").write_bytes(original)
    (tmp_path / "more").write_bytes(b"z" * 300000)
    editor = vi(["--mount", "bash", "-c", FULL_DISK, "full", str(tmp_path), str(LINKS / "vi")],
                executable="/usr/bin/unshare")
    editor.send(":r ../more<CR>")
    assert editor.status_line() == f"'../more' 1L, 300000C"
    editor.send(":w<CR>")
    assert editor.status_line() == "'f' No space left on device"
    editor.send(":wq<CR>")
    assert editor.status_line() == "'f' No space left on device"
    editor.send("ZZ")
    assert editor.status_line() == "Write error: No space left on device"
    editor.send(":q<CR>")
    assert editor.status_line() == "No write since last change (:q! overrides)"
    # A shorter text fits over the old one: written whole, then cut.
    editor.send("u:1,10d<CR>:w<CR>")
    kept = b"".join(b"line %d of the original\n" % i for i in range(10, 2000))
    assert editor.status_line() == f"'f' 1990L, {len(kept)}C"
    editor.send(":q<CR>")
    assert editor.wait_exit() == 0
    assert (tmp_path / "after").read_bytes() == kept


def test_a_full_disk_leaves_the_original_intact(vi, tmp_path):
    (tmp_path / "m").mkdir()
    original = b"".join(b"line %d\n" % i for i in range(1000))
    (tmp_path / "orig").write_bytes(original)
    (tmp_path / "more").write_bytes(b"z" * 300000)
    editor = vi(["--mount", "bash", "-c", FULL_DISK, "full", str(tmp_path), str(LINKS / "vi")],
                executable="/usr/bin/unshare")
    editor.send("G:r ../more<CR>:wq<CR>")
    assert editor.status_line() == "'f' No space left on device"
    # A new file that could not be written is not left behind, empty.
    editor.send(":w new<CR>")
    assert editor.status_line() == "'new' No space left on device"
    editor.send(":q!<CR>")
    assert editor.wait_exit() == 0
    assert (tmp_path / "after").read_bytes() == original
    assert (tmp_path / "listing").read_text().split() == ["f", "fill"]


def test_a_file_past_2_gib_is_refused_and_kept(vi, tmp_path):
    path = tmp_path / "big"
    with open(path, "wb") as f:
        f.truncate((2 << 30) + 5)
    editor = vi(["big"])
    assert editor.status_line() == "'big' is too large"
    editor.send(":w<CR>")
    assert editor.status_line() == "'big' is read only"
    editor.send(":q<CR>")
    assert editor.wait_exit() == 0
    assert path.stat().st_size == (2 << 30) + 5


def test_a_put_past_2_gib_is_refused(vi, tmp_path):
    line = b"x" * (1 << 20) + b"\n"
    path = tmp_path / "f"
    path.write_bytes(line)
    editor = vi(["f"])
    editor.send("yy3000p")
    assert editor.status_line() == "Result too large"
    editor.send(":wq<CR>")
    assert editor.wait_exit() == 0
    assert path.read_bytes() == line


def test_a_full_disk_leaves_a_sparse_file_intact(vi, tmp_path):
    # Writing over the holes of a sparse file needs space as well.
    (tmp_path / "m").mkdir()
    with open(tmp_path / "orig", "wb") as f:
        f.write(b"the start of the file\n")
        f.seek(200000)
        f.write(b"the end\n")
    original = (tmp_path / "orig").read_bytes()
    editor = vi(["--mount", "bash", "-c", FULL_DISK, "full", str(tmp_path), str(LINKS / "vi")],
                executable="/usr/bin/unshare")
    editor.send("x:w<CR>")
    assert editor.status_line() == "'f' No space left on device"
    editor.send(":q!<CR>")
    assert editor.wait_exit() == 0
    assert (tmp_path / "after").read_bytes() == original


def test_a_fifo_is_refused_without_waiting_for_a_writer(vi, tmp_path):
    os.mkfifo(tmp_path / "fifo")
    (tmp_path / "f").write_text("abc\n")
    editor = vi(["fifo"])
    assert editor.status_line() == "'fifo' is not a regular file"
    editor.send(":e f<CR>:r fifo<CR>")
    assert editor.status_line() == "'fifo' is not a regular file"
    editor.send(":wq<CR>")
    assert editor.wait_exit() == 0
    assert (tmp_path / "f").read_text() == "abc\n"
