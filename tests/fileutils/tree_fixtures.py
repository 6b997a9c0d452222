"""Fixture trees for the copy, move and remove tests: building a tree with
every kind of file, describing a tree so two can be compared, running
applets as an unprivileged user or on a terminal, and running them in a
private mount namespace with small tmpfs file systems (a second file
system, or a full one), described before the namespace goes away."""

import fcntl
import json
import os
import pty
import stat
import struct
import subprocess
import sys
import tempfile
import termios
from pathlib import Path

from harness import LINKS, base_env

HERE = Path(__file__).resolve().parent
NOBODY = 65534
OLD = 1_000_000_000  # fixed times, far from "now"


def build_tree(root, devices=True):
    """A tree with files, modes, times, links of both kinds, a FIFO and
    (as root) a device node; names with spaces, newlines, dashes, high bytes."""
    root = Path(root)
    (root / "sub" / "deeper").mkdir(parents=True)
    (root / "plain").write_bytes(b"plain data\n")
    (root / "sub" / "deeper" / "bin").write_bytes(bytes(range(256)) * 40)
    weird = os.fsdecode(b"sp ace\nnl-\xe9")
    (root / weird).write_bytes(b"weird\n")
    (root / "-dash").write_bytes(b"dash\n")
    (root / "empty").write_bytes(b"")
    os.link(root / "plain", root / "sub" / "hard")
    os.symlink("../plain", root / "sub" / "rel-link")
    os.symlink("/nonexistent/target", root / "dangling")
    os.mkfifo(root / "fifo")
    if devices:
        os.mknod(root / "null-dev", 0o620 | stat.S_IFCHR, os.makedev(1, 3))
    os.chmod(root / "plain", 0o640)
    os.chmod(root / "sub" / "deeper", 0o705)
    os.chown(root / "empty", 1234, 5678)
    for path in sorted(root.rglob("*"), reverse=True):
        os.utime(path, (OLD, OLD + 7), follow_symlinks=False)
    os.utime(root, (OLD, OLD + 7))
    return root


def describe(root, times=True):
    """Each path under root (relative) with its kind, mode, owner, time and
    contents or link text; hard links show as the first name of the group."""
    root = Path(root)
    seen, out = {}, {}
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        for name in sorted(dirnames) + sorted(filenames):
            path = Path(dirpath) / name
            rel = os.fsencode(path.relative_to(root)).decode("latin-1")
            st = os.lstat(path)
            entry = {"kind": stat.S_IFMT(st.st_mode), "mode": oct(stat.S_IMODE(st.st_mode)),
                     "owner": [st.st_uid, st.st_gid]}
            if times and not stat.S_ISLNK(st.st_mode):
                entry["mtime"] = int(st.st_mtime)
            if stat.S_ISLNK(st.st_mode):
                entry["link"] = os.readlink(path)
                del entry["mode"]
            elif stat.S_ISREG(st.st_mode):
                entry["data"] = path.read_bytes().decode("latin-1")
                key = (st.st_dev, st.st_ino)
                if st.st_nlink > 1:
                    entry["same_as"] = seen.setdefault(key, rel)
            elif stat.S_ISCHR(st.st_mode) or stat.S_ISBLK(st.st_mode):
                entry["rdev"] = st.st_rdev
            out[rel] = entry
    return out


def shared_dir():
    """A fresh directory that an unprivileged user may write in."""
    d = tempfile.mkdtemp(prefix="tnos-cp-")
    os.chmod(d, 0o777)
    return Path(d)


def as_nobody():
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


def run_applet(argv, cwd, user=None, stdin=b"", timeout=20):
    """Runs an applet through its link; user "nobody" drops root first."""
    proc = subprocess.run([str(LINKS / argv[0]), *map(str, argv[1:])], cwd=cwd, input=stdin,
                          capture_output=True, env=base_env(cwd), timeout=timeout,
                          preexec_fn=as_nobody if user == "nobody" else None)
    return proc.returncode, proc.stdout.decode("utf-8", "surrogateescape"), \
        proc.stderr.decode("utf-8", "surrogateescape")


def on_terminal(argv, cwd, columns=None):
    """Runs an applet with a terminal (of the given width) as standard input,
    output and error; returns its status and what it wrote, with the
    terminal's line ends turned back into newlines."""
    master, slave = pty.openpty()
    if columns:
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    try:
        proc = subprocess.run([str(LINKS / argv[0]), *map(str, argv[1:])], stdin=slave,
                              stdout=slave, stderr=slave, cwd=cwd, env=base_env(cwd),
                              timeout=10)
        os.close(slave)
        slave = -1
        out = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            out += chunk
    finally:
        if slave >= 0:
            os.close(slave)
        os.close(master)
    return proc.returncode, out.replace(b"\r\n", b"\n")


def deep_chain(root, depth, name="dd"):
    """A chain of nested directories deeper than the path limit, made with
    descriptors (no path of it is ever spelled out in full)."""
    fd = os.open(root, os.O_RDONLY)
    for _ in range(depth):
        os.mkdir(name, dir_fd=fd)
        new = os.open(name, os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        fd = new
    os.close(fd)
    return Path(root) / name


def remove_chain(top):
    """Removes a chain of nested directories of any depth a step at a time:
    the child moves up into the parent's place (too deep for rmtree)."""
    top = Path(top)
    spare = top.with_name(top.name + ".spare")
    while top.exists():
        children = os.listdir(top)
        if not children:
            os.rmdir(top)
            break
        for name in children[1:]:
            os.unlink(top / name) if not (top / name).is_dir() else remove_chain(top / name)
        child = top / children[0]
        if not child.is_dir() or child.is_symlink():
            os.unlink(child)
            continue
        os.rename(child, spare)
        os.rmdir(top)
        os.rename(spare, top)


INNER = r"""
import json, os, subprocess, sys
sys.path[:0] = [sys.argv[1], sys.argv[1] + "/.."]
from tree_fixtures import describe, run_applet
job = json.loads(sys.argv[2])
for mount, size in job["mounts"].items():
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=777", "tmpfs", mount],
                   check=True)
for path in job["fill"]:
    fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o644)
    try:
        while True:
            os.write(fd, b"\0" * 4096)
    except OSError:
        os.close(fd)
results = [run_applet(argv, job["cwd"], user=job["user"]) for argv in job["steps"]]
trees = {p: describe(p) for p in job["describe"]}
print(json.dumps({"results": results, "trees": trees}))
"""


def in_namespace(cwd, steps, mounts, describe_paths=(), fill=(), user=None):
    """Mounts tmpfs file systems ({path: size}) in a private mount namespace,
    fills the given files until their file system is full, runs the applet
    command lines in cwd and returns their (status, out, err) and the
    descriptions of the given paths, taken before the mounts vanish. The
    file systems are open to everyone; user "nobody" runs the steps unprivileged."""
    for m in mounts:
        Path(m).mkdir(parents=True, exist_ok=True)
    job = {"cwd": str(cwd), "steps": [list(map(str, s)) for s in steps],
           "mounts": {str(k): v for k, v in mounts.items()},
           "describe": [str(p) for p in describe_paths], "fill": [str(p) for p in fill],
           "user": user}
    proc = subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable,
                           "-c", INNER, str(HERE), json.dumps(job)],
                          capture_output=True, timeout=60)
    assert proc.returncode == 0, proc.stderr.decode()
    data = json.loads(proc.stdout)
    return [tuple(r) for r in data["results"]], data["trees"]
