"""Inputs of the inittab fuzz target (tests/sysutils/fuzz), replayed as the
inittab of the real init applet, as process 1 of a throw-away pid and mount
namespace whose root holds nothing but init and poweroff. A first line of
the test's own asks for a power-off; whatever the rest holds, init must
read it, report each bad line by its number and shut down."""
import os
import re
import shutil
import signal
import subprocess
from pathlib import Path

import pytest

from harness import OMNITOOL

CORPUS = Path(__file__).parent / "fuzz" / "corpus"
STARTED = b"\rinit started: Omnitool v1.36.1 (2023-12-15 07:41:41 UTC)\n"
# An odd spelling, so that no line of the corpus names the same command.
ASK = b"::sysinit:/bin//poweroff\n"


@pytest.mark.parametrize("path", sorted((CORPUS / "inittab").iterdir()), ids=lambda p: p.name)
def test_inittab_corpus(tmp_path, path):
    root = tmp_path / "root"
    for d in ("bin", "etc", "proc", "dev"):
        (root / d).mkdir(parents=True)
    shutil.copy(OMNITOOL, root / "bin" / "omnitool")
    for name in ("init", "poweroff"):
        os.symlink("omnitool", root / "bin" / name)
    (root / "etc" / "inittab").write_bytes(ASK + path.read_bytes())
    r = subprocess.run(
        ["unshare", "--pid", "--fork", "--kill-child", "--mount-proc=/proc", f"--root={root}",
         "/bin/init"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT, timeout=60, env={"PATH": "/usr/bin:/bin", "LC_ALL": "C"})
    out = r.stdout
    assert r.returncode == -signal.SIGINT, out  # the kernel's end of a powered-off namespace
    assert out.startswith(STARTED) and out.endswith(b"\rRequesting system poweroff\n"), out
    bad = [int(n) for n in re.findall(rb"\rBad inittab entry at line (\d+)\n", out)]
    assert 1 not in bad and bad == sorted(bad), out
