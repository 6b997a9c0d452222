"""Start-up and the system-call layer: the environment taken from the
kernel and setenv's growth, ioctl's refusals, isatty, the program break,
the process wrappers with errno, and the failure routines' messages and
status 255."""

import os
import resource

import pytest

from tnlibc_run import run_probe, ROOT


def start(*script, **kw):
    r = run_probe("tnlibc_start", *" ".join(script).split(), **kw)
    assert (r.err, r.status) == (b"", 0), r
    return r.out.decode()


def test_setenv_adds_replaces_and_keeps():
    assert start("set A 1 1", "set B 2 1", "set A x 0", "set A y 1", "env") == (
        "setenv=0 errno=0\n" * 4 + "A=y\nB=2\ncapacity=4\n")


def test_a_name_with_an_existing_name_as_prefix_is_a_new_entry():
    out = start("set PATH /bin 1", "set PATHX 1 1", "set PAT 2 1", "env")
    assert out == "setenv=0 errno=0\n" * 3 + "PATH=/bin\nPATHX=1\nPAT=2\ncapacity=8\n"


def test_the_capacity_doubles_when_a_new_entry_would_leave_one_free_slot():
    # Slots hold the entries and the terminating null; 4 slots take 2 entries.
    out = start("set A 1 1", "set B 2 1", "env", "set C 3 1", "env",
                "set D 4 1", "set E 5 1", "set F 6 1", "set G 7 1", "env")
    lines = [l for l in out.splitlines() if not l.startswith("setenv=")]
    assert lines == ["A=1", "B=2", "capacity=4", "A=1", "B=2", "C=3", "capacity=8",
                     "A=1", "B=2", "C=3", "D=4", "E=5", "F=6", "G=7", "capacity=16"]


def test_setenv_refuses_a_name_holding_an_equals_sign():
    assert start("set A=B v 1", "env") == "setenv=-1 errno=22\ncapacity=4\n"


def test_setenv_of_an_empty_name_is_refused():
    r = run_probe("tnlibc_start", "set", "", "v", "1", "env")
    assert r.out.decode() == "setenv=-1 errno=22\ncapacity=4\n"


def test_the_kernels_environment_is_taken_with_names_only():
    # Entries without a name are dropped; a later entry wins; the value may hold '='.
    out = start("exec =bad noequals A=1 B=2 A=3 X==y EMPTY=")
    assert out == "A=3\nB=2\nX==y\nEMPTY=\ncapacity=8\n"


def test_ioctl_passes_only_the_foreground_group_requests():
    out = start("ioctl 0 0x5401", "ioctl 0 0x540e", "ioctl 0 0", "ioctl 0 0x540f", "ioctl 0 0x5410")
    # Refused ones fail with EINVAL (22); the others reach the kernel, which
    # finds no terminal behind a pipe (ENOTTY, 25).
    assert out == ("ioctl=-1 errno=22\n" * 3 + "ioctl=-1 errno=25\n" * 2)


def test_isatty_and_tcgetpgrp_on_a_pipe_and_on_terminals():
    controller, terminal = os.openpty()
    try:
        out = start("isatty 0", "isatty 5", "tcgetpgrp 0", stdin=terminal)
        assert out == "isatty=1 errno=0\nisatty=0 errno=9\ntcgetpgrp=-1 errno=25\n"
        name = os.ttyname(terminal)

        def take_terminal():
            os.setsid()
            fd = os.open(name, os.O_RDWR)
            os.dup2(fd, 0)

        out = start("isatty 0", "tcgetpgrp 0", stdin=terminal, preexec_fn=take_terminal)
        assert out == "isatty=1 errno=0\ntcgetpgrp=session errno=0\n"
    finally:
        os.close(controller)
        os.close(terminal)
    assert start("isatty 0") == "isatty=0 errno=25\n"


def test_sbrk_returns_the_old_break_and_moves_it():
    assert start("sbrk 0", "sbrk 4096", "sbrk 100", "sbrk 0") == (
        "sbrk returned the old break, break +0 errno=0\n"
        "sbrk returned the old break, break +4096 errno=0\n"
        "sbrk returned the old break, break +4196 errno=0\n"
        "sbrk returned the old break, break +4196 errno=0\n")


def test_sbrk_that_the_kernel_refuses_fails_with_enomem():
    def limit_data():
        resource.setrlimit(resource.RLIMIT_DATA, (8 << 20, 8 << 20))

    assert start("sbrk 0x1000000", preexec_fn=limit_data) == (
        "sbrk returned -1, break +0 errno=12\n")


def test_getcwd_and_chdir(tmp_path):
    (tmp_path / "sub").mkdir()
    out = start("getcwd 256", "chdir sub", "getcwd 256", "chdir missing", "getcwd 2", cwd=tmp_path)
    assert out == (f"getcwd={tmp_path} errno=0\nchdir=0 errno=0\n"
                   f"getcwd={tmp_path}/sub errno=0\nchdir=-1 errno=2\n"
                   "getcwd=null errno=34\n")


def test_fork_pipe_dup2_and_the_raw_wait_status():
    # waitpid and wait pass the kernel's negative error number through (ECHILD, 10).
    assert start("spawn 3", "spawn 0") == (
        "read 19 [child of the caller] waited=child status=768\nagain=-10\n"
        "read 19 [child of the caller] waited=child status=0\nagain=-10\n")


def test_setsid_makes_a_session_of_its_own():
    assert start("setsid", start_new_session=False) == "setsid=pid getsid=pid\n"


def test_errno_is_one_int_set_by_failing_wrappers():
    assert start("errno") == "errno=9 location=errno\n"


@pytest.mark.parametrize("expression,file,line,function,message", [
    ("x == 1", "f.c", 12, "fn", "Assertion failed: (x == 1) in f.c:12, fn\n"),
    ("", "", 0, "", "Assertion failed: () in :0, \n"),
    ("e" * 300, "f.c", 1, "fn", ("Assertion failed: (" + "e" * 300)[:255]),
])
def test_assertion_message_and_status_255(expression, file, line, function, message):
    r = run_probe("tnlibc_fail", "assert", expression, file, line, function)
    # Pending standard output is not written on this way out.
    assert (r.out, r.err.decode(), r.status) == (b"", message, 255)


def test_the_assert_macro_names_the_source_from_the_top_of_the_tree():
    source = ROOT / "tests" / "tnlibc" / "tnlibc_fail.cpp"
    line = next(n for n, text in enumerate(source.read_text().splitlines(), 1)
                if "assert(argc == 99)" in text)
    r = run_probe("tnlibc_fail", "assert-macro")
    assert (r.out, r.err.decode(), r.status) == (
        b"", f"Assertion failed: (argc == 99) in tests/tnlibc/tnlibc_fail.cpp:{line}, main\n", 255)


def test_a_smashed_stack_is_reported_with_status_255():
    r = run_probe("tnlibc_fail", "smash", 40)
    assert (r.out, r.err, r.status) == (
        b"", b"***** stack overflow detected *****\nquiting...\n", 255)


def test_an_intact_stack_returns_normally():
    r = run_probe("tnlibc_fail", "smash", 16)
    # Returning from main writes out what standard output still holds.
    assert (r.out, r.err, r.status) == (b"survived\nunflushed", b"", 0)


def test_without_a_heap_start_up_ends_with_the_environment_assertion():
    source = ROOT / "tnlibc" / "src" / "init.cpp"
    line = next(n for n, text in enumerate(source.read_text().splitlines(), 1)
                if "assert(environ)" in text)

    def limit_data():
        resource.setrlimit(resource.RLIMIT_DATA, (64 << 10, 64 << 10))

    r = run_probe("tnlibc_start", "env", preexec_fn=limit_data)
    assert (r.out, r.err.decode(), r.status) == (
        b"", f"Assertion failed: (environ) in tnlibc/src/init.cpp:{line}, __init_tnlibc\n", 255)
