"""cat: byte-exact visible forms, large copies and output failures."""
import errno
import hashlib
import os
import resource
import subprocess

import pytest

def sha(data):
    return hashlib.sha256(data).hexdigest()


VISIBLE = [
    # (options, input, output)
    ("-A", b"\t\x01\xc8\n", b"^I^AM-H$\n"),
    ("-v", b"\x00\x1b\x7f\x80\xff", b"^@^[^?M-^@M-^?"),
    ("-v", b"\xa0\xc1\xfe", b"M- M-AM-~"),
    # In the upper half tab and newline are plain control bytes.
    ("-v", b"\x89\x8a", b"M-^IM-^J"),
    ("-e", b"\x8a\n", b"M-^J$\n"),
    ("-t", b"\x09\x89", b"^IM-^I"),
    ("-vn", b"\x01\n\n", b"     1  ^A\n     2  \n"),
    ("-vb", b"\n\x01\n", b"\n     1  ^A\n"),
    ("-n", b"\x00x\n", b"     1\t\x00x\n"),  # NUL bytes are data
]


@pytest.mark.parametrize("opts,data,out", VISIBLE, ids=[f"{o} {d!r}" for o, d, _ in VISIBLE])
def test_cat_visible_bytes(run, tmp_path, opts, data, out):
    (tmp_path / "f").write_bytes(data)
    r = run(["cat", opts, "f"])
    assert (r.outb, r.errb, r.status) == (out, b"", 0)


def test_cat_every_byte_under_v(run, tmp_path):
    (tmp_path / "f").write_bytes(bytes(range(256)))
    r = run(["cat", "-v", "f"])

    def show(c):
        prefix = b""
        if c >= 128:
            prefix, c = b"M-", c - 128
            if c in (9, 10):
                return prefix + b"^" + bytes([c ^ 0x40])
        if c in (9, 10):
            return bytes([c])
        if c < 32 or c == 127:
            return prefix + b"^" + bytes([c ^ 0x40])
        return prefix + bytes([c])
    assert (r.outb, r.status) == (b"".join(show(c) for c in range(256)), 0)


def test_cat_copies_large_binary_data_exactly(run, tmp_path):
    data = os.urandom(3 * 1024 * 1024 + 17)
    (tmp_path / "f").write_bytes(data)
    r = run(["cat", "f", "-"], stdin=data[:5000])
    want = data + data[:5000]
    assert (len(r.outb), sha(r.outb), r.errb, r.status) == (len(want), sha(want), b"", 0)


def test_cat_numbers_long_lines(run, tmp_path):
    line = "x" * 10000
    (tmp_path / "f").write_text(f"{line}\n{line}")
    r = run(["cat", "-n", "f"])
    assert (r.out, r.err, r.status) == (f"     1\t{line}\n     2\t{line}\n", "", 0)


def run_to(links, args, stdout, preexec_fn=None):
    return subprocess.run([str(links / "cat"), *args], stdout=stdout, stderr=subprocess.PIPE,
                          timeout=10, env={"LC_ALL": "C"}, preexec_fn=preexec_fn)


@pytest.mark.parametrize("opts,message", [
    ([], b"cat: write error: No space left on device\n"),
    (["-n"], b"cat: standard output: No space left on device\n"),
    (["-v"], b"cat: standard output: No space left on device\n"),
])
def test_cat_to_a_full_device(links, tmp_path, opts, message):
    (tmp_path / "f").write_bytes(b"data\n" * 2000)
    with open("/dev/full", "wb") as full:
        r = run_to(links, [*opts, str(tmp_path / "f")], full)
    assert (r.stderr, r.returncode) == (message, 1)


@pytest.mark.parametrize("opts,message", [
    ([], b"cat: write error: Bad file descriptor\n"),
    (["-b"], b"cat: standard output: Bad file descriptor\n"),
    (["-e"], b"cat: standard output: Bad file descriptor\n"),
])
def test_cat_to_a_closed_output(links, tmp_path, opts, message):
    (tmp_path / "f").write_text("data\n")
    r = run_to(links, [*opts, str(tmp_path / "f")], None, preexec_fn=lambda: os.close(1))
    assert (r.stderr, r.returncode) == (message, 1)


@pytest.mark.parametrize("opts", [[], ["-n"], ["-v"]])
@pytest.mark.parametrize("mode", ["ab", "r+b"])
def test_cat_refuses_an_input_that_is_its_output(links, tmp_path, opts, mode):
    # cat f >> f would read its own output for ever; the other operands still go.
    (tmp_path / "f").write_bytes(b"mine\n")
    (tmp_path / "g").write_bytes(b"other\n")
    os.link(tmp_path / "f", tmp_path / "hard")
    with open(tmp_path / "f", mode) as out:
        if mode == "r+b":
            out.seek(0, os.SEEK_END)
        r = run_to(links, [*opts, str(tmp_path / "hard"), str(tmp_path / "g")], out)
    assert (r.stderr, r.returncode) == (f"cat: {tmp_path}/hard: input file is output\n".encode(), 1)
    tail = b"     1\tother\n" if opts == ["-n"] else b"other\n"
    assert (tmp_path / "f").read_bytes() == b"mine\n" + tail


def test_cat_refuses_standard_input_that_is_its_output(links, tmp_path):
    (tmp_path / "f").write_bytes(b"mine\n")
    with open(tmp_path / "f", "rb") as inp, open(tmp_path / "f", "ab") as out:
        r = subprocess.run([str(links / "cat")], stdin=inp, stdout=out, stderr=subprocess.PIPE,
                           timeout=10)
    assert (r.stderr, r.returncode) == (b"cat: -: input file is output\n", 1)
    assert (tmp_path / "f").read_bytes() == b"mine\n"


def test_cat_copies_a_file_to_another_on_the_same_device(links, tmp_path):
    (tmp_path / "f").write_bytes(b"x" * 10000)
    with open(tmp_path / "copy", "ab") as out:
        r = run_to(links, [str(tmp_path / "f")], out)
    assert (r.stderr, r.returncode) == (b"", 0)
    assert (tmp_path / "copy").read_bytes() == b"x" * 10000


# The kernel copies where both ends allow it; on a kernel that refuses (each
# errno a kernel may give for "not here"), read and write do the same work.
REFUSALS = [None, errno.ENOSYS, errno.EINVAL, errno.EXDEV, errno.EOPNOTSUPP]


def refusing(test_program, refusal, argv):
    if refusal is None:
        return argv
    return [str(test_program("no_kernel_copy")), str(refusal), *argv]


@pytest.mark.parametrize("refusal", REFUSALS, ids=lambda e: errno.errorcode[e] if e else "kernel")
@pytest.mark.parametrize("source", ["file", "pipe"])
@pytest.mark.parametrize("dest", ["file", "pipe"])
def test_cat_copies_between_files_and_pipes(links, test_program, tmp_path, refusal, source, dest):
    data = os.urandom(300 * 1024 + 17)
    (tmp_path / "in").write_bytes(data)
    argv = refusing(test_program, refusal, [str(links / "cat"), *(["in"] if source == "file" else [])])
    with open(tmp_path / "out", "wb") as out:
        r = subprocess.run(argv, input=data if source == "pipe" else None, cwd=tmp_path,
                           stdout=out if dest == "file" else subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=20)
    got = (tmp_path / "out").read_bytes() if dest == "file" else r.stdout
    assert (len(got), sha(got), r.stderr, r.returncode) == (len(data), sha(data), b"", 0)


@pytest.mark.parametrize("refusal", [None, errno.ENOSYS], ids=["kernel", "ENOSYS"])
@pytest.mark.parametrize("dest", ["file", "pipe"])
def test_cat_reads_and_writes_from_where_its_descriptors_stand(links, test_program, tmp_path,
                                                              refusal, dest):
    data = os.urandom(50000)
    (tmp_path / "in").write_bytes(data)
    (tmp_path / "out").write_bytes(b"o" * 70000)
    with open(tmp_path / "in", "rb") as inp, open(tmp_path / "out", "r+b") as out:
        inp.seek(1000)
        out.seek(7)
        r = subprocess.run(refusing(test_program, refusal, [str(links / "cat")]), stdin=inp,
                           stdout=out if dest == "file" else subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=20)
        # The descriptions are shared: both stand after what was copied.
        positions = (os.lseek(inp.fileno(), 0, os.SEEK_CUR), os.lseek(out.fileno(), 0, os.SEEK_CUR))
    assert (r.stderr, r.returncode, positions[0]) == (b"", 0, 50000)
    if dest == "pipe":
        assert r.stdout == data[1000:]
    else:
        assert positions[1] == 7 + 49000
        assert (tmp_path / "out").read_bytes() == b"o" * 7 + data[1000:] + b"o" * (70000 - 49007)


@pytest.mark.parametrize("refusal", [None, errno.EINVAL], ids=["kernel", "EINVAL"])
def test_cat_and_cp_copy_holes_and_files_whose_size_says_nothing(links, test_program, tmp_path,
                                                                 refusal):
    with open(tmp_path / "sparse", "wb") as f:
        f.write(b"start")
        f.seek(3 * 1024 * 1024)
        f.write(b"middle")
        f.truncate(5 * 1024 * 1024)
    sparse = (tmp_path / "sparse").read_bytes()
    # Files under /proc claim a size of 0 and still hold data.
    proc = open("/proc/version", "rb").read()
    for name, want in [(tmp_path / "sparse", sparse), ("/proc/version", proc)]:
        for applet in ("cat", "cp"):
            target = ["copy"] if applet == "cp" else []
            with open(tmp_path / "cat-out", "wb") as out:
                r = subprocess.run(refusing(test_program, refusal,
                                            [str(links / applet), str(name), *target]),
                                   cwd=tmp_path, stdout=out, stderr=subprocess.PIPE, timeout=20)
            got = (tmp_path / ("copy" if applet == "cp" else "cat-out")).read_bytes()
            assert (applet, name, r.stderr, r.returncode, len(got), sha(got)) == \
                (applet, name, b"", 0, len(want), sha(want))


@pytest.mark.parametrize("opts", [["-n"], ["-b"]])
def test_cat_numbers_a_line_longer_than_its_memory(links, opts):
    # /dev/zero is one line without end: it has to stream, not be gathered.
    limit = 64 * 1024 * 1024

    def small_memory():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    cat = subprocess.Popen([str(links / "cat"), *opts, "/dev/zero"], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, preexec_fn=small_memory)
    try:
        want = b"     1\t" + bytes(2 * limit)
        got = b""
        while len(got) < len(want):
            chunk = cat.stdout.read(len(want) - len(got))
            if not chunk:
                break
            got += chunk
    finally:
        cat.kill()
        err = cat.communicate(timeout=10)[1]
    assert (len(got), got == want, err) == (len(want), True, b"")
