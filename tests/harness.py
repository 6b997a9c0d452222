"""Helpers every test shares: where the built programs are, running an
applet with a chosen argv, stdin and environment, and reading case files.

Every test gets its own temporary directory as the working directory of what
it runs, so nothing depends on the machine's files.

Case files (*.cases): "=== name" starts a case; "--- SECTION" starts one of
its sections: argv (one shell-quoted line; the first word is the applet, run
through its link, or omnitool), script (written to the file "script" in the
case's directory; without argv the case runs sh -c SCRIPT), stdin, stdout,
stderr, status (default 0), env (NAME=VALUE lines), "file NAME" (creates NAME).
A missing stdout or stderr must be empty. ":nonl" after a header drops the
final newline; ":re" matches the section as a regular expression. "{tmp}"
stands for the case's directory.
"""

import errno
import os
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = Path(os.environ.get("TNOS_BUILD", ROOT / "build")).resolve()
OMNITOOL = BUILD / "omnitool" / "omnitool"
LINKS = BUILD / "omnitool" / "bin"
TEST_PROGRAMS = BUILD / "test-programs"


@dataclass
class Result:
    outb: bytes
    errb: bytes
    status: int

    @property
    def out(self):
        return self.outb.decode("utf-8", "surrogateescape")

    @property
    def err(self):
        return self.errb.decode("utf-8", "surrogateescape")

    def __repr__(self):
        return f"Result(status={self.status}, out={self.out!r}, err={self.err!r})"


def base_env(tmp, extra=None):
    env = {
        "PATH": f"{LINKS}:/usr/bin:/bin",
        "HOME": str(tmp),
        "LC_ALL": "C",
        "TERM": "dumb",
    }
    if extra:
        for name, value in extra.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
    return env


# Only a hang should end a run early: a loaded machine can slow a program
# that takes a fraction of a second twenty times and more.
RUN_TIMEOUT = 60


def run_program(argv, tmp, stdin=b"", env=None, cwd=None, argv0=None,
                via="link", timeout=RUN_TIMEOUT, executable=None, **popen):
    """Runs an applet (argv[0] is its name) or, with executable, any program."""
    argv = [str(a) for a in argv]
    if executable is None:
        if via == "omnitool":
            executable, argv = OMNITOOL, ["omnitool"] + argv
        elif via == "link":
            executable = LINKS / argv[0] if argv[0] != "omnitool" else OMNITOOL
            argv = [str(executable)] + argv[1:]
        else:
            raise ValueError(via)
    if argv0 is not None:
        argv[0] = argv0
    if isinstance(stdin, str):
        stdin = stdin.encode()
    proc = subprocess.run(
        argv, executable=str(executable), input=stdin,
        capture_output=True, env=base_env(tmp, env), cwd=cwd or tmp,
        timeout=timeout, **popen)
    return Result(proc.stdout, proc.stderr, proc.returncode)


# Case files: "=== name" starts a case, "--- section[:flag...]" a section.

CASE_SECTIONS = {"argv", "script", "stdin", "stdout", "stderr", "status", "env", "file"}


def parse_cases(path):
    cases, case, section = [], None, None
    for number, line in enumerate(path.read_text().splitlines(), 1):
        if line.startswith("=== "):
            case = {"name": line[4:].strip(), "line": number, "sections": {}, "files": {}}
            cases.append(case)
            section = None
        elif case is None:
            if line.strip() and not line.startswith("#"):
                raise ValueError(f"{path}:{number}: text before the first case")
        elif line.startswith("--- "):
            head, *flags = line[4:].strip().split(":")
            kind, _, arg = head.partition(" ")
            if kind not in CASE_SECTIONS:
                raise ValueError(f"{path}:{number}: unknown section {kind!r}")
            section = {"lines": [], "flags": set(flags)}
            if kind == "file":
                case["files"][arg] = section
            else:
                case["sections"][kind] = section
        elif section is None:
            raise ValueError(f"{path}:{number}: text outside a section")
        else:
            section["lines"].append(line)
    names = [c["name"] for c in cases]
    dup = {n for n in names if names.count(n) > 1}
    if dup:
        raise ValueError(f"{path}: duplicate case names {sorted(dup)}")
    return cases


def section_text(section, tmp):
    if section is None:
        return ""
    text = "".join(line + "\n" for line in section["lines"])
    if "nonl" in section["flags"] and text.endswith("\n"):
        text = text[:-1]
    return text.replace("{tmp}", str(tmp))




class CaseMismatch(Exception):
    pass


# Waiting on processes instead of sleeping: a loaded machine may take any
# time to get a command going, but it cannot reorder these events.
def child_running(parent, command, timeout=10):
    """The pid of a child of parent that runs command, a program and its
    arguments separated by blanks (its exec is done, so the parent has read
    the line and the child has its group and terminal); fails when none
    appears within timeout seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{parent}/task/{parent}/children") as f:
                children = f.read().split()
        except OSError:
            children = []
        for pid in children:
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if f.read().split(b"\0")[:-1] == command.encode().split():
                        return int(pid)
            except OSError:
                continue
        time.sleep(0.01)
    raise AssertionError(f"no child of {parent} ran {command!r} within {timeout}s")


def wait_until_ended(pid, timeout=10):
    """Waits until pid has exited (a zombie not yet reaped counts)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            return
        if state in ("Z", "X"):
            return
        time.sleep(0.01)
    raise AssertionError(f"{pid} still runs after {timeout}s")


def open_writer_once_read(fifo, seconds=10):
    """Opens a FIFO for writing as soon as a reader has it open (a reader
    waiting in open counts), without ever blocking."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            return os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        except OSError as e:
            if e.errno != errno.ENXIO or time.monotonic() > deadline:
                raise
            time.sleep(0.01)


def end_process(proc):
    """Kills proc if it still runs (its test failed half way) and reaps it."""
    if proc.poll() is None:
        proc.kill()
        proc.wait()
