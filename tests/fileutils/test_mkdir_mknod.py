"""mkdir and mknod: what they create (types, modes, device numbers), and
their messages. Each run sets its own umask, so results do not depend on
the one pytest runs with.
"""
import os
import stat

import pytest


@pytest.fixture
def umasked(run):
    def runner(argv, umask=0o022, **kw):
        return run(argv, argv0=argv[0], preexec_fn=lambda: os.umask(umask), **kw)
    return runner


def mode_of(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def test_mkdir_makes_every_operand(umasked, tmp_path):
    r = umasked(["mkdir", "a", "b", "c/"])
    assert (r.out, r.err, r.status) == ("", "", 0)
    assert [mode_of(tmp_path / n) for n in "abc"] == [0o755] * 3


def test_mkdir_reports_a_failure_and_goes_on(umasked, tmp_path):
    (tmp_path / "old").mkdir()
    r = umasked(["mkdir", "old", "new", "none/x", "new2"])
    assert (r.out, r.err, r.status) == (
        "", "mkdir: can't create directory 'old': File exists\n"
        "mkdir: can't create directory 'none/x': No such file or directory\n", 1)
    assert (tmp_path / "new").is_dir() and (tmp_path / "new2").is_dir()


def test_mkdir_dot_and_root_succeed_at_once(umasked):
    r = umasked(["mkdir", ".", "/"])
    assert (r.out, r.err, r.status) == ("", "", 0)


def test_mkdir_p_accepts_existing_directories(umasked, tmp_path):
    (tmp_path / "a" / "b").mkdir(parents=True)
    os.chmod(tmp_path / "a" / "b", 0o711)
    r = umasked(["mkdir", "-p", "-m", "700", "a", "a/b", "a//b/c/", "./x"])
    assert (r.out, r.err, r.status) == ("", "", 0)
    # Existing directories keep their modes; only new ones get -m.
    assert [mode_of(tmp_path / p) for p in ("a", "a/b", "a/b/c", "x")] == [
        0o755, 0o711, 0o700, 0o700]


def test_mkdir_p_parents_stay_usable_under_a_strict_umask(umasked, tmp_path):
    r = umasked(["mkdir", "-p", "a/b/c"], umask=0o377)
    assert (r.out, r.err, r.status) == ("", "", 0)
    # Parents lose the umask's owner write and search bits; the last one not.
    assert [mode_of(tmp_path / p) for p in ("a", "a/b", "a/b/c")] == [0o700, 0o700, 0o400]
    again = umasked(["mkdir", "-p", "a/b/c"], umask=0o377)
    assert (again.out, again.err, again.status) == ("", "", 0)


def test_mkdir_p_absolute_path(umasked, tmp_path):
    target = tmp_path / "abs" / "deep" / "er"
    r = umasked(["mkdir", "-p", str(target)])
    assert (r.out, r.err, r.status) == ("", "", 0)
    assert target.is_dir()


def test_mkdir_p_through_a_file_fails_on_that_component(umasked, tmp_path):
    (tmp_path / "f").write_text("")
    r = umasked(["mkdir", "-p", "f/sub/x", "ok/y"])
    assert (r.out, r.err, r.status) == (
        "", "mkdir: can't create directory 'f/': File exists\n", 1)
    assert (tmp_path / "ok" / "y").is_dir()


def test_mkdir_p_on_an_existing_file_fails(umasked, tmp_path):
    (tmp_path / "f").write_text("")
    r = umasked(["mkdir", "-p", "f"])
    assert (r.out, r.err, r.status) == ("", "mkdir: can't create directory 'f': File exists\n", 1)


MKDIR_MODES = [
    # (-m text, umask, resulting mode)
    ("700", 0o022, 0o700),
    ("0755", 0o077, 0o755),  # set after creation: the umask does not apply
    ("a+w", 0o022, 0o777),  # symbolic modes start from 0777
    ("go-w", 0o000, 0o755),
    ("u=rwx,go=", 0o022, 0o700),
    ("=r", 0o022, 0o444),  # no class: the umask filters
    ("1777", 0o022, 0o1777),
    ("7777", 0o022, 0o7777),
    ("a-x,u+X", 0o022, 0o766),  # X: what is made is a directory
]


@pytest.mark.parametrize("text,umask,mode", MKDIR_MODES, ids=[m[0] for m in MKDIR_MODES])
def test_mkdir_m_sets_the_mode(umasked, tmp_path, text, umask, mode):
    r = umasked(["mkdir", "-m", text, "d"], umask=umask)
    assert (r.out, r.err, r.status) == ("", "", 0)
    assert mode_of(tmp_path / "d") == mode


@pytest.mark.parametrize("text", ["8", "0777a", "u", "u+q", "", "99999"])
def test_mkdir_invalid_mode_ends_before_creating(umasked, tmp_path, text):
    r = umasked(["mkdir", "-m", text, "d"])
    assert (r.out, r.err, r.status) == ("", f"mkdir: invalid mode '{text}'\n", 1)
    assert not (tmp_path / "d").exists()


def test_mkdir_without_operands_is_a_silent_usage_failure(umasked):
    r = umasked(["mkdir", "-p"])
    assert (r.out, r.err, r.status) == ("", "", 1)


def test_mkdir_unknown_option(umasked, tmp_path):
    r = umasked(["mkdir", "-x", "d"])
    assert (r.out, r.err, r.status) == ("", "mkdir: unrecognized option: x\n", 1)
    assert not (tmp_path / "d").exists()


def test_mkdir_v_is_accepted_and_silent(umasked, tmp_path):
    r = umasked(["mkdir", "-v", "d"])
    assert (r.out, r.err, r.status) == ("", "", 0)
    assert (tmp_path / "d").is_dir()


# mknod

NODES = [
    # (argv after mknod NAME, umask, type test, mode, (major, minor))
    (["p"], 0o022, stat.S_ISFIFO, 0o644, None),
    (["pipe"], 0o027, stat.S_ISFIFO, 0o640, None),  # only the first letter counts
    (["c", "4", "64"], 0o022, stat.S_ISCHR, 0o644, (4, 64)),
    (["u", "1", "3"], 0o022, stat.S_ISCHR, 0o644, (1, 3)),
    (["b", "8", "1"], 0o022, stat.S_ISBLK, 0o644, (8, 1)),
    (["c", "4095", "1048575"], 0o022, stat.S_ISCHR, 0o644, (4095, 1048575)),
    (["c", "0", "256"], 0o022, stat.S_ISCHR, 0o644, (0, 256)),
    (["-m", "600", "p"], 0o077, stat.S_ISFIFO, 0o600, None),
    (["-m", "600", "c", "1", "5"], 0o777, stat.S_ISCHR, 0o600, (1, 5)),
    (["-m", "u+x", "p"], 0o077, stat.S_ISFIFO, 0o766, None),  # from 0666, no umask
    (["-m", "1644", "p"], 0o022, stat.S_ISFIFO, 0o1644, None),
]


@pytest.mark.parametrize("args,umask,is_type,mode,device", NODES,
                         ids=[" ".join(n[0]) for n in NODES])
def test_mknod_creates_nodes(umasked, tmp_path, args, umask, is_type, mode, device):
    opts = args[:2] if args[0] == "-m" else []
    rest = args[len(opts):]
    r = umasked(["mknod", *opts, "node", *rest], umask=umask)
    assert (r.out, r.err, r.status) == ("", "", 0)
    st = os.lstat(tmp_path / "node")
    assert is_type(st.st_mode)
    assert stat.S_IMODE(st.st_mode) == mode
    if device:
        assert (os.major(st.st_rdev), os.minor(st.st_rdev)) == device


def test_mknod_encodes_device_numbers_the_kernel_way(umasked, tmp_path):
    r = umasked(["mknod", "n", "c", "4", "64"])
    assert r.status == 0
    assert os.lstat(tmp_path / "n").st_rdev == 0x440
    r = umasked(["mknod", "m", "b", "0x1", "1"])
    assert (r.err, r.status) == ("mknod: invalid number '0x1'\n", 1)


USAGE = [
    [],
    ["n"],
    ["n", "x"],
    ["n", ""],
    ["n", "c"],
    ["n", "c", "4"],
    ["n", "b", "8"],
    ["n", "p", "1"],
    ["n", "p", "1", "2"],
    ["n", "c", "4", "64", "extra"],
]


@pytest.mark.parametrize("args", USAGE, ids=[" ".join(a) or "none" for a in USAGE])
def test_mknod_usage_failures_are_silent(umasked, tmp_path, args):
    r = umasked(["mknod", *args])
    assert (r.out, r.err, r.status) == ("", "", 1)
    assert not (tmp_path / "n").exists()


NUMBERS = [
    (["c", "4096", "0"], "number 4096 is not in 0..4095 range"),
    (["c", "1", "1048576"], "number 1048576 is not in 0..1048575 range"),
    (["c", "x", "1"], "invalid number 'x'"),
    (["b", "1", "-1"], "invalid number '-1'"),
    (["b", "1", "+1"], "invalid number '+1'"),
    (["c", "99999999999", "1"], "invalid number '99999999999'"),
]


@pytest.mark.parametrize("args,message", NUMBERS, ids=[" ".join(a) for a, _ in NUMBERS])
def test_mknod_bad_numbers(umasked, tmp_path, args, message):
    r = umasked(["mknod", "n", *args])
    assert (r.out, r.err, r.status) == ("", f"mknod: {message}\n", 1)
    assert not (tmp_path / "n").exists()


def test_mknod_failures_name_the_node(umasked, tmp_path):
    (tmp_path / "old").write_text("")
    r = umasked(["mknod", "old", "p"])
    assert (r.out, r.err, r.status) == ("", "mknod: old: File exists\n", 1)
    r = umasked(["mknod", "none/n", "p"])
    assert (r.out, r.err, r.status) == ("", "mknod: none/n: No such file or directory\n", 1)


@pytest.mark.parametrize("text", ["bad", "999", "u+q", ""])
def test_mknod_invalid_mode_is_named_like_mkdirs(umasked, tmp_path, text):
    r = umasked(["mknod", "-m", text, "n", "p"])
    assert (r.out, r.err, r.status) == ("", f"mknod: invalid mode '{text}'\n", 1)
    assert not (tmp_path / "n").exists()


def test_mknod_unknown_option(umasked, tmp_path):
    r = umasked(["mknod", "-q", "n", "p"])
    assert (r.out, r.err, r.status) == ("", "mknod: unrecognized option: q\n", 1)


@pytest.mark.parametrize("applet", ["mkdir", "mknod"])
def test_m_without_its_argument(umasked, applet):
    r = umasked([applet, "-m"])
    assert (r.out, r.err, r.status) == ("", f"{applet}: option requires an argument: m\n", 1)
