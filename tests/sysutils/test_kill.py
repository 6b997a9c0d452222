"""kill against processes this test starts itself, and only those."""
import os
import signal
import subprocess

import pytest


@pytest.fixture
def sleepers():
    started = []

    def start(n=1):
        procs = [subprocess.Popen(["sleep", "30"]) for _ in range(n)]
        started.extend(procs)
        return procs
    yield start
    for p in started:
        if p.poll() is None:
            p.kill()
        p.wait()


def outcome(proc):
    return proc.wait(timeout=10)


FORMS = [
    ([], signal.SIGTERM),
    (["--"], signal.SIGTERM),
    (["-9"], signal.SIGKILL),
    (["-KILL"], signal.SIGKILL),
    (["-sigusr1"], signal.SIGUSR1),
    (["-s", "HUP"], signal.SIGHUP),
    (["-s", "2"], signal.SIGINT),
    (["-s", "SIGQUIT"], signal.SIGQUIT),
    (["-USR2", "--"], signal.SIGUSR2),
    (["-s", "HUP", "--"], signal.SIGHUP),
]


@pytest.mark.parametrize("opts,signo", FORMS, ids=[" ".join(f) or "default" for f, _ in FORMS])
def test_kill_sends_the_chosen_signal(run, sleepers, opts, signo):
    (p,) = sleepers()
    r = run(["kill", *opts, str(p.pid)])
    assert (r.out, r.err, r.status) == ("", "", 0)
    assert outcome(p) == -signo


@pytest.mark.parametrize("opts,signo", FORMS, ids=[" ".join(f) or "default" for f, _ in FORMS])
def test_kill_builtin_sends_the_chosen_signal(run, sleepers, opts, signo):
    # The shell's builtin hands its arguments to the same entry.
    (p,) = sleepers()
    r = run(["sh", "-c", " ".join(["kill", *opts, str(p.pid)])])
    assert (r.out, r.err, r.status) == ("", "", 0)
    assert outcome(p) == -signo


def test_kill_signal_zero_only_checks(run, sleepers):
    (p,) = sleepers()
    r = run(["kill", "-0", str(p.pid)])
    assert (r.out, r.err, r.status) == ("", "", 0)
    assert p.poll() is None


def test_kill_ids_in_one_argument_with_a_leading_space(run, sleepers):
    a, b = sleepers(2)
    r = run(["kill", f" {a.pid} {b.pid}"])
    assert (r.out, r.err, r.status) == ("", "", 0)
    assert (outcome(a), outcome(b)) == (-signal.SIGTERM, -signal.SIGTERM)


def test_kill_signals_the_good_ids_before_a_bad_one(run, sleepers):
    a, b = sleepers(2)
    r = run(["kill", f"{a.pid} x", "99999999", str(b.pid)], argv0="kill")
    assert (r.out, r.err, r.status) == (
        "", "kill: invalid number 'x'\nkill: can't kill pid 99999999: No such process\n", 2)
    assert (outcome(a), outcome(b)) == (-signal.SIGTERM, -signal.SIGTERM)


def test_kill_minus_one_reaches_every_process_of_the_namespace(links, tmp_path):
    # Only inside a fresh pid namespace, where the script is process 1 and
    # every other process is its own child.
    script = f"""
    [ "$$" = 1 ] || exit 99
    sleep 30 & a=$!
    sleep 30 & b=$!
    {links}/kill -- -1
    echo "kill=$?"
    wait $a; echo "a=$?"
    wait $b; echo "b=$?"
    """
    r = subprocess.run(["unshare", "--pid", "--fork", "--mount", "--mount-proc",
                        "bash", "-c", script], capture_output=True, timeout=30)
    assert (r.stdout, r.stderr, r.returncode) == (b"kill=0\na=143\nb=143\n", b"", 0)


@pytest.mark.parametrize("args", [["-l"], ["-l", "9"]])
def test_kill_l_reports_a_failed_listing(links, args):
    with open("/dev/full", "wb") as full:
        r = subprocess.run([str(links / "kill"), *args], stdout=full, stderr=subprocess.PIPE,
                           timeout=10)
    assert (r.stderr, r.returncode) == (b"kill: standard output: No space left on device\n", 1)
    r = subprocess.run([str(links / "kill"), *args], stderr=subprocess.PIPE, timeout=10,
                       preexec_fn=lambda: os.close(1))
    assert (r.stderr, r.returncode) == (b"kill: standard output: Bad file descriptor\n", 1)


def test_kill_failure_count_does_not_wrap_to_success(run):
    ids = [str(99999999 - i) for i in range(256)]
    r = run(["kill", "-0", *ids], argv0="kill")
    want = "".join(f"kill: can't kill pid {i}: No such process\n" for i in ids)
    assert (r.out, r.err, r.status) == ("", want, 255)
