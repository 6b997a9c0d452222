"""xxd on binary data: dumps and the way back on awkward sizes, the classic
and plain layouts against vim's xxd, and failures of the output."""
import hashlib
import os
import subprocess

import pytest

from harness import LINKS

XXD = str(LINKS / "xxd")
VIM_XXD = "/usr/bin/xxd"
SIZES = [0, 1, 15, 16, 17, 4095, 4097, 3 * 1024 * 1024 + 5]
DATA = os.urandom(max(SIZES))


def run(args, data=b"", **kw):
    return subprocess.run([XXD, *args], input=data, capture_output=True, timeout=30, **kw)


def digest(data):
    return len(data), hashlib.sha256(data).hexdigest()


@pytest.mark.parametrize("layout", [[], ["-p"], ["-c", "7", "-g", "3"], ["-g", "0", "-c", "33"],
                                    ["-g", "1"]], ids=" ".join)
@pytest.mark.parametrize("size", SIZES)
def test_round_trip(size, layout):
    data = DATA[:size]
    dumped = run(layout, data)
    assert (dumped.returncode, dumped.stderr) == (0, b"")
    back = run(["-r", *(["-p"] if "-p" in layout else [])], dumped.stdout)
    assert (back.returncode, back.stderr, digest(back.stdout)) == (0, b"", digest(data))


@pytest.mark.parametrize("args", [[], ["-p"], ["-g", "1"], ["-g", "4", "-c", "12"], ["-g", "0"],
                                  ["-c", "5"], ["-s", "100", "-l", "1000"], ["-o", "0x1000"],
                                  ["-p", "-c", "7"]], ids=" ".join)
def test_dumps_match_vims_xxd(tmp_path, args):
    (tmp_path / "f").write_bytes(DATA[:10000])
    ours = run([*args, "f"], cwd=tmp_path)
    peer = subprocess.run([VIM_XXD, *args, "f"], capture_output=True, cwd=tmp_path, timeout=30)
    assert (ours.returncode, ours.stderr) == (0, b"")
    assert ours.stdout == peer.stdout


def test_vims_dump_reads_back(tmp_path):
    (tmp_path / "f").write_bytes(DATA[:100000])
    peer = subprocess.run([VIM_XXD, "f"], capture_output=True, timeout=30, cwd=tmp_path)
    back = run(["-r"], peer.stdout)
    assert digest(back.stdout) == digest(DATA[:100000])


def test_include_layout_ends_each_line_with_a_comma(tmp_path):
    (tmp_path / "data.bin").write_bytes(bytes(range(14)))
    r = run(["-i", "data.bin"], cwd=tmp_path)
    assert (r.stdout.decode(), r.returncode) == (
        "unsigned char data_bin[] = {\n"
        "  0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b,\n"
        "  0x0c, 0x0d,\n"
        "};\nunsigned int data_bin_len = 14;\n", 0)


def test_reverse_seeks_over_a_gap_in_a_file(tmp_path):
    dump = b"00000000: 4142\n00100000: 4344\n"
    with open(tmp_path / "out", "wb") as out:
        r = subprocess.run([XXD, "-r"], input=dump, stdout=out, stderr=subprocess.PIPE,
                           timeout=10)
    data = (tmp_path / "out").read_bytes()
    assert (r.returncode, r.stderr) == (0, b"")
    assert data == b"AB" + bytes(0x100000 - 2) + b"CD"


def test_reverse_to_an_address_out_of_reach_fails_without_filling_the_disk(tmp_path):
    dump = b"00000000: 4142\n7ffffffffffffff0: 4344\n"
    with open(tmp_path / "out", "wb") as out:
        r = subprocess.run([XXD, "-r"], input=dump, stdout=out, stderr=subprocess.PIPE,
                           timeout=10)
    assert r.returncode == 1
    assert r.stderr.startswith((b"xxd: cannot seek: ", b"xxd: write error: ")), r.stderr
    assert os.stat(tmp_path / "out").st_blocks < 64


@pytest.mark.parametrize("args,data,message", [
    ([], b"x" * 5000, b"xxd: standard output: No space left on device\n"),
    (["-r"], b"0: 41\n" * 5000, b"xxd: write error: No space left on device\n"),
])
def test_a_full_output_is_an_error(args, data, message):
    with open("/dev/full", "wb") as full:
        r = subprocess.run([XXD, *args], input=data, stdout=full, stderr=subprocess.PIPE,
                           timeout=10)
    assert (r.stderr, r.returncode) == (message, 1)


def test_long_plain_lines_read_back_in_any_piece(tmp_path):
    # One line of 4 MiB of digits: the reader keeps only its state between pieces.
    data = DATA[:2 * 1024 * 1024]
    r = run(["-r", "-p"], data.hex().encode())
    assert digest(r.stdout) == digest(data)
