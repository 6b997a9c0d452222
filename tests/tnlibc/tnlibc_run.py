"""Running the tnlibc test programs natively (this machine runs i386
programs), with a chosen environment, stdin and descriptors."""

import os
import subprocess
from dataclasses import dataclass
from pathlib import Path

from harness import RUN_TIMEOUT

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("TNOS_BUILD", ROOT / "build")).resolve()
PROGRAMS = BUILD / "test-programs"


@dataclass
class Run:
    out: bytes
    err: bytes
    status: int


def run_probe(name, *args, stdin=b"", env=None, cwd=None, timeout=RUN_TIMEOUT, **popen):
    program = PROGRAMS / name
    assert program.exists(), f"{program} was not built"
    argv = [str(program)] + [a if isinstance(a, bytes) else str(a) for a in args]
    if isinstance(stdin, (bytes, str)):
        data = stdin.encode() if isinstance(stdin, str) else stdin
        popen["input"] = data
    else:
        popen["stdin"] = stdin
    popen.setdefault("stdout", subprocess.PIPE)
    popen.setdefault("stderr", subprocess.PIPE)
    proc = subprocess.run(argv, env={} if env is None else env, cwd=cwd, timeout=timeout,
                          **popen)
    return Run(proc.stdout or b"", proc.stderr or b"", proc.returncode)
