"""The shell on a terminal: banner, prompts, continuation lines, error
recovery, end of input and start-up files, driven through a pseudo-terminal."""

import fcntl
import os
import pty
import select
import shutil
import signal
import subprocess
import termios
import time

import pexpect
import pytest

from harness import LINKS, base_env, child_running, end_process

SH = str(LINKS / "sh")
BANNER = "Omnitool v1.36.1 (2023-12-15 07:41:41 UTC) built-in shell (ash)"


def spawn(tmp_path, args=("-i",), env=None):
    environment = base_env(tmp_path, {"PS1": "$ ", "PS2": "> ", **(env or {})})
    return pexpect.spawn(SH, list(args), env=environment, cwd=str(tmp_path),
                         encoding="utf-8", timeout=10, echo=False)


def finish(child):
    child.expect(pexpect.EOF)
    child.close()
    return child.exitstatus


def test_banner_prompt_and_commands(tmp_path):
    child = spawn(tmp_path)
    child.expect_exact(BANNER)
    child.expect_exact("$ ")
    child.sendline("echo hello; x=5")
    child.expect_exact("hello\r\n$ ")
    child.sendline("echo $((x*2))")
    child.expect_exact("10\r\n$ ")
    child.sendline("exit 3")
    assert finish(child) == 3


def test_continuation_prompts(tmp_path):
    child = spawn(tmp_path)
    child.expect_exact("$ ")
    child.sendline("echo a\\")
    child.expect_exact("> ")
    child.sendline("b")
    child.expect_exact("ab\r\n$ ")
    child.sendline("for i in 1 2")
    child.expect_exact("> ")
    child.sendline("do echo n$i; done")
    child.expect_exact("n1\r\nn2\r\n$ ")
    child.sendline("cat <<EOF")
    child.expect_exact("> ")
    child.sendline("doc")
    child.expect_exact("> ")
    child.sendline("EOF")
    child.expect_exact("doc\r\n$ ")
    child.sendline("exit")
    assert finish(child) == 0


def test_errors_do_not_end_an_interactive_shell(tmp_path):
    child = spawn(tmp_path)
    child.expect_exact("$ ")
    child.sendline("if then fi; echo same-line")
    child.expect_exact('syntax error: unexpected "then"')
    child.expect_exact("$ ")
    child.sendline("nosuch; echo status $?")
    child.expect_exact("nosuch: not found\r\nstatus 127\r\n$ ")
    child.sendline("echo ${undefined?gone}; echo not-run")
    child.expect_exact("undefined: gone\r\n$ ")
    child.sendline("f() { return 4; }; f; echo $?")
    child.expect_exact("4\r\n$ ")
    child.sendline("exit")
    assert finish(child) == 0


def test_end_of_input_and_ignoreeof(tmp_path):
    child = spawn(tmp_path)
    child.expect_exact("$ ")
    child.sendline("set -o ignoreeof")
    child.expect_exact("$ ")
    child.sendeof()
    child.expect_exact('Use "exit" to leave shell.')
    child.expect_exact("$ ")
    child.sendline("set +o ignoreeof; false")
    child.expect_exact("$ ")
    child.sendeof()
    assert finish(child) == 1


def test_interrupt_at_the_prompt_keeps_the_shell(tmp_path):
    # The Ctrl-C lands anywhere from the reading of the line to the running
    # command; a fresh shell each round, as its first command is parsed with
    # Ctrl-C able to land in the middle of the parser growing its stack.
    for _ in range(6):
        child = spawn(tmp_path)
        child.expect_exact("$ ")
        child.sendline("sleep 5")
        child.sendintr()
        child.expect_exact("$ ")
        child.sendline("echo alive $?")
        child.expect_exact("alive 130\r\n$ ")
        child.sendline("exit")
        assert finish(child) == 0


def test_trapped_interrupt_at_the_prompt_runs_the_trap_and_prompts_again(tmp_path):
    child = spawn(tmp_path)
    child.expect_exact("$ ")
    child.sendline("trap 'echo caught $?' INT; (exit 3)")
    child.expect_exact("$ ")
    child.sendintr()
    child.expect_exact("caught 3\r\n$ ")
    # A half-typed command, here one waiting for its closing quote, is dropped.
    child.sendline("echo 'open")
    child.expect_exact("> ")
    child.sendintr()
    child.expect_exact("caught 3\r\n$ ")
    child.sendline("echo after $?")
    child.expect_exact("after 3\r\n$ ")
    child.sendline("exit")
    assert finish(child) == 0


def test_an_interrupt_taken_earlier_does_not_fire_a_trap_set_later(tmp_path):
    child = spawn(tmp_path)
    child.expect_exact("$ ")
    child.sendline("sleep 30")
    child_running(child.pid, "sleep 30")
    child.sendintr()
    child.expect_exact("$ ")
    child.sendline("trap 'echo caught $?' INT")
    child.expect_exact("$ ")
    child.sendline("echo next")
    child.expect_exact("next\r\n$ ")
    child.sendintr()
    child.expect_exact("caught 0\r\n$ ")
    child.sendline("exit")
    assert finish(child) == 0


def test_return_at_top_level_ends_the_shell(tmp_path):
    child = spawn(tmp_path)
    child.expect_exact("$ ")
    child.sendline("(exit 6); return")
    assert finish(child) == 6


def test_interactive_shell_reads_env_file(tmp_path):
    (tmp_path / "envfile").write_text("echo env-read; greeting=hi\n")
    child = spawn(tmp_path, env={"ENV": "$HOME/envfile"})
    child.expect_exact("env-read")
    child.expect_exact("$ ")
    child.sendline("echo $greeting")
    child.expect_exact("hi\r\n$ ")
    child.sendline("exit")
    finish(child)


def test_login_shell_reads_profiles_in_order(tmp_path):
    # /etc/profile belongs to the machine; a private mount namespace gives
    # the test its own.
    if shutil.which("unshare") is None:
        pytest.fail("unshare is needed to give the login shell its own /etc/profile")
    (tmp_path / "etc-profile").write_text("echo etc-profile; order=etc\n")
    (tmp_path / ".profile").write_text('echo home-profile; order="$order home"\n')
    (tmp_path / "envfile").write_text('echo env-file; order="$order env"\n')
    script = (f"mount --bind {tmp_path}/etc-profile /etc/profile && "
              f"exec python3 -c 'import os,sys; os.execv(sys.argv[1], sys.argv[2:])' "
              f"{SH} -sh -c 'echo \"[$order]\"; echo $0'")
    env = base_env(tmp_path, {"ENV": f"{tmp_path}/envfile"})
    proc = subprocess.run(["unshare", "--mount", "sh", "-c", script], env=env,
                          capture_output=True, text=True, timeout=10, cwd=tmp_path)
    assert (proc.stdout, proc.stderr, proc.returncode) == (
        "etc-profile\nhome-profile\n[etc home]\n-sh\n", "", 0)


def test_stop_key_never_stops_the_shell(tmp_path):
    child = spawn(tmp_path)
    child.expect_exact("$ ")
    child.sendcontrol("z")
    child.sendline("echo alive")
    child.expect_exact("alive\r\n$ ")
    # Long enough to be stopped however slow the key is to arrive; it is
    # killed below.
    child.sendline("sleep 30; echo slept")
    # The stop key flushes the terminal's input queue: let the line be read first.
    child_running(child.pid, "sleep 30")
    child.sendcontrol("z")
    # Under job control the stop key stops the foreground job, not the shell,
    # which goes on with the list and reports the job before the prompt.
    child.expect_exact("slept\r\n[1]+  Stopped                    sleep 30\r\n$ ")
    child.sendline("kill %1; fg >/dev/null; echo resumed $?")
    child.expect_exact("resumed 143\r\n$ ")
    child.sendline("exit")
    assert finish(child) == 0


def test_read_prompts_silently_and_by_count_on_a_terminal(tmp_path):
    child = pexpect.spawn(SH, ["-i"], env=base_env(tmp_path, {"PS1": "$ "}), cwd=str(tmp_path),
                          encoding="utf-8", timeout=10, echo=True)
    child.expect_exact("$ ")
    child.sendline("read -s -p 'secret? ' x; echo; echo got $x")
    child.expect_exact("got $x\r\n")  # the echoed command line
    child.expect_exact("secret? ")
    child.sendline("hidden")
    child.expect_exact("\r\ngot hidden\r\n$ ")
    assert child.before == ""  # nothing of the secret was echoed
    child.sendline("read -n 2 y; echo; echo got $y")
    child.expect_exact("got $y\r\n")  # the echoed command line
    child.send("ab")
    child.expect_exact("ab\r\ngot ab\r\n$ ")
    # An interrupt ends a silent read and the terminal echoes again.
    child.sendline("read -s z; echo not here")
    child.expect_exact("not here\r\n")  # the echoed command line
    child.waitnoecho()  # read -s has turned the echo off
    child.sendintr()
    child.expect_exact("$ ")
    child.sendline("echo $?")
    child.expect_exact("echo $?\r\n130\r\n$ ")
    child.sendline("exit")
    child.expect(pexpect.EOF)


def test_a_silent_read_turns_the_echo_off_before_its_prompt(tmp_path):
    # Its standard error a full pipe, the shell is held in the write of the
    # prompt: a secret typed as soon as the prompt shows must find the echo off.
    leader, follower = pty.openpty()
    drain, full = os.pipe()
    fill_pipe(full)
    proc = subprocess.Popen([SH, "-c", "read -s -p 'secret? ' x; echo \"got $x\""],
                            stdin=follower, stdout=subprocess.PIPE, stderr=full,
                            env=base_env(tmp_path), cwd=tmp_path)
    os.close(follower)
    os.close(full)
    try:
        wait_in_write_to_stderr(proc.pid)
        echo_on = bool(termios.tcgetattr(leader)[3] & termios.ECHO)
        prompt = b""
        while not prompt.endswith(b"secret? "):
            prompt += os.read(drain, 65536)
        os.write(leader, b"hidden\n")
        out, _ = proc.communicate(timeout=10)
    finally:
        end_process(proc)
        os.close(drain)
    try:
        shown = os.read(leader, 4096)
    except OSError:  # nothing was shown and the shell has closed the terminal
        shown = b""
    os.close(leader)
    assert (echo_on, out, shown) == (False, b"got hidden\n", b"")


def fill_pipe(fd):
    """Fills an empty pipe: the next write to it waits until it is read."""
    os.write(fd, b"x" * fcntl.fcntl(fd, fcntl.F_GETPIPE_SZ))


def read_until(fd, end, timeout=10):
    """Reads from fd until what was read ends with end; returns it all."""
    got, deadline = b"", time.monotonic() + timeout
    while not got.endswith(end):
        left = deadline - time.monotonic()
        assert left > 0, f"no {end!r} after {timeout}s: {got[-200:]!r}"
        if select.select([fd], [], [], left)[0]:
            got += os.read(fd, 65536)
    return got


def test_a_trapped_interrupt_just_after_the_prompt_is_not_left_for_the_next_line(tmp_path):
    # The prompt goes to standard error, here a pipe filled up, so the shell
    # is held in writing it when the signal comes, before it reads.
    leader, follower = pty.openpty()
    drain, full = os.pipe()

    def take_terminal():
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    proc = subprocess.Popen([SH, "-i"], stdin=follower, stdout=follower, stderr=full,
                            env=base_env(tmp_path, {"PS1": "$ "}), cwd=tmp_path,
                            preexec_fn=take_terminal)
    os.close(follower)
    try:
        read_until(drain, b"$ ")
        fill_pipe(full)
        os.write(leader, b"trap 'echo caught $?' INT; (exit 3)\n")
        wait_in_write_to_stderr(proc.pid)
        os.kill(proc.pid, signal.SIGINT)
        read_until(drain, b"$ ")
        assert read_until(leader, b"caught 3\r\n").endswith(b"(exit 3)\r\ncaught 3\r\n")
        os.write(leader, b"exit\n")
        assert proc.wait(timeout=10) == 3  # the trap leaves the status as it was
    finally:
        end_process(proc)
        for fd in (leader, drain, full):
            os.close(fd)


def wait_in_write_to_stderr(pid, timeout=10):
    """Waits until pid sits in write(2, ...): i386's call number 4."""
    deadline = time.monotonic() + timeout
    while not open(f"/proc/{pid}/syscall").read().startswith("4 0x2 "):
        assert time.monotonic() < deadline, "the prompt was never written"
        time.sleep(0.01)
