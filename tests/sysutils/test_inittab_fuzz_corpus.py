"""Inittab texts through the real init applet, as process 1 of a throw-away
pid and mount namespace whose root holds nothing but init, echo and
poweroff:
- the inputs of the inittab fuzz target (tests/sysutils/fuzz): a first line
  of the test's own asks for a power-off; whatever the rest holds, init must
  read it, report each bad line by its number and shut down;
- seeded random tables of wait lines, bad lines, comments, blanks,
  continuations and CRLF ends, beside a small model of how the file reads:
  the bad lines reported, then each kept command run once, in the order of
  its last line. INITTAB_SEEDS=N runs seeds 1 to N instead of seed 1."""
import os
import random
import re
import shutil
import signal
import subprocess
from pathlib import Path

import pytest

from harness import OMNITOOL

CORPUS = Path(__file__).parent / "fuzz" / "corpus"
STARTED = b"\rinit started: Omnitool v1.36.1 (2023-12-15 07:41:41 UTC)\n"
GOING_DOWN = (b"\rThe system is going down NOW!\n\rSent SIGTERM to all processes\n"
              b"\rSent SIGKILL to all processes\n\rRequesting system poweroff\n")
# An odd spelling, so that no line of the corpus names the same command.
ASK = b"::sysinit:/bin//poweroff\n"
SEEDS = range(1, int(os.environ.get("INITTAB_SEEDS", "1")) + 1)
ACTIONS = ["sysinit", "wait", "once", "respawn", "askfirst", "ctrlaltdel", "shutdown", "restart"]


def run_init(tmp_path, table):
    """init's merged output and the namespace's end for the inittab bytes."""
    root = tmp_path / "root"
    for d in ("bin", "etc", "proc", "dev"):
        (root / d).mkdir(parents=True)
    shutil.copy(OMNITOOL, root / "bin" / "omnitool")
    for name in ("init", "poweroff", "echo"):
        os.symlink("omnitool", root / "bin" / name)
    (root / "etc" / "inittab").write_bytes(table)
    r = subprocess.run(
        ["unshare", "--pid", "--fork", "--kill-child", "--mount-proc=/proc", f"--root={root}",
         "/bin/init"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT, timeout=60, env={"PATH": "/usr/bin:/bin", "LC_ALL": "C"})
    return r.stdout, r.returncode


@pytest.mark.parametrize("path", sorted((CORPUS / "inittab").iterdir()), ids=lambda p: p.name)
def test_inittab_corpus(tmp_path, path):
    out, status = run_init(tmp_path, ASK + path.read_bytes())
    assert status == -signal.SIGINT, out  # the kernel's end of a powered-off namespace
    assert out.startswith(STARTED) and out.endswith(b"\rRequesting system poweroff\n"), out
    bad = [int(n) for n in re.findall(rb"\rBad inittab entry at line (\d+)\n", out)]
    assert 1 not in bad and bad == sorted(bad), out


def random_command(r):
    words = "".join(r.choice([" ", "  ", "\t"]) + r.choice(["ab", "xyz", "a:b", "::", "c:"])
                    for _ in range(r.randint(0, 4)))
    return "/bin/echo" + words + r.choice(["", " ", "\t", " # note", "#x:y"])


def random_line(r):
    kind = r.random()
    if kind < 0.45:
        action = r.choice(["wait"] * 6 + ["wai", "WAIT", "wait ", " wait", "w#ait", ""])
        line = f":{r.choice(['', '2345', '#', ' '])}:{action}:{random_command(r)}"
    elif kind < 0.6:
        line = r.choice(["::wait:", "::wait: \t", "::wait", "::", ":", "wait", "::wait:  # c"])
    elif kind < 0.75:
        line = r.choice(["", " ", " \t", "#c", " \t#::wait:/bin/echo no"])
    else:
        line = "".join(r.choice([":", ":", "#", " ", "\t", "wait", "x", "/bin/echo"])
                       for _ in range(r.randint(0, 10)))
    if len(line) > 2 and r.random() < 0.15:
        cut = r.randint(1, len(line) - 1)
        line = line[:cut] + "\\\n" + line[cut:]
    return line + r.choice(["\n"] * 4 + ["\r\n"])


def fields(line):
    """Up to four fields split at ':', the last taking the rest; '#' ends the line."""
    tokens, p = [], 0
    while p < len(line) and len(tokens) < 4 and line[p] != "#":
        end = line.find("#", p)
        end = len(line) if end < 0 else end
        if len(tokens) < 3 and ":" in line[p:end]:
            end = line.index(":", p)
            tokens.append(line[p:end])
            p = end + 1
            continue
        tokens.append(line[p:end])
        break
    return tokens + [None] * (4 - len(tokens))


def expected(text):
    """What init prints for a table of wait lines on the console; None when
    the table holds a line of another kind or terminal (not modelled)."""
    physical = [line.removesuffix("\r") for line in text.split("\n")[:-1]]
    bad, kept, number = [], [], 0
    while number < len(physical):
        line = physical[number]
        number += 1
        while line.endswith("\\") and number < len(physical):
            line = line[:-1] + physical[number]
            number += 1
        first = line.lstrip(" \t")
        if not first or first[0] == "#":
            continue
        terminal, _, action, command = fields(line)
        if action not in ACTIONS or command is None or not command.strip(" \t"):
            bad.append(f"\rBad inittab entry at line {number}\n")
            continue
        if action != "wait" or terminal:
            return None
        kept = [c for c in kept if c != command] + [command]
    ran = ""
    for command in kept:
        program, *words = command.split()
        ran += (" ".join(words) + "\n" if program == "/bin/echo"
                else f"\rcan't run '{program}': No such file or directory\n")
    return STARTED + "".join(bad).encode() + ran.encode() + GOING_DOWN


@pytest.mark.parametrize("seed", SEEDS)
def test_random_tables_read_as_the_model_reads_them(tmp_path, seed):
    r = random.Random(seed)
    while True:
        text = "".join(random_line(r) for _ in range(r.randint(5, 25)))
        want = expected(text)
        if want is not None:
            break
    out, status = run_init(tmp_path, text.encode() + b"::once:/bin//poweroff\n")
    assert (out, status) == (want, -signal.SIGINT), text
