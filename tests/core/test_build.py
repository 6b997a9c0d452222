"""What the build delivers: a static, stripped 32-bit binary and one link
per applet when installed."""

import os
import subprocess

import pytest

from harness import BUILD, LINKS, OMNITOOL, ROOT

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


def test_flag_block_lies_before_the_names_with_the_no_exec_bits():
    # Two bits per applet, four applets a byte; the odd bit is no-exec.
    data = OMNITOOL.read_bytes()
    names = b"\0".join(a.encode() for a in APPLETS) + b"\0\0"
    at = data.find(names)
    assert at >= 6 and data.count(names) == 1
    assert data[at - 6:at] == bytes([0xa0, 0x0e, 0xeb, 0x3a, 0x23, 0x88])


@pytest.mark.parametrize("change", [
    lambda lines: [l.replace("APPLET(cat,", "APPLET(zz,") for l in lines],   # out of order
    lambda lines: lines + [lines[-1]],                                     # a name twice
])
def test_applet_list_out_of_order_or_doubled_does_not_compile(tmp_path, change):
    source = ROOT / "omnitool" / "core"
    lines = (source / "applets.def").read_text().splitlines()
    (tmp_path / "core").mkdir()
    (tmp_path / "core" / "applets.def").write_text("\n".join(change(lines)) + "\n")
    # The test's list is found before the real one, which is the next directory searched.
    argv = ["i686-linux-gnu-g++", "-std=c++20", "-fno-exceptions", "-fno-rtti", "-fsyntax-only",
            "-I", str(tmp_path), "-I", str(ROOT / "omnitool"), str(source / "applets.cpp")]
    proc = subprocess.run(argv, capture_output=True, text=True)
    assert proc.returncode != 0
    assert "must list the applets in byte order, each name once" in proc.stderr, proc.stderr
