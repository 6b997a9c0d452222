"""vi on the serial console of the booted system: the terminal driver knows
no size there, so the editor asks the terminal with a cursor position
report; the test answers it as a terminal of 30 rows and 90 columns would,
then edits and saves a file through the console."""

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
