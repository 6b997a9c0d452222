"""Scripts written by others for POSIX shells: an autoconf-generated
configure script and plain-sh tools that Debian ships, run by our sh with
external commands taken from PATH."""

import gzip
import shutil
import subprocess

import pytest

from harness import LINKS

SH = str(LINKS / "sh")
ENV = {"PATH": "/usr/bin:/bin", "LC_ALL": "C"}

CONFIGURE_AC = """\
AC_INIT([demo], [1.0])
AC_PROG_CC
AC_CHECK_HEADERS([stdio.h unistd.h nosuchheader.h])
AC_CHECK_FUNCS([strdup nosuchfunc])
AC_CHECK_SIZEOF([int])
AC_ARG_ENABLE([foo], [AS_HELP_STRING([--enable-foo], [foo])], [foo=$enableval], [foo=no])
AC_SUBST([foo])
AC_CONFIG_HEADERS([config.h])
AC_CONFIG_FILES([out.txt])
AC_OUTPUT
"""


def run(argv, cwd, **kw):
    proc = subprocess.run(argv, cwd=cwd, env=dict(ENV, HOME=str(cwd)), capture_output=True,
                          text=True, timeout=120, **kw)
    return proc.stdout, proc.stderr, proc.returncode


def test_autoconf_configure_script(tmp_path):
    for tool in ("autoconf", "autoheader", "gcc"):
        if shutil.which(tool) is None:
            pytest.fail(f"{tool} is needed to generate the configure script")
    (tmp_path / "configure.ac").write_text(CONFIGURE_AC)
    (tmp_path / "out.txt.in").write_text("foo=@foo@ cc=@CC@ prefix=@prefix@\n")
    for tool in ("autoconf", "autoheader"):
        subprocess.run([tool], cwd=tmp_path, check=True, capture_output=True)
    out, err, status = run([SH, "./configure", "--enable-foo=yes", "--prefix=/opt/demo"], tmp_path)
    assert (status, err) == (0, ""), out
    lines = out.splitlines()
    assert "checking for nosuchheader.h... no" in lines
    assert "checking for strdup... yes" in lines
    assert "checking for nosuchfunc... no" in lines
    assert "checking size of int... 4" in lines
    assert lines[-2:] == ["config.status: creating out.txt", "config.status: creating config.h"]
    assert (tmp_path / "out.txt").read_text() == "foo=yes cc=gcc prefix=/opt/demo\n"
    defines = [l for l in (tmp_path / "config.h").read_text().splitlines() if l.startswith("#define")]
    assert "#define HAVE_STRDUP 1" in defines and "#define SIZEOF_INT 4" in defines
    assert not any("NOSUCH" in l for l in defines)
    # config.status is itself a generated script; rerunning it reproduces the outputs.
    (tmp_path / "out.txt").unlink()
    assert run([SH, "./config.status"], tmp_path)[2] == 0
    assert (tmp_path / "out.txt").read_text() == "foo=yes cc=gcc prefix=/opt/demo\n"


@pytest.mark.parametrize("argv, expected", [
    (["/usr/bin/gunzip", "-c", "a.gz"], "hello\nworld\n"),
    (["/usr/bin/zcat", "a.gz"], "hello\nworld\n"),
    (["/usr/bin/zgrep", "-c", "o", "a.gz"], "2\n"),
    (["/usr/bin/zgrep", "wor", "a.gz"], "world\n"),
    (["/usr/bin/zdiff", "a.gz", "a.gz"], ""),
    (["/usr/bin/dpkg-realpath", "/usr/bin/../bin"], "/usr/bin\n"),
])
def test_debian_plain_sh_tools(tmp_path, argv, expected):
    if not shutil.which(argv[0]):
        pytest.fail(f"{argv[0]} is part of the Debian base system and should exist")
    (tmp_path / "a.gz").write_bytes(gzip.compress(b"hello\nworld\n"))
    assert run([SH, *argv], tmp_path) == (expected, "", 0)
