"""platform/run, the runner behind make run: it boots only what was built,
keeps the console wrapping long lines and gives the operator's terminal back
as it found it; make run shows the build's output only when it failed. It
refuses init arguments the kernel cannot take, and the image builds from a
checkout whose path holds blanks.
(That the runner prints how to leave first is checked on a real boot in
test_init_boot.py.)"""

import io
import os
import re
import shutil
import signal
import subprocess
from pathlib import Path

import pexpect
import pyte
import pytest

from console import BUILD, IMAGE, KERNEL, PROMPT, ROOT, RUNNER


def run_runner(*args):
    proc = subprocess.run([str(RUNNER), *args], capture_output=True, text=True, timeout=10,
                          stdin=subprocess.DEVNULL)
    return proc.stdout, proc.stderr, proc.returncode


def test_a_missing_image_is_reported_and_nothing_is_built(tmp_path):
    missing = tmp_path / "none.cpio"
    assert run_runner("--image", str(missing)) == (
        "", f"platform/run: {missing} is missing; run make first\n", 1)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("args,message", [
    (["--fast"], "unknown argument: --fast"),
    (["--init", "applet", "extra"], "unknown argument: extra"),
    (["--kernel"], "--kernel needs a value"),
    (["build", "--image"], "--image needs a value"),
    (["--init"], "--init needs a value"),
], ids=["option", "operand", "kernel", "image", "init"])
def test_a_wrong_argument_is_named_and_is_a_usage_error(args, message):
    out, err, status = run_runner(*args)
    assert (out, status) == ("", 2)
    first, rest = err.split("\n", 1)
    assert first == f"platform/run: {message}"
    assert rest.startswith("usage: platform/run "), err


def test_help_shows_the_usage_and_boots_nothing():
    out, err, status = run_runner("--help")
    assert (err, status) == ("", 0)
    assert out.startswith("usage: platform/run [BUILD-DIR] "), out



def children(pid):
    return [int(c) for c in Path(f"/proc/{pid}/task/{pid}/children").read_text().split()]


def test_the_console_wraps_and_the_terminal_is_given_back_as_it_was(boot_files):
    # The operator's terminal, 80 columns wide, before and after the runner.
    # QEMU is killed, so it cannot restore the terminal itself, after a
    # program in the guest turned line wrapping off.
    runner = f"{RUNNER} --kernel {KERNEL} --image {IMAGE}"
    proc = pexpect.spawn("bash", ["-c", f"stty -g; {runner}; stty -g"], encoding="utf-8",
                         codec_errors="replace", timeout=60, dimensions=(24, 80),
                         env={**os.environ, "TERM": "xterm"})
    proc.logfile_read = io.StringIO()
    try:
        proc.expect_exact("built-in shell (ash)")
        proc.expect_exact(PROMPT)
        proc.send("printf '%0100d\\n' 0\r")
        proc.expect("0{100}\r*\n")
        wrapped = proc.logfile_read.getvalue()
        proc.expect_exact(PROMPT)
        proc.send("printf '\\033[?7l'\r")
        proc.expect_exact(PROMPT)
        (runner_pid,) = children(proc.pid)
        (qemu,) = children(runner_pid)
        os.kill(qemu, signal.SIGKILL)
        proc.expect(pexpect.EOF)
    finally:
        proc.close(force=True)
    text = proc.logfile_read.getvalue()
    before, after = re.match(r"([0-9a-f:]+)\r\n", text), re.search(r"([0-9a-f:]+)\r\n$", text)
    assert before and after, text
    assert after.group(1) == before.group(1)

    # A line longer than the terminal goes on in the next row; at the end
    # wrapping is on again.
    screen = pyte.Screen(80, 24)
    stream = pyte.Stream(screen)
    stream.feed(wrapped)
    rows = [row.rstrip() for row in screen.display]
    assert "0" * 80 in rows and rows[rows.index("0" * 80) + 1] == "0" * 20, rows
    stream.feed(text[len(wrapped):])
    assert pyte.modes.DECAWM in screen.mode


@pytest.mark.parametrize("fails", [False, True], ids=["built", "failed"])
def test_make_run_shows_the_build_output_only_when_the_build_fails(tmp_path, fails):
    # Stand-ins for CMake, as talkative as a warm build, and for the runner.
    talk = "".join(f"echo 'build line {n}'\n" for n in range(79))
    cmake = tmp_path / "cmake"
    cmake.write_text(f"#!/usr/bin/env bash\n{talk}case $1 in --build) exit {int(fails)} ;; esac\n")
    runner = tmp_path / "runner"
    runner.write_text("#!/usr/bin/env bash\necho \"runner $*\"\n")
    for p in (cmake, runner):
        p.chmod(0o755)
    build = tmp_path / "build"
    env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
    r = subprocess.run(["make", "run", f"CMAKE={cmake}", f"RUNNER={runner}", f"BUILD={build}"],
                       cwd=ROOT, capture_output=True, text=True, timeout=60, env=env,
                       stdin=subprocess.DEVNULL)
    lines = [f"build line {n}\n" for n in range(79)]
    building = f"make run: building (output in {build}/build.log)\n"
    if fails:
        assert (r.stdout, r.returncode) == ("", 2)
        assert r.stderr.startswith(building + "".join(lines * 2) + "make run: the build failed\n"), \
            r.stderr
    else:
        assert (r.stdout, r.stderr, r.returncode) == (f"runner {build}\n", building, 0)
        assert (build / "build.log").read_text() == "".join(lines * 2)


def test_an_init_argument_with_a_double_quote_is_refused():
    # The kernel's command line has no way to pass one.
    assert run_runner("--", "/bin/sh", "-c", 'echo "hi"') == (
        "", "platform/run: init's arguments cannot hold a double quote: echo \"hi\"\n", 2)


@pytest.mark.parametrize("words,message", [
    # One word more than the kernel takes: it would panic before init.
    (["/bin/sh", *map(str, range(32))],
     "platform/run: the kernel passes at most 32 arguments to init, not 33\n"),
    # A command line the kernel cannot hold: the guest would stay silent.
    (["/bin/sh", "-c", "x" * 1950],
     "platform/run: init's arguments make the kernel's command line 2072 bytes long; "
     "it takes at most 2047\n"),
], ids=["words", "length"])
def test_init_arguments_the_kernel_cannot_take_are_refused(tmp_path, words, message):
    # Refused before QEMU starts: the image named here does not even exist.
    assert run_runner("--image", str(tmp_path / "none.cpio"), "--", *words) == ("", message, 2)


def test_the_image_is_made_from_a_checkout_whose_path_holds_blanks(tmp_path, boot_files):
    # A checkout in "my tnos" with its build beside it, as a user who keeps
    # projects in such a folder has it; a test file with a blank in its name
    # and in its path goes in as well.
    tree = tmp_path / "my tnos"
    platform = tree / "platform"
    platform.mkdir(parents=True)
    for name in ("mkimage.sh", "inittab"):
        shutil.copy2(ROOT / "platform" / name, platform / name)
    shutil.copytree(ROOT / "platform" / "etc", platform / "etc")
    (tree / "user-space-program").mkdir()
    shutil.copy2(ROOT / "user-space-program" / "selfcheck.sh", tree / "user-space-program")
    build = tree / "build dir"
    build.mkdir()
    for part in ("user-space-program", "platform", "omnitool"):
        (build / part).symlink_to(BUILD / part)
    extra = tmp_path / "a file #1"
    extra.write_text("extra contents\n")
    out = tmp_path / "out image.cpio"
    # A file for a folder the system has not: the kernel makes no folder
    # itself, so the image holds each one, ahead of the file.
    subprocess.run([str(platform / "mkimage.sh"), str(out), str(build), f"/tmp/a file #1={extra}",
                    f"/usr/local/bin/x={extra}"],
                   check=True, capture_output=True, text=True, timeout=60)
    listing = subprocess.run(["bsdtar", "-tf", str(out)], check=True, capture_output=True,
                             text=True).stdout.split("\n")
    assert {"./sbin/init", "./bin/selfcheck", "./etc/inittab", "./tmp/a file #1"} <= set(listing)
    new = [name for name in listing if name.startswith("./usr")]
    assert new == ["./usr", "./usr/local", "./usr/local/bin", "./usr/local/bin/x"], listing
    assert listing.count("./tmp") == 1, listing
    def member(name):
        return subprocess.run(["bsdtar", "-xOf", str(out), name], check=True,
                              capture_output=True).stdout
    assert member("./tmp/a file #1") == member("./usr/local/bin/x") == b"extra contents\n"
    assert member("./etc/inittab") == (ROOT / "platform" / "inittab").read_bytes()
    assert member("./sbin/init") == (BUILD / "user-space-program" / "init").read_bytes()


def test_init_arguments_at_the_kernels_limits_are_passed_on(tmp_path):
    # 32 words making a command line of exactly 2047 bytes get as far as
    # looking for the image.
    missing = tmp_path / "none.cpio"
    words = ["/bin/sh", "-c", "x" * 1838, *map(str, range(10, 39))]
    assert run_runner("--image", str(missing), "--", *words) == (
        "", f"platform/run: {missing} is missing; run make first\n", 1)


@pytest.mark.parametrize("term,tail", [("xterm", "\x1b[?7h"), ("dumb", "")])
def test_wrapping_is_switched_back_on_only_where_the_terminal_has_it(tmp_path, term, tail):
    # A stand-in for QEMU that prints a line and ends, on a terminal of
    # each kind.
    (tmp_path / "vmlinuz").write_text("")
    (tmp_path / "image").write_text("")
    qemu = tmp_path / "qemu-system-i386"
    qemu.write_text("#!/usr/bin/env bash\necho guest\n")
    qemu.chmod(0o755)
    proc = pexpect.spawn(str(RUNNER), ["--kernel", str(tmp_path / "vmlinuz"),
                                       "--image", str(tmp_path / "image")],
                         encoding="utf-8", timeout=10, dimensions=(24, 80),
                         env={**os.environ, "TERM": term, "PATH": f"{tmp_path}:{os.environ['PATH']}"})
    proc.expect(pexpect.EOF)
    proc.close()
    assert (proc.before, proc.exitstatus) == (
        "TNOS on QEMU's serial console. To leave: press Ctrl-A, then X.\r\nguest\r\n" + tail, 0)
