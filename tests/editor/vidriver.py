"""Drives vi on a pseudo-terminal of a fixed size and reads back what a
terminal would show: pexpect runs the editor, pyte renders its output.

Keys are written in a small notation: <Esc>, <CR>, <BS>, <Tab>, <C-x> for a
control key, <Up>/<Down>/<Left>/<Right>/<Home>/<End>/<Ins>/<Del>/<PgUp>/
<PgDn> for the keys that send escape sequences, <lt> for '<'. After a lone
ESC the driver waits until the editor has taken it and waits for keys again,
so that the next key is not taken as part of an escape sequence.

Waiting is by the editor's state, not by time: after keys are sent the
driver waits until the editor has read them all (its count of read calls
in /proc, and nothing left in the terminal's input queue) and is blocked
waiting for the next key.
"""

import fcntl
import os
import re
import struct
import termios
import time

import pexpect
import pyte

from harness import LINKS

SPECIAL = {
    "Esc": b"\x1b", "CR": b"\r", "NL": b"\n", "BS": b"\x7f", "Tab": b"\t", "lt": b"<",
    "Up": b"\x1b[A", "Down": b"\x1b[B", "Right": b"\x1b[C", "Left": b"\x1b[D",
    "Home": b"\x1b[H", "End": b"\x1b[F", "Ins": b"\x1b[2~", "Del": b"\x1b[3~",
    "PgUp": b"\x1b[5~", "PgDn": b"\x1b[6~",
}


def parse_keys(text):
    """A list of byte strings, each sent in one write."""
    out = []
    for m in re.finditer(r"<([A-Za-z]+|C-.)>|.", text, re.S):
        name = m.group(1)
        if name is None:
            out.append(m.group(0).encode("latin-1"))
        elif name.startswith("C-"):
            out.append(bytes([ord(name[2].upper()) & 0x1f]))
        else:
            out.append(SPECIAL[name])
    return out


class Vi:
    def __init__(self, args, cwd, rows=24, cols=80, env=None, preexec_fn=None,
                 executable=None, pty_size=None, answer_reports=True, wait=True):
        """pty_size, when given, is what the terminal driver reports instead
        of rows and columns; the rendered screen answers cursor position
        requests with its own size, as a real terminal does (answer_reports
        False: not at all; a text: with that text).

        A terminal driver that knows no size (and no LINES or COLUMNS) makes
        the editor ask at once and wait only briefly for the answer, briefer
        than a loaded machine may take to run this driver: that first answer
        is typed ahead, before the editor starts, and the request it answers
        is not answered again."""
        self.rows, self.cols = rows, cols
        self.screen = pyte.Screen(cols, rows)
        full_env = {"PATH": f"{LINKS}:/usr/bin:/bin", "HOME": str(cwd), "LC_ALL": "C",
                    "TERM": "xterm"}
        for name, value in (env or {}).items():
            if value is None:
                full_env.pop(name, None)
            else:
                full_env[name] = value
        reply = answer_reports if isinstance(answer_reports, str) else None
        ahead = bool(answer_reports) and pty_size is not None and 0 in pty_size \
            and "LINES" not in full_env and "COLUMNS" not in full_env
        if answer_reports:
            def answer(data):
                nonlocal ahead
                if ahead:
                    ahead = False
                else:
                    self.proc.send(reply or data.encode())
            self.screen.write_process_input = answer
        self.stream = pyte.ByteStream(self.screen)
        self.raw = b""
        self.proc = pexpect.spawn(str(executable or LINKS / "vi"), [str(a) for a in args],
                                  cwd=str(cwd), env=full_env,
                                  dimensions=pty_size or (rows, cols),
                                  preexec_fn=preexec_fn, timeout=10)
        if ahead:
            self.proc.send(reply or f"\x1b[{rows};{cols}R")
        self.status = None
        self.pid = None
        self.sent = 0
        self.read_base = None
        self.tty = None
        if wait:
            self.wait_idle()

    def wait_syscall(self, number, timeout_arg, timeout=10, later_arg=None):
        """Waits until the editor is blocked in the system call of that
        number whose fourth field (the third argument) is timeout_arg.
        Returns True then, or False once it is found in the same call with
        later_arg instead: a wait that came after the one looked for, which
        a loaded machine may have let pass unseen."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                pid = self._vi_pid()
                if pid is not None:
                    call = open(f"/proc/{pid}/syscall").read().split()
                    if call[:1] == [str(number)] and call[3] == timeout_arg:
                        return True
                    if call[:1] == [str(number)] and call[3] == later_arg:
                        return False
            except (OSError, IndexError):
                pass
            self._pump(0.005)
        raise AssertionError(f"vi never waited in system call {number}")

    def _pump(self, timeout):
        try:
            data = self.proc.read_nonblocking(65536, timeout=timeout)
        except pexpect.TIMEOUT:
            return False
        except pexpect.EOF:
            return None
        self.raw += data
        self.stream.feed(data)
        return True

    def _vi_pid(self):
        """The editor's process: the one spawned, or its descendant named vi."""
        if self.pid is None:
            spawned = self.proc.pid
            # The spawned process first: a child it forks for a shell command
            # is named vi too until it runs the command.
            if open(f"/proc/{spawned}/comm").read().strip() == "vi":
                self.pid = spawned
                return spawned
            children = {}
            for entry in os.listdir("/proc"):
                if entry.isdigit():
                    try:
                        stat = open(f"/proc/{entry}/stat").read()
                    except OSError:
                        continue
                    name = stat[stat.index("(") + 1:stat.rindex(")")]
                    ppid = int(stat[stat.rindex(")") + 2:].split()[1])
                    children.setdefault(ppid, []).append((int(entry), name))
            todo = [spawned]
            while todo:
                pid = todo.pop()
                for child, name in children.get(pid, []):
                    if name == "vi":
                        self.pid = child
                        return child
                    todo.append(child)
        return self.pid

    def _reads(self, pid):
        for line in open(f"/proc/{pid}/io"):
            if line.startswith("syscr:"):
                return int(line.split()[1])
        return 0

    def _unread_input(self, pid):
        """Bytes typed that the editor has not read yet."""
        if self.tty is None:
            self.tty = os.open(f"/proc/{pid}/fd/0", os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        return struct.unpack("i", fcntl.ioctl(self.tty, termios.FIONREAD, b"\0" * 4))[0]

    def _close_tty(self):
        if self.tty is not None:
            os.close(self.tty)
            self.tty = None

    def wait_idle(self, timeout=10):
        """Waits until the editor has read every key sent and is waiting for
        the next one without a time-out (blocked in poll(..., -1)), pumping
        its output meanwhile. Returns False when it has ended.

        Reads of files and of the terminal's own answers also count as read
        calls, so the count is taken again at each idle point: it only tells
        that the keys sent since have been read."""
        end = time.monotonic() + timeout
        while True:
            if not self.proc.isalive():
                self._close_tty()
                while self._pump(0.05):
                    pass
                return False
            try:
                pid = self._vi_pid()
                if pid is not None:
                    reads = self._reads(pid)
                    call = open(f"/proc/{pid}/syscall").read().split()
                    if self.read_base is None and call[:1] == ["168"] and call[3] == "0xffffffff":
                        self.read_base = reads
                    if self.read_base is not None and reads >= self.read_base + self.sent \
                            and call[:1] == ["168"] and call[3] == "0xffffffff" \
                            and self._unread_input(pid) == 0:
                        self.read_base = reads - self.sent
                        while self._pump(0.02):
                            pass
                        return True
            except (OSError, IndexError):
                pass
            if time.monotonic() > end:
                raise AssertionError(f"vi is not waiting for keys; screen:\n{self.text()}")
            self._pump(0.01)

    def settle(self):
        self.wait_idle()

    def _write(self, data):
        self.sent += len(data)
        self.proc.send(data)

    def send(self, keys, settle=True):
        """Types keys; a lone ESC is followed by a wait until the editor has
        taken it, so that the next key is not part of an escape sequence."""
        batch = b""
        for part in parse_keys(keys):
            batch += part
            if part == b"\x1b":
                self._write(batch)
                batch = b""
                self.wait_idle()
        if batch:
            self._write(batch)
        if settle:
            self.wait_idle()

    def send_uncounted(self, data):
        """Bytes the terminal driver takes itself (signal keys): the editor
        never reads them."""
        self.proc.send(data)

    def wait_keys_read(self, timeout=10):
        """Waits until the editor has read every key sent, busy or not."""
        pid = self._vi_pid()
        end = time.monotonic() + timeout
        while self._reads(pid) < self.read_base + self.sent:
            if time.monotonic() > end:
                raise AssertionError(f"vi did not read its keys; screen:\n{self.text()}")
            self._pump(0.01)

    def interrupt(self, timeout=10):
        """Types Ctrl-C and waits until the editor has taken the signal (it
        reads its wake-up pipe then) and waits for keys again."""
        pid = self._vi_pid()
        before = self._reads(pid)
        self.send_uncounted(b"\x03")
        end = time.monotonic() + timeout
        while self._reads(pid) == before:
            if time.monotonic() > end:
                raise AssertionError(f"vi never took the interrupt; screen:\n{self.text()}")
            self._pump(0.01)
        self.wait_idle(timeout)

    def state(self):
        stat = open(f"/proc/{self._vi_pid()}/stat").read()
        return stat[stat.rindex(")") + 2]

    def lines(self):
        return [line.rstrip() for line in self.screen.display]

    def text(self):
        return "\n".join(self.lines())

    def status_line(self):
        return self.lines()[-1]

    def cursor(self):
        return (self.screen.cursor.y, self.screen.cursor.x)

    def wait_for(self, pattern, timeout=10):
        """Waits until the screen shows pattern (a text or a regular expression)."""
        end = time.monotonic() + timeout
        while True:
            shown = self.text()
            found = re.search(pattern, shown) if isinstance(pattern, re.Pattern) \
                else pattern in shown
            if found:
                return shown
            if time.monotonic() > end:
                raise AssertionError(f"{pattern!r} not on the screen:\n{shown}")
            if self._pump(0.1) is None:
                raise AssertionError(f"vi ended before {pattern!r}; screen:\n{shown}")

    def wait_exit(self, timeout=10):
        self._close_tty()
        end = time.monotonic() + timeout
        while self.proc.isalive():
            if time.monotonic() > end:
                self.proc.kill(9)
                raise AssertionError(f"vi did not exit; screen:\n{self.text()}")
            self._pump(0.1)
        while self._pump(0.05):
            pass
        self.proc.close()
        self.status = self.proc.exitstatus
        return self.status

    def close(self):
        self._close_tty()
        if self.proc.isalive():
            self.proc.kill(9)
        self.proc.close(force=True)


def edit_file(vi, path, text, keys, finish=":wq<CR>", **kw):
    """Writes text (str or bytes) to path, edits it with keys, saves with
    finish, and returns the file's bytes after vi has exited."""
    data = text.encode("latin-1") if isinstance(text, str) else text
    path.write_bytes(data)
    editor = vi([path.name], cwd=path.parent, **kw)
    editor.send(keys + finish, settle=False)
    status = editor.wait_exit()
    assert status == 0, editor.text()
    return path.read_bytes()
