"""vi on the serial console of the booted system: the terminal driver knows
no size there, so the editor asks the terminal with a cursor position
report; the test answers it as a terminal of 30 rows and 90 columns would,
then edits and saves a file through the console."""

import re
import time


def test_vi_edits_and_saves_a_file_on_the_serial_console(console):
    assert console.run("echo hello > /tmp/f; echo done") == "done\n"
    start = len(console.text)
    console.sendline("vi /tmp/f")
    console.wait_for("\x1b[999;999H\x1b[6n", start=start)
    console.send("\x1b[30;90R")
    # The status line goes to the last of the 30 rows the report gave.
    status = console.wait_for(re.compile(r"\x1b\[30;1H\x1b\[K- /tmp/f 1/1 100%"), start=start)
    console.send("A world")
    console.send("\x1b")
    time.sleep(1)  # longer than the editor's wait for the rest of an escape sequence
    console.wait_for("- /tmp/f [Modified] 1/1 100%", start=status.end())
    console.send("yyp:wq\r")
    console.mark = console.wait_for("\x1b[?1049l", start=status.end()).end()
    console.mark = console.prompt()
    assert console.run("cat /tmp/f") == "hello world\nhello world\n"


def test_vi_takes_a_size_report_that_comes_after_its_wait(console):
    # An operator on a slow link: the terminal answers after the editor drew
    # its 24 rows; the screen is drawn again in the reported size.
    start = len(console.text)
    console.sendline("vi /tmp/late")
    drawn = console.wait_for(re.compile(r"\x1b\[24;1H\x1b\[K- /tmp/late "), start=start)
    console.send("\x1b[30;90R")
    console.wait_for(re.compile(r"\x1b\[30;1H\x1b\[K- /tmp/late "), start=drawn.end())
    console.send(":q\r")
    console.mark = console.wait_for("\x1b[?1049l", start=drawn.end()).end()
    console.mark = console.prompt()
    assert console.run("echo back") == "back\n"


def test_ctrl_backslash_in_vi_gives_the_console_back_usable(console):
    # The quit key ends the editor; the shell after it must still echo and
    # take a line ended by Enter.
    start = len(console.text)
    console.sendline("vi /tmp/quit")
    console.wait_for("\x1b[999;999H\x1b[6n", start=start)
    console.send("\x1b[24;80R")
    drawn = console.wait_for(re.compile(r"\x1b\[24;1H\x1b\[K- /tmp/quit "), start=start)
    console.send("\x1c")
    console.mark = console.wait_for("\x1b[?1049l", start=drawn.end()).end()
    console.mark = console.prompt()
    assert console.run("echo back") == "back\n"


def test_ctrl_z_in_a_shell_command_of_vi_stops_the_editor_too(console):
    # Stopping the command alone would leave the editor waiting for it and
    # the console taking no command: the shell gets the terminal back, and
    # fg goes on with the command.
    start = len(console.text)
    console.sendline("vi /tmp/bang")
    console.wait_for("\x1b[999;999H\x1b[6n", start=start)
    console.send("\x1b[24;80R")
    drawn = console.wait_for(re.compile(r"\x1b\[24;1H\x1b\[K- /tmp/bang "), start=start)
    console.send(":!cat\r")
    console.wait_for(":!cat", start=drawn.end())
    console.send("\x1a")
    stopped = console.wait_for(re.compile(r"\[1\]\+  Stopped +vi /tmp/bang\n"), start=drawn.end())
    console.mark = stopped.end()
    console.mark = console.prompt()
    console.sendline("fg")
    console.wait_for("fg\nvi /tmp/bang\n", start=console.mark)
    console.sendline("typed to cat")
    console.wait_for("typed to cat\ntyped to cat\n", start=console.mark)
    console.send("\x04")
    hit = console.wait_for("[Hit return to continue]", start=console.mark)
    console.send("\r:q\r")
    console.mark = console.wait_for("\x1b[?1049l", start=hit.end()).end()
    console.mark = console.prompt()
    assert console.run("jobs; echo back") == "back\n"
