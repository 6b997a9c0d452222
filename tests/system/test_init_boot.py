"""init and sysprobe in a booted guest: the banner, the argument vector of
the child, restarts with one report each, the raw status word, and
sysprobe's four lines."""

import re

import pytest

from console import BANNER, TEST_PROGRAMS, make_image

PROBE_LINE = "syscall 0x01 write: hello from user space"
REPORT = re.compile(r"^\[init\] pid(\d+) has exited with code (-?\d+)$")


def numbered_reports(lines):
    """The lines with every report's process id replaced by {pid}, and the ids."""
    shown, pids = [], []
    for line in lines:
        m = REPORT.match(line)
        if m:
            pids.append(int(m.group(1)))
            line = line.replace(f"pid{m.group(1)} ", "pid{pid} ")
        shown.append(line)
    return shown, pids


def test_child_gets_the_vector_and_is_restarted_with_a_report_each_time(boot, guest_image):
    # An empty word and one with blanks reach it as they were given.
    guest = boot(["/bin/guest_showargs", "a", "", "b  c"], image=guest_image)
    after = guest.banner()
    shown, pids = numbered_reports(guest.wait_for_lines(6, start=after))
    run = "showargs: [/bin/guest_showargs] [a] [] [b  c]"
    # Exit status 1 is reported as the raw wait status word.
    report = "[init] pid{pid} has exited with code 256"
    assert shown == [run, report] * 3
    assert pids == sorted(set(pids)), pids


@pytest.fixture(scope="module")
def shell_stand_in_image(tmp_path_factory, boot_files):
    return make_image(tmp_path_factory.mktemp("image") / "sh.cpio",
                      {"/bin/sh": TEST_PROGRAMS / "guest_showargs"})


def test_without_arguments_the_child_is_bin_sh_alone(boot, shell_stand_in_image):
    guest = boot([], image=shell_stand_in_image)
    start = guest.wait_for(BANNER).start()
    shown, _ = numbered_reports(guest.wait_for_lines(3, start=start))
    assert shown == [BANNER, "showargs: [/bin/sh]",
                     "[init] pid{pid} has exited with code 256"]


def test_init_claims_the_console_itself_and_sysprobe_prints_four_lines(boot, guest_image):
    # The second init starts with descriptors 0-2 closed and must open the
    # console for reading and writing to show anything; its child reaps
    # sysprobe and every process sysprobe forked.
    guest = boot(["/bin/guest_closefds", "/sbin/init", "/bin/guest_reap", "/bin/sysprobe"],
                 image=guest_image)
    after = guest.banner()
    lines = guest.wait_for_lines(6, start=after)
    assert lines == [BANNER] + [PROBE_LINE] * 4 + [
        "reap: 4 processes ended, statuses: 0 0 0 0"]


def test_init_cuts_an_overlong_command_line_to_its_vector(boot, guest_image):
    # 200 words for the child: the vector keeps the program and 126 words,
    # and its last slot stays null.
    guest = boot(["/bin/guest_manyargs"], image=guest_image)
    guest.banner()
    after = guest.banner()
    line, report = guest.wait_for_lines(2, start=after)
    assert line == "showargs: [/bin/guest_showargs]" + "".join(f" [{n}]" for n in range(1, 127))
    assert REPORT.match(report).group(2) == "256"


def test_the_console_driver_types_lines_and_reads_answers(boot, guest_image):
    guest = boot(["/bin/guest_prompt"], image=guest_image)
    guest.banner()
    # What platform/run prints before QEMU starts: how to leave.
    leave = "TNOS on QEMU's serial console. To leave: press Ctrl-A, then X.\n"
    assert guest.text.startswith(leave)
    # The kernel boots quietly: no error of its own before init's banner.
    assert "mce:" not in guest.text[:guest.mark], guest.text
    guest.prompt()
    assert guest.run("hello there") == "got [hello there]\n"
    assert guest.run("") == "got []\n"
    guest.sendline("exit")
    # The stand-in shell ended; init reports it and starts another.
    after = guest.wait_for(re.compile(r"\[init\] pid\d+ has exited with code 0\n# ")).end()
    assert after > 0
    assert guest.run("again") == "got [again]\n"


def test_an_init_argument_with_blanks_is_one_word_and_the_readme_example_ends(boot):
    # The example of platform/README.md: sysprobe once, then the machine is
    # powered off, which ends QEMU (the init program would restart sysprobe).
    guest = boot(["/bin/sh", "-c", "/bin/sysprobe; poweroff -f"])
    after = guest.banner()
    assert guest.wait_for_end() == 0
    # (init reports the processes sysprobe forked, which it inherits.) The
    # kernel's own power-down message can overtake the end of the last line
    # on the serial line, so lines are counted by their text.
    assert guest.text[after:].count(PROBE_LINE) == 4, guest.text
    assert re.search(r"reboot: Power down\n", guest.text[after:]), guest.text
