"""Seeded random snippets of parameter expansion, field splitting and
bracket patterns, run under this shell, bash --posix and mksh: wherever the
two peers agree, this shell must give the same output and status.

Left out on purpose, where the peers go their own way: $@ inside an
assignment (they join it with a space) and an IFS that mixes blanks with
other characters."""

import random
import shutil

import pytest

from harness import LINKS, run_program

VALUES = ["a", "", " ", ":", "a b", ":a", "a:", " a ", "*", "b  c", "a::b", "x y:z"]
IFS_VALUES = [None, "", ":", " ", ":x", "\t"]
BRACKET_PIECES = ["[", "]", "\\]", "\\-", "-", "!", "\\!", "^", '"^"', "a", "z", "\\[",
                  "[:alpha:]", "*", "?", "'-'", '"]"', "b", "\\a"]
SUBJECTS = ["]", "b", "-", "a", "!", "^", "[", ":", "z", "ab", "a]", "[]"]


def quote(s):
    return "'" + s.replace("'", "'\\''") + "'"


def expansion_word(rng, depth=0, no_all=False):
    kind = rng.randrange(14 if depth < 2 else 8)
    if no_all and kind < 4:
        kind += 4
    simple = ["$*", "$@", '"$*"', '"$@"', "$" + rng.choice("xy"), '"$' + rng.choice("xy") + '"',
              rng.choice(["a", "b:c", "''", "' '"]), "${#" + rng.choice("xy") + "}"]
    if kind < len(simple):
        return simple[kind]
    op = rng.choice(["-", ":-", "+", ":+", "=", ":="])
    name = rng.choice(["x", "y", "@", "*", "z"])
    if name in "@*" and "=" in op:
        op = op.replace("=", "-")
    if name == "@" and no_all:
        name = "*"
    inner = expansion_word(rng, depth + 1, no_all or "=" in op)
    body = "${" + name + op + inner + "}"
    return '"' + body + '"' if rng.random() < 0.5 else body


def expansion_snippet(rng):
    lines = ["set -- " + " ".join(quote(rng.choice(VALUES)) for _ in range(rng.randrange(4)))]
    for name in "xy":
        lines.append("unset " + name if rng.random() < 0.3 else name + "=" + quote(rng.choice(VALUES)))
    ifs = rng.choice(IFS_VALUES)
    lines.append("unset z; " + ("unset IFS" if ifs is None else "IFS=" + quote(ifs)))
    words = " ".join(expansion_word(rng) for _ in range(rng.randint(1, 3)))
    # A for loop expands its words as a command does, with no program to run.
    lines.append("r=; for w in " + words + "; do r=\"$r<$w>\"; done; echo \"$r\"")
    return "; ".join(lines)


def bracket_snippet(rng):
    pattern = "".join(rng.choice(BRACKET_PIECES) for _ in range(rng.randint(1, 6)))
    subjects = " ".join(quote(s) for s in SUBJECTS)
    return (f"r=; for s in {subjects}; do case $s in {pattern}) r=${{r}}1;; *) r=${{r}}0;; esac;"
            " done; echo $r")


def outputs(argv, snippets, tmp_path):
    # Each snippet in a subshell, so that an error ends only that one.
    script = "".join(f"({s}) 2>/dev/null; echo \"#$?\"\n" for s in snippets)
    result = run_program(argv + ["-c", script], tmp_path, executable=argv[0], timeout=60)
    return result.out.split("#")


@pytest.mark.parametrize("make", [expansion_snippet, bracket_snippet], ids=["expansion", "bracket"])
@pytest.mark.parametrize("seed", [1, 2, 3])
def test_agrees_with_the_peers(tmp_path, make, seed):
    for tool in ("bash", "mksh"):
        if shutil.which(tool) is None:
            pytest.fail(f"{tool} is needed as the peer of this comparison")
    rng = random.Random(seed)
    snippets = [make(rng) for _ in range(300)]
    ours = outputs([str(LINKS / "sh")], snippets, tmp_path)
    bash = outputs([shutil.which("bash"), "--posix"], snippets, tmp_path)
    mksh = outputs([shutil.which("mksh")], snippets, tmp_path)
    assert len(ours) == len(bash) == len(mksh) == len(snippets) + 1
    agreed = [(s, b, o) for s, b, m, o in zip(snippets, bash, mksh, ours) if b == m]
    # The comparison means something only while the peers mostly agree.
    assert len(agreed) > len(snippets) // 2
    differ = [f"{s}\n  peers {b!r}\n  ours  {o!r}" for s, b, o in agreed if b != o]
    assert not differ, "\n".join(differ[:10])
