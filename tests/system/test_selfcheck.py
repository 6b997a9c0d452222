"""The system checks itself: the self-check script in the image tries every
applet with the system's own programs at the console, and the operator then
powers the machine off from the prompt."""

import re

from console import Guest


def test_every_check_passes_then_poweroff_ends_the_machine():
    with Guest(init="applet", timeout=90) as guest:
        guest.mark = guest.prompt()
        out = guest.run("selfcheck", timeout=240)
        summary = re.search(r"^(\d+) passed, (\d+) failed$", out, re.M)
        assert summary, out
        failures = [line for line in out.splitlines() if line.startswith("FAIL")]
        assert (failures, summary.group(2)) == ([], "0"), out
        assert int(summary.group(1)) >= 30, out
        assert guest.run("echo $?") == "0\n"
        guest.sendline("poweroff")
        assert guest.wait_for_end(timeout=60) == 0
        assert "Requesting system poweroff" in guest.text[guest.mark:], guest.text
