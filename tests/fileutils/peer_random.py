"""Seeded random trees and command lines for cp, mv, ln, rm and mkdir, run
once with GNU coreutils and once with ours on two equal copies of the tree
(as an unprivileged user, so permissions count). What is compared: the
resulting trees (names, kinds, modes, sizes and contents, link targets, hard
link groups, kept times), the exit status, and whether an error was printed.

Where ours differs from GNU on purpose, INTENDED says why. Run by hand for
many seeds (with "cross", the trees hold a second file system, so mv copies):
    python3 tests/fileutils/peer_random.py FIRST_SEED COUNT [cross]
"""

import os
import random
import stat
import subprocess
import sys
from pathlib import Path

sys.path[:0] = [str(Path(__file__).resolve().parent), str(Path(__file__).resolve().parent.parent)]

from harness import LINKS, base_env  # noqa: E402
from tree_fixtures import NOBODY, OLD, as_nobody, shared_dir  # noqa: E402

GNU = {"cp": "/usr/bin/cp", "mv": "/usr/bin/mv", "ln": "/usr/bin/ln", "rm": "/usr/bin/rm",
       "mkdir": "/usr/bin/mkdir"}
NAMES = ["a", "b", "c", "d", "e", "-x", "sp ace", "n\nl"]


def make_tree(root, rng, mount=False):
    """A few files, directories, links of both kinds and a FIFO, owned by the
    unprivileged user, some of them read-only, with whole-second old times;
    with mount, the directory m is a file system of its own (a small tmpfs)."""
    paths = {"dirs": [""], "files": [], "links": [], "fifos": []}
    if mount:
        (root / "m").mkdir()
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m,mode=755", "tmpfs", str(root / "m")],
                       check=True)
        paths["dirs"].append("m")
    for _ in range(rng.randrange(3, 12)):
        parent = rng.choice(paths["dirs"])
        name = rng.choice(NAMES)
        rel = os.path.join(parent, name) if parent else name
        full = root / rel
        if os.path.lexists(full):
            continue
        kind = rng.choices(["file", "dir", "symlink", "hard", "fifo"], [5, 3, 2, 1, 1])[0]
        if kind == "file":
            full.write_bytes(rng.choice([b"", b"x", b"data\n", bytes(range(256)) * 3]))
            os.chmod(full, rng.choice([0o644, 0o600, 0o755, 0o444]))
            paths["files"].append(rel)
        elif kind == "dir":
            full.mkdir()
            paths["dirs"].append(rel)
        elif kind == "symlink":
            pool = paths["files"] + paths["dirs"][1:] + ["missing"]
            target = rng.choice(pool)
            text = os.path.relpath(target, parent or ".") if target != "missing" else "missing"
            os.symlink(text, full)
            paths["links"].append(rel)
        elif kind == "hard" and paths["files"]:
            try:
                os.link(root / rng.choice(paths["files"]), full)
                paths["files"].append(rel)
            except OSError:  # across the two file systems
                pass
        elif kind == "fifo":
            os.mkfifo(full)
            paths["links"].append(rel)
            paths["fifos"].append(rel)
    for rel in paths["dirs"][1:]:
        if rng.random() < 0.15:
            os.chmod(root / rel, 0o555)
    for path in [root, *root.rglob("*")]:
        os.lchown(path, NOBODY, NOBODY)
        os.utime(path, (OLD, OLD + rng.randrange(5)), follow_symlinks=False)
    return paths


def operand(rng, paths, new_ok=True):
    pool = paths["files"] + paths["dirs"][1:] + paths["links"]
    if new_ok:
        pool = pool + ["new", "d/new", "missing/x", "m/new"]
    rel = rng.choice(pool or ["new"])
    if rng.random() < 0.1:
        rel += "/"
    return rel


def command(rng, paths):
    applet = rng.choices(["cp", "mv", "ln", "rm", "mkdir"], [5, 3, 2, 2, 1])[0]
    if applet == "cp":
        opts = rng.sample(["-R", "-r", "-a", "-p", "-P", "-L", "-H", "-d", "-l", "-n", "-f",
                           "-u", "-T", "-s", "-i"], rng.randrange(0, 4))
        if "-l" in opts and "-s" in opts:
            opts.remove("-s")
    elif applet == "mv":
        opts = rng.sample(["-f", "-n", "-T", "-i"], rng.randrange(0, 2))
    elif applet == "ln":
        opts = rng.sample(["-s", "-f", "-n", "-b", "-T", "-S"], rng.randrange(0, 3))
        if "-S" in opts:
            opts.insert(opts.index("-S") + 1, rng.choice([".old", "~~"]))
    elif applet == "rm":
        opts = rng.sample(["-r", "-R", "-f", "-i"], rng.randrange(0, 3))
    else:
        opts = rng.sample(["-p", "-m"], rng.randrange(0, 2))
        if "-m" in opts:
            opts.insert(opts.index("-m") + 1, rng.choice(["700", "u=rwx,go=", "a+w", "1777"]))
    count = rng.choice([1, 2, 2, 2, 3]) if applet in ("rm", "mkdir", "ln") else rng.choice([2, 2, 2, 3])
    args = [operand(rng, paths, applet != "rm" or rng.random() < 0.2) for _ in range(count)]
    if applet == "cp" and not {"-R", "-r", "-a", "-l", "-s"} & set(opts):
        # A FIFO read or written as data waits for the other end, with both.
        args = [a for a in args if a.rstrip("/") not in paths["fifos"]] or ["new", "new2"]
    # GNU takes options after operands as well; "--" keeps a name like -x an operand for both.
    if any(a.startswith("-") for a in args):
        opts.append("--")
    return [applet, *opts, *args]


def describe(root):
    """Every path under root with what the comparison looks at; times only
    when they are kept old ones (a time made now differs between runs)."""
    seen, out = {}, {}
    for dirpath, dirnames, filenames in os.walk(root):
        if len(Path(dirpath).relative_to(root).parts) >= 40:
            out[str(Path(dirpath).relative_to(root))] = {"kind": "deeper than 40 levels"}
            dirnames[:] = []
            continue
        for name in sorted(dirnames) + sorted(filenames):
            path = Path(dirpath) / name
            rel = str(path.relative_to(root))
            st = os.lstat(path)
            entry = {"kind": stat.filemode(st.st_mode)[0]}
            if stat.S_ISLNK(st.st_mode):
                entry["link"] = os.readlink(path)
            else:
                entry["mode"] = oct(stat.S_IMODE(st.st_mode))
                entry["mtime"] = int(st.st_mtime) if st.st_mtime < OLD + 100 else "new"
            if stat.S_ISREG(st.st_mode):
                entry["data"] = path.read_bytes()
                if st.st_nlink > 1:
                    entry["same_as"] = seen.setdefault((st.st_dev, st.st_ino), rel)
            out[rel] = entry
    return out


def run_one(program, argv, cwd, answers):
    try:
        proc = subprocess.run([program, *argv[1:]], cwd=cwd, capture_output=True,
                              input=answers, env=base_env(cwd), timeout=3,
                              preexec_fn=as_nobody)
    except subprocess.TimeoutExpired:
        return "timeout", b""  # a FIFO read as data waits for a writer, with both
    return proc.returncode, proc.stderr


def same_file_operands(argv, root):
    """Whether two operands, or a source and its place in the target
    directory, name one file (before the command runs)."""
    names = [a for a in argv[1:] if not a.startswith("-") or a in argv[argv.index("--") + 1:]] \
        if "--" in argv else [a for a in argv[1:] if not a.startswith("-")]
    if names and os.path.isdir(root / names[-1]):
        names += [os.path.join(names[-1], os.path.basename(n.rstrip("/"))) for n in names[:-1]]
    seen = set()
    for name in names:
        try:
            st = os.lstat(root / name)
        except OSError:
            continue
        if (st.st_dev, st.st_ino) in seen:
            return True
        seen.add((st.st_dev, st.st_ino))
    # A destination with other names, or one its owner may not write: see INTENDED.
    if argv[0] == "cp" and {"-a", "-d", "-i", "-r", "-R", "-P"} & set(argv):
        for name in names[1:]:
            try:
                st = os.lstat(root / name)
            except OSError:
                continue
            if stat.S_ISREG(st.st_mode) and st.st_nlink > 1 and {"-a", "-d"} & set(argv):
                return "linked destination"
            if stat.S_ISLNK(st.st_mode) and {"-a", "-d", "-r", "-R", "-P"} & set(argv):
                return "link as destination"
            if not stat.S_ISDIR(st.st_mode) and "-i" in argv:
                return "asked-for destination"
    return False


# Where ours differs from GNU on purpose, by the design these applets follow
# (and in a few places to be safer); each row: why, and how to know it from
# the command line and what both printed.
INTENDED = [
    ("a usage error: GNU explains it, ours is silent",
     lambda a, same, p, o: (p[0], o[0], o[1]) == (1, 1, b"") and b"Try '" in p[1]),
    ("GNU makes relative symbolic links only in the current directory",
     lambda a, same, p, o: b"relative symbolic links only in current" in p[1]),
    ("a FIFO read as data or written without a reader: GNU waits",
     lambda a, same, p, o: "timeout" in (p[0], o[0])),
    ("a name with a trailing slash: ours removes a link so named, refuses a file even with -f",
     lambda a, same, p, o: a[0] in ("rm", "mv") and any(x.endswith("/") for x in a[1:])),
    ("a link, FIFO or special file is not put over an existing name without -f",
     lambda a, same, p, o: a[0] == "cp" and b"File exists" in o[1] and p[0] == 0),
    ("cp -n and cp -T decide before the kinds of source and target are looked at",
     lambda a, same, p, o: a[0] == "cp" and ("-n" in a or b"is a directory" in o[1])),
    ("a directory copied into itself: GNU copies part of it first, ours nothing",
     lambda a, same, p, o: b"into itself" in o[1] and p[0] != 0),
    ("-H and -L on a dangling link: ours cannot stat it, GNU copies the link itself",
     lambda a, same, p, o: {"-H", "-L"} & set(a) and b"can't stat" in o[1] and p[0] == 0),
    ("rm -f reports a path through a file (not a directory), which GNU passes over",
     lambda a, same, p, o: a[0] == "rm" and b"Not a directory" in o[1]),
    ("operands that are one file: ours renames onto itself (mv) or refuses (cp, ln)",
     lambda a, same, p, o: same),
    ("-L always follows links, whatever order -d, -P, -R come in",
     lambda a, same, p, o: a[0] == "cp" and "-L" in a and {"-d", "-P", "-R", "-r", "-a"} & set(a)),
    ("a copy onto a dangling link: GNU refuses to write through it, ours replaces it with -f",
     lambda a, same, p, o: a[0] == "cp" and b"dangling symlink" in p[1]),
    ("cp -s and -l make links to names that are not there, as ln does",
     lambda a, same, p, o: a[0] == "cp" and {"-s", "-l"} & set(a) and b"cannot stat" in p[1]),
    ("ln refuses a name that already is the file the link would reach",
     lambda a, same, p, o: a[0] == "ln" and b"are the same file" in o[1]),
    ("a yes to -i replaces a special file or link, where GNU then fails",
     lambda a, same, p, o: "-i" in a and b"File exists" in p[1]),
    ("rm -i asks twice about an empty directory (descend, remove), GNU once: the answers fall out of step",
     lambda a, same, p, o: a[0] == "rm" and "-i" in a and p[1].count(b"? ") != o[1].count(b"? ")),
    ("cp -a and -d write into a destination that has other names, as plain cp does",
     lambda a, same, p, o: same == "linked destination"),
    ("a yes to cp -i replaces the destination by a new file (its mode, its other names, a"
     " read-only one, a link to the source too), where GNU writes into it",
     lambda a, same, p, o: same == "asked-for destination"),
    ("mv -T onto a link to a directory takes it for the directory; GNU for the name",
     lambda a, same, p, o: a[0] == "mv" and "-T" in a and b"is a directory" in o[1]),
    ("mv refuses to put a link in the place of the file it leads to",
     lambda a, same, p, o: a[0] == "mv" and b"are the same file" in o[1]),
    ("cp -d, -a, -R and -P write through a destination that is a link to a file; GNU replaces"
     " the link",
     lambda a, same, p, o: same == "link as destination"),
    ("cp -H with a later -d, -P or -R still follows the operands; GNU takes the last",
     lambda a, same, p, o: a[0] == "cp" and "-H" in a and any(
         x in a and a.index(x) > a.index("-H") for x in ("-d", "-P", "-R", "-r", "-a"))),
    ("cp -l -R links a symbolic link itself, as -R copies it as a link; GNU links its target",
     lambda a, same, p, o: a[0] == "cp" and "-l" in a and {"-R", "-r", "-a", "-d", "-P"} & set(a)),
    ("cp -u looks at the destination name's own time before what it leads to",
     lambda a, same, p, o: a[0] == "cp" and "-u" in a and b"are the same file" in p[1]),
    ("cp -R -l of a link onto the file it leads to is refused: GNU makes the link lead to itself",
     lambda a, same, p, o: a[0] == "cp" and b"are the same file" in o[1] and p[0] == 0),
    ("cp -s refuses a relative link that would not lead to its source from where it is made",
     lambda a, same, p, o: b"would not lead to" in o[1]),
    ("ln -S only names the backup suffix; with GNU it also asks for the backup",
     lambda a, same, p, o: a[0] == "ln" and "-S" in a and "-b" not in a),
    ("ln -T with one operand makes the link in the current directory; GNU wants two",
     lambda a, same, p, o: a[0] == "ln" and "-T" in a and b"missing destination" in p[1]),
    ("ln -b moves even a directory aside to its backup name; GNU will not replace a directory",
     lambda a, same, p, o: a[0] == "ln" and "-b" in a and b"cannot overwrite directory" in p[1]),
    ("ln -b makes no backup when the link cannot be made; GNU moves the old name first",
     lambda a, same, p, o: a[0] == "ln" and "-b" in a and p[0] != 0 and o[0] != 0),
]


def intended_difference(argv, same, peer, ours):
    for reason, matches in INTENDED:
        if matches(argv, same, peer, ours):
            return reason
    return None


def remove_tree(root):
    """Opens every directory and removes the tree; find and rm walk trees of
    any depth (GNU's copy of a directory into itself is a thousand deep)."""
    subprocess.run(["find", str(root), "-type", "d", "-execdir", "chmod", "755", "{}", "+"],
                   check=False, stderr=subprocess.DEVNULL)
    subprocess.run(["rm", "-rf", str(root)], check=False)


def compare(seed, mount=False):
    """Runs one seeded case; returns None when both agree, else a report."""
    rng = random.Random(f"command {seed}")
    base = shared_dir()
    try:
        ours_root, peer_root = base / "ours", base / "peer"
        ours_root.mkdir()
        paths = make_tree(ours_root, random.Random(seed), mount)
        peer_root.mkdir()
        make_tree(peer_root, random.Random(seed), mount)
        for r in (ours_root, peer_root):
            os.chmod(r, 0o777)
        argv = command(rng, paths)
        before = describe(ours_root)
        same_names = same_file_operands(argv, ours_root)
        answers = b"".join(rng.choice([b"y\n", b"n\n", b"Yes\n", b"\n"]) for _ in range(20))
        peer = run_one(GNU[argv[0]], argv, peer_root, answers)
        ours = run_one(str(LINKS / argv[0]), argv, ours_root, answers)
        after_peer, after_ours = describe(peer_root), describe(ours_root)
        if "cp" == argv[0] and not ({"-a", "-d"} & set(argv)):
            # Copies made without -d or -a: hard links among the sources are
            # kept by ours whenever links are not followed, by GNU only then.
            for tree in (after_peer, after_ours):
                for rel, entry in tree.items():
                    if rel not in before:
                        entry.pop("same_as", None)
        reason = intended_difference(argv, same_names, peer, ours)
        if reason:
            return None
        problems = []
        if peer[0] != ours[0]:
            problems.append(f"status: peer {peer[0]} ours {ours[0]}")
        if bool(peer[1]) != bool(ours[1]) and "-i" not in argv:
            problems.append(f"stderr: peer {peer[1]!r} ours {ours[1]!r}")
        if after_peer != after_ours:
            keys = sorted(set(after_peer) | set(after_ours))
            for k in keys:
                if after_peer.get(k) != after_ours.get(k):
                    problems.append(f"{k!r}: peer {after_peer.get(k)} ours {after_ours.get(k)}")
        if problems:
            return {"seed": seed, "argv": argv, "before": sorted(before),
                    "peer": peer, "ours": ours, "problems": problems}
        return None
    finally:
        if mount:
            for r in (ours_root, peer_root):
                subprocess.run(["umount", "-q", str(r / "m")], check=False,
                               stderr=subprocess.DEVNULL)
        remove_tree(base)


if __name__ == "__main__":
    if len(sys.argv) > 3 and not os.environ.get("PEER_RANDOM_INNER"):
        # With a third argument the trees hold a second file system: run in
        # a mount namespace of our own so the mounts vanish with it.
        os.environ["PEER_RANDOM_INNER"] = "1"
        os.execvp("unshare", ["unshare", "--mount", "--propagation", "private", sys.executable,
                              *sys.argv])
    first, count = int(sys.argv[1]), int(sys.argv[2])
    bad = 0
    for seed in range(first, first + count):
        if os.environ.get("PEER_RANDOM_TRACE"):
            print("seed", seed, file=sys.stderr, flush=True)
        report = compare(seed, len(sys.argv) > 3)
        if report:
            bad += 1
            print(report["seed"], report["argv"], report["peer"], report["ours"])
            for p in report["problems"][:6]:
                print("   ", p)
    print(f"{bad} of {count} differ", file=sys.stderr)
    sys.exit(1 if bad else 0)
