"""cp and the copy engine on whole trees: what -a keeps, links of both
kinds, FIFOs and device nodes, ownership as an unprivileged user, and the
failures that must not pass for success (a full disk, unreadable files)."""
import os
import stat
import subprocess

import pytest

from harness import LINKS, base_env, end_process, open_writer_once_read
from tree_fixtures import (NOBODY, OLD, build_tree, deep_chain, describe, in_namespace,
                           remove_chain, run_applet)


def current_umask():
    umask = os.umask(0)
    os.umask(umask)
    return umask


def test_cp_a_copies_a_tree_exactly(tmp_path):
    build_tree(tmp_path / "src")
    r = run_applet(["cp", "-a", "src", "dst"], tmp_path)
    assert r == (0, "", "")
    assert describe(tmp_path / "dst") == describe(tmp_path / "src")
    # hard links inside the copy are links to each other, not to the source
    assert os.stat(tmp_path / "dst/plain").st_ino == os.stat(tmp_path / "dst/sub/hard").st_ino
    assert os.stat(tmp_path / "dst/plain").st_ino != os.stat(tmp_path / "src/plain").st_ino
    assert os.stat(tmp_path / "dst").st_mtime == OLD + 7


def test_cp_r_recreates_special_files_without_preserving(tmp_path):
    build_tree(tmp_path / "src")
    r = run_applet(["cp", "-r", "src", "dst"], tmp_path)
    assert r == (0, "", "")
    got = describe(tmp_path / "dst", times=False)
    assert stat.S_ISFIFO(got["fifo"]["kind"]) and stat.S_ISCHR(got["null-dev"]["kind"])
    assert got["null-dev"]["rdev"] == os.makedev(1, 3)
    assert got["sub/rel-link"]["link"] == "../plain" and got["dangling"]["link"].startswith("/")
    # -r implies -d, so hard links are kept even without -p
    assert got["sub/hard"]["same_as"] == "plain"
    assert got["empty"]["owner"] == [0, 0]
    assert int(os.stat(tmp_path / "dst/plain").st_mtime) != OLD + 7


def test_cp_without_recursion_reads_links_and_devices_as_data(tmp_path):
    build_tree(tmp_path / "src")
    r = run_applet(["cp", "src/sub/rel-link", "src/null-dev", "src/plain", "."], tmp_path)
    assert r == (0, "", "")
    for name, data in [("rel-link", b"plain data\n"), ("null-dev", b""),
                       ("plain", b"plain data\n")]:
        st = os.lstat(tmp_path / name)
        assert (name, stat.S_ISREG(st.st_mode), (tmp_path / name).read_bytes()) == \
            (name, True, data)


def test_cp_of_a_fifo_waits_for_its_writer_and_copies_the_data(tmp_path):
    os.mkfifo(tmp_path / "fifo")
    cp = subprocess.Popen([str(LINKS / "cp"), "fifo", "copy"], cwd=tmp_path,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=base_env(tmp_path))
    try:
        fd = open_writer_once_read(tmp_path / "fifo")
        os.write(fd, b"late data\n")
        os.close(fd)
        out, err = cp.communicate(timeout=10)
    finally:
        end_process(cp)
    assert (cp.returncode, out, err) == (0, b"", b"")
    st = os.lstat(tmp_path / "copy")
    assert (stat.S_ISREG(st.st_mode), (tmp_path / "copy").read_bytes()) == (True, b"late data\n")


@pytest.mark.parametrize("mode", [0o4755, 0o6755, 0o2711], ids=oct)
def test_a_copy_keeps_set_id_bits_only_with_the_owner(tmp_path, mode):
    (tmp_path / "d").mkdir()
    (tmp_path / "prog").write_text("#!/bin/sh\n")
    os.chown(tmp_path / "prog", NOBODY, NOBODY)
    os.chmod(tmp_path / "prog", mode)
    for argv in (["cp", "prog", "plain"], ["cp", "prog", "d"], ["cp", "-p", "prog", "kept"],
                 ["cp", "-a", "prog", "all"]):
        assert run_applet(argv, tmp_path) == (0, "", "")
    got = {}
    for name in ("plain", "d/prog", "kept", "all"):
        st = os.stat(tmp_path / name)
        got[name] = (st.st_uid, st.st_gid, oct(stat.S_IMODE(st.st_mode)))
    plain = (0, 0, oct(mode & 0o777 & ~current_umask()))
    assert got == {"plain": plain, "d/prog": plain, "kept": (NOBODY, NOBODY, oct(mode)),
                   "all": (NOBODY, NOBODY, oct(mode))}


@pytest.mark.parametrize("argv, err", [
    (["cp", "-lf", "other/f", "k"], "cp: can't create link 'k': Cross-device link\n"),
    (["ln", "-f", "other/f", "k"], "ln: k: Cross-device link\n"),
    (["ln", "-b", "other/f", "k"], "ln: k: Cross-device link\n"),
], ids=["cp-lf", "ln-f", "ln-b"])
def test_a_link_across_file_systems_keeps_the_name_it_would_replace(tmp_path, argv, err):
    (tmp_path / "k").write_text("keep")
    results, _ = in_namespace(tmp_path, [["sh", "-c", "echo other > other/f"], argv],
                              {tmp_path / "other": "1m"})
    assert results[1] == (1, "", err)
    assert (tmp_path / "k").read_text() == "keep"
    assert sorted(os.listdir(tmp_path)) == ["k", "other"]


def test_cp_to_a_fifo_without_reader_does_not_hang(tmp_path):
    (tmp_path / "a").write_text("x\n")
    os.mkfifo(tmp_path / "f")
    r = run_applet(["cp", "a", "f"], tmp_path)
    assert r == (1, "", "cp: can't create 'f': No such device or address\n")
    r = run_applet(["cp", "-f", "a", "f"], tmp_path)
    assert r[0] == 0 and (tmp_path / "f").read_text() == "x\n"


def test_cp_hard_links_in_one_run_only_when_not_following(tmp_path):
    (tmp_path / "a").write_text("x\n")
    os.link(tmp_path / "a", tmp_path / "b")
    os.mkdir(tmp_path / "d")
    os.mkdir(tmp_path / "e")
    assert run_applet(["cp", "-d", "a", "b", "d"], tmp_path)[0] == 0
    assert run_applet(["cp", "a", "b", "e"], tmp_path)[0] == 0
    assert os.stat(tmp_path / "d/a").st_ino == os.stat(tmp_path / "d/b").st_ino
    assert os.stat(tmp_path / "e/a").st_ino != os.stat(tmp_path / "e/b").st_ino


def test_cp_s_link_text_is_the_operand(tmp_path):
    (tmp_path / "f").write_text("x")
    r = run_applet(["cp", "-s", "f", "l1"], tmp_path)
    assert r == (0, "", "") and os.readlink(tmp_path / "l1") == "f"
    r = run_applet(["cp", "-s", "missing/dangling", "l3"], tmp_path)
    assert r == (0, "", "") and os.readlink(tmp_path / "l3") == "missing/dangling"


def test_cp_u_copies_only_onto_older(tmp_path):
    for name, when in [("src", OLD + 100), ("same", OLD + 100), ("newer", OLD + 200),
                       ("older", OLD)]:
        (tmp_path / name).write_text(name)
        os.utime(tmp_path / name, (when, when))
    for dest in ("same", "newer", "older"):
        assert run_applet(["cp", "-u", "src", dest], tmp_path) == (0, "", "")
    assert [(tmp_path / n).read_text() for n in ("same", "newer", "older")] == \
        ["same", "newer", "src"]


def test_an_empty_copy_onto_an_empty_file_marks_it_written(tmp_path):
    for name in ("empty", "old-empty"):
        (tmp_path / name).write_bytes(b"")
        os.utime(tmp_path / name, (OLD, OLD))
    assert run_applet(["cp", "empty", "old-empty"], tmp_path) == (0, "", "")
    assert os.stat(tmp_path / "old-empty").st_mtime > OLD + 1000


def test_cp_directory_modes_follow_the_umask_unless_preserved(tmp_path):
    (tmp_path / "d").mkdir()
    os.chmod(tmp_path / "d", 0o777)
    (tmp_path / "kept").mkdir()
    os.chmod(tmp_path / "kept", 0o700)
    (tmp_path / "d" / "f").write_text("x")
    assert run_applet(["cp", "-R", "d", "plain"], tmp_path)[0] == 0
    assert run_applet(["cp", "-Rp", "d", "preserved"], tmp_path)[0] == 0
    assert run_applet(["cp", "-RT", "d", "kept"], tmp_path)[0] == 0
    modes = [stat.S_IMODE(os.stat(tmp_path / n).st_mode) for n in ("plain", "preserved", "kept")]
    umask = os.umask(0)
    os.umask(umask)
    assert modes == [0o777 & ~umask, 0o777, 0o700]


def test_cp_a_fills_a_directory_its_owner_may_not_write_before_setting_its_mode(shared):
    (shared / "d" / "x").mkdir(parents=True)
    (shared / "d" / "x" / "f").write_text("f")
    for path in (shared / "d", shared / "d" / "x", shared / "d" / "x" / "f"):
        os.chown(path, 65534, 65534)
    os.chmod(shared / "d" / "x", 0o500)
    r = run_applet(["cp", "-a", "d", "e"], shared, user="nobody")
    assert r == (0, "", "")
    assert stat.S_IMODE(os.stat(shared / "e/x").st_mode) == 0o500
    assert (shared / "e/x/f").read_text() == "f"


def test_cp_p_as_unprivileged_user_reports_ownership_and_copies_the_rest(shared):
    (shared / "a").write_text("data")
    os.chmod(shared / "a", 0o4755)
    os.utime(shared / "a", (OLD, OLD))
    r = run_applet(["cp", "-p", "a", "b"], shared, user="nobody")
    assert r == (0, "", "cp: can't preserve ownership of 'b': Operation not permitted\n")
    st = os.stat(shared / "b")
    assert (st.st_uid, int(st.st_mtime), stat.S_IMODE(st.st_mode), (shared / "b").read_text()) \
        == (65534, OLD, 0o755, "data")  # the set-user-id bit is dropped with the owner


def test_cp_onto_a_read_only_file_needs_f(shared):
    (shared / "a").write_text("new")
    r = run_applet(["cp", "a", "b"], shared, user="nobody")
    os.chmod(shared / "b", 0o444)
    r = run_applet(["cp", "a", "b"], shared, user="nobody")
    assert r == (1, "", "cp: can't create 'b': Permission denied\n")
    r = run_applet(["cp", "-f", "a", "b"], shared, user="nobody")
    assert r == (0, "", "") and (shared / "b").read_text() == "new"


def test_cp_reports_unreadable_files_and_directories(shared):
    (shared / "d" / "closed").mkdir(parents=True)
    (shared / "d" / "secret").write_text("s")
    (shared / "d" / "open").write_text("o")
    os.chmod(shared / "d" / "closed", 0o000)
    os.chmod(shared / "d" / "secret", 0o000)
    r = run_applet(["cp", "-R", "d", "e"], shared, user="nobody")
    assert r[0] == 1 and sorted(r[2].splitlines()) == [
        "cp: can't open 'd/closed': Permission denied",
        "cp: can't open 'd/secret': Permission denied"]
    assert (shared / "e" / "open").read_text() == "o"


@pytest.mark.parametrize("argv", [["cp", "big", "full/big"], ["cp", "-a", "tree", "full"]],
                         ids=["file", "tree"])
def test_cp_onto_a_full_file_system_fails_with_write_error(tmp_path, argv):
    (tmp_path / "big").write_bytes(os.urandom(300 * 1024))
    (tmp_path / "tree").mkdir()
    (tmp_path / "tree" / "small").write_bytes(b"s")
    os.link(tmp_path / "big", tmp_path / "tree" / "big")
    results, _ = in_namespace(tmp_path, [argv], {tmp_path / "full": "128k"})
    status, out, err = results[0]
    assert (status, out) == (1, "")
    name = "full/big" if argv[1] == "big" else "full/tree/big"
    assert f"cp: error writing to '{name}': No space left on device\n" in err


def test_cp_onto_an_already_full_file_system(tmp_path):
    (tmp_path / "f").write_bytes(b"y" * 8192)
    results, trees = in_namespace(
        tmp_path, [["cp", "f", "full/f"]], {tmp_path / "full": "64k"},
        describe_paths=[], fill=[tmp_path / "full" / "filler"])
    assert results == [(1, "", "cp: error writing to 'full/f': No space left on device\n")]


def test_cp_deep_tree_is_reported_not_crashed(tmp_path):
    deep_chain(tmp_path, 1500)
    try:
        status, out, err = run_applet(["cp", "-R", "dd", "copy"], tmp_path, timeout=60)
    finally:
        remove_chain(tmp_path / "dd")
        remove_chain(tmp_path / "copy")
    assert (status, out) == (1, "")
    assert err.startswith("cp: can't stat 'copy/dd/dd/") and \
        err.endswith(": Filename too long\n") and err.count("\n") == 1


def test_cp_rl_through_links_back_into_the_tree_stops(tmp_path):
    (tmp_path / "top" / "d").mkdir(parents=True)
    (tmp_path / "top" / "d" / "f").write_text("f")
    os.symlink(".", tmp_path / "top" / "d" / "self")
    os.symlink("..", tmp_path / "top" / "d" / "up")
    status, out, err = run_applet(["cp", "-RL", "top/d", "x"], tmp_path)
    assert (status, out, sorted(err.splitlines())) == (1, "", [
        "cp: recursion detected, omitting directory 'top/d/self'",
        "cp: recursion detected, omitting directory 'top/d/up/d'"])
    got = describe(tmp_path / "x", times=False)
    assert {name: (e["kind"], e.get("data")) for name, e in got.items()} == {
        "f": (stat.S_IFREG, "f"), "up": (stat.S_IFDIR, None)}
