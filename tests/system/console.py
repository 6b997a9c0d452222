"""Drives a TNOS guest under QEMU through its serial console: boot, wait for
a text, send a line, power off. Every system test goes through this.

The guest is booted by platform/run, the same runner `make run` uses, so the
tests see the system exactly as an operator at the console does.
"""

import os
import re
import subprocess
import time
from pathlib import Path

import pexpect

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("TNOS_BUILD", ROOT / "build")).resolve()
RUNNER = ROOT / "platform" / "run"
MKIMAGE = ROOT / "platform" / "mkimage.sh"
KERNEL = BUILD / "platform" / "vmlinuz"
IMAGE = BUILD / "platform" / "tnos.cpio"
TEST_PROGRAMS = BUILD / "test-programs"

BANNER = "***** TNOS INIT SYSTEM *****"
PROMPT = "# "
# Ctrl-A then x: QEMU's own key for quitting, read from the console.
QEMU_QUIT = "\x01x"


def make_image(out, files):
    """A boot image with test files added or replacing the system's:
    files maps a path in the image to a file on this machine."""
    extras = [f"{dest}={source}" for dest, source in files.items()]
    subprocess.run([str(MKIMAGE), str(out), str(BUILD), *extras], check=True)
    return Path(out)


class Guest:
    """One booted guest. The console text is kept as it arrives, with the
    carriage returns of the serial line removed."""

    def __init__(self, init_args=(), image=IMAGE, timeout=60, init="program"):
        """init is "program" (the system's init) or "applet" (omnitool's,
        which reads /etc/inittab)."""
        self.timeout = timeout
        self.started = time.monotonic()
        self.proc = pexpect.spawn(
            str(RUNNER), ["--kernel", str(KERNEL), "--image", str(image), "--init", init,
                          "--", *init_args],
            encoding="utf-8", codec_errors="replace", timeout=timeout,
            dimensions=(50, 200), env={**os.environ, "TERM": "dumb"})
        self.text = ""
        # Where the next prompt is looked for: after what was already used.
        self.mark = 0

    def _pull(self, timeout):
        try:
            chunk = self.proc.read_nonblocking(65536, timeout=timeout)
        except pexpect.TIMEOUT:
            return False
        except pexpect.EOF:
            raise AssertionError(f"the guest stopped; console so far:\n{self.text}")
        self.text += chunk.replace("\r", "")
        return True

    def wait_for(self, pattern, timeout=None, start=0):
        """Waits until the console (from offset start) matches pattern, a
        text or a compiled regular expression; returns the match."""
        deadline = time.monotonic() + (timeout or self.timeout)
        while True:
            found = self._search(pattern, start)
            if found:
                return found
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(
                    f"no {pattern!r} on the console after {timeout or self.timeout}s; "
                    f"console:\n{self.text}")
            self._pull(min(left, 0.5))

    def _search(self, pattern, start):
        if isinstance(pattern, re.Pattern):
            return pattern.search(self.text, start)
        at = self.text.find(pattern, start)
        if at < 0:
            return None
        return re.compile(re.escape(pattern)).search(self.text, at)

    def wait_for_lines(self, count, start=0, timeout=None):
        """The first count complete lines from offset start."""
        self.wait_for(re.compile(r"(?:[^\n]*\n){%d}" % count), timeout, start)
        return self.text[start:].split("\n")[:count]

    def banner(self, timeout=None):
        """Waits for the next banner of an init; returns the offset just after its line."""
        self.mark = self.wait_for(BANNER + "\n", timeout, self.mark).end()
        return self.mark

    def send(self, text):
        self.proc.send(text)

    def sendline(self, line):
        """Types a line; Enter is a carriage return, as on a real terminal."""
        self.proc.send(line + "\r")

    def prompt(self, prompt=PROMPT, timeout=None):
        """Waits for the next prompt; returns the offset just after it."""
        return self.wait_for(prompt, timeout, self.mark).end()

    def run(self, command, prompt=PROMPT, timeout=None):
        """Types command at a prompt and returns what it printed before the
        next prompt, without the echoed command line."""
        self.mark = len(self.text)
        self.sendline(command)
        echoed = self.wait_for(command + "\n", timeout, self.mark).end()
        found = self.wait_for(prompt, timeout, echoed)
        self.mark = found.end()
        return self.text[echoed:found.start()]

    def wait_for_end(self, timeout=None):
        """Waits until QEMU ends by itself (the guest powered off or rebooted);
        returns its exit status."""
        deadline = time.monotonic() + (timeout or self.timeout)
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"QEMU still runs after {timeout or self.timeout}s; "
                                     f"console:\n{self.text}")
            try:
                chunk = self.proc.read_nonblocking(65536, timeout=min(left, 0.5))
                self.text += chunk.replace("\r", "")
            except pexpect.TIMEOUT:
                pass
            except pexpect.EOF:
                self.proc.close()
                return self.proc.exitstatus

    def poweroff(self):
        """Ends the guest the way an operator leaves QEMU; kills it if that fails."""
        if not self.proc.isalive():
            return
        try:
            self.proc.send(QEMU_QUIT)
            self.proc.expect(pexpect.EOF, timeout=10)
        except (pexpect.TIMEOUT, OSError):
            pass
        self.proc.close(force=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.poweroff()
