"""Fixtures of the file applets' tests."""

import shutil

import pytest

from tree_fixtures import shared_dir


@pytest.fixture
def shared():
    """A fresh directory an unprivileged user may write in, removed afterwards."""
    d = shared_dir()
    yield d
    shutil.rmtree(d)
