"""Job control on a pseudo-terminal: process groups and the terminal, the
stop and interrupt keys, jobs and its formats, fg, bg, kill and wait with job
specifiers, the stopped-jobs warning and the reports of finished jobs."""

import os
import re
import signal
import subprocess
import termios
import time

import pexpect

from harness import LINKS, base_env, child_running, open_writer_once_read, wait_until_ended

SH = str(LINKS / "sh")
PAD = 33  # the column where a job's command text starts


def spawn(tmp_path, args=("-i",)):
    environment = base_env(tmp_path, {"PS1": "$ ", "PS2": "> "})
    child = pexpect.spawn(SH, list(args), env=environment, cwd=str(tmp_path),
                          encoding="utf-8", timeout=10, echo=False)
    child.expect_exact("$ ")
    return child


def line(prefix, command):
    return prefix + " " * max(PAD - len(prefix), 1) + command


def run(child, command, expected):
    child.sendline(command)
    child.expect_exact(expected + "$ ")


def foreground_running(child, command, timeout=10):
    """Waits until the terminal's foreground group is a job of the shell in
    which every command of the pipeline runs (its exec is done)."""
    wanted = sorted(part.split() for part in command.split("|"))
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        group = os.tcgetpgrp(child.child_fd)
        running = []
        with open(f"/proc/{child.pid}/task/{child.pid}/children") as f:
            pids = f.read().split()
        for pid in pids:
            try:
                with open(f"/proc/{pid}/stat") as f:
                    if int(f.read().rsplit(")", 1)[1].split()[2]) != group:
                        continue
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    running.append(f.read().decode().split("\0")[:-1])
            except (OSError, ValueError):
                continue
        if group != child.pid and sorted(running) == wanted:
            return
        time.sleep(0.01)
    raise AssertionError(f"{command!r} is not the foreground job after {timeout}s")


def stop_foreground(child, command):
    """Starts command in the foreground and stops it with the stop key."""
    child.sendline(command)
    # The stop key flushes input the shell has not read yet, and stops only
    # the processes already in the foreground group: every one of a
    # pipeline must be there (an earlier job may run the same command).
    foreground_running(child, command)
    child.sendcontrol("z")


def finish(child):
    child.expect(pexpect.EOF)
    child.close()
    return child.exitstatus


def test_foreground_job_owns_the_terminal_in_its_own_group(tmp_path):
    child = spawn(tmp_path)
    # Fields 5 and 8 of /proc/self/stat: process group and terminal foreground group.
    run(child, "echo $$; cut -d' ' -f5,8 /proc/self/stat", "")
    shell_pid, groups = child.before.split()[-3], child.before.split()[-2:]
    assert groups[0] == groups[1] and groups[0] != shell_pid, child.before
    run(child, "cut -d' ' -f5,8 /proc/self/stat | cat", "")
    group, foreground = child.before.split()[-2:]
    assert group == foreground and group != shell_pid
    run(child, "cut -d' ' -f5 /proc/$$/stat", f"{shell_pid}\r\n")
    child.sendline("exit")
    assert finish(child) == 0


def test_stop_fg_bg_and_the_job_listing(tmp_path):
    child = spawn(tmp_path)
    stop_foreground(child, "cat")
    child.expect_exact(line("[1]+  Stopped", "cat") + "\r\n$ ")
    run(child, "echo $?", "148\r\n")
    stop_foreground(child, "sleep 30 | cat")
    child.expect_exact(line("[2]+  Stopped", "sleep 30 | cat") + "\r\n$ ")
    run(child, "jobs", line("[2]+  Stopped", "sleep 30 | cat") + "\r\n"
        + line("[1]-  Stopped", "cat") + "\r\n")
    child.sendline("jobs -l")
    child.expect(r"\[2\]\+  (\d+) Stopped +sleep 30\r\n +(\d+) +\| cat\r\n"
                 r"\[1\]-  (\d+) Stopped +cat\r\n\$ ")
    first, second, cat_pid = child.match.groups()
    assert int(second) > int(first)
    run(child, "jobs -p", f"{first}\r\n{cat_pid}\r\n")
    run(child, "bg %sleep", "[2] sleep 30 | cat\r\n")
    run(child, "jobs %2 %?at", line("[2]-  Running", "sleep 30 | cat") + "\r\n"
        + line("[1]+  Stopped", "cat") + "\r\n")
    child.sendline("fg %1")
    child.expect_exact("cat\r\n")
    child.sendline("through cat")
    child.expect_exact("through cat\r\n")
    child.sendeof()
    child.expect_exact("$ ")
    run(child, "echo $?; jobs", "0\r\n" + line("[2]+  Running", "sleep 30 | cat") + "\r\n")
    run(child, "kill %%; wait %2; echo $?", "143\r\n")
    run(child, "jobs; echo none", "none\r\n")
    child.sendline("exit")
    assert finish(child) == 0


def test_job_specifier_errors(tmp_path):
    child = spawn(tmp_path)
    run(child, "fg", "fg: No current job\r\n")
    run(child, "bg %-", "bg: No previous job\r\n")
    stop_foreground(child, "sleep 30")
    child.expect_exact("$ ")
    stop_foreground(child, "sleep 31")
    child.expect_exact("$ ")
    run(child, "jobs %s", "jobs: %s: ambiguous\r\n")
    run(child, "kill %nosuch; echo $?", "kill: %nosuch: no such job\r\n2\r\n")
    run(child, "fg %7", "fg: %7: no such job\r\n")
    run(child, "wait 1; echo $?", "127\r\n")
    run(child, "kill -9 %1 %2; sleep 0.2; fg %1; fg >/dev/null; echo $?", "sleep 30\r\n137\r\n")
    child.sendline("exit")
    assert finish(child) == 0


def test_interrupt_key_stops_the_command_not_the_shell(tmp_path):
    child = spawn(tmp_path)
    child.sendline("sleep 30; echo not-reached")
    child_running(child.pid, "sleep 30")
    child.sendintr()
    child.expect_exact("$ ")
    run(child, "echo status $?", "status 130\r\n")
    child.sendline("cat")
    child_running(child.pid, "cat")
    child.sendintr()
    child.expect_exact("$ ")
    child.sendline("trap 'echo caught $?' INT; sleep 30; echo after $?")
    child_running(child.pid, "sleep 30")
    child.sendintr()
    child.expect_exact("caught 130\r\nafter 130\r\n$ ")
    child.sendline("exit")
    assert finish(child) == 0


def test_wait_and_exit_beside_a_stopped_job(tmp_path):
    child = spawn(tmp_path)
    stop_foreground(child, "sleep 30")
    child.expect_exact("$ ")
    # The stopped job will not change again: wait must not sleep on it.
    run(child, "sleep 0.1 & wait; echo all $?",
        "all 0\r\n" + line("[2]-  Done", "sleep 0.1") + "\r\n")
    run(child, "exit", "You have stopped jobs.\r\n")
    child.sendline("exit")
    assert finish(child) == 0


def test_finished_background_jobs_are_reported_before_the_prompt(tmp_path):
    child = spawn(tmp_path)
    # The foreground loop lasts until both background jobs have ended (the
    # waits for its sleeps collect them).
    until_ended = "while kill -0 %1 || kill -0 %2; do sleep 0.05; done 2>/dev/null"
    run(child, f"sleep 0.2 & (exit 3) & {until_ended}", line("[2]+  Done(3)", "(exit 3)")
        + "\r\n" + line("[1]+  Done", "sleep 0.2") + "\r\n")
    # The signal goes to sleep itself, not to the shell child before its exec.
    run(child, "sleep 5 & until read c </proc/$!/comm && [ $c = sleep ]; do :; done; kill $!; "
        "while kill -0 %1 2>/dev/null; do sleep 0.05; done",
        line("[1]+  Terminated", "sleep 5") + "\r\n")
    # A job that ends while the shell waits at the prompt: it ends when the
    # test opens its fifo, not after a time the shell may take to prompt.
    run(child, "mkfifo go", "")
    child.sendline("cat go & echo $!")
    child.expect(r"(\d+)\r\n\$ ")
    os.close(open_writer_once_read(tmp_path / "go"))
    wait_until_ended(int(child.match.group(1)))
    run(child, "", line("[1]+  Done", "cat go") + "\r\n")
    run(child, "", "")
    # Listing the ids is no report: the finished job is still reported.
    child.sendline("(exit 4) & wait; jobs -p; echo listed")
    child.expect(r"\d+\r\nlisted\r\n" + re.escape(line("[1]+  Done(4)", "(exit 4)") + "\r\n$ "))
    child.sendline("exit")
    assert finish(child) == 0


def test_a_non_interactive_shell_dies_of_the_interrupt(tmp_path):
    # Our own session and process group, signalled as the terminal would.
    proc = subprocess.Popen([SH, "-c", "sleep 5; echo after"], stdout=subprocess.PIPE,
                            start_new_session=True)
    child_running(proc.pid, "sleep 5")
    os.killpg(proc.pid, signal.SIGINT)
    out, _ = proc.communicate(timeout=10)
    assert (proc.returncode, out) == (-signal.SIGINT, b"")
    proc = subprocess.Popen([SH, "-c", "trap 'echo trapped $?' INT; sleep 5; echo after $?"],
                            stdout=subprocess.PIPE, start_new_session=True)
    child_running(proc.pid, "sleep 5")
    os.killpg(proc.pid, signal.SIGINT)
    out, _ = proc.communicate(timeout=10)
    assert (proc.returncode, out) == (0, b"trapped 130\nafter 130\n")


def test_fg_refuses_when_job_control_was_turned_off(tmp_path):
    child = spawn(tmp_path)
    stop_foreground(child, "cat")
    child.expect_exact("$ ")
    # The job could not have the terminal: the shell would wait for it,
    # deaf to the interrupt key, while it stops again on its first read.
    run(child, "set +m; fg; echo status $?", "fg: no job control\r\nstatus 2\r\n")
    run(child, "echo next", "next\r\n")
    run(child, "set -m; jobs", line("[1]+  Stopped", "cat") + "\r\n")
    child.sendline("fg")
    child.expect_exact("cat\r\n")
    child.sendline("resumed")
    child.expect_exact("resumed\r\n")
    child.sendeof()
    run(child, "echo $?", "0\r\n")
    child.sendline("exit")
    assert finish(child) == 0


def modes(child):
    attributes = termios.tcgetattr(child.child_fd)[3]
    return [name for name in ("ECHO", "ICANON") if attributes & getattr(termios, name)]


def test_terminal_modes_of_a_job_that_dies_of_a_signal_are_undone(tmp_path):
    child = spawn(tmp_path)
    assert modes(child) == ["ICANON"]  # pexpect's echo=False
    run(child, "sh -c 'stty -icanon; kill -9 $$'", "Killed\r\n")
    assert modes(child) == ["ICANON"]
    # A job that exits keeps what it changed, as stty is there to do.
    run(child, "stty -icanon", "")
    assert modes(child) == []
    child.sendline("exit")
    assert finish(child) == 0
