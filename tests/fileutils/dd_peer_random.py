"""Seeded random dd operands, run once with GNU dd and once with ours on
equal copies of an input and an output file: the output file's bytes, the
two record lines of the report (status=noxfer, since the rate and time
vary), the exit status and whether anything else was printed.

Where ours differs from GNU on purpose, the generator stays out of the
way: conv=swab is fatal in ours after a block of odd length (GNU carries
the byte over; swab is given with even block sizes only) and swaps a short
block before conv=sync pads it (GNU after; not given together), skipping past
the end of the input is silent in ours (GNU warns; skips stay inside),
oflag=seek_bytes without conv=notrunc sets the file's size to the seek in
ours (GNU truncates the file at open instead; seek_bytes is given with
notrunc), skip= on a pipe drops whole blocks of bytes in ours (GNU one read
each; pipes are skipped with fullblock only), and bs= stands for both sizes
in any order in both.

Run by hand for many seeds:
    python3 tests/fileutils/dd_peer_random.py FIRST_SEED COUNT
"""

import random
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path[:0] = [str(Path(__file__).resolve().parent), str(Path(__file__).resolve().parent.parent)]

from harness import LINKS  # noqa: E402

GNU_DD = "/usr/bin/dd"
ENV = {"LC_ALL": "C", "PATH": "/usr/bin:/bin"}
SIZES = ["1", "3", "4", "7", "16", "100", "512", "1000", "1k", "2b", "3w", "1kB", "4096", "5000"]


def operands(rng, input_size, through_pipe):
    """The operands of one run (without if=, of= and status=)."""
    ops = []
    pick = rng.random()
    if pick < 0.4:
        ops.append("bs=" + rng.choice(SIZES))
    elif pick < 0.7:
        ops += ["ibs=" + rng.choice(SIZES), "obs=" + rng.choice(SIZES)]
    if rng.random() < 0.4:
        ops.append("count=" + str(rng.randrange(0, 12)))
    iflags, oflags, conv = [], [], []
    if rng.random() < 0.3:
        ops.append("skip=" + str(rng.randrange(0, 4)))
        if rng.random() < 0.5:
            iflags.append("skip_bytes")
        if through_pipe:
            iflags.append("fullblock")
    if rng.random() < 0.3:
        ops.append("seek=" + str(rng.randrange(0, 5)))
        if rng.random() < 0.4:
            oflags.append("seek_bytes")
    if rng.random() < 0.2:
        iflags.append("count_bytes")
    if rng.random() < 0.2 and "fullblock" not in iflags:
        iflags.append("fullblock")
    for word in ("notrunc", "sync", "fsync"):
        if rng.random() < 0.2:
            conv.append(word)
    if oflags:
        conv.append("notrunc")
    if rng.random() < 0.15 and "sync" not in conv:
        ops = [o for o in ops if not o.startswith(("bs=", "ibs=", "obs="))]
        ops.append("bs=" + rng.choice(["2", "4", "16", "512", "1k"]))
        conv.append("swab")
        # An odd length can come only at the end of the input.
        if through_pipe:
            iflags.append("fullblock")
    if iflags:
        ops.append("iflag=" + ",".join(dict.fromkeys(iflags)))
    if oflags:
        ops.append("oflag=" + ",".join(oflags))
    if conv:
        ops.append("conv=" + ",".join(dict.fromkeys(conv)))
    rng.shuffle(ops)
    return ops


def skip_bytes(ops):
    """How far the operands skip into the input."""
    values = dict(o.split("=", 1) for o in ops)
    skip = int(values.get("skip", "0"))
    if "skip_bytes" in values.get("iflag", ""):
        return skip
    size = values.get("ibs", values.get("bs", "512"))
    units = {"k": 1024, "b": 512, "w": 2, "kB": 1000}
    for suffix, factor in sorted(units.items(), key=lambda u: -len(u[0])):
        if size.endswith(suffix):
            return skip * int(size[:-len(suffix)]) * factor
    return skip * int(size)


def run(program, ops, data, old, tmp, through_pipe):
    out = Path(tmp, "out")
    out.write_bytes(old)
    argv = [program, *ops, "of=out", "status=noxfer"]
    if through_pipe:
        r = subprocess.run(argv, input=data, capture_output=True, env=ENV, cwd=tmp, timeout=20)
    else:
        Path(tmp, "in").write_bytes(data)
        r = subprocess.run([*argv, "if=in"], capture_output=True, env=ENV, cwd=tmp, timeout=20)
    lines = r.stderr.split(b"\n")
    return out.read_bytes(), r.returncode, lines[:2], [line for line in lines[2:] if line]


def compare(seed):
    rng = random.Random(seed)
    with tempfile.TemporaryDirectory() as tmp:
        for _ in range(8):
            data = bytes(rng.randrange(256) for _ in range(rng.choice([0, 1, 5, 100, 513, 3000])))
            through_pipe = rng.random() < 0.4
            ops = operands(rng, len(data), through_pipe)
            if skip_bytes(ops) > len(data):
                continue
            old = bytes(range(65, 65 + rng.randrange(0, 40)))
            ours = run(str(LINKS / "dd"), ops, data, old, tmp, through_pipe)
            peer = run(GNU_DD, ops, data, old, tmp, through_pipe)
            if ours != peer:
                return (f"seed {seed}: dd {ops!r} on {len(data)} bytes"
                        f"{' through a pipe' if through_pipe else ''}, output had {len(old)}\n"
                        f"  ours {ours[1:]!r} {len(ours[0])} bytes\n"
                        f"  gnu  {peer[1:]!r} {len(peer[0])} bytes\n")
    return ""


if __name__ == "__main__":
    first, count = int(sys.argv[1]), int(sys.argv[2])
    failed = [r for r in map(compare, range(first, first + count)) if r]
    print("".join(failed), end="")
    sys.exit(1 if failed else 0)
