"""ls on fixtures with fixed times, modes, links, FIFOs, sockets and device
nodes: the long format column by column, time texts, sorting by time and
size, type indicators, link following, inode and block columns, and the
messages for what cannot be read. Times print in UTC (TZ=UTC0) and owners
as numbers (-n) unless the test is about names."""
import os
import pwd
import socket
import stat
import subprocess
import time

import pytest

from harness import LINKS, base_env
from tree_fixtures import on_terminal

HALF_YEAR = 365 * 24 * 3600 // 2
OLD = 1583298367  # 2020-03-04 05:06:07 UTC
UID, GID = os.getuid(), os.getgid()


def ls(run, *args, env=None, **kw):
    return run(["ls", *args], env={"TZ": "UTC0", **(env or {})}, **kw)


def clock_text(t):
    return time.strftime("%b %e %H:%M", time.gmtime(t))


def year_text(t):
    g = time.gmtime(t)
    return time.strftime("%b %e ", g) + "%6d" % g.tm_year


def long_line(mode, nlink, size, when, name, owner=UID, group=GID):
    return f"{mode:<10} {nlink:>4} {owner:<8} {group:<8} {size:>9} {when} {name}"


def make_file(path, data=b"", mode=0o644, mtime=OLD):
    path.write_bytes(data)
    os.chmod(path, mode)
    os.utime(path, (mtime, mtime))
    return path


def test_long_format_columns_for_each_kind_of_file(run, tmp_path):
    make_file(tmp_path / "plain", b"hello", 0o644)
    make_file(tmp_path / "run", b"#!", 0o755)
    os.link(tmp_path / "run", tmp_path / "run2")
    (tmp_path / "dir").mkdir()
    (tmp_path / "dir" / "sub").mkdir()
    os.utime(tmp_path / "dir", (OLD, OLD))
    os.mkfifo(tmp_path / "pipe", 0o600)
    os.utime(tmp_path / "pipe", (OLD, OLD))
    os.symlink("plain", tmp_path / "link")
    os.utime(tmp_path / "link", (OLD, OLD), follow_symlinks=False)
    r = ls(run, "-ln")
    when = year_text(OLD)
    dir_size = os.stat(tmp_path / "dir").st_size
    assert (r.err, r.status) == ("", 0)
    assert r.out.splitlines() == [
        long_line("drwxr-xr-x", 3, dir_size, when, "dir"),
        long_line("lrwxrwxrwx", 1, 5, when, "link -> plain"),
        long_line("prw-------", 1, 0, when, "pipe"),
        long_line("-rw-r--r--", 1, 5, when, "plain"),
        long_line("-rwxr-xr-x", 2, 2, when, "run"),
        long_line("-rwxr-xr-x", 2, 2, when, "run2"),
    ]


@pytest.mark.parametrize("age,shown", [
    (3600, "clock"),
    (HALF_YEAR - 120, "clock"),
    (HALF_YEAR + 120, "year"),
    (7 * 30 * 24 * 3600, "year"),
    (-600, "clock"),    # a little ahead is still recent
    (-3600, "year"),    # far ahead shows the year
])
def test_recent_times_show_the_clock_and_old_or_future_ones_the_year(run, tmp_path, age, shown):
    t = int(time.time()) - age
    make_file(tmp_path / "f", mtime=t)
    r = ls(run, "-ln", "f")
    when = clock_text(t) if shown == "clock" else year_text(t)
    assert (r.out, r.err, r.status) == (long_line("-rw-r--r--", 1, 0, when, "f") + "\n", "", 0)


def test_times_before_1970_and_past_2038(run, tmp_path):
    make_file(tmp_path / "early", mtime=-86400 * 365)
    make_file(tmp_path / "late", mtime=4102444800)  # 2100-01-01
    r = ls(run, "-ln", "early", "late")
    assert r.out.splitlines() == [
        long_line("-rw-r--r--", 1, 0, "Jan  1   1969", "early"),
        long_line("-rw-r--r--", 1, 0, "Jan  1   2100", "late"),
    ]


@pytest.mark.parametrize("mode,text", [
    (0o4755, "-rwsr-xr-x"),
    (0o4644, "-rwSr--r--"),
    (0o2755, "-rwxr-sr-x"),
    (0o2645, "-rw-r-Sr-x"),
    (0o1777, "-rwxrwxrwt"),
    (0o1776, "-rwxrwxrwT"),
    (0o0000, "----------"),
    (0o0421, "-r---w---x"),
])
def test_mode_strings(run, tmp_path, mode, text):
    make_file(tmp_path / "f", mode=mode)
    r = ls(run, "-ln", "f")
    assert r.out.split()[0] == text, r


def test_device_nodes_show_major_and_minor(run, tmp_path):
    os.mknod(tmp_path / "null", stat.S_IFCHR | 0o666, os.makedev(1, 3))
    os.mknod(tmp_path / "disk", stat.S_IFBLK | 0o600, os.makedev(259, 65536))
    os.chmod(tmp_path / "null", 0o666)  # whatever the umask took
    for name in ("null", "disk"):
        os.utime(tmp_path / name, (OLD, OLD))
    r = ls(run, "-ln")
    when = year_text(OLD)
    assert r.out.splitlines() == [
        f"brw-------    1 {UID:<8} {GID:<8}  259, 65536 {when} disk",
        f"crw-rw-rw-    1 {UID:<8} {GID:<8}    1,   3 {when} null",
    ]


def test_owner_and_group_names_come_from_the_system_or_stay_numbers(run, tmp_path):
    make_file(tmp_path / "mine")
    make_file(tmp_path / "stray")
    os.chown(tmp_path / "mine", 0, 0)
    os.chown(tmp_path / "stray", 54321, 54322)
    root = pwd.getpwuid(0).pw_name[:8]
    import grp
    root_group = grp.getgrgid(0).gr_name[:8]
    r = ls(run, "-l")
    when = year_text(OLD)
    assert r.out.splitlines() == [
        long_line("-rw-r--r--", 1, 0, when, "mine", root, root_group),
        long_line("-rw-r--r--", 1, 0, when, "stray", 54321, 54322),
    ]
    g = ls(run, "-g", "stray")
    assert g.out == f"-rw-r--r--    1 {54322:<8} {0:>9} {when} stray\n"
    gn = ls(run, "-gn", "mine")
    assert gn.out == f"-rw-r--r--    1 {0:<8} {0:>9} {when} mine\n"


def test_human_readable_sizes_in_long_format(run, tmp_path):
    sizes = {"a": 0, "b": 1023, "c": 1536, "d": 1048575, "e": 5 * 1024 ** 3}
    for name, size in sizes.items():
        make_file(tmp_path / name)
        os.truncate(tmp_path / name, size)
        os.utime(tmp_path / name, (OLD, OLD))
    r = ls(run, "-lnh")
    sizes_shown = [line.split()[4] for line in r.out.splitlines()]
    assert sizes_shown == ["0", "1023", "1.5K", "1024.0K", "5.0G"]
    plain = ls(run, "-ln", "e")
    assert plain.out.split()[4] == str(5 * 1024 ** 3)


def test_inode_and_block_columns(run, tmp_path):
    make_file(tmp_path / "data", b"x" * 10000)
    make_file(tmp_path / "empty")
    st = {n: os.lstat(tmp_path / n) for n in ("data", "empty")}
    r = ls(run, "-i", "-1")
    assert r.out == "".join(f"{st[n].st_ino:>7} {n}\n" for n in ("data", "empty"))
    s = ls(run, "-s")
    assert s.out == "".join(f"{(st[n].st_blocks + 1) // 2:>6} {n}\n" for n in ("data", "empty"))
    sh = ls(run, "-sh", "data")
    kib = st["data"].st_blocks * 512 / 1024
    assert sh.out == f"{kib:>6.1f}K data\n"
    both = ls(run, "-isln", "empty")
    assert both.out.startswith(f"{st['empty'].st_ino:>7}      0 -rw-r--r--")


def test_column_width_grows_with_inode_and_block_columns(run, tmp_path):
    for name in ("a", "b", "c"):
        make_file(tmp_path / name)
    ino = {n: os.lstat(tmp_path / n).st_ino for n in "abc"}
    # One-character names: 3 per column, plus 8 for -i gives 11; 25 // 11 = 2 columns.
    r = ls(run, "-Ci", "-w", "25")
    first = f"{ino['a']:>7} a"
    assert r.out.splitlines()[0] == first + " " * max(0, 11 - len(first)) + f"{ino['c']:>7} c"
    s = ls(run, "-Cs", "-w", "16")
    assert s.out == "     0 a     0 c\n     0 b\n"


def test_sort_by_time_newest_first_and_ties_by_name(run, tmp_path):
    make_file(tmp_path / "old", mtime=OLD)
    make_file(tmp_path / "new", mtime=OLD + 100)
    make_file(tmp_path / "b_tie", mtime=OLD + 50)
    make_file(tmp_path / "a_tie", mtime=OLD + 50)
    assert ls(run, "-t").out == "new\na_tie\nb_tie\nold\n"
    assert ls(run, "-tr").out == "old\nb_tie\na_tie\nnew\n"
    # -S given after -t wins, and the other way round.
    assert ls(run, "-tS").out == "a_tie\nb_tie\nnew\nold\n"
    assert ls(run, "-St").out == "new\na_tie\nb_tie\nold\n"


def test_access_time_shown_with_l_and_sorted_by_alone(run, tmp_path):
    make_file(tmp_path / "a", mtime=OLD)
    make_file(tmp_path / "b", mtime=OLD)
    os.utime(tmp_path / "a", (OLD + 10, OLD))
    os.utime(tmp_path / "b", (OLD + 20 + HALF_YEAR * 2, OLD))
    assert ls(run, "-u").out == "b\na\n"
    r = ls(run, "-lnu")
    # With -l the order stays by name; the column shows the access time.
    assert [line.split(None, 5)[5] for line in r.out.splitlines()] == [
        f"{year_text(OLD + 10)} a", f"{year_text(OLD + 20 + HALF_YEAR * 2)} b"]


def test_status_change_time_shown_with_l_and_sorted_by_alone(run, tmp_path):
    make_file(tmp_path / "a", mtime=OLD)
    # Status-change times compare in whole seconds: b is made again until
    # its second is a later one.
    while int(make_file(tmp_path / "b", mtime=OLD).stat().st_ctime) == \
            int((tmp_path / "a").stat().st_ctime):
        time.sleep(0.05)
    assert ls(run, "-c").out == "b\na\n"
    assert ls(run, "-cr").out == "a\nb\n"
    r = ls(run, "-lnc")
    ctimes = [os.lstat(tmp_path / n).st_ctime for n in "ab"]
    assert [line.split(None, 5)[5] for line in r.out.splitlines()] == [
        f"{clock_text(ctimes[0])} a", f"{clock_text(ctimes[1])} b"]


def make_links(tmp_path):
    (tmp_path / "dir").mkdir()
    make_file(tmp_path / "dir" / "inside")
    make_file(tmp_path / "tool", mode=0o755)
    os.symlink("dir", tmp_path / "to_dir")
    os.symlink("tool", tmp_path / "to_tool")
    os.symlink("nowhere", tmp_path / "dangling")
    os.mkfifo(tmp_path / "fifo")
    sock = socket.socket(socket.AF_UNIX)
    sock.bind(str(tmp_path / "sock"))
    sock.close()


def test_classify_marks_each_type(run, tmp_path):
    make_links(tmp_path)
    r = ls(run, "-F")
    assert r.out == "dangling@\ndir/\nfifo|\nsock=\nto_dir@\nto_tool@\ntool*\n"
    p = ls(run, "-p")
    assert p.out == "dangling\ndir/\nfifo\nsock\nto_dir\nto_tool\ntool\n"


def test_long_format_links_show_targets_with_the_targets_marks(run, tmp_path):
    make_links(tmp_path)
    r = ls(run, "-lF", "to_dir", "to_tool", "dangling", "sock")
    names = [line.split(None, 8)[8] for line in r.out.splitlines()]
    assert names == ["dangling -> nowhere", "sock=", "to_dir -> dir/", "to_tool -> tool*"]
    assert r.out.splitlines()[1].startswith("srwx")
    p = ls(run, "-lp", "to_dir", "to_tool")
    assert [line.split(None, 8)[8] for line in p.out.splitlines()] == [
        "to_dir -> dir/", "to_tool -> tool"]


def test_operand_links_followed_unless_shown(run, tmp_path):
    make_links(tmp_path)
    # Plain listing follows the link and lists the directory's contents.
    assert ls(run, "to_dir").out == "inside\n"
    # -l shows the link itself; -H follows it again.
    assert ls(run, "-l", "to_dir").out.startswith("lrwxrwxrwx")
    assert ls(run, "-lnH", "to_dir").out == long_line(
        "-rw-r--r--", 1, 0, year_text(OLD), "inside") + "\n"
    # -L given after -H wins (and the other way round): -L also follows inside.
    assert ls(run, "-dlHL", "to_dir").out.startswith("drwx")
    assert ls(run, "-dlLH", "to_dir").out.startswith("drwx")
    assert ls(run, "-F", "to_dir").out == "to_dir@\n"
    assert ls(run, "-ld", "to_dir").out.startswith("lrwxrwxrwx")


def test_a_dangling_operand_link_is_an_error_unless_shown(run, tmp_path):
    os.symlink("nowhere", tmp_path / "dangling")
    r = ls(run, "dangling")
    assert (r.out, r.err, r.status) == ("", "ls: dangling: No such file or directory\n", 1)
    shown = ls(run, "-1F", "dangling")
    assert (shown.out, shown.status) == ("dangling@\n", 0)


def test_dereference_inside_directories(run, tmp_path):
    make_links(tmp_path)
    os.unlink(tmp_path / "dangling")
    os.unlink(tmp_path / "sock")
    r = ls(run, "-lnL")
    kinds = [(line[0], line.split()[-1]) for line in r.out.splitlines()]
    assert kinds == [("d", "dir"), ("p", "fifo"), ("d", "to_dir"), ("-", "to_tool"),
                     ("-", "tool")]
    rec = ls(run, "-RL", "-1")
    assert "./to_dir:\ninside\n" in rec.out
    # Without -L a link to a directory is not descended.
    assert "./to_dir:" not in ls(run, "-R").out


def test_dereference_reports_dangling_links_in_a_directory(run, tmp_path):
    os.symlink("nowhere", tmp_path / "dangling")
    make_file(tmp_path / "ok")
    r = ls(run, "-L")
    assert (r.out, r.err, r.status) == ("ok\n", "ls: ./dangling: No such file or directory\n", 1)


def test_recursive_long_listing_has_headers_between_blank_lines(run, tmp_path):
    (tmp_path / "d" / "s").mkdir(parents=True)
    make_file(tmp_path / "d" / "s" / "f")
    os.utime(tmp_path / "d" / "s", (OLD, OLD))
    make_file(tmp_path / "top")
    r = ls(run, "-lnR", "top", "d")
    s_size = os.stat(tmp_path / "d" / "s").st_size
    assert r.out.splitlines() == [
        long_line("-rw-r--r--", 1, 0, year_text(OLD), "top"),
        "",
        "d:",
        long_line("drwxr-xr-x", 2, s_size, year_text(OLD), "s"),
        "",
        "d/s:",
        long_line("-rw-r--r--", 1, 0, year_text(OLD), "f"),
    ]


def test_unprintable_bytes_show_as_question_marks(run, tmp_path):
    for name in (b"new\nline", b"tab\there", b"caf\xc3\xa9", b"q\"uote"):
        (tmp_path / os.fsdecode(name)).write_bytes(b"")
    r = ls(run)
    assert r.outb == b"caf??\nnew?line\nq\"uote\ntab?here\n"
    q = ls(run, "-Q")
    assert q.outb == b"\"caf??\"\n\"new?line\"\n\"q\\\"uote\"\n\"tab?here\"\n"
    os.symlink("to\nwhere", tmp_path / "l")
    lq = ls(run, "-lQ", "l")
    assert lq.out.endswith(' "l" -> "to?where"\n')


def test_unreadable_directory_is_reported_and_the_rest_listed(run, tmp_path):
    os.chmod(tmp_path, 0o755)
    (tmp_path / "locked").mkdir(mode=0o000)
    (tmp_path / "open").mkdir()
    make_file(tmp_path / "open" / "f")
    os.chmod(tmp_path / "open" / "f", 0o644)
    nobody = dict(user=65534, group=65534, extra_groups=[])
    r = ls(run, "locked", "open", **nobody)
    assert (r.out, r.err, r.status) == (
        "locked:\n\nopen:\nf\n", "ls: can't open 'locked': Permission denied\n", 1)
    rec = ls(run, "-R", **nobody)
    assert rec.out == ".:\nlocked\nopen\n\n./locked:\n\n./open:\nf\n"
    assert (rec.err, rec.status) == ("ls: can't open './locked': Permission denied\n", 1)


def test_long_listing_of_many_entries_matches_each_file(run, tmp_path):
    names = [f"f{i:04d}" for i in range(1500)]
    for i, name in enumerate(names):
        make_file(tmp_path / name, b"x" * (i % 7), mtime=OLD + i)
    r = ls(run, "-ln")
    assert r.out.splitlines() == [
        long_line("-rw-r--r--", 1, i % 7, year_text(OLD + i), name) for i, name in enumerate(names)]


def test_columns_by_default_on_a_terminal_with_its_width(tmp_path):
    for i in range(6):
        (tmp_path / f"name{i:08d}").write_bytes(b"")
    status, out = on_terminal(["ls"], tmp_path, columns=43)
    # Width 43 less one is 42: three columns of 14.
    assert status == 0
    assert out == (b"name00000000  name00000002  name00000004\n"
                   b"name00000001  name00000003  name00000005\n")


def test_a_full_output_device_is_reported(tmp_path):
    for i in range(3000):
        (tmp_path / f"name{i:05d}").write_bytes(b"")
    for argv in (["ls", "-l"], ["tree", "."]):
        with open("/dev/full", "wb") as full:
            proc = subprocess.run([str(LINKS / argv[0])] + argv[1:], stdout=full,
                                  stderr=subprocess.PIPE, cwd=tmp_path, env=base_env(tmp_path),
                                  timeout=10)
        assert (proc.stderr, proc.returncode) == (
            f"{argv[0]}: standard output: No space left on device\n".encode(), 1)


def test_numeric_ids_and_no_owner_imply_the_long_format(run, tmp_path):
    make_file(tmp_path / "f")
    assert ls(run, "-n", "f").out == ls(run, "-ln", "f").out
    assert ls(run, "-gn", "f").out == f"-rw-r--r--    1 {GID:<8} {0:>9} {year_text(OLD)} f\n"


def test_recursion_through_links_stops_at_a_directory_already_being_listed(run, tmp_path):
    (tmp_path / "top" / "a").mkdir(parents=True)
    os.symlink("..", tmp_path / "top" / "a" / "up")
    os.symlink(".", tmp_path / "top" / "self")
    r = ls(run, "-RL", "top")
    assert (r.out, r.err, r.status) == (
        "top:\na\nself\n\ntop/a:\nup\n",
        "ls: top/a/up: not listing already-listed directory\n"
        "ls: top/self: not listing already-listed directory\n", 1)


def test_recursive_headers_print_paths_as_they_are(run, tmp_path):
    odd = os.fsdecode(b"-x y\n\xe9")
    (tmp_path / "d" / odd).mkdir(parents=True)
    (tmp_path / "d" / odd / "f").write_bytes(b"")
    r = ls(run, "-R", "d")
    # Names in a listing are masked; the path in a header is the path.
    assert r.outb == b"d:\n-x y??\n\nd/-x y\n\xe9:\nf\n"


def test_orders_of_a_few_hundred_entries(run, tmp_path):
    import random
    rng = random.Random(7)
    names = sorted({f"{rng.choice('abcXY_-')}{rng.randrange(1000)}.{rng.choice(['c', 'h', 'tar.gz', 'o'])}"
                    for _ in range(300)} | {f"plain{i}" for i in range(20)})
    info = {}
    for name in names:
        size, mtime = rng.randrange(40), OLD + rng.randrange(30)
        make_file(tmp_path / name, b"x" * size, mtime=mtime)
        info[name] = (size, mtime)

    def ext(n):
        return n[n.index("."):] if "." in n else ""

    def key_bytes(n):
        return n.encode()

    expect = {
        "": sorted(names, key=key_bytes),
        "-S": sorted(names, key=lambda n: (-info[n][0], key_bytes(n))),
        "-t": sorted(names, key=lambda n: (-info[n][1], key_bytes(n))),
        "-X": sorted(names, key=lambda n: (ext(n).encode(), key_bytes(n))),
    }
    for opt, order in expect.items():
        args = [opt] if opt else []
        assert ls(run, *args).out.splitlines() == order, opt
        assert ls(run, *args, "-r").out.splitlines() == order[::-1], opt + " -r"
