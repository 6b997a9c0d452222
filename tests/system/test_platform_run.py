"""platform/run, the runner behind make run, boots only what was built.
(That it prints how to leave first is checked on a real boot in
test_init_boot.py.)"""

import subprocess

from console import RUNNER


def run_runner(*args):
    proc = subprocess.run([str(RUNNER), *args], capture_output=True, text=True, timeout=10,
                          stdin=subprocess.DEVNULL)
    return proc.stdout, proc.stderr, proc.returncode


def test_a_missing_image_is_reported_and_nothing_is_built(tmp_path):
    missing = tmp_path / "none.cpio"
    assert run_runner("--image", str(missing)) == (
        "", f"platform/run: {missing} is missing; run make first\n", 1)
    assert list(tmp_path.iterdir()) == []


def test_an_unknown_option_is_a_usage_error():
    out, err, status = run_runner("--fast")
    assert (out, status) == ("", 2)
    assert err.startswith("usage: platform/run ")

