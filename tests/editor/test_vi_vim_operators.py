"""Random counted operators, puts, one-key changes, replace mode, searches
that wrap round, the dot command, named registers and ':' commands with
line ranges, run by this editor and by
`vim -u NONE -C` on the same random texts: the files they write must be
the same, and so must the cursor, which a typed '@' marks at the end.

Where this editor's rules differ from vim's, the generator keeps out of
the way (each rule is named where it does so):
- a character range that begins on a line's '\\n' takes nothing here (dE or
  ce on an empty line), so the texts have no empty lines and typed text is
  never empty;
- a put ends by skipping blanks, so the cursor after a put is not compared
  (a 0 follows it);
- < and > shift by a tab or one tab's worth of spaces and return to the line
  they started on, where vim recomputes the indent and goes to the range's
  first line: only forward line motions, and indents are compared by the
  columns they fill, not by their bytes;
- a count multiplies the count of a repeated command (2. after d2w is d4w),
  a count before an insert inserts once, and a command that failed is
  still the one the dot repeats: the dot comes only right after a command
  that cannot fail here (an insert or change ended by ESC, an x or a ~);
- "x yanks and deletes do not reach the default register, which vim's do,
  and R leaves the bytes it replaced there, which vim's does not: after
  either, a plain put is left out;
- R takes no count, and Enter or an erase key in replace mode is left out
  (here Enter takes the place of a byte);
- D and C take no count; J joins one line more than its count, leaves the
  cursor after the space it put in, not on it, and puts one in after an
  empty line or a blank too (the texts end their lines in neither, but a
  d$ or a put can: such a rare case is a known difference); N% is a percentage in vim; vim's u in a script
  undoes every change since the script began, so u is left to the
  undo tests;
- an exclusive motion that ends at a line's start stays exclusive here
  (vim makes it inclusive, or linewise), so db at a line's start takes the
  '\n' before it: b, B, / and ? are not used with operators;
- e and E that cannot move (on the text's last byte) are an error for an
  operator too, where vim takes that byte: neither is used with operators;
- :d of the last lines leaves the cursor at the end of the line before
  them, vim at its first non-blank: a 0 follows :d;
- two rare differences are left in, so a long run may show them: vim
  deletes whole lines when a d over several lines ends at a line's end and
  began at or before its first non-blank (d2w over the text's last word,
  say), and < takes up to a tab's worth of spaces before a tab where vim
  takes a tab's worth of columns;
- a case in which a command failed in vim (vim then drops the keys that
  follow, '@' and all) proves nothing: the case takes the next keys of its
  random stream instead.

A short run with a fixed seed is part of make check; for a longer hunt:
    VI_VIM_OPS_SEED=3 VI_VIM_OPS_COUNT=500 python3 -m pytest -n 4 tests/editor/test_vi_vim_operators.py
"""

import os
import random
import shutil

import pytest

from test_vi_vim_motions import VIM, run_ours, run_vim

SEED = int(os.environ.get("VI_VIM_OPS_SEED", "77"))
COUNT = int(os.environ.get("VI_VIM_OPS_COUNT", "40"))

WORDS = ["ab", "abc", "a.b", "(cd)", "--", "b_c", "xy", "ca", "[d]", "{e}"]
# Marks stay where they were set when text before them comes or goes (vim's
# move with the text), and { on a text of one line goes to its end in vim:
# neither 'a nor { is used.
MOTIONS = ["h", "j", "k", "l", "w", "b", "e", "W", "B", "E", "0", "$", "^", "G", "gg", "+", "-",
           "}", "%", " ", "fa", "tb", "Fc", "Ta", "|"]
COLON = [":s/a/Q/<CR>", ":s/b/QZ/g<CR>", ":%s/c/K/g<CR>", ":2,3s/a/Z/<CR>", ":.,$s/x/Q/<CR>",
         ":/ab/d<CR>0", ":.,+1d<CR>0", ":1,2y<CR>Gp0", ":$<CR>", ":.+1<CR>",
         ":%s/ //g<CR>", ":2d<CR>0", ":1,2w! part<CR>:$r part<CR>0", ":0r part<CR>0",
         ":-1,.d<CR>0"]


def random_text(rng):
    lines = []
    for _ in range(rng.randint(1, 8)):
        lead = " " * rng.choice([0, 0, 1, 2, 4])
        lines.append(lead + " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 5))))
    return "\n".join(lines) + "\n"


def count(rng):
    return rng.choice(["", "", "2", "3"])


def typed(rng):
    return rng.choice(["Q", "QK", "Q Z", "Q<CR>Z", "Q<Tab>Z", "Q<C-v><C-a>Z", "QK<BS>Z"])


def operator(rng):
    op = rng.choice(["d", "c", "y", ">", "<lt>"])
    if op in (">", "<lt>"):
        motion = rng.choice(["j", "G", "+", op, op])
    else:
        # { and } run to the text's ends on texts without empty lines: from a
        # line start that is a range of whole lines here, of characters in vim.
        motion = rng.choice([m for m in MOTIONS if m not in "}bBeE"] + [op, op])
    before, after = count(rng), count(rng)
    # vim deletes whole lines when a d over several lines ends at a line's
    # end and began at or before its first non-blank: a d$ takes no count.
    if op == "d" and motion == "$":
        before = after = ""
    # A count past the last line is an error for dd here; vim takes the
    # lines there are.
    if motion in ("%", "0", "w", "W", "G") or motion == op:
        before = after = ""
    keys = before + op + after + motion
    if op == "c":
        keys += typed(rng) + "<Esc>"
    if op == "y":
        keys += rng.choice(["p", "P", "jp", "$p", "Gp", "ggP"]) + "0"
    return keys


# Patterns without bytes that are special in vim's regular expressions.
SEARCHES = ["/ab<CR>", "?c<CR>", "/d]<CR>", "?b_<CR>", "/--<CR>", "n", "N", "2n"]


def command(rng):
    kind = rng.randint(0, 13)
    if kind <= 3:
        return operator(rng)
    if kind == 4:
        # nJ joins n + 1 lines here, n in vim.
        key = rng.choice(["x", "X", "~", "p0", "P0", "J0"])
        return ("" if key == "J0" else count(rng)) + key
    if kind == 5:
        return count(rng) + "r" + rng.choice("QZ")
    if kind == 6:
        return rng.choice(["ma", "mb", "ma'a"])
    if kind == 7:
        motion = rng.choice(MOTIONS)
        return ("" if motion in ("%", "0") else count(rng)) + motion
    if kind == 8:
        return rng.choice(['"ayy"ap0', '"byw"bP0', '"ad2w"aP0', '"cdd"cp0', '"ay$"aP0',
                           '2"ayy"ap0', '2"byw"bP0'])
    if kind == 9:
        return rng.choice(["i", "a", "A", "I", "o", "O"]) + typed(rng) + "<Esc>"
    if kind == 10:
        return "."
    if kind == 12:
        return rng.choice(SEARCHES)
    if kind == 13:
        return "R" + rng.choice(["Q", "QK", "QKZ", "Q Z"]) + "<Esc>"
    return rng.choice(COLON)


def keys_of(commands):
    """The commands as one key string in vim's notation of keys for -s."""
    out = []
    named = False
    for c in commands:
        # After "x the default register differs: no plain put follows.
        # (A y here ends with a put: should the yank fail, it puts the
        # default register too.)
        body = c.lstrip("0123456789")
        if named and not body.startswith('"') and c.endswith(("p0", "P0")):
            continue
        if body.startswith(('"', "R")):
            named = True
        # The dot after a counted or failing command repeats differently.
        if c == "." and not (out and (out[-1] in ("x", "~") or out[-1].endswith("<Esc>"))):
            continue
        # ESC and one of these arriving together are one key (Alt-d,
        # ESC [ A, ...): a count of 1 keeps them apart.
        if out and out[-1].endswith("<Esc>") and c[0] in "bdfO[":
            # (vim takes 1% as the first line.)
            c = ("0" if "%" in c else "1") + c
        out.append(c)
    text = "0" + "".join(out) + "i@<Esc>"
    for name, key in (("<CR>", "\r"), ("<Esc>", "\x1b"), ("<lt>", "<"), ("<Tab>", "\t"),
                      ("<C-v>", "\x16"), ("<C-a>", "\x01"), ("<BS>", "\x7f")):
        text = text.replace(name, key)
    return text


def indent_as_spaces(text):
    """The indents as spaces, the cursor's '@' kept in its column when it
    was typed in the middle of one."""
    out = []
    for line in text.split("\n"):
        body = line.lstrip(" \t@")
        lead = line[:len(line) - len(body)]
        out.append(lead.expandtabs(8) + body)
    return "\n".join(out)


@pytest.mark.parametrize("case", range(COUNT))
def test_operators_agree_with_vim(tmp_path, case):
    if not shutil.which(VIM):
        pytest.fail("vim is needed to compare with")
    rng = random.Random(f"{SEED}/{case}")
    (tmp_path / "part").write_text("P1\n  P2\n")
    for _ in range(20):
        text = random_text(rng)
        keys = keys_of([command(rng) for _ in range(rng.randint(1, 6))])
        vims = run_vim(tmp_path, text, keys)
        if "@" in vims:
            break
    else:
        pytest.fail(f"seed {SEED} case {case}: every command sequence failed in vim")
    ours = run_ours(tmp_path, text, keys)
    if ">" in keys or "<" in keys:
        ours, vims = indent_as_spaces(ours), indent_as_spaces(vims)
    assert ours == vims, f"seed {SEED} case {case}: text {text!r} keys {keys!r}"
