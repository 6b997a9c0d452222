"""Drives vi on a pseudo-terminal of a fixed size and reads back what a
terminal would show: pexpect runs the editor, pyte renders its output.

Keys are written in a small notation: <Esc>, <CR>, <BS>, <Tab>, <C-x> for a
control key, <Up>/<Down>/<Left>/<Right>/<Home>/<End>/<Ins>/<Del>/<PgUp>/
<PgDn> for the keys that send escape sequences, <lt> for '<'. A lone ESC is
followed by a pause longer than the editor's 50 ms escape wait, so that the
next key is not taken as part of an escape sequence.
"""

import os
import re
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
ESC_PAUSE = 0.15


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
                 executable=None):
        self.rows, self.cols = rows, cols
        self.screen = pyte.Screen(cols, rows)
        self.stream = pyte.ByteStream(self.screen)
        full_env = {"PATH": f"{LINKS}:/usr/bin:/bin", "HOME": str(cwd), "LC_ALL": "C",
                    "TERM": "xterm"}
        for name, value in (env or {}).items():
            if value is None:
                full_env.pop(name, None)
            else:
                full_env[name] = value
        self.raw = b""
        self.proc = pexpect.spawn(str(executable or LINKS / "vi"), [str(a) for a in args],
                                  cwd=str(cwd), env=full_env, dimensions=(rows, cols),
                                  preexec_fn=preexec_fn, timeout=10)
        self.status = None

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

    def settle(self, quiet=0.2, limit=10):
        """Reads output until none has come for quiet seconds."""
        end = time.monotonic() + limit
        while time.monotonic() < end:
            if not self._pump(quiet):
                return

    def send(self, keys, settle=True):
        parts = parse_keys(keys)
        for i, part in enumerate(parts):
            self.proc.send(part)
            if part == b"\x1b" and i + 1 < len(parts):
                self._pump(ESC_PAUSE)
        if settle:
            self.settle()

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
        if self.proc.isalive():
            self.proc.kill(9)
        self.proc.close(force=True)
