"""What the build delivers: a static, stripped 32-bit binary and one link
per applet when installed."""

import os
import subprocess

from harness import BUILD, LINKS, OMNITOOL

APPLETS = ("ash cat chroot cp dd echo halt init kill ln ls mkdir mknod mv pivot_root "
           "poweroff pwd readahead rm sh tree uptime vi xxd").split()


def test_omnitool_is_a_static_stripped_i386_executable():
    out = subprocess.run(["file", "-b", OMNITOOL], capture_output=True, text=True).stdout
    assert out.startswith("ELF 32-bit LSB executable, Intel 80386"), out
    assert "statically linked" in out and ", stripped" in out, out


def test_no_cxx_runtime_is_linked():
    # A stripped binary has no symbols left, so look for libstdc++'s texts.
    data = OMNITOOL.read_bytes()
    for marker in (b"GLIBCXX", b"__cxa_throw", b"std::", b"St9exception"):
        assert marker not in data, marker


def test_install_makes_one_link_per_applet(tmp_path):
    env = dict(os.environ, DESTDIR=str(tmp_path))
    subprocess.run(["cmake", "--install", BUILD, "--prefix", "/"], env=env, check=True,
                   capture_output=True)
    bindir = tmp_path / "bin"
    names = sorted(p.name for p in bindir.iterdir())
    assert names == sorted(APPLETS + ["omnitool"])
    for name in APPLETS:
        assert os.readlink(bindir / name) == "omnitool"
    assert sorted(p.name for p in LINKS.iterdir()) == names
