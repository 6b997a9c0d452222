"""Number arguments: the fatal parsers' two messages and the strict
conversions' errno verdicts."""

import pytest

from harness import run_program

OK, INVALID, RANGE = "ok", "invalid", "range"

FATAL = [
    ("u64", "18446744073709551615", "", "18446744073709551615\n"),
    ("u64", "18446744073709551616", "", "probe: invalid number '18446744073709551616'\n"),
    ("u64", "0x1f", "", "31\n"),
    ("u64", "+5", "", "probe: invalid number '+5'\n"),
    ("u64", "-5", "", "probe: invalid number '-5'\n"),
    ("u64", " 5", "", "probe: invalid number ' 5'\n"),
    ("u64", "\t5", "", "probe: invalid number '\t5'\n"),
    ("u64", "", "", "probe: invalid number ''\n"),
    ("u64", "5k", "", "probe: invalid number '5k'\n"),
    ("u64", "5k", "suffix", "5120\n"),
    ("u64", "5kk", "suffix", "probe: invalid number '5kk'\n"),
    ("u64", "17179869184G", "suffix",
     "probe: number 17179869184G is not in 0..18446744073709551615 range\n"),
    ("u32_0_255", "300", "", "probe: number 300 is not in 0..255 range\n"),
    ("u32_0_255", "255", "", "255\n"),
    ("u32_0_255", "4294967296", "", "probe: invalid number '4294967296'\n"),
    ("u32_suffix", "4M", "", "4194304\n"),
    ("u32_suffix", "4G", "", "probe: number 4G is not in 0..4294967295 range\n"),
    ("u32_hex", "ff", "", "255\n"),
    ("s64", "-9223372036854775808", "", "-9223372036854775808\n"),
    ("s64", "-9223372036854775809", "",
     "probe: number 9223372036854775809 is not in 0..9223372036854775808 range\n"),
    ("s64", "9223372036854775808", "",
     "probe: number 9223372036854775808 is not in 0..9223372036854775807 range\n"),
    ("s64", "+42", "", "42\n"),
    ("s64", "--1", "", "probe: invalid number '-1'\n"),
    ("s64_small", "-6", "", "probe: number -6 is not in -5..5 range\n"),
    ("s64_small", "-5", "", "-5\n"),
    ("positive", "2147483647", "", "2147483647\n"),
    ("positive", "2147483648", "", "probe: number 2147483648 is not in 0..2147483647 range\n"),
]


@pytest.mark.parametrize("which,text,table,want", FATAL,
                         ids=[f"{c[0]}:{c[1]!r}:{c[2]}" for c in FATAL])
def test_fatal_parsers(tmp_path, test_program, which, text, table, want):
    r = run_program(["core_probe", "number", which, text, table], tmp_path,
                    executable=test_program("core_probe"))
    if want.startswith("probe: "):
        assert (r.out, r.err, r.status) == ("", want, 1)
    else:
        assert (r.out, r.err, r.status) == (want, "", 0)


STRICT = [
    ("ul", "12", "12 0 rest=''"),
    ("ul", "12 ", "12 EINVAL rest=' '"),
    ("ul", "12x", "4294967295 ERANGE rest='x'"),
    ("ul", "", "4294967295 ERANGE rest=''"),
    ("ul", " 12", "4294967295 ERANGE rest=' 12'"),
    ("ul", "4294967296", "4294967295 ERANGE rest=''"),
    ("l", "-12", "-12 0 rest=''"),
    ("l", "-", "-1 ERANGE rest='-'"),
    ("l", "34 56", "34 EINVAL rest=' 56'"),
    ("ull", "18446744073709551615", "18446744073709551615 0 rest=''"),
    ("ll", "-9223372036854775808", "-9223372036854775808 0 rest=''"),
    ("ll", "9223372036854775808,", "-1 ERANGE rest=','"),
]


@pytest.mark.parametrize("which,text,want", STRICT, ids=[f"{c[0]}:{c[1]!r}" for c in STRICT])
def test_strict_conversions(tmp_path, test_program, which, text, want):
    r = run_program(["core_probe", "strict", which, text], tmp_path,
                    executable=test_program("core_probe"))
    assert (r.out, r.status) == (want + "\n", 0)
