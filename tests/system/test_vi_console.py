"""vi on the serial console of the booted system: the terminal driver knows
no size there, so the editor asks the terminal with a cursor position
report; the test answers it as a terminal of 30 rows and 90 columns would,
then edits and saves a file through the console. A late answer, the quit
key and Ctrl-Z in a shell command must each leave the console usable."""

import re


def test_vi_edits_and_saves_a_file_on_the_serial_console(console):
    assert console.run("echo hello > /tmp/f; echo done") == "done\n"
    start = len(console.text)
    # The editor waits only briefly for the answer, less than a loaded host
    # may take to pass it on: it is typed ahead, behind the command line,
    # and waits in the terminal's queue for the editor to read it.
    console.sendline("vi /tmp/f")
    console.send("\x1b[30;90R")
    console.wait_for("\x1b[999;999H\x1b[6n", start=start)
    # The status line goes to the last of the 30 rows the report gave.
    status = console.wait_for(re.compile(r"\x1b\[30;1H\x1b\[K- /tmp/f 1/1 100%"), start=start)
    console.send("A world")
    console.send("\x1b")
    # The command-mode status line is drawn once the editor has given up
    # waiting for the rest of an escape sequence: the next keys are commands.
    console.wait_for("- /tmp/f [Modified] 1/1 100%", start=status.end())
    console.send("yyp:wq\r")
    console.mark = console.wait_for("\x1b[?1049l", start=status.end()).end()
    console.mark = console.prompt()
    assert console.run("cat /tmp/f") == "hello world\nhello world\n"


def open_vi(console, path, report="\x1b[24;80R"):
    """Starts vi on path at the prompt, answers its size request with report
    (None: no answer) and returns the offset after its first status line."""
    start = len(console.text)
    console.sendline(f"vi {path}")
    console.wait_for("\x1b[999;999H\x1b[6n", start=start)
    if report:
        console.send(report)
    return console.wait_for(re.compile(r"\x1b\[24;1H\x1b\[K- %s " % path), start=start).end()


def back_at_the_prompt(console, after):
    """Waits for vi to leave the screen after offset after, then for the prompt."""
    console.mark = console.wait_for("\x1b[?1049l", start=after).end()
    console.mark = console.prompt()


def test_vi_takes_a_size_report_that_comes_after_its_wait(console):
    # An operator on a slow link: the terminal answers after the editor drew
    # its 24 rows; the screen is drawn again in the reported size.
    drawn = open_vi(console, "/tmp/late", report=None)
    console.send("\x1b[30;90R")
    console.wait_for(re.compile(r"\x1b\[30;1H\x1b\[K- /tmp/late "), start=drawn)
    console.send(":q\r")
    back_at_the_prompt(console, drawn)
    assert console.run("echo back") == "back\n"


def test_ctrl_backslash_in_vi_gives_the_console_back_usable(console):
    # The quit key ends the editor; the shell after it must still echo and
    # take a line ended by Enter.
    drawn = open_vi(console, "/tmp/quit")
    console.send("\x1c")
    back_at_the_prompt(console, drawn)
    assert console.run("echo back") == "back\n"


def test_ctrl_z_in_a_shell_command_of_vi_stops_the_editor_too(console):
    # Stopping the command alone would leave the editor waiting for it and
    # the console taking no command: the shell gets the terminal back, and
    # fg goes on with the command.
    drawn = open_vi(console, "/tmp/bang")
    console.send(":!cat\r")
    console.wait_for(":!cat", start=drawn)
    console.send("\x1a")
    stopped = console.wait_for(re.compile(r"\[1\]\+  Stopped +vi /tmp/bang\n"), start=drawn)
    console.mark = stopped.end()
    console.mark = console.prompt()
    console.sendline("fg")
    console.wait_for("fg\nvi /tmp/bang\n", start=console.mark)
    console.sendline("typed to cat")
    console.wait_for("typed to cat\ntyped to cat\n", start=console.mark)
    console.send("\x04")
    hit = console.wait_for("[Hit return to continue]", start=console.mark)
    console.send("\r:q\r")
    back_at_the_prompt(console, hit.end())
    assert console.run("jobs; echo back") == "back\n"
