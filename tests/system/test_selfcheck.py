"""The system checks itself: the self-check script in the image tries every
applet with the system's own programs at the console, and the operator then
powers the machine off from the prompt."""

import re
import subprocess

from console import ROOT, Guest
from harness import OMNITOOL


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


def test_a_folder_that_exists_is_refused_and_kept(tmp_path):
    # The folder is removed at the end; one of the operator's must survive.
    (tmp_path / "mine").write_text("keep\n")
    r = subprocess.run([str(OMNITOOL), "sh", str(ROOT / "user-space-program" / "selfcheck.sh"),
                        str(tmp_path)], capture_output=True, text=True, timeout=30)
    assert (r.stdout, r.stderr, r.returncode) == (
        f"selfcheck: {tmp_path} already exists; name a folder that does not\n", "", 1)
    assert (tmp_path / "mine").read_text() == "keep\n"


def test_a_relative_folder_is_taken_from_where_it_runs(tmp_path):
    # On this machine, not the image, the checks of the image's own files
    # may fail; the one that compares with the folder's path must not.
    r = subprocess.run([str(OMNITOOL), "sh", str(ROOT / "user-space-program" / "selfcheck.sh"),
                        "work"], capture_output=True, text=True, timeout=60, cwd=tmp_path)
    lines = r.stdout.splitlines()
    assert "ok   pwd" in lines and re.fullmatch(r"\d+ passed, \d+ failed", lines[-1]), r.stdout
    assert list(tmp_path.iterdir()) == []
