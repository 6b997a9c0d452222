"""Seeded random directories and ls command lines, listed once by GNU ls
and once by ours: names and their order, type marks, recursion headers,
columns filled down or across at several widths, long listings, and the
exit status.

Where the two differ on purpose, the generator stays out of the way: ours
shows every byte outside 32..126 as '?' (GNU does so with -q, which the
peer is given), sorts -X by the text from the first dot (names here have
one dot at most), and -v by the C library's version comparison (not
generated); -a wins over -A in ours in any order (not given together);
operands that are links are followed (GNU not with -d; not generated);
directory headers show the path as it is, unquoted and unmasked
(directory names here are printable, and -Q lists no headers). Its
columns all have the width of the longest name plus two and fill the
width given by -w, where GNU sizes each column by its own names and leaves
the separator off the last one (so columns are compared on names of one
length, without type marks, at widths a few columns clear of where the two
rules part). Its long, block and inode columns have fixed widths (long
listings are compared with their blanks run together and without GNU's
"total" lines, never with -h, whose rounding differs, nor with -p, which
marks the target of a link in ours as -F does in both), and the year
shows from a slightly different age (times here are far from it, none in
the future).

Run by hand for many seeds:
    python3 tests/fileutils/ls_peer_random.py FIRST_SEED COUNT
"""

import os
import random
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path[:0] = [str(Path(__file__).resolve().parent), str(Path(__file__).resolve().parent.parent)]

from harness import LINKS  # noqa: E402

GNU_LS = "/usr/bin/ls"
ENV = {"LC_ALL": "C", "PATH": "/usr/bin:/bin", "TZ": "UTC"}
ODD = ["sp ace", "-dash", "n\nl", "t\tb", "\x7fdel", "\xe9t\xe9", "q\"uote", "b\\s", "x*y", "[a]",
       "a.b", ".hid", "Z", "z", "a10", "a9", "_u", "~"]
LETTERS = "abcdefgXYZ_-.019 "


def names_of(rng):
    """Odd names of any length, or names of one length for the columns."""
    if rng.random() < 0.5:
        return list(dict.fromkeys(rng.choice(ODD) for _ in range(rng.randrange(1, 14)))), None
    length = rng.randrange(1, 9)
    count = rng.randrange(1, 40)
    names = set()
    for _ in range(count):
        name = "".join(rng.choice(LETTERS) for _ in range(length))
        if name.count(".") <= 1 and name not in (".", ".."):
            names.add(name)
    return sorted(names), length


def printable(name):
    return name.isprintable() and name.isascii()


def make_tree(root, rng, names, depth=0):
    """Files of several sizes and kinds under the names, with times a second
    or more apart, and a few subdirectories with names of their own (ours
    writes a directory's path in its header as it is, GNU masks it too, so
    those names are printable). Returns the names that are no links."""
    plain = []
    for i, name in enumerate(names):
        path = root / name
        kind = rng.choices(["file", "dir", "link", "dangling", "fifo", "exec"],
                           [6, 2 if depth < 2 and printable(name) else 0, 1, 1, 1, 1])[0]
        if kind not in ("link", "dangling"):
            plain.append(name)
        if kind == "dir":
            path.mkdir()
            make_tree(path, rng, rng.sample(names, min(len(names), rng.randrange(0, 5))),
                      depth + 1)
        elif kind == "link":
            os.symlink(rng.choice(names), path)
        elif kind == "dangling":
            os.symlink("nowhere", path)
        elif kind == "fifo":
            os.mkfifo(path)
        else:
            path.write_bytes(b"x" * rng.choice([0, 1, 10, 100, 1000, 5000, 70000]))
            if kind == "exec":
                path.chmod(0o755)
        stamp = 1_600_000_000 + rng.randrange(0, 10_000) * 60 + i
        if rng.random() < 0.3:
            # Recent enough for the clock, well clear of where either shows the year.
            stamp = int(time.time()) - rng.randrange(3600, 86400 * 30) - i
        os.utime(path, (stamp, stamp), follow_symlinks=False)
    return plain


def command_line(rng, length):
    """Our options and GNU's for one listing."""
    ours, gnu = [], ["-q", "--quoting-style=literal", "-T", "0"]
    if length is not None and rng.random() < 0.7:
        layout = rng.choice(["-C", "-x"])
        # Clear of the widths where GNU's rule and ours part.
        width = rng.randrange(1, 9) * (length + 2) + rng.randrange(0, max(length - 1, 1))
        ours += [layout, "-w", str(width)]
        gnu += [layout, "-w", str(width)]
        marks = []
    elif length is None and rng.random() < 0.4:
        # Long listings, compared with their blanks run together.
        extra = [o for o in ["-n", "-g", "-i", "-s"] if rng.random() < 0.25]
        ours += ["-l", *extra]
        gnu += ["-l", *extra]
        # -p marks a link's target in ours too (GNU only with -F).
        marks = [rng.choice(["", "-F"])]
    else:
        ours.append("-1")
        gnu.append("-1")
        marks = [rng.choice(["", "-F", "-p"])]
    common = [o for o in marks if o]
    common += [o for o in ["-r", "-R", "-d"] if rng.random() < 0.2]
    # With both, ours shows the dot entries whichever comes last.
    if rng.random() < 0.3:
        common.append("-A" if length is not None or rng.random() < 0.5 else "-a")
    common += [rng.choice(["", "", "-S", "-t", "-X"])]
    # GNU quotes the directory headers too (no -R with -Q, nor operands).
    if length is None and "-F" not in common and "-R" not in common and rng.random() < 0.2:
        common.append("-Q")
    common = [o for o in common if o]
    return ours + common, gnu + common


def compare(seed):
    """A report of the first listing of this seed where ours and GNU differ,
    or the empty text."""
    rng = random.Random(seed)
    with tempfile.TemporaryDirectory() as tmp:
        names, length = names_of(rng)
        if "-Q" in names:
            names.remove("-Q")
        root = Path(tmp, "d")
        root.mkdir()
        plain = make_tree(root, rng, names)
        # The dot entries get times of their own too (ours sorts whole seconds).
        os.utime(tmp, (1_500_000_000, 1_500_000_000))
        os.utime(root, (1_500_000_001, 1_500_000_001))
        for _ in range(6):
            ours_opts, gnu_opts = command_line(rng, length)
            if "-Q" in ours_opts and any(not n.isprintable() or not n.isascii() for n in names):
                continue
            # Ours follows links given as operands (GNU not with -d) and
            # refuses those it cannot follow; GNU lists them.
            operands = [] if rng.random() < 0.6 or "-Q" in ours_opts else [
                "--", *rng.sample(plain, min(len(plain), 3))]
            ours = run([str(LINKS / "ls"), *ours_opts, *operands], root)
            peer = run([GNU_LS, *gnu_opts, *operands], root)
            if "-l" in ours_opts:
                ours, peer = long_fields(ours, gnu=False), long_fields(peer, gnu=True)
            if ours != peer:
                return (f"seed {seed}: ls {ours_opts + operands!r} (GNU {gnu_opts!r})\n"
                        f"  ours {ours!r}\n  gnu  {peer!r}\n")
    return ""


def long_fields(result, gnu):
    """A long listing with its blanks run together, without GNU's totals."""
    out, status, err = result
    lines = [b" ".join(line.split(b" ")).strip() for line in out.split(b"\n")]
    lines = [re.sub(rb" +", b" ", line) for line in lines]
    if gnu:
        lines = [line for line in lines if not re.fullmatch(rb"total \d+", line)]
    return b"\n".join(lines), status, err


def run(argv, cwd):
    r = subprocess.run(argv, capture_output=True, env=ENV, cwd=cwd, timeout=20)
    return r.stdout, r.returncode, bool(r.stderr)


if __name__ == "__main__":
    first, count = int(sys.argv[1]), int(sys.argv[2])
    failed = [r for r in map(compare, range(first, first + count)) if r]
    print("".join(failed), end="")
    sys.exit(1 if failed else 0)
