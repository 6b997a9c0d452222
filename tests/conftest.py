"""Shared fixtures and the case-file collector. The plain helpers behind
them (paths, running a program, parsing case files) live in harness.py so
that test modules can import them by a name no other conftest shadows."""

import re
import shlex
import signal
from pathlib import Path

import pytest

from harness import (LINKS, OMNITOOL, TEST_PROGRAMS, CaseMismatch, parse_cases, run_program,
                     section_text)

# A run started in the background of a script inherits SIGINT and SIGQUIT
# ignored, and every program the tests start would keep them ignored: the
# tests of interrupts need the dispositions a terminal session has.
if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)
if signal.getsignal(signal.SIGQUIT) == signal.SIG_IGN:
    signal.signal(signal.SIGQUIT, signal.SIG_DFL)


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


def pytest_collect_file(parent, file_path):
    if file_path.suffix == ".cases":
        return CaseFile.from_parent(parent, path=file_path)


class CaseFile(pytest.File):
    def collect(self):
        for case in parse_cases(self.path):
            yield CaseItem.from_parent(self, name=case["name"], case=case)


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
