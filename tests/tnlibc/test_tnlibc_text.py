"""Strings and memory, character classes, atoi, rand, qsort and bsearch
tables, the error and signal texts, and the 64-bit division helpers."""

import random

import pytest

from tnlibc_run import run_probe


def text(*args):
    r = run_probe("tnlibc_text", *args)
    assert (r.err, r.status) == (b"", 0), r
    return r.out.decode("latin-1")


STRINGS = [
    (["strlen", ""], "0"),
    (["strlen", "hello"], "5"),
    (["strchr", "a/b/c", "47"], "+1"),
    (["strchr", "abc", "0"], "null"),
    (["strchr", "abc", "120"], "null"),
    (["strrchr", "a/b/c", "47"], "+3"),
    (["strrchr", "abc", "0"], "null"),
    (["strrchr", "/abc", "47"], "+0"),
    (["strchrnul", "abc", "99"], "+2"),
    (["strchrnul", "abc", "120"], "+3"),
    (["strcspn", "abc", "b"], "1"),
    (["strcspn", "abc", "x"], "3"),
    (["strcspn", "abc", ""], "3"),
    (["strcspn", "", "abc"], "0"),
    (["strpbrk", "abc", "b"], "+1"),
    (["strpbrk", "abc", "xyzc"], "+2"),
    (["strpbrk", "abc", "x"], "null"),
    (["strstr", "hello world", "o w"], "+4"),
    (["strstr", "hello", ""], "+0"),
    (["strstr", "", ""], "+0"),
    (["strstr", "aaab", "aab"], "+1"),
    (["strstr", "hello", "hello!"], "null"),
    (["strstr", "", "a"], "null"),
    (["strcmp", "a", "b"], "-1"),
    (["strcmp", "b", "a"], "1"),
    (["strcmp", "abc", "abc"], "0"),
    (["strcmp", "ab", "abc"], "-99"),
    (["strcmp", "", ""], "0"),
    # Bytes above 127 are negative chars.
    (["strcmp", b"\xff", b"a"], "-98"),
    (["strcmp", b"a", b"\x80"], "225"),
    (["strncmp", "abcx", "abcy", "3"], "0"),
    (["strncmp", "abcx", "abcy", "4"], "-1"),
    (["strncmp", "a", "b", "0"], "0"),
    (["strncmp", "ab", "ab", "10"], "0"),
    (["strcasecmp", "HeLLo", "hello"], "0"),
    (["strcasecmp", "a", "B"], "-1"),
    (["strncasecmp", "ABCx", "abcy", "3"], "0"),
    (["strncasecmp", "ABCx", "abcy", "4"], "-1"),
    (["strcpy", "abc"], "returned +0 buffer=abc\\0#"),
    (["stpcpy", "abc"], "returned +3 buffer=abc\\0#"),
    (["stpcpy", ""], "returned +0 buffer=\\0#"),
    (["strncpy", "ab", "5"], "returned +0 buffer=ab\\0\\0\\0#"),
    (["strncpy", "abcdef", "3"], "returned +0 buffer=abc#"),
    (["stpncpy", "abcdef", "3"], "returned +3 buffer=abc#"),
    (["stpncpy", "ab", "5"], "returned +2 buffer=ab\\0\\0\\0#"),
    (["strndup", "abcdef", "3"], "abc\\0 block=8"),
    (["strndup", "ab", "10"], "ab\\0 block=8"),
    (["strdup", "a" * 20], "a" * 20 + "\\0 block=24"),
    (["memset", "abcd", "120"], "xxxx#"),
    (["memcpy", "wxyz"], "returned +0 buffer=wxyz#"),
    (["atoi", "123"], "123"),
    (["atoi", "-1"], "-1"),
    (["atoi", "+42"], "42"),
    (["atoi", " \t\n-17"], "-17"),
    (["atoi", "12abc"], "12"),
    (["atoi", "abc"], "0"),
    (["atoi", ""], "0"),
    (["atoi", "2147483647"], "2147483647"),
    (["atoi", "-2147483648"], "-2147483648"),
]


@pytest.mark.parametrize("args,shown", STRINGS, ids=[
    " ".join(a if isinstance(a, str) else repr(a) for a in case[0]) for case in STRINGS])
def test_string_routines(args, shown):
    assert text(*args) == shown + "\n"


ERRORS = {1: "Operation not permitted", 2: "No such file or directory", 3: "No such process",
          4: "Interrupted system call", 9: "Bad file descriptor", 10: "No child process",
          12: "Out of memory", 17: "File exists", 20: "Not a directory", 21: "Is a directory",
          22: "Invalid argument", 25: "Not a tty", 32: "Broken pipe",
          0: "No error information", 5: "No error information", -1: "No error information",
          999: "No error information"}


@pytest.mark.parametrize("number,message", ERRORS.items())
def test_strerror(number, message):
    assert text("strerror", number) == message + "\n"


SIGNALS = {2: "Interrupt", 3: "Quit", 13: "Broken pipe", 19: "Stopped (signal)",
           9: "Unknown signal", 0: "Unknown signal"}


@pytest.mark.parametrize("number,name", SIGNALS.items())
def test_strsignal(number, name):
    assert text("strsignal", number) == name + "\n"


@pytest.mark.parametrize("c,shown", [
    (ord("a"), "islower=1 isupper=0 tolower=97 toupper=65"),
    (ord("z"), "islower=1 isupper=0 tolower=122 toupper=90"),
    (ord("A"), "islower=0 isupper=1 tolower=97 toupper=65"),
    (ord("Z"), "islower=0 isupper=1 tolower=122 toupper=90"),
    (ord("@"), "islower=0 isupper=0 tolower=64 toupper=64"),
    (ord("["), "islower=0 isupper=0 tolower=91 toupper=91"),
    (ord("`"), "islower=0 isupper=0 tolower=96 toupper=96"),
    (ord("{"), "islower=0 isupper=0 tolower=123 toupper=123"),
    (233, "islower=0 isupper=0 tolower=233 toupper=233"),
    (-1, "islower=0 isupper=0 tolower=-1 toupper=-1"),
])
def test_character_classes(c, shown):
    assert text("ctype", c) == shown + "\n"


def lcg(state, count):
    values = []
    for _ in range(count):
        state = (state * 1103515245 + 12345) % 2**32
        values.append((state >> 16) & 0x7fff)
    return values


@pytest.mark.parametrize("seed", [0, 1, 12345, 2**32 - 1])
def test_srand_draws_once_so_rand_gives_the_second_value(seed):
    want = lcg(seed, 6)[1:]
    assert text("rand", seed, 5) == "".join(f"{v} " for v in want) + "\n"


def test_rand_starts_from_state_zero():
    assert text("rand", "none", 4) == "".join(f"{v} " for v in lcg(0, 4)) + "\n"


def test_rand_r_advances_the_callers_state():
    state = (7 * 1103515245 + 12345) % 2**32
    assert text("rand_r", 7) == f"{(state >> 16) & 0x7fff} state={hex(state)}\n"


def tables():
    rng = random.Random(7)
    yield "empty", []
    yield "one", [5]
    yield "two descending", [2, 1]
    yield "all equal", [3] * 50
    yield "sorted", list(range(100))
    yield "descending", list(range(100, 0, -1))
    yield "many duplicates", [rng.randrange(5) for _ in range(300)]
    yield "extremes", [2**31 - 1, -2**31, 0, -1, 1, 2**31 - 1, -2**31]
    yield "random", [rng.randrange(-10**6, 10**6) for _ in range(1000)]


TABLES = list(tables())


# qsort-never-equal: a comparator that says "less" for equal keys must not
# keep the sort from ending.
@pytest.mark.parametrize("kind", ["qsort", "qsort-records", "qsort-never-equal"])
@pytest.mark.parametrize("name,numbers", TABLES, ids=[t[0] for t in TABLES])
@pytest.mark.parametrize("seed", [1, 99])
def test_qsort_orders_every_table(kind, name, numbers, seed):
    assert text(kind, seed, *numbers) == "".join(f"{n} " for n in sorted(numbers)) + "\n"


@pytest.mark.parametrize("name,numbers", TABLES, ids=[t[0] for t in TABLES])
def test_bsearch_finds_every_key_and_misses_the_rest(name, numbers):
    table = sorted(set(numbers))[:60]
    for i, key in enumerate(table):
        assert text("bsearch", key, *table) == f"index {i}\n", (key, table)
    misses = {table[0] - 1, table[-1] + 1} if table else {0}
    for key in misses - {-2**31 - 1, 2**31}:
        assert text("bsearch", key, *table) == "null\n", (key, table)


def test_bsearch_between_keys_is_null():
    assert [text("bsearch", k, 10, 20, 30, 40) for k in (5, 15, 25, 35, 45)] == ["null\n"] * 5


def hex64(v):
    return f"{v % 2**64:016x}"


def signed(v):
    v %= 2**64
    return v - 2**64 if v >= 2**63 else v


def expected_division(a, b):
    ua, ub = a % 2**64, b % 2**64
    if ub == 0:
        udiv, umod = 2**64 - 1, ua
    else:
        udiv, umod = ua // ub, ua % ub
    sa, sb = signed(a), signed(b)
    if sb == 0:
        div, mod = 2**64 - 1 if sa >= 0 else 1, sa
    else:
        q = abs(sa) // abs(sb)
        div = -q if (sa < 0) != (sb < 0) else q
        mod = sa - div * sb
    shown = f"udiv={hex64(udiv)} umod={hex64(umod)} div={hex64(div)} mod={hex64(mod)} \n"
    return shown + ("operators agree\n" if ub else "")


DIVISIONS = [(7, 2), (-7, 2), (7, -2), (-7, -2), (0, 5), (5, 7), (2**64 - 1, 1),
             (2**64 - 1, 2**64 - 1), (2**63 + 1, 2**64 - 1), (2**63, 2**63 + 5),
             (2**64 - 2, 2**63 + 1), (-2**63, -1), (-2**63, 3), (10**18, 999_999_937),
             (2**40 + 12345, 2**33), (123456789012345, 1000), (7, 0), (-7, 0)]


@pytest.mark.parametrize("a,b", DIVISIONS)
def test_64_bit_division_helpers(a, b):
    assert text("div64", a, b) == expected_division(a, b)
