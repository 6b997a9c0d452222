"""dd on real data: files and pipes checked byte for byte, whole blocks from
a pipe that delivers in pieces, read errors under conv=noerror,sync, and
the report on SIGUSR1 while a copy waits for input."""
import hashlib
import os
import re
import select
import signal
import subprocess
import threading
import time

import pytest

from harness import LINKS, OMNITOOL, base_env

DD = str(LINKS / "dd")
DATA = os.urandom(3 * 1024 * 1024 + 17)
REPORT = re.compile(rb"(\d+)\+(\d+) records in\n(\d+)\+(\d+) records out\n"
                    rb"(\d+) bytes \(\S+B\) copied, \d+\.\d{6} seconds, \S+B/s\n")


def digest(data):
    return len(data), hashlib.sha256(data).hexdigest()


def records(err):
    m = REPORT.fullmatch(err)
    assert m, err
    return tuple(int(g) for g in m.groups())


COPIES = [
    # (operands, expected output from DATA, records in/out and bytes)
    ("bs=1M", DATA, (3, 1, 3, 1, len(DATA))),
    ("bs=512", DATA, (6144, 1, 6144, 1, len(DATA))),
    ("ibs=4096 obs=1000", DATA, (768, 1, 3145, 1, len(DATA))),
    ("bs=7 skip=3 count=100", DATA[21:721], (100, 0, 100, 0, 700)),
    ("bs=1000 skip=3145 count=5", DATA[3145000:], (0, 1, 0, 1, len(DATA) - 3145000)),
    ("bs=64k count=3 iflag=count_bytes skip=5 iflag=skip_bytes", DATA[5:8], (0, 1, 0, 1, 3)),
]


@pytest.mark.parametrize("operands,want,counts", COPIES, ids=[c[0] for c in COPIES])
@pytest.mark.parametrize("through", ["files", "pipes"])
def test_copies_byte_for_byte(tmp_path, operands, want, counts, through):
    (tmp_path / "in").write_bytes(DATA)
    if through == "files":
        args = [DD, "if=in", "of=out", *operands.split()]
        r = subprocess.run(args, cwd=tmp_path, capture_output=True, timeout=30)
        got = (tmp_path / "out").read_bytes()
    else:
        cat = subprocess.Popen(["cat", "in"], cwd=tmp_path, stdout=subprocess.PIPE)
        # A pipe may deliver a block in pieces: counted blocks must be whole.
        r = subprocess.run([DD, *operands.split(), "iflag=fullblock"], stdin=cat.stdout,
                           cwd=tmp_path, capture_output=True, timeout=30)
        cat.stdout.close()
        cat.wait()
        got = r.stdout
    assert (r.returncode, digest(got)) == (0, digest(want)), r.stderr
    assert records(r.stderr) == counts


def test_seek_leaves_zeros_before_the_data(tmp_path):
    r = subprocess.run([DD, "of=out", "bs=1000", "seek=3", "status=none"], input=DATA[:2500],
                       cwd=tmp_path, capture_output=True, timeout=10)
    assert (r.returncode, r.stderr) == (0, b"")
    assert (tmp_path / "out").read_bytes() == bytes(3000) + DATA[:2500]


def slow_writer(fd, data, piece):
    try:
        for i in range(0, len(data), piece):
            os.write(fd, data[i:i + piece])
            time.sleep(0.002)
    except BrokenPipeError:
        pass  # dd had its blocks and left
    finally:
        os.close(fd)


def test_fullblock_collects_whole_blocks_from_a_pipe(tmp_path):
    read_end, write_end = os.pipe()
    p = subprocess.Popen([DD, "bs=1000", "count=3", "iflag=fullblock"], stdin=read_end,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=tmp_path)
    os.close(read_end)
    writer = threading.Thread(target=slow_writer, args=(write_end, DATA[:5000], 150))
    writer.start()
    out, err = p.communicate(timeout=20)
    writer.join()
    assert (p.returncode, out) == (0, DATA[:3000])
    assert records(err) == (3, 0, 3, 0, 3000)


def test_noerror_sync_writes_zeros_for_unreadable_blocks(tmp_path):
    # dd reading its own memory: the two pages below the program's first
    # page are not mapped and fail, the next two hold the program's first
    # 8192 bytes.
    first_page = 0x08048000
    r = subprocess.run([DD, "if=/proc/self/mem", "bs=4096", f"skip={first_page // 4096 - 2}",
                        "count=4", "conv=noerror,sync"], capture_output=True, timeout=10)
    program = OMNITOOL.read_bytes()
    assert (r.returncode, digest(r.stdout)) == (0, digest(bytes(8192) + program[:8192]))
    error = b"dd: /proc/self/mem: I/O error\n"
    assert r.stderr.startswith(error * 2), r.stderr
    assert records(r.stderr[2 * len(error):]) == (2, 2, 4, 0, 16384)


def read_until(stream, pattern, timeout=10):
    """Reads from a pipe until the text read matches pattern."""
    text, deadline = b"", time.monotonic() + timeout
    fd = stream.fileno()
    while not pattern.search(text):
        left = deadline - time.monotonic()
        assert left > 0, f"no report after {timeout}s: {text!r}"
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            chunk = os.read(fd, 4096)
            assert chunk, f"stream ended: {text!r}"
            text += chunk
    return text


def wait_in_read_of_stdin(pid, timeout=10):
    """Waits until the process sits in read(0, ...): i386's call number 3."""
    deadline = time.monotonic() + timeout
    while not open(f"/proc/{pid}/syscall").read().startswith("3 0x0 "):
        assert time.monotonic() < deadline, "dd never went back to reading"
        time.sleep(0.01)


def test_sigusr1_prints_the_report_while_copying(tmp_path):
    p = subprocess.Popen([DD, "bs=512"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, cwd=tmp_path, env=base_env(tmp_path))
    try:
        p.stdin.write(DATA[:512])
        p.stdin.flush()
        # The block is out; once dd waits in its next read, it has counted it.
        assert read_until(p.stdout, re.compile(rb"(?s).{512}")) == DATA[:512]
        wait_in_read_of_stdin(p.pid)
        p.send_signal(signal.SIGUSR1)
        report = read_until(p.stderr, re.compile(rb"B/s\n"))
        assert records(report) == (1, 0, 1, 0, 512)
        # The read goes on after the report.
        out, err = p.communicate(DATA[512:612], timeout=10)
    finally:
        p.kill()
        p.wait()
    assert (p.returncode, out) == (0, DATA[512:612])
    assert records(err) == (1, 1, 1, 1, 612)
