"""Seeded random job-control sessions on a pseudo-terminal, run under this
shell and bash --posix: jobs started in the foreground and stopped with the
stop key or ended with the interrupt key, started in the background, resumed
with bg and fg by %?text, stopped with kill -STOP, signalled with kill and
waited for, and wait for all jobs beside stopped ones. After every step the
status and the jobs listing (which job is in which state) must agree.
JOBS_SEEDS=1-100 runs more seeds.

Left out on purpose, where the peers go their own way: the current and
previous marks (bash's bg does not move the job in its list), the "[n] pid"
line bash prints for a background job, a kill of a stopped job (bash
continues it), job numbers (this shell reuses the lowest free one) and the
wording of the stop reasons."""

import os
import random
import re
import shutil
import signal
import time

import pexpect
import pytest

from harness import LINKS, base_env

SH = str(LINKS / "sh")
FOREGROUND_FORMS = ["sleep {}", "sleep {} | cat", "(sleep {})"]
BACKGROUND_FORMS = ["sleep {} &", "sleep {} | cat &"]
KILL_SIGNALS = ["", "-INT ", "-HUP ", "-KILL ", "-USR1 ", "-s QUIT "]


def seeds():
    text = os.environ.get("JOBS_SEEDS", "1")
    low, _, high = text.partition("-")
    return range(int(low), int(high or low) + 1)


def members(group):
    """(state, command line) of every process in the group."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[2]) != group:
                continue
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                found.append((fields[0], f.read().decode().split("\0")[:-1]))
        except (OSError, ValueError, IndexError):
            continue
    return found


def group_of_sleep(session, ident):
    """The process group of `sleep ident` in the terminal session."""
    for pid in os.listdir("/proc"):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if f.read().split(b"\0")[:-1] != [b"sleep", ident.encode()]:
                    continue
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[3]) == session:
                return int(fields[2])
        except (OSError, ValueError, IndexError):
            continue
    return None


def in_session(session):
    """The processes of the session other than its leader."""
    found = []
    for pid in os.listdir("/proc"):
        try:
            with open(f"/proc/{pid}/stat") as f:
                if int(f.read().rsplit(")", 1)[1].split()[3]) == session and int(pid) != session:
                    found.append(int(pid))
        except (OSError, ValueError, IndexError):
            continue
    return found


def until(condition, what, timeout=10):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, what
        time.sleep(0.01)


def in_foreground(child, form, ident):
    """The job of form owns the terminal, every process of it running and
    past its exec (a key that came earlier would miss a process)."""
    group = os.tcgetpgrp(child.child_fd)
    if group == child.pid:
        return False
    procs = members(group)
    programs = sorted(cmd for _, cmd in procs if cmd[:1] in (["sleep"], ["cat"]))
    wanted = sorted([["sleep", ident]] + ([["cat"]] if "cat" in form else []))
    return programs == wanted and all(state != "T" for state, _ in procs)


def stopped(session, ident):
    group = group_of_sleep(session, ident)
    return group is not None and all(state == "T" for state, _ in members(group))


def listing(text):
    rows = []
    for row in text.replace("\r", "").split("\n"):
        m = re.match(r"\[\d+\][+\- ]\s+(Running|Stopped|Done|Terminated|Killed)\S*.*?(3\d\d\d)", row)
        if m:
            rows.append((m.group(2), m.group(1)))
    return sorted(rows)


def make_steps(rng, count):
    """Steps of (command line, key to send once it runs, job it is about),
    chosen from a model of which jobs are running and which are stopped."""
    steps, jobs, serial = [], {}, 3000
    while len(steps) < count:
        running = [j for j, s in jobs.items() if s == "running"]
        halted = [j for j, s in jobs.items() if s == "stopped"]
        kind = rng.choice(["new", "new", "background", "bg", "fg", "fg", "kill", "stop",
                           "wait", "list"])
        if kind in ("new", "background"):
            if len(jobs) >= 5:
                continue
            serial += 1
            ident = str(serial)
            if kind == "new":
                key = rng.choice("zzc")
                steps.append((rng.choice(FOREGROUND_FORMS).format(ident), key, ident))
                if key == "z":
                    jobs[ident] = "stopped"
            else:
                steps.append((rng.choice(BACKGROUND_FORMS).format(ident), None, ident))
                jobs[ident] = "running"
        elif kind == "bg" and halted:
            ident = rng.choice(halted)
            steps.append((f"bg %?{ident}", None, ident))
            jobs[ident] = "running"
        elif kind == "fg" and jobs:
            ident = rng.choice(sorted(jobs))
            key = rng.choice("zc")
            steps.append((f"fg %?{ident}", key, ident))
            if key == "z":
                jobs[ident] = "stopped"
            else:
                del jobs[ident]
        elif kind == "kill" and running:
            ident = rng.choice(running)
            steps.append((f"kill {rng.choice(KILL_SIGNALS)}%?{ident}; wait %?{ident}", None, ident))
            del jobs[ident]
        elif kind == "stop" and running:
            ident = rng.choice(running)
            steps.append((f"kill -STOP %?{ident}", "stop", ident))
            jobs[ident] = "stopped"
        elif kind == "wait" and not running:
            steps.append(("sleep 0.1 & wait", None, None))
        elif kind == "list":
            steps.append((rng.choice(["jobs %+", "jobs %%", "jobs"]) + " >/dev/null", None, None))
    return steps


def spawn(tmp_path, program, args):
    child = pexpect.spawn(program, args, env=base_env(tmp_path, {"PS1": "$ "}),
                          cwd=str(tmp_path), encoding="utf-8", timeout=10, echo=False)
    child.expect_exact("$ ")
    return child


def session(tmp_path, program, args, steps):
    child = spawn(tmp_path, program, args)
    log, started = [], {}
    try:
        for command, key, ident in steps:
            started.setdefault(ident, command)
            child.sendline(command)
            if key == "stop":
                until(lambda: stopped(child.pid, ident), f"sleep {ident} never stopped")
            elif key:
                until(lambda: in_foreground(child, started[ident], ident),
                      f"{command!r} never ran in the foreground")
                child.sendcontrol(key)
            child.expect_exact("$ ")
            child.sendline("echo @@ $?")
            # A job report may come between the status and the prompt.
            child.expect(r"@@ (\d+)\r\n(?:[^$]*\r\n)?\$ ")
            status = child.match.group(1)
            if command.startswith("jobs") and status != "0":
                status = "failed"  # no such job: 2 here, 1 in bash
            child.sendline("jobs; echo @@")
            child.expect(r"@@\r\n(?:[^$]*\r\n)?\$ ")
            log.append((command, status, listing(child.before)))
    finally:
        # Background groups would outlive the terminal's hangup: everything
        # the shell started in its session goes first.
        for pid in in_session(child.pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        child.close(force=True)
    return log


@pytest.mark.parametrize("seed", seeds())
def test_job_control_sessions_agree_with_bash(tmp_path, seed):
    bash = shutil.which("bash")
    assert bash, "bash is needed as the peer"
    steps = make_steps(random.Random(seed), 12)
    ours = session(tmp_path, SH, ["-i"], steps)
    theirs = session(tmp_path, bash, ["--posix", "--norc", "--noprofile", "--noediting", "-i"],
                     steps)
    assert ours == theirs
