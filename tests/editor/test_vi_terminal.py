"""The terminal side: escape sequences, the size from a cursor position
report, window-size changes, suspending with Ctrl-Z and interrupting with
Ctrl-C."""

import os
import signal
import termios
import time

import pytest

ABC = "one two three\nfour five six\nseven eight nine\n"


def test_escape_sequences_are_keys(vi, tmp_path):
    (tmp_path / "f").write_text(ABC)
    editor = vi(["f"])
    editor.send("<Down><Right><Right>")
    assert editor.cursor() == (1, 2)
    editor.send("<End>")
    assert editor.cursor() == (1, 12)
    editor.send("<Home><Up>")
    assert editor.cursor() == (0, 0)
    editor.send("<PgDn>")
    assert (editor.lines()[0], editor.cursor()) == ("seven eight nine", (0, 0))


def test_an_unknown_sequence_is_swallowed(vi, tmp_path):
    (tmp_path / "f").write_text("abc\n")
    editor = vi(["f"])
    editor._write(b"\x1b[Z")
    editor.wait_idle()
    editor.send("x:wq<CR>")
    assert editor.wait_exit() == 0
    assert (tmp_path / "f").read_text() == "bc\n"


def test_esc_and_a_key_typed_together(vi, tmp_path):
    (tmp_path / "f").write_text("abc\n")
    editor = vi(["f"])
    editor._write(b"iXY\x1bx")
    editor.wait_idle()
    editor.send(":wq<CR>")
    assert editor.wait_exit() == 0
    assert (tmp_path / "f").read_text() == "Xabc\n"


@pytest.mark.parametrize("typed,want", [
    (b"ihello\x1bo\tindented line\x1b", "helloabc\n\tindented line\n"),  # one paste
    (b"A!\x1b\x1bx", "abc\n"),                       # ESC twice, then a command
    (b"ix\x1b0yyp", "xabc\nxabc\n"),                # ESC and a count-free command
])
def test_keys_typed_ahead_after_esc_are_kept(vi, tmp_path, typed, want):
    # Only '[' or 'O' can begin a terminal's sequence; other bytes that
    # arrive with the ESC are the next keys, not part of an unknown sequence.
    (tmp_path / "f").write_text("abc\n")
    editor = vi(["f"])
    editor._write(typed)
    editor.wait_idle()
    editor.send(":wq<CR>")
    assert editor.wait_exit() == 0
    assert (tmp_path / "f").read_text() == want


def test_the_size_comes_from_a_cursor_report(vi, tmp_path):
    (tmp_path / "f").write_text("x" * 90 + "\n")
    editor = vi(["f"], rows=30, cols=100, pty_size=(0, 0),
                env={"LINES": None, "COLUMNS": None})
    assert b"\x1b[999;999H\x1b[6n" in editor.raw
    assert editor.lines()[0] == "x" * 90
    assert editor.lines()[29] == "- f 1/1 100%"


def test_without_a_report_the_size_is_24_by_80(vi, tmp_path):
    (tmp_path / "f").write_text("x" * 90 + "\n")
    editor = vi(["f"], rows=30, cols=100, pty_size=(0, 0), answer_reports=False,
                env={"LINES": None, "COLUMNS": None})
    assert editor.lines()[0] == "x" * 80
    assert editor.lines()[23] == "- f 1/1 100%"


def test_a_report_that_comes_late_still_gives_the_size(vi, tmp_path):
    # Past the editor's wait (a remote terminal, a loaded host) the answer
    # arrives among the keys: it sizes the screen and is no command.
    (tmp_path / "f").write_text("x" * 90 + "\n")
    editor = vi(["f"], rows=30, cols=100, pty_size=(0, 0), answer_reports=False,
                env={"LINES": None, "COLUMNS": None})
    assert editor.lines()[23] == "- f 1/1 100%"
    editor._write(b"\x1b[30;100R")
    editor.wait_idle()
    assert editor.lines()[0] == "x" * 90
    assert editor.lines()[29] == "- f 1/1 100%"
    assert "not implemented" not in "".join(editor.lines())


def test_keys_typed_before_the_report_are_kept(vi, tmp_path):
    # Typed ahead of the terminal's answer (a paste, a slow link): the first
    # key is a command like the others, and the answer still sizes the screen.
    (tmp_path / "f").write_text("abc\n")
    editor = vi(["f"], rows=30, cols=100, pty_size=(0, 0), answer_reports=False,
                env={"LINES": None, "COLUMNS": None}, wait=False)
    # Waiting for the answer to its size request (0x64: 100 ms); the keys
    # are read before the editor first waits for keys, so they are part of
    # the count it starts from.
    editor.wait_syscall(168, "0x64")
    editor.send_uncounted(b"ihello\x1b")
    editor.wait_idle()
    editor._write(b"\x1b[30;100R")
    editor.wait_idle()
    assert editor.lines()[29] == "- f [Modified] 1/1 100%"
    editor.send(":wq<CR>")
    assert editor.wait_exit() == 0
    assert (tmp_path / "f").read_text() == "helloabc\n"


def test_a_report_where_the_driver_knows_the_size_is_no_key(vi, tmp_path):
    (tmp_path / "f").write_text("abc\n")
    editor = vi(["f"], rows=30, cols=100)
    editor._write(b"\x1b[12;40R")
    editor.wait_idle()
    assert editor.lines()[29] == "- f 1/1 100%"
    editor.send("x:wq<CR>")
    assert editor.wait_exit() == 0
    assert (tmp_path / "f").read_text() == "bc\n"


@pytest.mark.parametrize("reply,rows,cols", [
    ("\x1b[30;100R", 30, 100),
    ("\x1b[12;40R", 12, 40),
    ("\x1b[0;80R", 24, 80),
    ("\x1b[40000;80R", 24, 80),
    ("\x1b[30;0R", 24, 80),
    ("\x1b[30R", 24, 80),
])
def test_cursor_reports_accepted_and_refused(vi, tmp_path, reply, rows, cols):
    (tmp_path / "f").write_text("x" * 120 + "\n")
    editor = vi(["f"], rows=30, cols=100, pty_size=(0, 0), answer_reports=reply,
                env={"LINES": None, "COLUMNS": None})
    assert editor.lines()[0] == "x" * min(cols, 100)
    assert editor.lines()[rows - 1] == "- f 1/1 100%"


def test_lines_and_columns_give_the_size(vi, tmp_path):
    (tmp_path / "f").write_text("x\n")
    editor = vi(["f"], rows=30, cols=100, pty_size=(0, 0),
                env={"LINES": "12", "COLUMNS": "50"})
    assert b"\x1b[6n" not in editor.raw
    assert editor.lines()[11] == "- f 1/1 100%"


def wait_state(editor, wanted):
    end = time.monotonic() + 10
    while editor.state() != wanted:
        assert time.monotonic() < end, f"state {editor.state()}, wanted {wanted}"
        time.sleep(0.02)


def test_ctrl_z_suspends_with_the_terminal_restored(vi, tmp_path):
    (tmp_path / "f").write_text(ABC)
    editor = vi(["f"])
    lflag_raw = termios.tcgetattr(editor.proc.child_fd)[3]
    assert not lflag_raw & termios.ICANON
    editor.send_uncounted(b"\x1a")
    wait_state(editor, "T")
    lflag = termios.tcgetattr(editor.proc.child_fd)[3]
    assert lflag & termios.ICANON and lflag & termios.ECHO
    os.kill(editor._vi_pid(), signal.SIGCONT)
    editor.wait_idle()
    assert not termios.tcgetattr(editor.proc.child_fd)[3] & termios.ICANON
    editor.send("x:wq<CR>")
    assert editor.wait_exit() == 0
    assert (tmp_path / "f").read_text() == ABC[1:]


def test_ctrl_c_abandons_the_command_and_goes_to_the_start(vi, tmp_path):
    (tmp_path / "f").write_text(ABC)
    editor = vi(["f"])
    editor.send("Gw")
    assert editor.cursor() == (2, 6)
    editor.send("d", settle=False)
    editor.wait_idle()
    editor.interrupt()
    assert editor.cursor() == (0, 0)
    editor.send("x:wq<CR>")
    assert editor.wait_exit() == 0
    assert (tmp_path / "f").read_text() == ABC[1:]


def test_ctrl_c_ends_a_long_command_promptly(vi, tmp_path):
    (tmp_path / "f").write_text("a\n" * 1000)
    editor = vi(["f"])
    editor.send("G/a<CR>")
    editor.send("999999999n", settle=False)
    editor.wait_keys_read()
    editor.interrupt(timeout=5)
    assert editor.cursor() == (0, 0)
    editor.send("x:wq<CR>")
    assert editor.wait_exit() == 0
    assert (tmp_path / "f").read_text() == "\n" + "a\n" * 999


@pytest.mark.parametrize("env,keys", [
    ({}, ""),
    # A shell command among the start-up commands: raw mode is on before
    # the first file is edited, and the settings to restore stay those
    # found at the start.
    ({"EXINIT": "!true"}, "<CR>"),
], ids=["plain", "a shell command at start-up"])
def test_the_terminal_is_restored_on_exit(vi, tmp_path, env, keys):
    (tmp_path / "f").write_text(ABC)
    editor = vi(["f"], env=env)
    editor.send(keys)
    assert not termios.tcgetattr(editor.proc.child_fd)[3] & termios.ICANON
    editor.send(":q<CR>", settle=False)
    end = time.monotonic() + 10
    while editor.proc.isalive() and time.monotonic() < end:
        editor._pump(0.05)
    lflag = termios.tcgetattr(editor.proc.child_fd)[3]
    assert lflag & termios.ICANON and lflag & termios.ECHO
    assert editor.wait_exit() == 0
    assert editor.raw.endswith(b"\x1b[?1049l")


@pytest.mark.parametrize("signo", [signal.SIGTERM, signal.SIGQUIT])
def test_a_terminating_signal_restores_the_terminal(vi, tmp_path, signo):
    (tmp_path / "f").write_text(ABC)
    editor = vi(["f"])
    if signo == signal.SIGQUIT:
        editor._write(b"\x1c")  # Ctrl-\ on the terminal, as an operator types it
    else:
        os.kill(editor._vi_pid(), signo)
    end = time.monotonic() + 10
    while editor.proc.isalive() and time.monotonic() < end:
        editor._pump(0.05)
    lflag = termios.tcgetattr(editor.proc.child_fd)[3]
    assert lflag & termios.ICANON and lflag & termios.ECHO
    editor.wait_exit()
    assert (editor.proc.signalstatus, editor.raw.endswith(b"\x1b[?1049l")) == (signo, True)


def test_ctrl_c_while_a_file_is_opened_is_ignored(vi, tmp_path):
    (tmp_path / "f").write_text(ABC)
    # Waiting for the answer to its size request (0x64: 100 ms). The wait is
    # short enough for a loaded machine to let it pass unseen, and the
    # editor waits for keys (0xffffffff) then: it is started again.
    for _ in range(20):
        editor = vi(["f"], pty_size=(0, 0), answer_reports=False,
                    env={"LINES": None, "COLUMNS": None}, wait=False)
        if editor.wait_syscall(168, "0x64", later_arg="0xffffffff"):
            break
        editor.close()
    else:
        pytest.fail("the editor's wait for its size was never seen")
    os.kill(editor._vi_pid(), signal.SIGINT)
    editor.wait_idle()
    assert editor.lines()[23] == "- f 1/3 33%"
    editor.send("x:wq<CR>", settle=False)
    assert editor.wait_exit() == 0
    assert (tmp_path / "f").read_text() == ABC[1:]


@pytest.mark.parametrize("before,after,want", [
    # The typing before the interrupt is one change: the later ones are
    # undone first, in their order.
    ("iabc<BS>", "x:s/a/b/<CR>uu", "ababc\ndef\n"),
    # A Ctrl-V waiting for its key leaves no placeholder behind.
    ("ix<C-v>", "u", "abc\ndef\n"),
    # The typing of a later insert is no part of the interrupted o.
    ("o", "iq<Esc>u", "abc\n\ndef\n"),
], ids=["typing and backspace", "a pending Ctrl-V", "an interrupted o"])
def test_ctrl_c_in_insert_mode_keeps_the_text_and_undo_sound(vi, tmp_path, before, after, want):
    (tmp_path / "f").write_text("abc\ndef\n")
    editor = vi(["f"])
    editor.send(before)
    editor.interrupt()
    editor.send(after + ":wq<CR>", settle=False)
    assert editor.wait_exit() == 0
    assert (tmp_path / "f").read_text() == want
