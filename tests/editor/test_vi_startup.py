"""Start-up: EXINIT, $HOME/.exrc with its ownership and permission checks,
-c, -R, -H and -h, and what is shown on the first screen."""

import os

import pytest

from harness import run_program

ABC = "one two three\nfour five six\nseven eight nine\n"
OPTIONS_OFF = "noautoindent noexpandtab noflash noignorecase noshowmatch tabstop=8"

STARTUP = [
    # (name, environment, .exrc text and mode (or None), arguments, keys, status line)
    ("EXINIT sets options", {"EXINIT": "set ts=4 ic"}, None, ["f"], ":set<CR>",
     "noautoindent noexpandtab noflash ignorecase noshowmatch tabstop=4"),
    ("EXINIT with several lines", {"EXINIT": "set ai\n\nset sm"}, None, ["f"], ":set<CR>",
     "autoindent noexpandtab noflash noignorecase showmatch tabstop=8"),
    ("a failing EXINIT command shows on the first screen", {"EXINIT": "set xyz"}, None,
     ["f"], "", "bad option: xyz"),
    (".exrc is read", {}, ("set et\n", 0o644), ["f"], ":set<CR>",
     "noautoindent expandtab noflash noignorecase noshowmatch tabstop=8"),
    ("EXINIT wins over .exrc", {"EXINIT": "set fl"}, ("set et\n", 0o644), ["f"], ":set<CR>",
     "noautoindent noexpandtab flash noignorecase noshowmatch tabstop=8"),
    (".exrc writable by the group is refused", {}, ("set et\n", 0o664), ["f"], "",
     ".exrc: permission denied"),
    (".exrc writable by others is refused", {}, ("set et\n", 0o646), ["f"], "",
     ".exrc: permission denied"),
    (".exrc of a refused file is not run", {}, ("set et\n", 0o666), ["f"], ":set<CR>",
     OPTIONS_OFF),
    ("an empty HOME reads no .exrc", {"HOME": ""}, ("set et\n", 0o644), ["f"], ":set<CR>",
     OPTIONS_OFF),
    ("-c runs a command", {}, None, ["-c", "set ts=2", "f"], ":set<CR>",
     "noautoindent noexpandtab noflash noignorecase noshowmatch tabstop=2"),
    ("-c goes to a line", {}, None, ["-c", "3", "f"], "", "- f 3/3 100%"),
    ("-c runs in order", {}, None, ["-c", "3", "-c", "-1", "f"], "", "- f 2/3 66%"),
    ("-c with two lines in one argument", {}, None, ["-c", "2\nd", "f"], "",
     "- f [Modified] 2/2 100%"),
    ("-c after EXINIT", {"EXINIT": "set ts=3"}, None, ["-c", "set ts=5", "f"], ":set<CR>",
     "noautoindent noexpandtab noflash noignorecase noshowmatch tabstop=5"),
    ("a failing -c shows on the first screen", {}, None, ["-c", "frob", "f"], "",
     "'frob' is not implemented"),
    ("-R is read-only mode", {}, None, ["-R", "f"], "", "- f [Readonly] 1/3 33%"),
    ("a new file", {}, None, ["new"], "", "- new 1/1 100%"),
]


@pytest.mark.parametrize("name,env,exrc,args,keys,status", STARTUP,
                         ids=[c[0] for c in STARTUP])
def test_startup(vi, tmp_path, name, env, exrc, args, keys, status):
    (tmp_path / "f").write_text(ABC)
    if exrc:
        text, mode = exrc
        (tmp_path / ".exrc").write_text(text)
        (tmp_path / ".exrc").chmod(mode)
    editor = vi(args, env=env)
    editor.send(keys)
    assert editor.status_line() == status, editor.text()


def test_exrc_of_another_owner_is_refused(vi, tmp_path):
    (tmp_path / ".exrc").write_text("set et\n")
    os.chown(tmp_path / ".exrc", 65534, 65534)
    (tmp_path / "f").write_text(ABC)
    editor = vi(["f"])
    assert editor.status_line() == ".exrc: permission denied"


def test_c_runs_only_for_the_first_file(vi, tmp_path):
    (tmp_path / "a").write_text(ABC)
    (tmp_path / "b").write_text(ABC)
    editor = vi(["-c", "2", "a", "b"])
    assert editor.status_line() == "- a 2/3 66%"
    editor.send(":n<CR>")
    assert editor.status_line() == "- b 1/3 33%"


def test_new_file_is_written_on_request(vi, tmp_path):
    editor = vi(["new"])
    editor.send("ihello<Esc>:wq<CR>")
    assert editor.wait_exit() == 0
    assert (tmp_path / "new").read_text() == "hello\n"


FEATURES = ("These features are available:\n\tPattern searches with / and ?\n\tLast command "
            "repeat with .\n\tLine marking with 'x\n\tNamed buffers with \"x\n\tSome colon mode "
            "commands with :\n\tSettable options with \":set\"\n\tSignal catching- ^C\n\tJob "
            "suspend and resume with ^Z\n\tAdapt to window re-sizes\n")


def test_capital_h_prints_the_features(tmp_path):
    r = run_program(["vi", "-H"], tmp_path)
    assert (r.out, r.err, r.status) == (FEATURES, "", 1)


def test_h_is_a_silent_usage_failure(tmp_path):
    r = run_program(["vi", "-h"], tmp_path)
    assert (r.out, r.err, r.status) == ("", "", 1)


@pytest.mark.parametrize("args,message", [
    (["-x"], "unrecognized option: x"),
    (["-c"], "option requires an argument: c"),
])
def test_bad_options_fail_before_the_screen(tmp_path, args, message):
    r = run_program(["vi", *args], tmp_path)
    assert (r.out, r.err.endswith(f"vi: {message}\n"), r.status) == ("", True, 1), r


def test_input_that_ends_restores_the_terminal_and_fails(tmp_path):
    (tmp_path / "f").write_text(ABC)
    r = run_program(["vi", "f"], tmp_path, stdin=b"x")
    assert (r.err, r.status) == ("vi: can't read user input\n", 1)
    assert r.outb.startswith(b"\x1b[?1049h")
    assert r.outb.endswith(b"\x1b[?1049l")
    assert (tmp_path / "f").read_text() == ABC
