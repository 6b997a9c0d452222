"""Random key sequences from the whole command set on random texts (empty,
without a final newline, with NUL bytes, with long lines), checking after
each what must always hold: the editor is alive; a written file holds only
bytes of the text or typed ones, and still ends in a newline if the text
did; the status line's position is the cursor's; undoing every change gives
back the original bytes; leaving restores the terminal.

A short run with a fixed seed is part of make check; for a longer hunt:
    VI_RANDOM_SEED=7 VI_RANDOM_COUNT=300 python3 -m pytest -n 4 tests/editor/test_vi_random.py
A failure names its seed and case and the shortest sequence found that
still fails."""

import os
import random
import re
import termios
import time

import pytest

from vidriver import Vi
from vi_random import TYPED, random_text, sequence

SEED = int(os.environ.get("VI_RANDOM_SEED", "1515"))
COUNT = int(os.environ.get("VI_RANDOM_COUNT", "8"))
LENGTH = 25
MARK = b"\x01\x02"


def allowed_bytes(text):
    letters = TYPED.encode() + text
    return set(text) | set(TYPED.encode()) | set(bytes(letters).swapcase()) | set(b"\n\t ")


def check(tmp_path, text, keys):
    """Runs one sequence; the first invariant broken, or None."""
    path = tmp_path / "f"
    path.write_bytes(text)
    for name in ("w1", "w2", "w3"):
        if (tmp_path / name).exists():
            (tmp_path / name).unlink()
    editor = Vi(["f"], tmp_path)
    try:
        return run_checks(editor, tmp_path, text, keys)
    except AssertionError as e:
        return f"the editor stopped answering: {str(e).splitlines()[0]}"
    finally:
        editor.close()


def status(editor):
    return editor.status_line()


def run_checks(editor, tmp_path, text, keys):
    editor.send("".join(keys) + "<Esc>")
    if not editor.proc.isalive():
        return "the editor ended"
    editor.send(":w w1<CR>")
    written = (tmp_path / "w1").read_bytes() if (tmp_path / "w1").exists() else None
    if written is None:
        return f"no file written: {status(editor)!r}"
    stray = set(written) - allowed_bytes(text)
    if stray:
        return f"bytes neither in the text nor typed: {sorted(stray)}"
    if (not text or text.endswith(b"\n")) and written and not written.endswith(b"\n"):
        return f"the text lost its final newline: {written[-20:]!r}"
    # A mark typed at the cursor tells the cursor's line.
    editor.send("i<C-a><C-b><Esc>")
    shown = status(editor)
    editor.send(":w w2<CR>")
    marked = (tmp_path / "w2").read_bytes()
    at = marked.find(MARK)
    line = marked.count(b"\n", 0, at) + 1
    total = marked.count(b"\n") + (not marked.endswith(b"\n"))
    want = f"{line}/{total} {line * 100 // total}%"
    if not shown.endswith(" " + want):
        return f"status line {shown!r}, the cursor is at {want}"
    for _ in range(40):
        editor.send("u" * 25)
        if status(editor) == "Already at oldest change":
            break
    else:
        return f"undo never reached the oldest change: {status(editor)!r}"
    editor.send(":w w3<CR>")
    undone = (tmp_path / "w3").read_bytes()
    if undone != text:
        return f"undoing every change gives {undone[:60]!r}, not {text[:60]!r}"
    editor.send(":q!<CR>", settle=False)
    end = time.monotonic() + 10
    while editor.proc.isalive() and time.monotonic() < end:
        editor._pump(0.05)
    # Read while the terminal is still open, before the editor is reaped.
    lflag = termios.tcgetattr(editor.proc.child_fd)[3]
    if editor.wait_exit() != 0:
        return f"exit status {editor.status}"
    if not (lflag & termios.ICANON and lflag & termios.ECHO):
        return "the terminal was left raw"
    if not editor.raw.endswith(b"\x1b[?1049l"):
        return "the normal screen was not restored"
    return None


def shrink(tmp_path, text, keys, failure):
    """Leaves out commands while the sequence still fails."""
    runs = 0
    chunk = len(keys) // 2
    while chunk >= 1 and runs < 60:
        i = 0
        while i < len(keys) and runs < 60:
            shorter = keys[:i] + keys[i + chunk:]
            runs += 1
            result = check(tmp_path, text, shorter)
            if result:
                keys, failure = shorter, result
            else:
                i += chunk
        chunk //= 2
    return keys, failure


@pytest.mark.parametrize("case", range(COUNT))
def test_random_keys_keep_the_text_sound(tmp_path, case):
    rng = random.Random(f"{SEED}/{case}")
    text = random_text(rng)
    keys = sequence(rng, LENGTH)
    failure = check(tmp_path, text, keys)
    if failure:
        keys, failure = shrink(tmp_path, text, keys, failure)
        pytest.fail(f"seed {SEED} case {case}: {failure}\n  text {text[:200]!r}\n"
                    f"  keys {''.join(keys)!r}")
