"""The init applet, halt and poweroff as process 1 of a fresh pid and mount
namespace, rooted in a directory tree the test builds: there kill(-1)
reaches only the namespace's processes and the kernel's reboot ends the
namespace instead of the machine (killing its process 1 with SIGINT for a
halt or power-off and SIGHUP for a reboot). Nothing here runs outside a
namespace; the booted guest (tests/system) checks the real machine.

init's own messages are "\\r" + text + "\\n" on standard error; the test
reads standard output and error through one pipe, so their order shows."""

import os
import shutil
import signal
import subprocess

import pytest

from harness import OMNITOOL, TEST_PROGRAMS

VERSION = "Omnitool v1.36.1 (2023-12-15 07:41:41 UTC)"
STARTED = f"\rinit started: {VERSION}\n"
GOING_DOWN = ("\rThe system is going down NOW!\n"
              "\rSent SIGTERM to all processes\n"
              "\rSent SIGKILL to all processes\n")
# What the namespace's end looks like from outside: unshare ends with the
# signal that killed its child.
HALTED = -signal.SIGINT
REBOOTED = -signal.SIGHUP


@pytest.fixture
def root(tmp_path):
    root = tmp_path / "root"
    for d in ("bin", "etc/init.d", "proc", "tmp", "dev"):
        (root / d).mkdir(parents=True)
    shutil.copy(OMNITOOL, root / "bin" / "omnitool")
    for name in ("sh", "echo", "init", "halt", "poweroff", "kill", "cat"):
        os.symlink("omnitool", root / "bin" / name)
    tool = TEST_PROGRAMS / "init_guest_tool"
    assert tool.exists(), f"{tool} was not built"
    shutil.copy(tool, root / "bin" / "tool")
    return root


def inittab(root, *lines):
    (root / "etc" / "inittab").write_text("".join(line + "\n" for line in lines))


def in_namespace(root, argv=("/bin/init",), stdin=b"", timeout=30, proc=True, env=None):
    """Runs argv as process 1 of a new namespace rooted at root; returns the
    merged output and unshare's status. --kill-child ends the namespace if
    the test gives up on it. proc=False leaves /proc empty."""
    mount = "--mount-proc=/proc" if proc else "--mount"
    r = subprocess.run(
        ["unshare", "--pid", "--fork", "--kill-child", mount, f"--root={root}", *argv], input=stdin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
        timeout=timeout, env={"PATH": "/usr/bin:/bin", "LC_ALL": "C", **(env or {})})
    return r.stdout.decode(), r.returncode


def test_actions_run_in_order_and_poweroff_shuts_down(root):
    inittab(root,
            "# comment",
            "::sysinit:/bin/echo sysinit",
            "::wait:/bin/tool sleep 1 waited",
            "no fields here",
            # The first once action waits for the second: neither is waited for.
            "::once:/bin/tool step /tmp/order 2 slow-once",
            "::once:/bin/tool step /tmp/order 1 quick-once   # a comment ends the command",
            "::bogus:/bin/echo never",
            "::once:",
            "  :: once :/bin/echo never",
            "::respawn: \t ",
            "::shutdown:/bin/echo shutdown-action",
            "",
            "  \t ",
            "   # an indented comment",
            "\t#::once:/bin/echo never",
            "::once:/bin/sh -c '/bin/tool step /tmp/order 3 ending; poweroff'")
    out, status = in_namespace(root)
    assert (out, status) == (
        STARTED
        + "".join(f"\rBad inittab entry at line {n}\n" for n in (4, 7, 8, 9, 10))
        + "sysinit\nwaited\nquick-once\nslow-once\nending\nshutdown-action\n"
        + GOING_DOWN + "\rRequesting system poweroff\n", HALTED)


def test_commands_words_shell_and_failures(root):
    inittab(root,
            "::wait:/bin/echo  two\tspaced   words",
            "::wait:echo found on the PATH",
            "::wait:echo \"through $((6 * 7))\" the shell",
            "::wait:/bin/nothere with words",
            "::wait:/etc/inittab is no program",
            "::wait:inittab is not on the PATH",
            "/dev/ttyNONE::wait:/bin/echo never",
            "::wait:-echo login $0",
            # A line of a file written with CRLF ends.
            "::wait:/bin/echo crlf ends\r",
            "::once:/bin/halt -f\r")
    out, status = in_namespace(root)
    # halt -f asks the kernel itself: no shutdown sequence.
    assert (out, status) == (
        STARTED + "two spaced words\nfound on the PATH\nthrough 42 the shell\n"
        "\rcan't run '/bin/nothere': No such file or directory\n"
        "\rcan't run '/etc/inittab': Permission denied\n"
        "\rcan't run 'inittab': No such file or directory\n"
        "\rcan't open /dev/ttyNONE: No such file or directory\n"
        "login -/bin/sh\ncrlf ends\n", HALTED)


def start_up_script(root):
    rcs = root / "etc" / "init.d" / "rcS"
    rcs.write_text("#!/bin/sh\necho rcS ran\n")
    rcs.chmod(0o755)


def test_without_inittab_the_built_in_table_is_used(root):
    start_up_script(root)
    # The console's askfirst shell reads Enter, then these commands.
    out, status = in_namespace(root, stdin=b"\necho shell $0 $TERM $PATH $SHELL $USER\npoweroff\n")
    assert status == HALTED, out
    assert out.startswith(STARTED + "rcS ran\n"), out
    assert "\nPlease press Enter to activate this console. " in out
    assert "shell -/bin/sh vt102 /sbin:/usr/sbin:/bin:/usr/bin /bin/sh root\n" in out
    # The askfirst children of the other terminals run beside everything
    # else (they are forked), failing and being retried.
    failed = [f"\rcan't open /dev/{tty}: No such file or directory\n"
              for tty in ("tty2", "tty3", "tty4")]
    for line in failed:
        assert line in out
        out = out.replace(line, "")
    # The built-in shutdown actions, then the sequence.
    assert out.endswith(
        "\rcan't run 'umount': No such file or directory\n"
        "\rcan't run 'swapoff': No such file or directory\n"
        + GOING_DOWN + "\rRequesting system poweroff\n"), out


def test_an_inittab_that_is_a_directory_is_reported_and_the_built_in_table_used(root):
    (root / "etc" / "inittab").mkdir()
    start_up_script(root)
    out, status = in_namespace(root, stdin=b"\necho shell $0\npoweroff\n")
    assert status == HALTED, out
    assert out.startswith(STARTED + "\rcan't read /etc/inittab: Is a directory\nrcS ran\n"), out
    assert "shell -/bin/sh\n" in out


def test_a_request_is_taken_while_a_child_keeps_failing(root):
    # The respawned children fail at once, every round: by the time init
    # has started the last, the first one's SIGCHLD is pending, ahead of the
    # power-fail request, whenever init looks.
    inittab(root,
            "::respawn:/bin/nothere",
            "::respawn:/bin/nothere2",
            "::respawn:/bin/nothere3",
            "::once:/bin/sh -c '/bin/tool sleep 3 asking; kill -PWR 1'")
    out, status = in_namespace(root)
    failed = [f"\rcan't run '/bin/{name}': No such file or directory\n"
              for name in ("nothere", "nothere2", "nothere3")]
    assert status == HALTED, out
    assert out.startswith(STARTED + "".join(failed)), out
    rest = out[len(STARTED):]
    for line in failed:
        rest = rest.replace(line, "")
    assert rest == "asking\n" + GOING_DOWN + "\rRequesting system halt\n", out


def test_reboot_and_ctrl_alt_del_requests(root):
    inittab(root,
            "::ctrlaltdel:/bin/tool step /tmp/order 1 ctrlaltdel",
            "::once:/bin/sh -c 'kill -INT 1; /bin/tool step /tmp/order 2 then; kill -TERM 1'")
    out, status = in_namespace(root)
    assert (out, status) == (
        STARTED + "ctrlaltdel\nthen\n" + GOING_DOWN + "\rRequesting system reboot\n", REBOOTED)


def test_a_restart_request_becomes_the_restart_command(root):
    inittab(root,
            "::restart:/bin/echo restarted as $$",
            "::once:/bin/kill -QUIT 1")
    out, status = in_namespace(root)
    # The restart command replaces process 1; when it ends, so does the namespace.
    assert (out, status) == (STARTED + GOING_DOWN + "restarted as 1\n", 0)


def test_a_stopped_init_takes_requests_only_when_continued(root):
    inittab(root, "::once:/bin/sh -c 'kill -TSTP 1; poweroff; /bin/tool sleep 1 still-up;"
            " kill -CONT 1; /bin/tool sleep 5 too-late'")
    out, status = in_namespace(root)
    assert (out, status) == (
        STARTED + "still-up\n" + GOING_DOWN + "\rRequesting system poweroff\n", HALTED)


def test_the_shutdown_does_not_end_the_command_that_asked_for_it(root):
    # Without /proc poweroff is still looking for it when init sends SIGTERM
    # to every process; a shell that had run it would report it terminated.
    inittab(root, "::once:/bin/sh -c 'trap \"echo shell got TERM\" TERM; poweroff;"
            " echo poweroff ended $?'")
    out, status = in_namespace(root, proc=False)
    assert (out, status) == (STARTED + GOING_DOWN + "\rRequesting system poweroff\n", HALTED)


def test_a_stop_while_an_action_is_waited_for_holds_no_request_after_it(root):
    # The Ctrl-Alt-Del action stops init while init waits for it, and ends;
    # once init goes on, the power-off must not wait for another child (the
    # script) to end.
    inittab(root,
            "::ctrlaltdel:/bin/sh -c 'kill -TSTP 1; /bin/tool step /tmp/order 1 cad'",
            "::once:/bin/sh -c 'kill -INT 1; /bin/tool step /tmp/order 2 cad-ended;"
            " /bin/tool sleep 2 stopped; kill -CONT 1; poweroff; /bin/tool sleep 5 too-late'")
    out, status = in_namespace(root)
    assert (out, status) == (STARTED + "cad\ncad-ended\nstopped\n" + GOING_DOWN
                             + "\rRequesting system poweroff\n", HALTED)


def test_the_console_variable_and_a_repeated_line(root):
    # CONSOLE names init's standard descriptors; a line given again moves
    # its action to the later place.
    (root / "tmp" / "console").write_text("")
    inittab(root,
            "::wait:/bin/echo A $TERM",
            "::wait:/bin/echo B",
            "::wait:/bin/echo A $TERM",
            "::once:/bin/poweroff")
    out, status = in_namespace(root, env={"CONSOLE": "/tmp/console", "TERM": "linux"})
    assert (out, status) == ("", HALTED)
    assert (root / "tmp" / "console").read_bytes().decode() == (
        STARTED + "B\nA vt102\n" + GOING_DOWN + "\rRequesting system poweroff\n")


def test_a_console_that_cannot_be_opened_leaves_no_descriptor_closed(root):
    # init starts with its standard error closed and a console it cannot
    # open: the descriptor is filled (here with the root's /dev/null file),
    # so its children find all three open.
    (root / "dev" / "null").write_text("")
    inittab(root, "::once:/bin/sh -c 'echo to-stdout; echo to-stderr >&2 && echo stderr-open;"
            " poweroff'")
    out, status = in_namespace(root, ["/bin/sh", "-c", "exec /bin/init 2>&-"],
                               env={"CONSOLE": "/nonexistent"})
    assert (out, status) == ("to-stdout\nstderr-open\n", HALTED)
    assert (root / "dev" / "null").read_bytes().decode() == (
        STARTED + "to-stderr\n" + GOING_DOWN + "\rRequesting system poweroff\n")


def test_halt_sends_usr1_and_single_user_mode_skips_the_table(root):
    inittab(root, "::sysinit:/bin/echo never")
    out, status = in_namespace(root, ["/bin/init", "single"],
                               stdin=b"echo $RUNLEVEL; halt -d 1 -n\n")
    assert (out, status) == (
        STARTED + "single\n" + GOING_DOWN + "\rRequesting system halt\n", HALTED)


@pytest.mark.parametrize("word", ["-q", "--help"])
def test_process_1_asked_to_reload_or_for_help_starts_instead(root, word):
    # Returning would end process 1; the kernel would panic.
    inittab(root, "::once:/bin/sh -c 'echo runlevel $RUNLEVEL; poweroff'")
    out, status = in_namespace(root, ["/bin/init", word])
    assert (out, status) == (
        STARTED + f"runlevel {word}\n" + GOING_DOWN + "\rRequesting system poweroff\n", HALTED)


def test_not_process_1_and_options_that_do_nothing(root):
    # The shell is process 1 here; the kernel drops signals it does not handle.
    script = ("/bin/init; echo init $?; init -q; echo q $?; halt -x; echo x $?;"
              " halt -w -d 0; echo w $?; poweroff -w -i; echo wi $?")
    out, status = in_namespace(root, ["/bin/sh", "-c", script])
    assert (out, status) == ("init: must be run as PID 1\ninit 1\nq 0\n"
                             "halt: unrecognized option: x\nx 1\nw 0\nwi 0\n", 0)


def test_halt_and_poweroff_refuse_an_operand_and_signal_nothing(root):
    # The shell is process 1 and reports every request it gets; with -f an
    # accepted command would end the namespace instead.
    script = ('trap "echo got USR1" USR1; trap "echo got USR2" USR2;'
              ' halt now; echo halt $?; poweroff now; echo poweroff $?;'
              ' halt -f -n now; echo force $?; poweroff -w now; echo wait $?;'
              ' halt --now; echo long $?')
    out, status = in_namespace(root, ["/bin/sh", "-c", script])
    assert (out, status) == ("halt 1\npoweroff 1\nforce 1\nwait 1\n"
                             "halt: unrecognized option: --now\nlong 1\n", 0)


@pytest.mark.parametrize("proc,signals", [(True, 1), (False, 2)], ids=["proc", "no-proc"])
def test_halt_asks_again_when_proc_is_missing(root, proc, signals):
    # A shell as process 1 counts the requests; without /proc, halt looks for
    # it four more times a second apart and then signals once more.
    (root / "dev" / "null").write_text("")  # background jobs read it
    script = ('trap "echo got USR1" USR1; halt -n & wait; wait; wait; echo halt ended')
    out, status = in_namespace(root, ["/bin/sh", "-c", script], proc=proc)
    assert (out, status) == ("got USR1\n" * signals + "halt ended\n", 0)
