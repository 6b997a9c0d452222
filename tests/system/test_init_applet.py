"""The init applet as process 1 of the guest: the actions of a test inittab
in order, a respawned child with its log line, terminals by name, a reload
that drops lines, Ctrl-Alt-Del, and the three ways of shutting down (power
off ends QEMU, halt stops the machine, reboot restarts it, which QEMU's
-no-reboot turns into an exit). Few boots: each checks many things."""

import os
import re
import subprocess

import pytest

from console import IMAGE, RUNNER, TEST_PROGRAMS, Guest, make_image

TOOL = "/bin/init_guest_tool"
COUNTER = f"{TOOL} count /tmp/runs 3"

# (line, what it is for); line numbers are those of the file written below.
INITTAB = [
    "# every kind of line the applet reads",
    f"::sysinit:{TOOL} log",
    "::sysinit:/bin/echo sysinit-ran",
    f"::wait:{TOOL} sleep 1 wait-ended",
    f"::once:{TOOL} step /tmp/order 2 slow-once-ended",
    f"::once:{TOOL} step /tmp/order 1 once-ran",
    "this line has no fields",
    "::sometimes:/bin/echo unknown-action",
    "::once:",
    # Waited for, one after the other: a child that ends as the session
    # leader of its terminal hangs that terminal up for everyone else who
    # opened it by name, so a second child on it could lose its output.
    "ttyS0::wait:/bin/echo on-ttyS0",
    "/dev/ttyS0::wait:/bin/echo on-dev-ttyS0",
    "::once:echo \"shell $((6 * 7))\"",
    "::once:/bin/nothere",
    "ttyNONE::respawn:/bin/echo never",
    f"::respawn:{COUNTER}",
    "::askfirst:-/bin/sh",
    "::ctrlaltdel:/bin/echo ctrlaltdel-ran",
    "::shutdown:/bin/echo shutdown-ran",
    # Once the counter has run three times, the table is replaced and init
    # asked to read it again.
    f"::once:/bin/sh -c '{TOOL} until /tmp/runs 3 && cat /etc/inittab.reload > /etc/inittab"
    " && init -q'",
]
BAD_LINES = [7, 8, 9]

RELOADED = [
    "::askfirst:-/bin/sh",
    f"::respawn:{TOOL} hold reloaded-respawn",
    "::ctrlaltdel:/bin/echo ctrlaltdel-ran",
    "::shutdown:/bin/echo shutdown-ran",
]

ASK = "Please press Enter to activate this console. "


@pytest.fixture(scope="module")
def applet_image(tmp_path_factory, boot_files):
    d = tmp_path_factory.mktemp("applet-image")
    (d / "inittab").write_text("".join(line + "\n" for line in INITTAB))
    (d / "inittab.reload").write_text("".join(line + "\n" for line in RELOADED))
    return make_image(d / "applet.cpio", {
        "/etc/inittab": d / "inittab",
        "/etc/inittab.reload": d / "inittab.reload",
        TOOL: TEST_PROGRAMS / "init_guest_tool",
    })


@pytest.fixture
def guest():
    started = []

    def start(*args, **kw):
        g = Guest(*args, init="applet", **kw)
        started.append(g)
        return g

    yield start
    for g in started:
        g.poweroff()


def console_lines(text):
    """The lines init and its actions print, without the system log's and
    without the prompts that may stand before them (the shell's, and the
    askfirst question, which ends without a newline)."""
    prompts = re.compile("^(# |" + re.escape(ASK) + ")+")
    lines = (prompts.sub("", line) for line in text.split("\n"))
    return [line for line in lines if line and not line.startswith("log: ")]


def in_order(lines, wanted):
    """The positions of the wanted lines; fails unless each is there, in order."""
    positions = [lines.index(w) if w in lines else None for w in wanted]
    assert None not in positions, (wanted, lines)
    assert positions == sorted(positions), (wanted, lines)
    return positions


def shell(g, command):
    """What a command at the prompt printed, without the system log's lines
    (they arrive whenever the log receiver gets them)."""
    return "".join(line + "\n" for line in g.run(command).split("\n")[:-1]
                   if not line.startswith("log: "))


def test_actions_respawn_reload_and_power_off(guest, applet_image):
    g = guest(image=applet_image)
    g.mark = g.wait_for(ASK).end()
    start = g.text.index("init started: ")
    lines = console_lines(g.text[start:])

    # Bad lines are reported while the table is read, before any action runs.
    in_order(lines, ["init started: Omnitool v1.36.1 (2023-12-15 07:41:41 UTC)"]
             + [f"Bad inittab entry at line {n}" for n in BAD_LINES] + ["sysinit-ran"])
    # sysinit and wait actions are waited for, in order, terminals named
    # either way; once actions are not (the slow one goes on only once the
    # next one has printed). The other once actions run side by side, each
    # after the wait actions; a command with shell characters runs through
    # the shell. (On a busy machine they may end after the slow one.)
    others = ["shell 42", "can't run '/bin/nothere': No such file or directory"]
    for line in ["slow-once-ended"] + others:
        g.wait_for(line + "\n", start=start)
    lines = console_lines(g.text[start:])
    in_order(lines, ["sysinit-ran", "wait-ended", "on-ttyS0", "on-dev-ttyS0", "once-ran",
                     "slow-once-ended"])
    for line in others:
        in_order(lines, ["on-dev-ttyS0", line])
    assert "unknown-action" not in g.text

    # The counting child exits twice and is started again each time, with
    # the system log told; its third run stays.
    # (The askfirst question ends without a newline, so a line may follow it.)
    g.wait_for(re.compile(r"\brun 3 pid \d+\n"))
    runs = re.findall(r"\brun (\d) pid (\d+)\n", g.text)
    assert [n for n, _ in runs] == ["1", "2", "3"], g.text
    pids = [int(p) for _, p in runs]
    assert len(set(pids)) == 3, pids
    for pid in pids[:2]:
        g.wait_for(f"log: init: process '{COUNTER}' (pid {pid}) exited. "
                   "Scheduling for restart.\n")
    g.wait_for(f"log: init: starting pid {pids[2]}, tty '': '{COUNTER}'\n")

    # The reload (init -q) drops the respawn lines: the one that kept failing
    # to open its terminal is gone, the running counter is left alone; the
    # new respawn line starts.
    reloaded = g.wait_for("reloaded-respawn\n").end()
    g.wait_for("log: init: reloading /etc/inittab\n")
    g.wait_for(f"tty '': '{TOOL} hold reloaded-respawn'\n")
    missing = "can't open /dev/ttyNONE: No such file or directory\n"
    before = g.text[:reloaded].count(missing)
    assert before >= 2, g.text
    assert missing not in g.text[reloaded:]

    # The askfirst shell is a login shell on the console as its terminal.
    g.send("\r")
    g.wait_for("tty '': '-/bin/sh'\n")
    g.mark = g.prompt()
    assert shell(g, "echo $0") == "-/bin/sh\n"
    stat = shell(g, "cat /proc/self/stat").split()
    assert stat[6] != "0", stat  # the terminal it controls

    # The counter of the dropped line is not restarted when it ends.
    counter = pids[2]
    assert shell(g, f"kill -0 {counter}; echo $?") == "0\n"
    shell(g, f"kill {counter}")
    g.wait_for(f"log: init: process '{COUNTER}' (pid {counter}) exited. "
               "Scheduling for restart.\n")
    assert shell(g, f"{TOOL} sleep 2 waited") == "waited\n"
    assert "run 4" not in g.text
    assert g.text.count(missing) == before

    # Ctrl-Alt-Del arrives as SIGINT.
    shell(g, "kill -INT 1")
    g.wait_for("ctrlaltdel-ran\n")

    # poweroff asks init, which runs the shutdown actions, ends every
    # process and powers the machine off: QEMU ends by itself.
    g.mark = len(g.text)
    g.sendline("poweroff")
    assert g.wait_for_end(30) == 0
    lines = console_lines(g.text[g.mark:])
    in_order(lines, ["shutdown-ran", "The system is going down NOW!",
                     "Sent SIGTERM to all processes", "Sent SIGKILL to all processes",
                     "Requesting system poweroff"])
    assert re.search(r"reboot: Power down\n", g.text[g.mark:]), g.text[g.mark:]


def test_halt_stops_the_machine(guest, boot_files):
    # The system's own image: its inittab keeps a shell on the console.
    g = guest(image=IMAGE)
    g.mark = g.prompt()
    g.mark = len(g.text)
    g.sendline("halt")
    g.wait_for("reboot: System halted\n", start=g.mark)
    lines = console_lines(g.text[g.mark:])
    in_order(lines, ["The system is going down NOW!", "Sent SIGTERM to all processes",
                     "Sent SIGKILL to all processes", "Requesting system halt"])
    # A halted machine does not end QEMU; the fixture ends it.
    assert g.proc.isalive()


def test_single_user_shell_and_reboot(guest, applet_image):
    # "single" skips the inittab: only a shell, with the runlevel set (and
    # without the word that chose the init applet).
    g = guest(["single"], image=applet_image)
    g.mark = g.prompt()
    assert g.run("echo $RUNLEVEL $0 ${tnos_init-none}") == "single -/bin/sh none\n"
    assert "sysinit-ran" not in g.text
    g.mark = len(g.text)
    g.sendline("kill -TERM 1")
    assert g.wait_for_end(30) == 0
    lines = console_lines(g.text[g.mark:])
    in_order(lines, ["The system is going down NOW!", "Requesting system reboot"])
    assert re.search(r"reboot: Restarting system\n", g.text[g.mark:]), g.text[g.mark:]


def test_poweroff_f_ends_the_machine_under_the_init_program(boot_files):
    # The init program takes no requests, so -f asks the kernel itself.
    g = Guest(image=IMAGE)
    try:
        g.banner()
        g.mark = g.prompt()
        # Asked without -f, it says that nothing will happen; so does a
        # request to read the inittab again.
        for name in ("poweroff", "halt"):
            assert g.run(f"{name}; echo status $?") == (
                f"{name}: process 1 does not take the request; -f asks the kernel\nstatus 1\n")
        assert g.run("init -q; echo status $?") == (
            "init: process 1 does not take the request\nstatus 1\n")
        g.mark = len(g.text)
        g.sendline("poweroff -f")
        assert g.wait_for_end(30) == 0
        after = g.text[g.mark:]
        assert re.search(r"reboot: Power down\n", after), after
        assert "The system is going down" not in after
    finally:
        g.poweroff()


@pytest.mark.parametrize("how", [["--init", "bogus"], []], ids=["option", "environment"])
def test_the_runner_refuses_an_unknown_init(how):
    env = {**os.environ, "TNOS_INIT": "bogus"} if not how else None
    r = subprocess.run([str(RUNNER), *how], capture_output=True, text=True, timeout=10,
                       stdin=subprocess.DEVNULL, env=env)
    assert (r.stdout, r.stderr, r.returncode) == (
        "", "platform/run: --init takes program or applet, not 'bogus'\n", 2)
