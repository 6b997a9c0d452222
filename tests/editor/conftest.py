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


def edit_file(vi, path, text, keys, finish=":wq<CR>", **kw):
    """Writes text (str or bytes) to path, edits it with keys, saves with
    finish, and returns the file's bytes after vi has exited."""
    data = text.encode("latin-1") if isinstance(text, str) else text
    path.write_bytes(data)
    editor = vi([path.name], cwd=path.parent, **kw)
    editor.send(keys + finish, settle=False)
    status = editor.wait_exit()
    assert status == 0, editor.text()
    return path.read_bytes()
