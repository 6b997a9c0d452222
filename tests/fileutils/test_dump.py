"""The dump format engine through dump_probe: the format language, padding
and the end-of-input text, duplicate suppression, skip and length across
several files, and the format errors. Every row is run twice, once with
full blocks printed from the engine's prepared steps and once item by item
(-i): both must give the same text.
"""
import os
import struct
import subprocess
from pathlib import Path

import pytest


@pytest.fixture
def dump(omni, tmp_path):
    program = Path(omni).parents[1] / "test-programs" / "dump_probe"

    def run(args, data=b"", files=None):
        for name, content in (files or {}).items():
            (tmp_path / name).write_bytes(content)
        outs = []
        for mode in ([], ["-i"]):
            r = subprocess.run([str(program), *mode, *args], input=data, cwd=tmp_path,
                               capture_output=True, timeout=10, env={"LC_ALL": "C"})
            outs.append((r.stdout, r.stderr, r.returncode))
        assert outs[0] == outs[1], "prepared steps and item by item differ"
        return outs[0]
    return run


def f(*formats):
    return [a for text in formats for a in ("-f", text)]


ALPHABET = bytes(range(0x41, 0x41 + 17))  # A..Q

FORMATS = [
    # (engine arguments, input, expected stdout)
    # The xxd-style line: 16 bytes, single blanks between, none after the last.
    (f('"%08.8_ax: "', '16/1 "%02x "', '"\\n"'), ALPHABET,
     b"00000000: 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50\n"
     b"00000010: 51" + b" " * 45 + b"\n"),
    # Past the end one byte in two hex digits pads with two blanks ...
    (f('4/1 "%02x"', '"|\\n"'), b"ab", b"6162    |\n"),
    # ... unless an end-of-input text is set: then it is printed and the dump stops.
    (["-e", "\n", *f('4/1 "%02x"', '"|\\n"')], b"ab", b"6162\n"),
    (f('/1 "%_u "'), bytes([0, 17, 127, 65, 128, 31, 32]), b"nul dc1 del A 80 us   "),
    (f('/1 "%_c "'), b"\x00\x07\x08\x0c\x0a\x0d\x09\x0b\\\x01\xff",
     b"\\0 \\a \\b \\f \\n \\r \\t \\v \\ 001 377 "),
    (f('/1 "%_p"'), b"a\x00~\x7f ", b"a.~. "),
    (f('/1 "%3c|"'), b"xy", b"  x|  y|"),
    # Integer sizes and signedness: one byte is unsigned, two and four signed.
    (f('"%d %d %d\\n"'), struct.pack("<iii", -1, 7, -300), b"-1 7 -300\n"),
    (f('/2 "%d "', '"\\n"'), struct.pack("<hh", -2, 513), b"-2 \n513 \n"),
    (f('/1 "%d "'), b"\xff\x01", b"255 1 "),
    (f('/2 "%u "'), struct.pack("<H", 65535), b"65535 "),
    (f('/4 "%x "'), struct.pack("<I", 0xdeadbeef), b"deadbeef "),
    (f('/4 "%lX|"'), struct.pack("<I", 0xabc), b"ABC|"),
    (f('/1 "%#o "'), b"\x08", b"010 "),
    (f('"%5.2f\\n"'), struct.pack("<d", 3.14159), b" 3.14\n"),
    (f('/4 "%e"'), struct.pack("<f", 1.5), b"1.500000e+00"),
    # Strings: a precision of 5 takes 5 bytes, so does a unit count of 5.
    (f('"%.5s|"'), b"abcdefgh", b"abcde|fgh|"),
    (f('/5 "%s|"'), b"abcdefgh", b"abcde|fgh|"),
    # Repetitions and a unit without an explicit count grows to fill the block.
    (f('2 "%c-"', '"\\n"'), b"abcd", b"a-b-\nc-d-\n"),
    (f('16/1 "%02x"', '"%c"'), b"0123456789abcdef", b"30313233343536373839616263646566"
                                                     b"0123456789abcdef"),
    # Text with escapes, and a format of text alone next to one that reads.
    (f('"\\x41\\102\\t\\q"', '/1 "%c\\n"'), b"zy", b"AB\t\\qz\nAB\t\\qy\n"),
    # Addresses in all radixes, shifted by the display offset.
    (["-o", "0x10", *f('"%_ad %_ao %_ax\\n"', '/1 ""')], b"ab", b"16 20 10\n17 21 11\n"),
    # The end address: after a partial block, after a full one, and none for no input.
    (f('"%_Ax\\n"', '4/1 "%c"'), b"abcdef", b"abcdef6\n"),
    (f('"%_Ax\\n"', '4/1 "%c"'), b"abcd", b"abcd4\n"),
    (f('"%_Ax\\n"', '4/1 "%c"'), b"", b""),
    # Trailing blanks of the last item are dropped on the last repetition only.
    (f('3/1 "%02x  "', '"|"'), b"abc", b"61  62  63|"),
]


@pytest.mark.parametrize("args,data,out", FORMATS, ids=[" ".join(a) for a, _, _ in FORMATS])
def test_format_language(dump, args, data, out):
    assert dump(args, data) == (out, b"", 0)


def test_duplicate_blocks_collapse_to_a_star(dump):
    data = b"a" * 12 + b"b" * 4 + b"a" * 4
    args = ["-v", "2", *f('"%_ax "', '4/1 "%c"', '"\\n"')]
    assert dump(args, data) == (b"0 aaaa\n*\nc bbbb\n10 aaaa\n", b"", 0)
    # Mode 0 shows every block.
    assert dump(["-v", "0", *args[2:]], data)[0].count(b"aaaa") == 4


def test_skip_and_length_run_across_files(dump):
    files = {"a": b"0123", "b": b"4567", "c": b"89"}
    args = ["-s", "5", "-n", "4", *f('"%_ad:"', '2/1 "%c"', '"\\n"'), "a", "b", "c"]
    assert dump(args, files=files) == (b"5:56\n7:78\n", b"", 0)
    # A file wholly inside the skip is passed over without reading it.
    args = ["-s", "4", *f('"%_ad:"', '8/1 "%c"', '"\\n"'), "a", "b", "c"]
    assert dump(args, files=files) == (b"4:456789\n", b"", 0)


def test_skip_on_a_pipe_reads_past_the_bytes(dump):
    args = ["-s", "3", *f('"%_ad:"', '8/1 "%c"', '"\\n"')]
    assert dump(args, b"abcdef") == (b"3:def\n", b"", 0)


def test_a_missing_file_is_reported_and_the_next_dumped(dump):
    args = [*f('8/1 "%c"'), "nope", "a"]
    assert dump(args, files={"a": b"ok"}) == (
        b"ok", b"dump_probe: nope: No such file or directory\n", 1)


BAD = [
    (['"abc'], b'dump_probe: bad format {"abc}\n'),
    (['abc"'], b'dump_probe: bad format {abc"}\n'),
    (['16"%x"'], b'dump_probe: bad format {16"%x"}\n'),
    (['/4"%x"'], b'dump_probe: bad format {/4"%x"}\n'),
    (['"%q"'], b"dump_probe: bad conversion character %q\n"),
    (['"%_z"'], b"dump_probe: bad conversion character %_z\n"),
    (['"%_ay"'], b"dump_probe: bad conversion character %_ay\n"),
    (['/3 "%x"'], b"dump_probe: bad byte count for conversion character x\n"),
    (['/2 "%c"'], b"dump_probe: bad byte count for conversion character c\n"),
    (['/1 "%x %x"'], b"dump_probe: byte count with multiple conversion characters\n"),
    (['"%s"'], b"dump_probe: %s needs precision or byte count\n"),
    (['99999999999 "%x"'], b'dump_probe: bad format {99999999999 "%x"}\n'),
    # printf takes flags, a width and one precision in that order only.
    (['/1 "%02-x"'], b'dump_probe: bad format {/1 "%02-x"}\n'),
    (['/4 "%09.8.x"'], b'dump_probe: bad format {/4 "%09.8.x"}\n'),
    (['"%2#x"'], b'dump_probe: bad format {"%2#x"}\n'),
    (['"ok %d then %1.2-d"'], b'dump_probe: bad format {"ok %d then %1.2-d"}\n'),
    (['1 "\\x2505-d"'], b'dump_probe: bad format {1 "\\x2505-d"}\n'),
]


@pytest.mark.parametrize("formats,err", BAD, ids=[a[0] for a, _ in BAD])
def test_format_errors(dump, formats, err):
    assert dump(f(*formats), b"data") == (b"", err, 1)


def test_flags_width_and_precision_in_order_still_print(dump):
    args = f('/1 "%-+04x|" /2 "%#08.5o|" /4 "%- 3d|" /2 "%.2s"')
    assert dump(args, b"\x01\x02\x03\x04\x05\x06\x07ab") == (
        b"1   |   01402| 117835012|ab", b"", 0)


def test_large_blocks_match_item_by_item(dump):
    data = os.urandom(70000)
    args = f('"%08.8_ax: "', '5/4 "%08x " 2/2 "%6d" "  "', '7/1 "%_c"', '"\\n"')
    out, err, status = dump(args, data)
    # A block is the widest format's 24 bytes: one line each.
    assert (err, status, out.count(b"\n")) == (b"", 0, -(-len(data) // 24))
