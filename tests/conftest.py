"""Shared fixtures: where the built programs are, running an applet with a
chosen argv, stdin and environment, and the case-file collector.

Every test gets its own temporary directory (pytest's tmp_path) as the
working directory of what it runs, so nothing depends on the machine's files.
"""

import os
import re
import shlex
import subprocess
from dataclasses import dataclass
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
BUILD = Path(os.environ.get("TNOS_BUILD", ROOT / "build")).resolve()
OMNITOOL = BUILD / "omnitool" / "omnitool"
LINKS = BUILD / "omnitool" / "bin"
TEST_PROGRAMS = BUILD / "test-programs"


@dataclass
class Result:
    outb: bytes
    errb: bytes
    status: int

    @property
    def out(self):
        return self.outb.decode("utf-8", "surrogateescape")

    @property
    def err(self):
        return self.errb.decode("utf-8", "surrogateescape")

    def __repr__(self):
        return f"Result(status={self.status}, out={self.out!r}, err={self.err!r})"


def base_env(tmp, extra=None):
    env = {
        "PATH": f"{LINKS}:/usr/bin:/bin",
        "HOME": str(tmp),
        "LC_ALL": "C",
        "TERM": "dumb",
    }
    if extra:
        for name, value in extra.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
    return env


def run_program(argv, tmp, stdin=b"", env=None, cwd=None, argv0=None,
                via="link", timeout=10, executable=None, **popen):
    """Runs an applet (argv[0] is its name) or, with executable, any program."""
    argv = [str(a) for a in argv]
    if executable is None:
        if via == "omnitool":
            executable, argv = OMNITOOL, ["omnitool"] + argv
        elif via == "link":
            executable = LINKS / argv[0] if argv[0] != "omnitool" else OMNITOOL
            argv = [str(executable)] + argv[1:]
        else:
            raise ValueError(via)
    if argv0 is not None:
        argv[0] = argv0
    if isinstance(stdin, str):
        stdin = stdin.encode()
    proc = subprocess.run(
        argv, executable=str(executable), input=stdin,
        capture_output=True, env=base_env(tmp, env), cwd=cwd or tmp,
        timeout=timeout, **popen)
    return Result(proc.stdout, proc.stderr, proc.returncode)


@pytest.fixture
def omni():
    return OMNITOOL


@pytest.fixture
def links():
    return LINKS


@pytest.fixture
def test_program():
    """Path of a test-only program built from tests/<area>/<name>.cpp."""
    def path(name):
        p = TEST_PROGRAMS / name
        assert p.exists(), f"{p} was not built"
        return p
    return path


@pytest.fixture
def run(tmp_path):
    def runner(argv, **kw):
        return run_program(argv, tmp_path, **kw)
    return runner


# Case files: "=== name" starts a case, "--- section[:flag...]" a section.

CASE_SECTIONS = {"argv", "script", "stdin", "stdout", "stderr", "status", "env", "file"}


def parse_cases(path):
    cases, case, section = [], None, None
    for number, line in enumerate(path.read_text().splitlines(), 1):
        if line.startswith("=== "):
            case = {"name": line[4:].strip(), "line": number, "sections": {}, "files": {}}
            cases.append(case)
            section = None
        elif case is None:
            if line.strip() and not line.startswith("#"):
                raise ValueError(f"{path}:{number}: text before the first case")
        elif line.startswith("--- "):
            head, *flags = line[4:].strip().split(":")
            kind, _, arg = head.partition(" ")
            if kind not in CASE_SECTIONS:
                raise ValueError(f"{path}:{number}: unknown section {kind!r}")
            section = {"lines": [], "flags": set(flags)}
            if kind == "file":
                case["files"][arg] = section
            else:
                case["sections"][kind] = section
        elif section is None:
            raise ValueError(f"{path}:{number}: text outside a section")
        else:
            section["lines"].append(line)
    names = [c["name"] for c in cases]
    dup = {n for n in names if names.count(n) > 1}
    if dup:
        raise ValueError(f"{path}: duplicate case names {sorted(dup)}")
    return cases


def section_text(section, tmp):
    if section is None:
        return ""
    text = "".join(line + "\n" for line in section["lines"])
    if "nonl" in section["flags"] and text.endswith("\n"):
        text = text[:-1]
    return text.replace("{tmp}", str(tmp))


def pytest_collect_file(parent, file_path):
    if file_path.suffix == ".cases":
        return CaseFile.from_parent(parent, path=file_path)


class CaseFile(pytest.File):
    def collect(self):
        for case in parse_cases(self.path):
            yield CaseItem.from_parent(self, name=case["name"], case=case)


class CaseMismatch(Exception):
    pass


class CaseItem(pytest.Item):
    def __init__(self, *, case, **kw):
        super().__init__(**kw)
        self.case = case

    def runtest(self):
        tmp = Path(self.config._tmp_path_factory.mktemp("case"))
        sec = self.case["sections"]
        for name, section in self.case["files"].items():
            target = tmp / name
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_text(section_text(section, tmp))
        script = section_text(sec.get("script"), tmp) if "script" in sec else None
        if script is not None:
            (tmp / "script").write_text(script)
        if "argv" in sec:
            argv = shlex.split(section_text(sec["argv"], tmp))
        elif script is not None:
            argv = ["sh", "-c", script]
        else:
            raise CaseMismatch("a case needs an argv or a script section")
        env = {}
        for line in section_text(sec.get("env"), tmp).splitlines():
            name, _, value = line.partition("=")
            env[name] = value
        stdin = section_text(sec.get("stdin"), tmp).encode("utf-8", "surrogateescape")
        result = run_program(argv, tmp, stdin=stdin, env=env)
        problems = []
        for stream, got in (("stdout", result.out), ("stderr", result.err)):
            want = section_text(sec.get(stream), tmp)
            if "re" in (sec.get(stream) or {"flags": ()})["flags"]:
                if not re.fullmatch(want, got, re.S):
                    problems.append(f"{stream} does not match /{want}/:\n{got!r}")
            elif got != want:
                problems.append(f"{stream} expected:\n{want!r}\ngot:\n{got!r}")
        want_status = int(section_text(sec.get("status"), tmp).strip() or 0)
        if result.status != want_status:
            problems.append(f"status expected {want_status}, got {result.status}")
        if problems:
            raise CaseMismatch("\n".join([f"argv: {argv!r}"] + problems))

    def repr_failure(self, excinfo):
        if isinstance(excinfo.value, CaseMismatch):
            return f"{self.path}:{self.case['line']}: {self.name}\n{excinfo.value}"
        return super().repr_failure(excinfo)

    def reportinfo(self):
        return self.path, self.case["line"], f"case: {self.name}"
