"""init and sysprobe are static 32-bit programs made only of tnlibc and
their own code: every symbol in them comes from those objects, nothing is
left undefined, and the 64-bit division helpers are tnlibc's."""

import subprocess

import pytest

from tnlibc_run import BUILD

# Symbols the linker itself defines.
LINKER_SYMBOLS = {"_edata", "_end", "__bss_start", "_GLOBAL_OFFSET_TABLE_"}
DIVISION_HELPERS = {"__udivdi3", "__umoddi3", "__divdi3", "__moddi3"}


def symbols(*files, undefined=False):
    flag = "--undefined-only" if undefined else "--defined-only"
    out = subprocess.run(["i686-linux-gnu-nm", flag, *map(str, files)], capture_output=True, text=True,
                         check=True).stdout
    return {line.split()[-1] for line in out.splitlines()
            if line.strip() and not line.endswith(":")}


def objects(directory):
    found = sorted((BUILD / directory).rglob("*.o"))
    assert found, f"no objects under {BUILD / directory}"
    return found


@pytest.mark.parametrize("program", ["init", "sysprobe"])
def test_program_holds_only_tnlibc_and_its_own_code(program):
    binary = BUILD / "user-space-program" / program
    own = symbols(*objects(f"user-space-program/CMakeFiles/{program}.dir"),
                  *objects("tnlibc/CMakeFiles"))
    inside = symbols(binary)
    assert symbols(binary, undefined=True) == set()
    assert inside - own - LINKER_SYMBOLS == set()
    assert {"_start", "main", "__init_tnlibc"} <= inside
    kind = subprocess.run(["file", "-b", str(binary)], capture_output=True, text=True).stdout
    assert kind.startswith("ELF 32-bit LSB executable, Intel 80386"), kind
    assert "statically linked" in kind, kind


def test_division_helpers_come_from_tnlibc():
    arithmetic = objects("tnlibc/CMakeFiles/tnlibc.dir/src")
    helpers = [o for o in arithmetic if o.name == "arithmetic.cpp.o"]
    assert symbols(*helpers) >= DIVISION_HELPERS
    assert symbols(BUILD / "user-space-program" / "init") >= DIVISION_HELPERS
