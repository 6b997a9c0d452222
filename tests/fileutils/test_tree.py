"""tree on fixtures the case table cannot make: symbolic links, directories
it may not open or enter, names with newlines and bytes above 127, and the
depth at which descent stops, and names masked on a terminal."""
import os

from tree_fixtures import on_terminal

NOBODY = dict(user=65534, group=65534, extra_groups=[])


def test_links_show_their_targets_and_are_not_descended(run, tmp_path):
    (tmp_path / "d" / "real").mkdir(parents=True)
    (tmp_path / "d" / "real" / "x").write_bytes(b"")
    os.symlink("real", tmp_path / "d" / "to_real")
    os.symlink("no/where", tmp_path / "d" / "zz_dangling")
    r = run(["tree", "d"])
    assert (r.out, r.err, r.status) == (
        "d\n|-- real\n|   `-- x\n|-- to_real -> real\n`-- zz_dangling -> no/where\n"
        "\n1 directories, 3 files\n", "", 0)


def test_an_unreadable_subdirectory_is_marked_and_still_counted(run, tmp_path):
    os.chmod(tmp_path, 0o755)
    (tmp_path / "d" / "locked").mkdir(parents=True)
    (tmp_path / "d" / "open").mkdir()
    (tmp_path / "d" / "open" / "f").write_bytes(b"")
    os.chmod(tmp_path / "d" / "locked", 0o000)
    r = run(["tree", "d"], **NOBODY)
    assert (r.out, r.err, r.status) == (
        "d\n|-- locked [error opening dir]\n`-- open\n    `-- f\n"
        "\n2 directories, 1 files\n", "", 0)


def test_a_directory_it_may_read_but_not_enter_is_reported_and_the_listing_goes_on(run, tmp_path):
    os.chmod(tmp_path, 0o755)
    (tmp_path / "d" / "shut").mkdir(parents=True)
    (tmp_path / "d" / "shut" / "f").write_bytes(b"")
    (tmp_path / "d" / "zopen").mkdir()
    (tmp_path / "d" / "zopen" / "g").write_bytes(b"")
    os.chmod(tmp_path / "d" / "shut", 0o444)
    r = run(["tree", "d", "d/shut"], **NOBODY)
    assert (r.out, r.err, r.status) == (
        "d\n|-- shut\n`-- zopen\n    `-- g\nd/shut\n\n2 directories, 1 files\n",
        "tree: can't change directory to 'shut': Permission denied\n"
        "tree: can't change directory to 'd/shut': Permission denied\n", 1)


def test_names_are_printed_as_they_are(run, tmp_path):
    (tmp_path / "d").mkdir()
    for name in (b"caf\xc3\xa9", b"new\nline", b"-dash"):
        (tmp_path / "d" / os.fsdecode(name)).write_bytes(b"")
    r = run(["tree", "d"])
    assert r.outb == b"d\n|-- -dash\n|-- caf\xc3\xa9\n`-- new\nline\n\n0 directories, 3 files\n"


def test_absolute_paths_are_listed_from_the_start_directory(run, tmp_path):
    (tmp_path / "a" / "b").mkdir(parents=True)
    (tmp_path / "a" / "b" / "f").write_bytes(b"")
    r = run(["tree", str(tmp_path / "a"), "a/b"])
    assert r.out == (f"{tmp_path}/a\n`-- b\n    `-- f\na/b\n`-- f\n"
                     "\n1 directories, 2 files\n")


def test_descent_stops_252_levels_below_an_argument(run, tmp_path):
    path = tmp_path / "top"
    path.mkdir()
    fd = os.open(path, os.O_RDONLY)
    try:
        for _ in range(256):  # a chain of directories named "n"
            os.mkdir("n", dir_fd=fd)
            inner = os.open("n", os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = inner
    finally:
        os.close(fd)
    r = run(["tree", "top"])
    lines = r.out.split("\n")
    # Level k is drawn after k - 1 blank margins; level 253 is the last shown.
    assert lines[252] == "    " * 251 + "`-- n"
    assert lines[253] == "    " * 252 + "`-- n"
    assert lines[254:] == ["", "252 directories, 1 files", ""]
    assert r.status == 0


def test_control_bytes_of_names_are_masked_on_a_terminal(tmp_path):
    top = os.fsdecode(b"t\x1b[2J")
    (tmp_path / top / "sub\x07").mkdir(parents=True)
    (tmp_path / top / "sub\x07" / os.fsdecode(b"caf\xc3\xa9")).write_bytes(b"")
    (tmp_path / top / "new\nline").write_bytes(b"")
    os.symlink("\x1b]0;title\x07", tmp_path / top / "z-link")
    assert on_terminal(["tree", top], tmp_path) == (0, (
        b"t?[2J\n|-- new?line\n|-- sub?\n|   `-- caf??\n`-- z-link -> ?]0;title?\n"
        b"\n1 directories, 3 files\n"))
