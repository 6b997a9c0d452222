"""Fixtures of the editor tests: vi started on a pseudo-terminal."""

import pytest

from vidriver import Vi


@pytest.fixture
def vi(tmp_path):
    """vi(args, **kw) starts the editor in the test's directory; every
    editor started is ended after the test."""
    started = []

    def start(args=(), **kw):
        editor = Vi(list(args), kw.pop("cwd", tmp_path), **kw)
        started.append(editor)
        return editor

    yield start
    for editor in started:
        editor.close()
