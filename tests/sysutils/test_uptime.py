"""uptime. The system's uptime is set for each run through a time namespace
(its boot-time offset), so the day and hour fields are known; the clock and
the load averages are the machine's and are checked by shape and range.
"""
import calendar
import os
import re
import subprocess
import time

import pytest

LINE = re.compile(r" (\d\d):(\d\d):(\d\d) up (.*),  load average: "
                  r"(\d+\.\d\d), (\d+\.\d\d), (\d+\.\d\d)\n")


def system_uptime():
    with open("/proc/uptime") as f:
        return float(f.read().split()[0])


def boot_offset(seconds):
    """The boot-time offset that makes the system look up for seconds (+ under 2)."""
    return seconds - int(system_uptime())


def uptime_in(links, offset, *args, tz="UTC0"):
    return subprocess.run(["unshare", "--time", "--boottime", str(offset),
                           str(links / "uptime"), *args],
                          capture_output=True, timeout=10, env={"TZ": tz, "LC_ALL": "C"})


def uptime_at(links, seconds, *args):
    """Runs uptime as if the system had been up for seconds (+ under 2)."""
    return uptime_in(links, boot_offset(seconds), *args)


def seconds_of_day(h, m, s):
    return int(h) * 3600 + int(m) * 60 + int(s)


UPTIMES = [
    # Every value is a few seconds into its minute, so the run may take a
    # moment without changing the answer.
    (5, "0 min"),
    (59 * 60 + 5, "59 min"),
    (3600 + 5, " 1:00"),
    (86400 + 5, "1 day, 0 min"),
    (86400 + 13 * 3600 + 5, "1 day, 13:00"),
    (2 * 86400 + 3600 + 60 + 5, "2 days,  1:01"),
    (10 * 86400 + 23 * 3600 + 59 * 60 + 5, "10 days, 23:59"),
]


@pytest.mark.parametrize("seconds,field", UPTIMES, ids=[f for _, f in UPTIMES])
def test_uptime_fields(links, seconds, field):
    # The clock shown is read while uptime runs: between these two moments,
    # however long a loaded machine takes to start it.
    before = int(time.time())
    r = uptime_at(links, seconds)
    after = int(time.time())
    m = LINE.fullmatch(r.stdout.decode())
    assert (r.stderr, r.returncode, bool(m)) == (b"", 0, True), r.stdout
    assert m.group(4) == field
    clock = seconds_of_day(*m.group(1, 2, 3))
    assert (clock - before) % 86400 <= after - before, (m.group(0), before, after)
    loads = [float(x) for x in m.group(5, 6, 7)]
    assert all(0 <= x < 10000 for x in loads), loads


def test_uptime_s_prints_the_boot_moment(links):
    up = 3 * 86400 + 7
    before = time.time()
    r = uptime_at(links, up, "-s")
    after = time.time()
    m = re.fullmatch(rb"(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\n", r.stdout)
    assert (r.stderr, r.returncode, bool(m)) == (b"", 0, True), r.stdout
    boot = calendar.timegm(tuple(int(x) for x in m.groups()) + (0, 0, 0))
    # Whole seconds are dropped from the uptime and from the clock.
    assert before - up - 3 <= boot <= after - up + 1, (r.stdout, before, after)


def test_uptime_s_follows_the_time_zone(links):
    # One offset for both runs: the same boot moment, whatever time passes between them.
    offset = boot_offset(86400)
    utc = uptime_in(links, offset, "-s").stdout
    r = uptime_in(links, offset, "-s", tz="XXX-05:30")
    shift = calendar.timegm(time.strptime(r.stdout.decode().strip(), "%Y-%m-%d %H:%M:%S")) - \
        calendar.timegm(time.strptime(utc.decode().strip(), "%Y-%m-%d %H:%M:%S"))
    assert abs(shift - 5.5 * 3600) <= 3, (utc, r.stdout)


def test_uptime_ignores_operands(links):
    r = uptime_at(links, 5, "extra", "words")
    m = LINE.fullmatch(r.stdout.decode())
    assert (r.stderr, r.returncode, m and m.group(4)) == (b"", 0, "0 min"), r.stdout


def test_uptime_unknown_option(run):
    r = run(["uptime", "-x"], argv0="uptime")
    assert (r.out, r.err, r.status) == ("", "uptime: unrecognized option: x\n", 1)


def test_uptime_to_a_closed_output(links):
    r = subprocess.run([str(links / "uptime")], stderr=subprocess.PIPE, timeout=10,
                       preexec_fn=lambda: os.close(1))
    assert (r.stderr, r.returncode) == (b"uptime: standard output: Bad file descriptor\n", 1)


def test_uptime_s_past_the_signed_range(links):
    # 24856 days is past 2^31 seconds: both forms count it as time gone by.
    up = 24856 * 86400 + 7
    before = time.time()
    r = uptime_at(links, up, "-s")
    after = time.time()
    boot = calendar.timegm(time.strptime(r.stdout.decode().strip(), "%Y-%m-%d %H:%M:%S"))
    assert (r.stderr, r.returncode) == (b"", 0)
    assert before - up - 3 <= boot <= after - up + 1, (r.stdout, before, after)
    assert LINE.fullmatch(uptime_at(links, up).stdout.decode()).group(4) == "24856 days, 0 min"
