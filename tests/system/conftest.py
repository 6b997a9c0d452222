"""Fixtures of the system tests: a booted TNOS guest on its serial console.
The driver itself is console.py."""

import pytest

from console import BUILD, IMAGE, KERNEL, TEST_PROGRAMS, Guest, make_image


@pytest.fixture(scope="session")
def boot_files():
    for needed in (KERNEL, IMAGE):
        assert needed.exists(), f"{needed} was not built (run make)"
    return KERNEL, IMAGE


@pytest.fixture(scope="session")
def guest_image(tmp_path_factory, boot_files):
    """The system's boot image plus the guest helpers of tests/system."""
    helpers = {f"/bin/{p.name}": p for p in sorted(TEST_PROGRAMS.glob("guest_*"))}
    assert helpers, f"no guest helpers in {TEST_PROGRAMS}"
    return make_image(tmp_path_factory.mktemp("image") / "tnos-test.cpio", helpers)


@pytest.fixture(scope="module")
def console(boot_files):
    """One guest for a whole module, at its first shell prompt."""
    guest = Guest()
    guest.banner()
    guest.mark = guest.prompt()
    yield guest
    guest.poweroff()


@pytest.fixture
def boot():
    """boot(init_args, image=...) starts a guest that is powered off after the test."""
    guests = []

    def start(init_args=(), **kw):
        guest = Guest(init_args, **kw)
        guests.append(guest)
        return guest

    yield start
    for guest in guests:
        guest.poweroff()
