"""chroot and pivot_root, each run inside a fresh pid and mount namespace
over a directory tree the test builds; the machine's own root is never
changed. The new root holds a copy of omnitool and links to it.
"""
import os
import shutil
import subprocess

import pytest


def in_namespace(argv, env=None, cwd=None):
    r = subprocess.run(["unshare", "--pid", "--fork", "--mount", "--mount-proc", *map(str, argv)],
                       capture_output=True, timeout=20, cwd=cwd,
                       env={"PATH": "/usr/bin:/bin", "LC_ALL": "C", **(env or {})})
    return r.stdout.decode(), r.stderr.decode(), r.returncode


@pytest.fixture
def newroot(omni, tmp_path):
    root = tmp_path / "root"
    (root / "bin").mkdir(parents=True)
    (root / "etc").mkdir()
    shutil.copy(omni, root / "bin" / "omnitool")
    for name in ("echo", "pwd"):
        os.symlink("omnitool", root / "bin" / name)
    # Shells that say who they are: the kernel runs echo with the words of
    # the #! line, the script's path and the shell's -i.
    for name, word in (("sh", "fallback"), ("passwd-shell", "from-passwd")):
        script = root / "bin" / name
        script.write_text(f"#!/bin/echo {word}\n")
        script.chmod(0o755)
    (root / "bin" / "notexec").write_text("data\n")
    (root / "bin" / "notexec").chmod(0o644)
    return root


def test_chroot_runs_the_command_inside(links, newroot):
    assert in_namespace([links / "chroot", newroot, "/bin/pwd"]) == ("/\n", "", 0)
    assert in_namespace([links / "chroot", newroot, "/bin/echo", "a", "b"]) == ("a b\n", "", 0)


def test_chroot_searches_path_in_the_new_root(links, newroot):
    assert in_namespace([links / "chroot", newroot, "echo", "via", "path"]) == ("via path\n", "", 0)


def test_chroot_without_command_starts_shell_from_environment(links, newroot):
    assert in_namespace([links / "chroot", newroot], env={"SHELL": "/bin/echo"}) == ("-i\n", "", 0)


def test_chroot_falls_back_to_the_password_entry(links, newroot):
    uid = os.getuid()
    (newroot / "etc" / "passwd").write_text(f"me:x:{uid}:0:me:/:/bin/passwd-shell\n")
    want = ("from-passwd /bin/passwd-shell -i\n", "", 0)
    assert in_namespace([links / "chroot", newroot]) == want
    assert in_namespace([links / "chroot", newroot], env={"SHELL": ""}) == want


def test_chroot_falls_back_to_bin_sh(links, newroot):
    assert in_namespace([links / "chroot", newroot]) == ("fallback /bin/sh -i\n", "", 0)
    uid = os.getuid()
    (newroot / "etc" / "passwd").write_text(f"me:x:{uid}:0:me:/:\n")
    assert in_namespace([links / "chroot", newroot]) == ("fallback /bin/sh -i\n", "", 0)


def test_chroot_command_failures(links, newroot):
    assert in_namespace([links / "chroot", newroot, "/bin/nothere"]) == (
        "", "chroot: can't execute '/bin/nothere': No such file or directory\n", 127)
    assert in_namespace([links / "chroot", newroot, "/bin/notexec"]) == (
        "", "chroot: can't execute '/bin/notexec': Permission denied\n", 126)


def test_chroot_into_a_missing_directory(links, tmp_path):
    assert in_namespace([links / "chroot", "none", "/bin/pwd"], cwd=tmp_path) == (
        "", "chroot: can't change root directory to 'none': No such file or directory\n", 1)


def test_chroot_without_operands_is_a_silent_usage_failure(links, tmp_path):
    assert in_namespace([links / "chroot"], cwd=tmp_path) == ("", "", 1)


def test_pivot_root_swaps_the_root(links, omni, tmp_path):
    new = tmp_path / "new"
    new.mkdir()
    script = f"""
    set -e
    [ "$$" = 1 ]
    mount -t tmpfs tmpfs {new}
    mkdir {new}/old
    cp {omni} {new}/omnitool
    cd {new}
    {links}/pivot_root . old
    echo "status=$?"
    [ -x /omnitool ] && echo new-root-is-ours
    [ -d /old{new} ] && echo old-root-moved
    """
    assert in_namespace(["bash", "-c", script]) == (
        "status=0\nnew-root-is-ours\nold-root-moved\n", "", 0)


def test_pivot_root_failure_reports_the_system_text(links, tmp_path):
    (tmp_path / "a" / "b").mkdir(parents=True)
    # On the current root's mount: the kernel refuses.
    assert in_namespace([links / "pivot_root", "a", "a/b"], cwd=tmp_path) == (
        "", "pivot_root: Resource busy\n", 1)
    assert in_namespace([links / "pivot_root", "none", "x"], cwd=tmp_path) == (
        "", "pivot_root: No such file or directory\n", 1)


@pytest.mark.parametrize("args", [[], ["a"], ["a", "b", "c"]])
def test_pivot_root_needs_exactly_two_operands(links, tmp_path, args):
    assert in_namespace([links / "pivot_root", *args], cwd=tmp_path) == ("", "", 1)
