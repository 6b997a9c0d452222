"""How the binary picks its applet: argv[0], the omnitool prefix, login
dashes, unknown names, --help and the exit status."""

import os
import subprocess
import time

import pytest

from harness import OMNITOOL, run_program


@pytest.mark.parametrize("name", [
    "mk",        # a proper prefix of an entry
    "lsx",       # has an entry as a proper prefix
    "a",         # sorts before the first entry
    "zzz",       # sorts after the last entry
    "cb",        # sorts between cat and chroot
    "",          # empty name
    "ASH",       # case matters
])
def test_unknown_names_are_not_found(tmp_path, name):
    r = run_program(["x"], tmp_path, executable=OMNITOOL, argv0=name)
    assert (r.out, r.err, r.status) == ("", f"{name}: applet not found\n", 127)


def test_omnitool_alone_names_itself(tmp_path):
    r = run_program(["omnitool"], tmp_path)
    assert (r.out, r.err, r.status) == ("", "omnitool: applet not found\n", 127)


@pytest.mark.parametrize("argv0,args", [
    ("/some/dir/omnitool", ["/bin/echo", "hi"]),  # shifted argv[0] loses its path
    ("omnitool-static", ["echo", "hi"]),          # any name starting with omnitool
    ("echo", ["hi"]),                              # plain applet name
    ("/usr/local/bin/echo", ["hi"]),
    ("-echo", ["hi"]),                             # a login-style dash is dropped
])
def test_applet_name_forms(tmp_path, argv0, args):
    r = run_program(["x"] + args, tmp_path, executable=OMNITOOL, argv0=argv0)
    assert (r.out, r.err, r.status) == ("hi\n", "", 0)


def test_applets_not_built_in_are_not_found(tmp_path):
    # Their names stay in the table, but nothing answers to them, so the
    # shell goes on to PATH for such a command.
    r = run_program(["omnitool", "xxd", "x"], tmp_path)
    assert (r.out, r.err, r.status) == ("", "xxd: applet not found\n", 127)
    r = run_program(["sh", "-c", "type cp; cp --version | head -n 1"], tmp_path,
                    env={"PATH": "/usr/bin:/bin"})
    assert r.out.startswith("cp is /usr/bin/cp\ncp (GNU coreutils)"), r


def test_unknown_name_after_shift_is_reported_without_path(tmp_path):
    r = run_program(["omnitool", "/bin/nosuch"], tmp_path)
    assert (r.err, r.status) == ("nosuch: applet not found\n", 127)


@pytest.mark.parametrize("via", ["link", "omnitool"])
def test_help_is_silent_success_except_for_echo(tmp_path, via):
    r = run_program(["cat", "--help"], tmp_path, via=via)
    assert (r.out, r.err, r.status) == ("", "", 0)
    r = run_program(["mkdir", "--help", "x"], tmp_path, via=via)
    assert (r.out, r.err, r.status) == ("", "", 0)
    assert not (tmp_path / "x").exists()
    r = run_program(["echo", "--help"], tmp_path, via=via)
    assert (r.out, r.err, r.status) == ("--help\n", "", 0)


@pytest.mark.parametrize("value,status", [("0", 0), ("3", 3), ("255", 255), ("256", 0),
                                          ("257", 1), ("-1", 255)])
def test_exit_status_is_the_return_value_modulo_256(tmp_path, test_program, value, status):
    # The probe's stand-in applet returns its first argument through the real dispatcher.
    r = run_program(["core_probe", "dispatch", value], tmp_path,
                    executable=test_program("core_probe"))
    assert (r.out, r.err, r.status) == ("", "", status)


def test_process_started_as_exe_takes_the_applet_name(tmp_path):
    exe = tmp_path / "exe"
    exe.symlink_to(OMNITOOL)
    proc = subprocess.Popen(["cat"], executable=str(exe), stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL)
    try:
        deadline = time.time() + 5
        comm = ""
        while time.time() < deadline:
            comm = open(f"/proc/{proc.pid}/comm").read().strip()
            if comm == "cat":
                break
            time.sleep(0.02)
        assert comm == "cat"
    finally:
        proc.stdin.close()
        proc.wait(timeout=5)
