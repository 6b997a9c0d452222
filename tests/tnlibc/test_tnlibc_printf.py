"""Both printf engines: every conversion, what this library does with flags,
widths and precisions (it has none), 64-bit decimal through the division
helpers, and truncation in snprintf."""

import pytest

from tnlibc_run import run_probe

INT_MIN, INT64_MIN = -2**31, -2**63

# (format, arguments, full text)
CONVERSIONS = [
    ("%d", ["i:0"], "0"),
    ("%d", ["i:-1"], "-1"),
    ("%d", ["i:2147483647"], "2147483647"),
    ("%d", [f"i:{INT_MIN}"], "-2147483648"),
    ("%ld", ["i:-42"], "-42"),
    ("%lld", ["L:-1"], "-1"),
    ("%lld", ["L:0"], "0"),
    ("%lld", [f"L:{INT64_MIN}"], "-9223372036854775808"),
    ("%lld", ["L:9223372036854775807"], "9223372036854775807"),
    ("%lld", ["L:4294967296"], "4294967296"),
    ("%x", ["i:255"], "0xff"),
    ("%x", ["i:0"], "0x0"),
    ("%x", ["i:0xffffffff"], "0xffffffff"),
    ("%X", ["i:255"], "0XFF"),
    ("%lx", ["i:0xabc"], "0xabc"),
    ("%lX", ["i:0xabc"], "0XABC"),
    ("%llx", ["L:0x123456789abcdef0"], "0x123456789abcdef0"),
    ("%llX", ["L:0xfedcba9876543210"], "0XFEDCBA9876543210"),
    ("%llx", ["L:0"], "0x0"),
    ("%p", ["i:0x8049000"], "0x8049000"),
    ("%c", ["i:65"], "A"),
    ("%s", ["s:hello world"], "hello world"),
    ("%s", ["s:"], ""),
    ("%s", ["n:"], "(null)"),
    ("%%", [], "%"),
    ("100%% sure", [], "100% sure"),
    # Every other conversion prints one '%', drops its letter and takes no argument.
    ("%u%d", ["i:7"], "%7"),
    ("%f|%o|%i", [], "%|%|%"),
    # No flags, widths or precisions: their first character is dropped after a '%'.
    ("%5d", ["i:42"], "%d"),
    ("%-8s", ["s:x"], "%8s"),
    ("%08x", ["i:1"], "%8x"),
    ("%.3s", ["s:abcdef"], "%3s"),
    ("%+d", ["i:1"], "%d"),
    # An unknown conversion after l or ll drops everything.
    ("[%lq]", [], "[]"),
    ("[%llq]", [], "[]"),
    ("[%lc%ls]", [], "[]"),
    ("ends with %", [], "ends with %"),
    ("ends with %l", [], "ends with "),
    ("%d %s %c %x %lld!", ["i:-12", "s:two", "i:51", "i:16", "L:-5000000000"],
     "-12 two 3 0x10 -5000000000!"),
]


@pytest.mark.parametrize("fmt,args,text", CONVERSIONS)
def test_snprintf_renders_the_whole_text_when_it_fits(fmt, args, text):
    r = run_probe("tnlibc_printf", "snprintf", 256, fmt, *args)
    want = f"ret={len(text)} buffer={text}\\0" + "#" * (256 - len(text))
    assert (r.out.decode(), r.err, r.status) == (want + "\n", b"", 0)


@pytest.mark.parametrize("fmt,args,text", CONVERSIONS)
def test_fprintf_writes_the_same_text_and_counts_it(fmt, args, text):
    r = run_probe("tnlibc_printf", "fprintf", 0, fmt, *args)
    assert (r.out.decode(), r.err, r.status) == (f"{text}\nret={len(text)}\n", b"", 0)


# (size, format, arguments, returned length, buffer up to one byte past the room)
TRUNCATIONS = [
    (5, "%d", ["i:123456"], 6, "1234\\0#"),
    (0, "%d", ["i:123456"], 6, "#"),
    (1, "%d", ["i:123456"], 6, "\\0#"),
    (1, "abc", [], 3, "\\0#"),
    (4, "abcdef", [], 6, "abc\\0#"),
    (3, "%s", ["s:hello"], 5, "he\\0#"),
    (5, "ab%dcd", ["i:12345"], 9, "ab12\\0#"),
    (5, "%d", ["i:1234"], 4, "1234\\0#"),
    # The conversion fills the room exactly; what follows is counted, not stored.
    (5, "%dX%s", ["i:1234", "s:yz"], 7, "1234\\0#"),
    (6, "%x%x", ["i:255", "i:255"], 8, "0xff0\\0#"),
    (4, "%lld", ["L:-9000000000"], 11, "-90\\0#"),
    (2, "%c%c", ["i:65", "i:66"], 2, "A\\0#"),
]


@pytest.mark.parametrize("size,fmt,args,length,shown", TRUNCATIONS)
def test_snprintf_truncates_and_returns_the_full_length(size, fmt, args, length, shown):
    r = run_probe("tnlibc_printf", "snprintf", size, fmt, *args)
    assert r.out.decode() == f"ret={length} buffer={shown}\n"


@pytest.mark.parametrize("length,block", [(0, 16), (15, 16), (16, 32), (100, 128), (300, 512)])
def test_asprintf_doubles_its_buffer_from_16_bytes(length, block):
    text = "x" * length
    r = run_probe("tnlibc_printf", "asprintf", 0, "%s", f"s:{text}")
    assert r.out.decode() == f"ret={length} block={block} text={text}\n"


def test_variadic_entry_points_pass_their_arguments():
    r = run_probe("tnlibc_printf", "varargs")
    assert r.out.decode() == (
        "snprintf 33 -5|-1|t|q|0xff|0X1122334455667788\n"
        "sprintf 24 2147483647,0xdead,0x1000\n"
        "asprintf 10 NAME=value\n"
        "printf -9223372036854775808 end\n"
        "fprintf 0XBEEF\n"
        "counted 47\n")
