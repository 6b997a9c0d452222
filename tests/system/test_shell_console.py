"""The operator's view: init starts /bin/sh on the console, commands run at
its prompt, and a shell that exits is reported and replaced."""

import re
import time

import pytest

from console import Guest


@pytest.mark.parametrize("command,output", [
    ("echo $((6 * 7))", "42\n"),
    ("x=world; echo \"hello $x\"", "hello world\n"),
    ("for i in 1 2 3; do echo -n $i; done; echo", "123\n"),
    ("echo piped | cat", "piped\n"),
    ("echo $(echo inner) ${undefined:-default}", "inner default\n"),
    ("f() { return 3; }; f; echo $?", "3\n"),
    ("cd /bin && pwd", "/bin\n"),
    ("[ -d /bin ] && test 1 -lt 2 && command -v cd && echo yes", "cd\nyes\n"),
    ("set -- -a -b; while getopts ab o; do echo $o; done", "a\nb\n"),
])
def test_commands_at_the_prompt(console, command, output):
    assert console.run(command) == output


def test_a_syntax_error_leaves_the_shell_at_its_prompt(console):
    out = console.run("echo )")
    assert "syntax error" in out
    assert console.run("echo still here") == "still here\n"


def test_an_unknown_command_is_not_found(console):
    out = console.run("nosuchcommand; echo $?")
    assert re.fullmatch(r".*nosuchcommand: not found\n127\n", out, re.S), out


def test_exit_is_reported_by_init_and_a_new_shell_starts(console):
    console.mark = len(console.text)
    console.sendline("exit 3")
    report = console.wait_for(re.compile(r"\[init\] pid(\d+) has exited with code (\d+)\n"),
                              start=console.mark)
    assert report.group(2) == str(3 << 8)
    console.mark = report.end()
    console.mark = console.prompt()
    assert console.run("echo again") == "again\n"


def start_cat(console):
    """Starts cat at the prompt and returns once cat itself reads the
    terminal: a line typed to it comes back twice, echoed and copied."""
    console.mark = len(console.text)
    console.sendline("cat")
    console.wait_for("cat\n", start=console.mark)
    console.sendline("ready")
    console.wait_for("ready\nready\n", start=console.mark)


def stop_cat_with_ctrl_z(console):
    """Starts cat at the prompt, stops it with Ctrl-Z and waits for its report
    and the next prompt."""
    start_cat(console)
    console.send("\x1a")
    stopped = console.wait_for(re.compile(r"\[1\]\+  Stopped +cat\n"), start=console.mark)
    console.mark = stopped.end()
    console.mark = console.prompt()


def jobs_once_stopped(console, stopped):
    """The jobs listing once it is the stopped line alone: the job stops when
    it gets to read the terminal, and the report of the stop may come
    before any prompt, also right after a listing that still said Running."""
    deadline = time.monotonic() + console.timeout
    while True:
        listing = console.run("jobs")
        if stopped.fullmatch(listing) or time.monotonic() > deadline:
            return listing
        time.sleep(0.1)


@pytest.fixture(params=["program", "applet"])
def either_init(request):
    """The shell on the console under each init: the init program's child
    takes the console as its terminal itself, the init applet's login shell
    is given it."""
    if request.param == "program":
        yield request.getfixturevalue("console")
        return
    guest = Guest(init="applet")
    try:
        guest.mark = guest.prompt()
        yield guest
    finally:
        guest.poweroff()


def test_job_control_at_the_console_prompt(either_init):
    console = either_init
    # Ctrl-C ends the foreground command and the shell stays.
    start_cat(console)
    console.send("\x03")
    console.mark = console.prompt()
    assert console.run("echo status $?") == "status 130\n"
    # Ctrl-Z stops it; jobs lists it; fg resumes it on the terminal.
    stop_cat_with_ctrl_z(console)
    assert re.fullmatch(r"\[1\]\+  Stopped +cat\n", console.run("jobs"))
    console.mark = len(console.text)
    console.sendline("fg")
    console.wait_for("fg\ncat\n", start=console.mark)
    console.sendline("typed to cat")
    console.wait_for("typed to cat\ntyped to cat\n", start=console.mark)
    console.send("\x04")
    console.mark = console.prompt()
    assert console.run("echo done $?; jobs") == "done 0\n"
    # A job put in the background that reads the terminal is stopped by it
    # and does not take the operator's next lines from the shell.
    # (The stop is reported before whichever prompt follows it, which may be
    # the one right after bg.)
    stopped = re.compile(r"\[1\]\+  Stopped \(tty input\) +cat\n")
    stop_cat_with_ctrl_z(console)
    resumed = console.run("bg")
    assert stopped.sub("", resumed) == "[1] cat\n"
    assert stopped.fullmatch(jobs_once_stopped(console, stopped))
    assert console.run("echo still here") == "still here\n"
    console.run("kill -9 %1")
    console.run("wait")
    assert console.run("jobs; echo none") == "none\n"
    # The same for a job started in the background: the lines typed after it
    # reach the shell, and the job is stopped when it reads.
    console.run("cat &")
    typed = "".join(console.run(f"echo line {n}") for n in range(3))
    assert stopped.sub("", typed) == "line 0\nline 1\nline 2\n"
    assert stopped.fullmatch(jobs_once_stopped(console, stopped))
    console.run("kill -9 %1")
    console.run("wait")
    assert console.run("jobs; echo none") == "none\n"
