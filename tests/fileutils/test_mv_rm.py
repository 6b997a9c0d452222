"""mv across file systems (a tmpfs in a private mount namespace): what the
copy keeps, and that a failed copy never costs the source; rm on trees it
may not read, on trees deeper than the path limit, and its questions at a
terminal."""
import os
import pty
import re
import resource
import stat
import subprocess

import pytest

from harness import LINKS, base_env
from tree_fixtures import (OLD, as_nobody, build_tree, deep_chain, describe, in_namespace, remove_chain,
                           run_applet)


def test_mv_across_file_systems_keeps_the_tree_and_removes_the_source(tmp_path):
    build_tree(tmp_path / "src")
    want = describe(tmp_path / "src")
    results, trees = in_namespace(tmp_path, [["mv", "src", "other/moved"]],
                                  {tmp_path / "other": "8m"},
                                  describe_paths=[tmp_path / "other/moved"])
    assert results == [(0, "", "")]
    assert trees[str(tmp_path / "other/moved")] == want
    assert not (tmp_path / "src").exists()


def test_mv_a_file_across_file_systems_onto_an_existing_file(tmp_path):
    (tmp_path / "a").write_text("new")
    os.utime(tmp_path / "a", (OLD, OLD))
    os.chmod(tmp_path / "a", 0o600)
    results, trees = in_namespace(
        tmp_path, [["sh", "-c", "echo old > other/a"], ["mv", "a", "other"]],
        {tmp_path / "other": "1m"}, describe_paths=[tmp_path / "other"])
    assert results[1] == (0, "", "")
    assert trees[str(tmp_path / "other")]["a"] == {
        "kind": stat.S_IFREG, "mode": "0o600", "owner": [0, 0], "mtime": OLD, "data": "new"}
    assert not (tmp_path / "a").exists()


@pytest.mark.parametrize("source", ["file", "tree"])
def test_mv_onto_a_full_file_system_keeps_the_source(tmp_path, source):
    big = os.urandom(400 * 1024)
    if source == "file":
        (tmp_path / "file").write_bytes(big)
    else:
        (tmp_path / "tree" / "sub").mkdir(parents=True)
        (tmp_path / "tree" / "first").write_text("1")
        (tmp_path / "tree" / "sub" / "big").write_bytes(big)
    (tmp_path / "full").mkdir()
    before = describe(tmp_path)
    results, trees = in_namespace(tmp_path, [["mv", source, "full"]],
                                  {tmp_path / "full": "256k"},
                                  describe_paths=[tmp_path / "full"])
    status, out, err = results[0]
    assert (status, out) == (1, "")
    name = "full/file" if source == "file" else "full/tree/sub/big"
    assert f"mv: error writing to '{name}': No space left on device\n" in err
    assert trees[str(tmp_path / "full")] == {}  # the partial copy is gone
    assert describe(tmp_path) == before


def test_mv_onto_an_existing_file_of_a_full_file_system_keeps_both(tmp_path):
    (tmp_path / "big").write_bytes(os.urandom(400 * 1024))
    (tmp_path / "full").mkdir()
    before = describe(tmp_path)
    results, trees = in_namespace(
        tmp_path, [["sh", "-c", "echo old > full/big"], ["mv", "big", "full"]],
        {tmp_path / "full": "256k"}, describe_paths=[tmp_path / "full"])
    assert results[1] == (1, "", "mv: error writing to 'full/big': No space left on device\n")
    assert {name: e["data"] for name, e in trees[str(tmp_path / "full")].items()} == \
        {"big": "old\n"}
    assert describe(tmp_path) == before


def test_mv_across_file_systems_onto_existing_names_keeps_hard_links(tmp_path):
    (tmp_path / "a").write_text("new")
    os.link(tmp_path / "a", tmp_path / "b")
    os.link(tmp_path / "a", tmp_path / "c")  # b is still linked once a is moved
    results, trees = in_namespace(
        tmp_path, [["sh", "-c", "echo old > other/a; echo old > other/b"],
                   ["mv", "a", "b", "other"]],
        {tmp_path / "other": "1m"}, describe_paths=[tmp_path / "other"])
    assert results[1] == (0, "", "")
    got = trees[str(tmp_path / "other")]
    assert {name: (e["data"], e.get("same_as")) for name, e in got.items()} == \
        {"a": ("new", "a"), "b": ("new", "a")}
    assert sorted(os.listdir(tmp_path)) == ["c", "other"]


def test_mv_across_file_systems_keeps_set_id_bits_with_the_owner(tmp_path):
    (tmp_path / "prog").write_text("#!/bin/sh\n")
    os.chown(tmp_path / "prog", 65534, 65534)
    os.chmod(tmp_path / "prog", 0o6755)
    results, trees = in_namespace(tmp_path, [["mv", "prog", "other"]], {tmp_path / "other": "1m"},
                                  describe_paths=[tmp_path / "other"])
    assert results == [(0, "", "")]
    got = trees[str(tmp_path / "other")]["prog"]
    assert (got["mode"], got["owner"]) == ("0o6755", [65534, 65534])


def test_mv_of_dot_or_dotdot_across_file_systems_is_refused(tmp_path):
    (tmp_path / "work" / "sub").mkdir(parents=True)
    (tmp_path / "work" / "f").write_text("f")
    before = describe(tmp_path / "work")
    results, trees = in_namespace(
        tmp_path / "work", [["mv", ".", "../other/new"], ["mv", "sub/..", "../other/new"],
                            ["mv", "sub/./", "../other/new"]],
        {tmp_path / "other": "1m"}, describe_paths=[tmp_path / "other"])
    assert results == [(1, "", f"mv: can't rename '{name}': Resource busy\n")
                       for name in (".", "sub/..", "sub/./")]
    assert trees[str(tmp_path / "other")] == {}
    assert describe(tmp_path / "work") == before


def test_mv_across_file_systems_when_a_file_cannot_be_read_keeps_the_source(shared):
    (shared / "tree").mkdir()
    (shared / "tree" / "ok").write_text("ok")
    (shared / "tree" / "secret").write_text("s")
    os.chmod(shared / "tree" / "secret", 0)
    for path in (shared / "tree", shared / "tree" / "ok"):
        os.chown(path, 65534, 65534)
    before = describe(shared / "tree")
    results, trees = in_namespace(shared, [["mv", "tree", "other"]], {shared / "other": "1m"},
                                  describe_paths=[shared / "other"], user="nobody")
    status, out, err = results[0]
    assert (status, out, err) == (1, "", "mv: can't open 'tree/secret': Permission denied\n")
    assert trees[str(shared / "other")] == {}
    assert describe(shared / "tree") == before


def test_mv_across_file_systems_recreates_fifos_and_links(tmp_path):
    (tmp_path / "tree").mkdir()
    (tmp_path / "tree" / "ok").write_text("ok")
    os.mkfifo(tmp_path / "tree" / "fifo")
    os.symlink("/nowhere", tmp_path / "tree" / "link")
    results, trees = in_namespace(
        tmp_path, [["mv", "tree", "other"]], {tmp_path / "other": "1m"},
        describe_paths=[tmp_path / "other"])
    assert results == [(0, "", "")]
    got = trees[str(tmp_path / "other")]
    assert stat.S_ISFIFO(got["tree/fifo"]["kind"]) and got["tree/link"]["link"] == "/nowhere"


def test_mv_across_file_systems_onto_an_existing_directory_fails(tmp_path):
    (tmp_path / "d").mkdir()
    (tmp_path / "d" / "f").write_text("f")
    (tmp_path / "a").write_text("a")
    results, trees = in_namespace(
        tmp_path, [["sh", "-c", "mkdir -p other/d other/a/x && echo f > other/f"],
                   ["mv", "d", "other"], ["mv", "-T", "d", "other/a"],
                   ["mv", "-T", "d", "other/f"], ["mv", "-T", "a", "other/d"]],
        {tmp_path / "other": "1m"}, describe_paths=[tmp_path / "other"])
    assert results[1:] == [
        (1, "", f"mv: can't remove '{'other/d'}': Is a directory\n"),
        (1, "", "mv: can't remove 'other/a': Is a directory\n"),
        (1, "", "mv: can't overwrite non-directory with directory\n"),
        (1, "", "mv: 'other/d' is a directory\n")]
    assert (tmp_path / "d" / "f").read_text() == "f" and (tmp_path / "a").exists()


def test_mv_across_file_systems_of_a_link_named_with_a_slash_is_refused(tmp_path):
    # As rename refuses it on one file system: going through the link would
    # copy the directory it points to and then empty that directory.
    (tmp_path / "real").mkdir()
    (tmp_path / "real" / "f").write_text("keep")
    os.symlink("real", tmp_path / "ld")
    results, trees = in_namespace(
        tmp_path, [["mv", "ld/", "other"], ["mv", "ld//", "other/x"], ["mv", "real/", "other"]],
        {tmp_path / "other": "1m"}, describe_paths=[tmp_path / "other"])
    assert results[:2] == [(1, "", "mv: can't rename 'ld/': Not a directory\n"),
                           (1, "", "mv: can't rename 'ld//': Not a directory\n")]
    assert results[2] == (0, "", "")
    assert trees[str(tmp_path / "other")]["real/f"]["data"] == "keep"
    assert os.readlink(tmp_path / "ld") == "real" and not (tmp_path / "real").exists()


def test_rm_r_stops_cleanly_on_unreadable_directories(shared):
    (shared / "t" / "closed" / "inner").mkdir(parents=True)
    (shared / "t" / "closed" / "f").write_text("f")
    (shared / "t" / "open").mkdir()
    (shared / "t" / "open" / "g").write_text("g")
    (shared / "other").write_text("o")
    for path in [shared / "t", shared / "t" / "closed", shared / "t" / "open"]:
        os.chown(path, 65534, 65534)
    os.chmod(shared / "t" / "closed", 0o300)  # writable and searchable, not readable
    status, out, err = run_applet(["rm", "-r", "t", "other"], shared, user="nobody")
    assert (status, out, err) == (1, "", "rm: can't open 't/closed': Permission denied\n")
    assert not (shared / "t" / "open").exists() and not (shared / "other").exists()
    assert (shared / "t" / "closed").is_dir()
    os.chmod(shared / "t" / "closed", 0o700)
    assert (shared / "t" / "closed" / "f").read_text() == "f"


def test_rm_r_reports_entries_it_cannot_remove(shared):
    (shared / "t" / "locked").mkdir(parents=True)
    (shared / "t" / "locked" / "f").write_text("f")
    os.chown(shared / "t", 65534, 65534)
    os.chmod(shared / "t" / "locked", 0o755)  # root's: nobody may not remove f
    status, out, err = run_applet(["rm", "-rf", "t"], shared, user="nobody")
    assert (status, out, err) == (
        1, "", "rm: can't remove 't/locked/f': Permission denied\n")
    assert (shared / "t" / "locked" / "f").exists()


def test_rm_r_removes_a_tree_deeper_than_the_path_limit(tmp_path):
    deep_chain(tmp_path, 1500)  # 4500 bytes of path
    (tmp_path / "next").write_text("n")
    try:
        r = run_applet(["rm", "-r", "dd", "next"], tmp_path, timeout=60)
    finally:
        remove_chain(tmp_path / "dd")
    assert r == (0, "", "")
    assert os.listdir(tmp_path) == []


def test_rm_r_reports_a_tree_deeper_than_its_descriptors_last(tmp_path):
    deep_chain(tmp_path, 200)
    (tmp_path / "next").write_text("n")
    limit = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (50, 50))
    try:
        proc = subprocess.run([str(LINKS / "rm"), "-r", "dd", "next"], cwd=tmp_path,
                              capture_output=True, text=True, preexec_fn=limit, timeout=60)
    finally:
        remove_chain(tmp_path / "dd")
    assert (proc.returncode, proc.stdout) == (1, "")
    assert re.fullmatch(r"rm: can't open 'dd(/dd)+': No file descriptors available\n",
                        proc.stderr), proc.stderr
    assert not (tmp_path / "next").exists()


def at_terminal(argv, cwd, answers, user=None):
    """Runs an applet with a terminal as standard input; returns status and
    what it wrote to standard error."""
    leader, follower = pty.openpty()
    proc = subprocess.Popen([str(LINKS / argv[0]), *argv[1:]], cwd=cwd, stdin=follower,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=base_env(cwd),
                            preexec_fn=as_nobody if user == "nobody" else None)
    os.close(follower)
    os.write(leader, answers)
    out, err = proc.communicate(timeout=10)
    os.close(leader)
    return proc.returncode, err.decode()


def test_rm_asks_about_write_protected_files_only_at_a_terminal(shared):
    for name in ("p", "q", "w"):
        (shared / name).write_text(name)
    os.chmod(shared / "p", 0o444)
    os.chmod(shared / "q", 0o444)
    os.symlink("p", shared / "l")
    os.chown(shared, 0, 0)
    for name in ("p", "q", "w"):
        os.chown(shared / name, 65534, 65534)
    status, err = at_terminal(["rm", "p", "q", "w", "l"], shared, b"y\nn\n", user="nobody")
    # the link is not asked about, although it points to a protected file
    assert (status, err) == (0, "rm: remove 'p'? rm: remove 'q'? ")
    assert sorted(os.listdir(shared)) == ["q"]


def test_mv_asks_about_a_write_protected_destination_at_a_terminal(tmp_path):
    (tmp_path / "a").write_text("a")
    (tmp_path / "b").write_text("b")
    os.chmod(tmp_path / "b", 0o444)
    status, err = at_terminal(["mv", "a", "b"], tmp_path, b"n\n")
    # root may write anything: no question, the rename happens
    assert (status, err) == (0, "")
    assert (tmp_path / "b").read_text() == "a"


def test_mv_asks_an_unprivileged_user_about_a_protected_destination(shared):
    for name in ("a", "b", "c"):
        (shared / name).write_text(name)
        os.chown(shared / name, 65534, 65534)
    os.chmod(shared / "b", 0o444)
    status, err = at_terminal(["mv", "a", "b"], shared, b"n\n", user="nobody")
    assert (status, err, (shared / "b").read_text()) == (0, "mv: overwrite 'b'? ", "b")
    status, err = at_terminal(["mv", "-f", "a", "b"], shared, b"", user="nobody")
    assert (status, err, (shared / "b").read_text()) == (0, "", "a")
    # without a terminal nobody is asked
    os.chmod(shared / "b", 0o444)
    assert run_applet(["mv", "c", "b"], shared, user="nobody") == (0, "", "")
    assert (shared / "b").read_text() == "c"
