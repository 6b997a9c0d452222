"""The shared helpers that no applet reaches yet, driven through the
helpers_probe test program. Each table row is (probe arguments, expected
stdout): the probe prints what the routine returned, so a row compares the
whole answer, with stderr and status.
"""
import os
import subprocess
from pathlib import Path

import pytest


@pytest.fixture
def probe(omni, tmp_path):
    program = Path(omni).parents[1] / "test-programs" / "helpers_probe"

    def run(*args, cwd=None, umask=0o022):
        return subprocess.run([os.fsencode(str(program)), *map(os.fsencode, args)],
                              cwd=cwd or tmp_path, capture_output=True, timeout=10,
                              env={"PATH": "/usr/bin:/bin", "LC_ALL": "C"},
                              preexec_fn=lambda: os.umask(umask))
    run.program = str(program)
    return run


def check(probe, args, out, err=b"", status=0, **kw):
    r = probe(*args, **kw)
    assert (r.stdout, r.stderr, r.returncode) == (out, err, status)


HUMAN = [
    (("0", "1", "0"), "0"),
    (("1023", "1", "0"), "1023"),
    (("1024", "1", "0"), "1.0K"),
    (("1536", "1", "0"), "1.5K"),
    (("1048575", "1", "0"), "1024.0K"),  # the rounded tenth carries, no rescale
    (("1048576", "1", "0"), "1.0M"),
    (("1536", "0", "0"), "2K"),
    (("1433", "0", "0"), "1K"),  # 1.4K
    (("1535", "0", "0"), "2K"),  # the tenth rounds to 5 first
    ((str(1023 * 1024 + 512), "0", "0"), "1024K"),  # rounding after scaling
    (("1023", "0", "0"), "1023"),
    (("3", "1024", "0"), "3.0K"),  # block counts are scaled first
    (("3", "512", "0"), "1.5K"),
    (("1536", "1", "1024"), "2"),  # a display unit rounds to nearest
    (("1535", "1", "1024"), "1"),
    (("10", "1024", "1024"), "10"),
    ((str(2**64 - 1), "1", "0"), "16.0E"),
    ((str(5 * 2**40), "1", "0"), "5.0T"),
]


@pytest.mark.parametrize("args,out", HUMAN, ids=[" ".join(a) for a, _ in HUMAN])
def test_human_readable(probe, args, out):
    check(probe, ["human", *args], (out + "\n").encode())


def test_human_readable_keeps_four_results_alive(probe):
    rows = HUMAN[1:5]
    args = [a for row, _ in rows for a in row]
    check(probe, ["human", *args], "".join(out + "\n" for _, out in rows).encode())


PRINTABLE = [
    (b"plain name", b"plain name same 10 10 10\n"),
    (b"", b" same 0 0 0\n"),
    (b"tab\there", b"tab?here copy 8 8 8\n"),
    (b"nl\nx\x7f", b"nl?x? copy 5 5 5\n"),
    (b"caf\xc3\xa9", b"caf?? copy 5 5 5\n"),
    (b"~ !", b"~ ! same 3 3 3\n"),
]


@pytest.mark.parametrize("text,out", PRINTABLE, ids=[repr(t) for t, _ in PRINTABLE])
def test_printable_name(probe, text, out):
    check(probe, ["printable", os.fsdecode(text)], out)


MODES = [
    # (text, current mode in octal, result with the umask 022)
    ("755", "0", "0755"),
    ("0", "777", "0000"),
    ("7777", "0", "7777"),
    ("17777", "0", "invalid"),
    ("8", "0", "invalid"),
    ("0777a", "0", "invalid"),
    ("u+x", "644", "0744"),
    ("go=", "755", "0700"),
    ("g=u", "640", "0660"),
    ("o=g", "750", "0755"),  # a copied r or x spreads to the target class
    ("u-w,g+w", "644", "0464"),
    ("a=r", "777", "0444"),
    ("u=rwx,go=rx", "0", "0755"),
    ("+x", "644", "0755"),  # no class: the umask filters
    ("+w", "444", "0644"),
    ("-w", "666", "0466"),  # the umask filters removal too
    ("=", "777", "0000"),
    ("=rw", "777", "0644"),
    ("+X", "644", "0644"),  # X needs an execute bit or a directory
    ("a+X", "744", "0755"),
    ("u+s,g+s", "755", "6755"),
    ("+t", "755", "1755"),
    ("o+t", "755", "0755"),  # the sticky bit is in no single class
    ("a+t", "755", "1755"),
    ("u+r-x=w", "755", "0255"),
    ("u", "644", "invalid"),
    ("", "644", "invalid"),
    ("u+x,", "644", "invalid"),
    ("u*x", "644", "invalid"),
    ("u+q", "644", "invalid"),
    ("u+gx", "644", "invalid"),
]


@pytest.mark.parametrize("text,current,out", MODES, ids=[f"{t!r}@{c}" for t, c, _ in MODES])
def test_parse_mode(probe, text, current, out):
    check(probe, ["mode", text, current], (out + "\n").encode())


def test_parse_mode_big_x_on_directory(probe):
    check(probe, ["mode", "+X", "644", "dir"], b"0755\n")
    check(probe, ["mode", "+X", "644", "dir"], b"0745\n", umask=0o030)
    check(probe, ["mode", "u+X", "600", "dir"], b"0700\n")


ESCAPES = [
    # (text after the backslash, byte value, text left at the cursor)
    ("x41", 65, ""),
    ("x41z", 65, "z"),
    ("x4g", 4, "g"),
    ("xff", 255, ""),
    ("x123", 18, "3"),  # at most two hex digits
    ("xg", 92, "xg"),  # no hex digit: the backslash alone, x read again
    ("101", 65, ""),
    ("1011", 65, "1"),
    ("400", 32, "0"),  # a digit that would pass 255 stays text
    ("377", 255, ""),
    ("0", 0, ""),
    ("8", 92, "8"),
    ("q", 92, "q"),
    ("", 92, ""),
    ("a", 7, ""), ("b", 8, ""), ("e", 27, ""), ("f", 12, ""), ("n", 10, ""),
    ("r", 13, ""), ("t", 9, ""), ("v", 11, ""), ("\\", 92, ""),
    ("nx", 10, "x"),
]


@pytest.mark.parametrize("text,value,rest", ESCAPES, ids=[repr(t) for t, _, _ in ESCAPES])
def test_process_escape(probe, text, value, rest):
    check(probe, ["escape", text], f"{value} [{rest}]\n".encode())


COPIES = [
    ("plain", b"plain|5\n"),
    ("a\\tb\\x41\\101\\q\\", b"a\tbAA\\q\\|8\n"),
    ("\\\\n", b"\\n|2\n"),
    ("", b"|0\n"),
]


@pytest.mark.parametrize("text,out", COPIES, ids=[repr(t) for t, _ in COPIES])
def test_copy_with_escapes(probe, text, out):
    check(probe, ["escapes", text], out)


SIGNALS = [
    ("9", "9"), ("KILL", "9"), ("kill", "9"), ("sigkill", "9"), ("SigKill", "9"),
    ("SIGTERM", "15"), ("EXIT", "0"), ("0", "0"), ("64", "64"), ("65", "-1"),
    ("STKFLT", "16"), ("vtalrm", "26"), ("SYS", "31"), ("SIG", "-1"), ("", "-1"),
    ("SIGSIGKILL", "-1"), ("KILLX", "-1"), ("9x", "-1"), ("RTMIN", "-1"),
    ("-9", "KILL"), ("-0", "EXIT"), ("-31", "SYS"), ("-32", "32"), ("-40", "40"),
    ("--3", "-3"),
]


@pytest.mark.parametrize("text,out", SIGNALS, ids=[repr(t) for t, _ in SIGNALS])
def test_signal_names(probe, text, out):
    check(probe, ["signal", text], (out + "\n").encode())


CONFIG_TEXT = """\
# comment line
first  second   third
   indented # not a comment here
one\\
two three

last line with rest # tail
\t# blank then comment
-skip me
"""

def test_config_read_tables(probe, tmp_path):
    path = tmp_path / "conf"
    path.write_text(CONFIG_TEXT)
    records = {
        # Runs of separators collapse; at most three tokens. Without
        # trimming a leading blank gives an empty first token, and a tab is
        # no separator here.
        (0x10003, "# "): (
            "2:3 [first] [second] [third]\n"
            "3:3 [] [indented] [#]\n"
            "5:2 [onetwo] [three] [(null)]\n"
            "7:3 [last] [line] [with]\n"
            "8:3 [\t#] [blank] [then]\n"
            "9:2 [-skip] [me] [(null)]\n"),
        # Leading separators trimmed; the last token takes the rest.
        (0x70003, "# \t"): (
            "2:3 [first] [second] [third]\n"
            "3:3 [indented] [#] [not a comment here]\n"
            "5:2 [onetwo] [three] [(null)]\n"
            "7:3 [last] [line] [with rest # tail]\n"
            "9:2 [-skip] [me] [(null)]\n"),
        # Comments also end lines, blanks before a comment mark skip it, and
        # a skip mark before the comment character drops lines starting '-'.
        (0x1C70003, "-# \t"): (
            "2:3 [first] [second] [third]\n"
            "3:1 [indented] [(null)] [(null)]\n"
            "5:2 [onetwo] [three] [(null)]\n"
            "7:3 [last] [line] [with rest]\n"),
    }
    for (flags, delims), out in records.items():
        check(probe, ["config", str(path), hex(flags), delims], out.encode())


def test_config_read_empty_fields(probe, tmp_path):
    path = tmp_path / "conf"
    path.write_text("a,,b\nx,y\n,lead\n")
    # Each separator ends one token unless runs collapse.
    check(probe, ["config", str(path), "3", "#,"],
          b"1:3 [a] [] [b]\n2:2 [x] [y] [(null)]\n3:2 [] [lead] [(null)]\n")
    check(probe, ["config", str(path), hex(0x10003), "#,"],
          b"1:2 [a] [b] [(null)]\n2:2 [x] [y] [(null)]\n3:2 [] [lead] [(null)]\n")


def test_config_read_minimum_tokens(probe, tmp_path):
    path = tmp_path / "conf"
    path.write_text("a b c\nshort\nx y z\n")
    # Two tokens needed: the short line is reported and skipped.
    check(probe, ["config", str(path), hex(0x10203), "# "],
          b"1:3 [a] [b] [c]\n3:3 [x] [y] [z]\n",
          b"config: bad line 2: 1 tokens found, 2 needed\n")
    # With the fatal flag the reader ends the program at that line.
    check(probe, ["config", str(path), hex(0x110203), "# "],
          b"1:3 [a] [b] [c]\n", b"config: bad line 2: 1 tokens found, 2 needed\n", 1)


def test_config_read_crlf_line_ends(probe, tmp_path):
    # A carriage return before the newline is part of the line end: it
    # neither stays in the last token nor hides a continuation backslash.
    path = tmp_path / "conf"
    path.write_bytes(b"a b\r\njoined \\\r\nline\r\nkept\rinside\r\nlast\r")
    check(probe, ["config", str(path), hex(0x50002), "# "],
          b"1:2 [a] [b]\n3:2 [joined] [line]\n4:1 [kept\rinside] [(null)]\n"
          b"5:1 [last\r] [(null)]\n")


def test_config_open_missing_file_is_quiet(probe, tmp_path):
    check(probe, ["config", str(tmp_path / "none"), "3", "# "], b"(null)\n")


def test_config_read_long_joined_lines(probe, tmp_path):
    path = tmp_path / "conf"
    part = "x" * 300
    path.write_text(f"{part}\\\n{part}\\\n{part} end\n")
    check(probe, ["config", str(path), hex(0x10002), "# "],
          f"3:2 [{part * 3}] [end]\n".encode())


PATHS = [
    (("last_component", "a/b/c"), "c"),
    (("last_component", "abc"), "abc"),
    (("last_component", "a/b/"), ""),
    (("last_component_strip", "a/b//"), "b a/b"),
    (("last_component_strip", "/"), "/ /"),
    (("last_component_strip", "///"), "/ /"),
    (("last_component_strip", "/usr"), "usr /usr"),
    (("last_component_strip", "name"), "name name"),
    (("concat_path_file", "/", "x"), "/x"),
    (("concat_path_file", "a", "/x"), "a/x"),
    (("concat_path_file", "a/", "//x"), "a/x"),
    (("concat_path_file", "", "x"), "/x"),
    (("concat_path_file", "(null)", "x"), "/x"),
    (("concat_path_file", "a/b", "c/d"), "a/b/c/d"),
    (("concat_subpath_file", "a", "."), "(null)"),
    (("concat_subpath_file", "a", ".."), "(null)"),
    (("concat_subpath_file", "a", "...") , "a/..."),
    (("skip_dev_prefix", "/dev/tty1"), "tty1"),
    (("skip_dev_prefix", "/devx/tty1"), "/devx/tty1"),
    (("skip_dev_prefix", "tty1"), "tty1"),
    (("ends_with_char", "abc/", "/"), "last"),
    (("ends_with_char", "a/bc", "/"), "(null)"),
    (("ends_with_char", "", "/"), "(null)"),
    (("index_in_strings", "ls,cat,cp", "cat"), "1"),
    (("index_in_strings", "ls,cat,cp", "ls"), "0"),
    (("index_in_strings", "ls,cat,cp", "c"), "-1"),
    (("index_in_strings", "ls,cat,cp", "cpx"), "-1"),
    (("is_prefixed_with", "--help", "--"), "help"),
    (("is_prefixed_with", "--help", "--help"), ""),
    (("is_prefixed_with", "-h", "--"), "(null)"),
    (("is_prefixed_with", "abc", "abcd"), "(null)"),
    (("safe_copy", "hello", "3"), "he" + "\0" + "#" * 13),
    (("safe_copy", "hello", "16"), "hello" + "\0" + "#" * 10),
    (("safe_copy", "hello", "1"), "\0" + "#" * 15),
    (("safe_copy", "hello", "0"), "#" * 16),
    (("skip_whitespace", " \t\n\v\f\rx y"), "[x y]"),
    (("skip_whitespace", "x "), "[x ]"),
]


@pytest.mark.parametrize("args,out", PATHS, ids=[" ".join(a) for a, _ in PATHS])
def test_path_and_string_helpers(probe, args, out):
    check(probe, ["path", *args], (out + "\n").encode())


def test_is_directory_follows_links_on_request(probe, tmp_path):
    (tmp_path / "d").mkdir()
    (tmp_path / "f").write_text("")
    (tmp_path / "ld").symlink_to("d")
    cases = [("d", "1 1"), ("f", "0 0"), ("ld", "1 0"), ("none", "0 0")]
    for name, out in cases:
        check(probe, ["path", "is_directory", name], (out + "\n").encode())


def test_user_and_group_names(probe):
    # Ids without an entry come back as their decimal text; the second
    # lookup of a user comes from the cache.
    check(probe, ["ids", "0", "0"], b"root root cached\n")
    check(probe, ["ids", "3999999999", "3999999998"], b"3999999999 3999999998 cached\n")


def test_inode_table_finds_hard_links_not_copies(probe, tmp_path):
    (tmp_path / "a").write_text("x")
    os.link(tmp_path / "a", tmp_path / "a2")
    (tmp_path / "b").write_text("x")
    (tmp_path / "d").mkdir()
    os.symlink("a", tmp_path / "la")
    out = b"a (null)\nb (null)\na2 a\nd (null)\nd d\nla (null)\n"
    check(probe, ["inodes", "a", "b", "a2", "d", "d", "la"], out)


def test_inode_table_keeps_a_null_name_as_empty(probe, tmp_path):
    (tmp_path / "-").write_text("x")
    os.link(tmp_path / "-", tmp_path / "again")
    check(probe, ["inodes", "-", "again"], b"- (null)\nagain \n")


def test_readlink_helpers(probe, tmp_path):
    long_target = "t" * 200
    os.symlink(long_target, tmp_path / "long")
    (tmp_path / "file").write_text("")
    check(probe, ["readlink", "long"], (long_target + "\n").encode())
    check(probe, ["readlink", "file"], b"(null)\n",
          b"readlink: file: cannot read link: not a symlink\n")
    check(probe, ["readlink", "none"], b"(null)\n",
          b"readlink: none: cannot read link: No such file or directory\n")


def test_getcwd_alloc_grows_past_its_first_buffer(probe, tmp_path):
    deep = tmp_path
    for i in range(6):
        deep = deep / (f"{i}" * 50)
    deep.mkdir(parents=True)
    check(probe, ["cwd"], (os.path.realpath(deep) + "\n").encode(), cwd=deep)
    gone = tmp_path / "gone"
    gone.mkdir()
    r = subprocess.run(["bash", "-c", 'cd gone && rmdir ../gone && exec "$0" cwd', probe.program],
                       cwd=tmp_path, capture_output=True, timeout=10)
    assert (r.stdout, r.stderr, r.returncode) == (
        b"(null)\n", b"cwd: getcwd: No such file or directory\n", 0)
