"""The option specification strings: letters and arguments, the relation
part (implies, turns off, conflicts, requires, counters, operand bounds) and
the soft-failure prefix."""

import pytest

from harness import run_program

FAILED = "mask=0xffffffff"


@pytest.fixture
def parse(tmp_path, test_program):
    exe = test_program("core_probe")

    def run(option_part, relations, kinds, *argv):
        r = run_program(["core_probe", "options", option_part, relations, kinds, "--",
                         "applet"] + list(argv), tmp_path, executable=exe)
        return r
    return run


CASES = [
    # option part, relation part, pointer kinds, argv, expected line
    ("m:pv", "", "s", ["-p", "-m", "755", "d"], "mask=0x3 optind=4 755"),
    ("m:pv", "", "s", ["-pv", "d"], "mask=0x6 optind=2 (null)"),
    ("ab", "?1", "", ["x"], "mask=0x0 optind=1"),
    ("ab", "-1", "", ["x"], "mask=0x0 optind=1"),
    ("ab", "=2", "", ["-a", "x", "y"], "mask=0x1 optind=2"),
    ("fi", "f-i:i-f", "", ["-i", "-f"], "mask=0x1 optind=3"),
    ("fi", "f-i:i-f", "", ["-f", "-i"], "mask=0x2 optind=3"),
    ("Pd", "Pd", "", ["-P"], "mask=0x3 optind=2"),
    ("ls", "l--s", "", ["-l", "-s"], "mask=0x3 optind=3"),
    ("v", "vv", "c", ["-v", "-vv"], "mask=0x1 optind=3 3"),
    ("n:", "n+", "n", ["-n", "12"], "mask=0x1 optind=3 12"),
    ("n:+", "", "n", ["-n", "12"], "mask=0x1 optind=3 12"),
    ("e:*", "", "l", ["-e", "a", "-e", "b", "-ec"], "mask=0x1 optind=6 [a,b,c]"),
    ("e:", "e::", "l", ["-e", "a", "-e", "b"], "mask=0x1 optind=5 [a,b]"),
    ("Aetv", "Aetv", "", ["-A"], "mask=0xf optind=2"),
    ("ab", "a?b", "", ["-a", "-b"], "mask=0x3 optind=3"),
    ("ab", "a:b", "", ["-b"], "mask=0x2 optind=2"),
    ("+ab", "", "", ["-a", "x", "-b"], "mask=0x1 optind=2"),
    ("x", "x-", "", [], "mask=0x1 optind=1"),
    ("abcdefghijklmnopqrstuvwxyzABCDEF", "", "", ["-F"], "mask=0x80000000 optind=2"),
    # A list by relation on a letter without ':' has nowhere to store; the
    # '-' prefix hands operands back as the character 1.
    ("-\x01s", "\x01::", "", ["x"], "mask=0x1 optind=2"),
    # An option's argument may look like a long option.
    ("m:p", "", "s", ["-m", "--kept", "-p"], "mask=0x3 optind=4 --kept"),
    ("ab", "", "", ["-a", "--", "--x"], "mask=0x1 optind=3"),
]


@pytest.mark.parametrize("opt,rel,kinds,argv,want", CASES,
                         ids=[f"{c[0]}|{c[1]}|{' '.join(c[3])}" for c in CASES])
def test_option_parsing(parse, opt, rel, kinds, argv, want):
    r = parse(opt, rel, kinds, *argv)
    assert (r.out, r.err, r.status) == (want + "\n", "", 0)


FAILURES = [
    ("ab", "?1", ["x", "y"]),
    ("ab", "-1", []),
    ("ab", "=2", ["x"]),
    ("ls", "l--s:s--l", ["-l", "-s"]),
    ("ls", "l--s:s--l", ["-s", "-l"]),
    ("ls", "l--s", ["-s", "-l"]),
    ("ab", "a?b", ["-a"]),
    ("ab", "a:b", []),
    ("x", "x-", ["-x"]),
    ("ab", "", ["-c"]),
    ("m:", "", ["-m"]),
    ("abcdefghijklmnopqrstuvwxyzABCDEFG", "", ["-G"]),  # the 33rd letter has no bit
]


@pytest.mark.parametrize("opt,rel,argv", FAILURES,
                         ids=[f"{c[0]}|{c[1]}|{' '.join(c[2])}" for c in FAILURES])
def test_failures_are_silent_usage_errors(parse, opt, rel, argv):
    r = parse(opt, rel, "", *argv)
    assert r.status == 1 and r.out == ""
    if argv and argv[-1] in ("-c", "-m"):
        assert r.err.startswith("applet: ")  # getopt's own diagnostic
    else:
        assert r.err == ""
    soft = parse("!" + opt, rel, "", *argv)
    assert (soft.out.split(" ")[0], soft.status) == (FAILED, 0)


@pytest.mark.parametrize("argv", [["--bogus"], ["-a", "--bogus=1", "x"], ["--a"]],
                         ids=lambda a: " ".join(a))
def test_a_long_option_is_named_whole(parse, argv):
    r = parse("ab", "", "", *argv)
    bogus = next(a for a in argv if a.startswith("--"))
    assert (r.out, r.err, r.status) == ("", f"probe: unrecognized option: {bogus}\n", 1)
    soft = parse("!ab", "", "", *argv)
    assert (soft.out.split(" ")[0], soft.status) == (FAILED, 0)


def test_number_argument_must_be_a_number(parse):
    for bad in ["12a", "-1"]:
        r = parse("n:+", "", "n", "-n", bad)
        assert (r.out, r.err, r.status) == ("", f"probe: invalid number '{bad}'\n", 1)


def test_unknown_letter_in_relations_is_a_fault_of_the_applet(parse):
    r = parse("ab", "b:z", "")
    assert (r.out, r.err, r.status) == ("", "probe: NO OPT z!\n", 1)
