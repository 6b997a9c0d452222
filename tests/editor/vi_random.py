"""Random texts and random key sequences for the editor, in the key
notation of vidriver. A sequence is a list of whole commands (an insert
ends with its <Esc>, a colon command with its <CR>), so that a shorter
failing sequence can be found by leaving commands out."""

import random

# Bytes typed as text (inserted, replaced, put in by :s): none of them is
# in the texts below except the blanks, so that a stray byte in a written
# file can be told from a typed one.
TYPED = "QK#()"


def random_text(rng):
    kind = rng.choice(["empty", "no final newline", "nul bytes", "long line", "words",
                       "blank lines"])
    words = ["ab", "cd", "ef", "g_h", "a.b", "(ij)", "k", "--", "mn", "op"]

    def line():
        return " ".join(rng.choice(words) for _ in range(rng.randint(0, 6)))

    if kind == "empty":
        return b""
    if kind == "no final newline":
        return "\n".join(line() for _ in range(rng.randint(1, 5))).encode()
    if kind == "nul bytes":
        return b"".join(line().encode() + b"\0" * rng.randint(0, 2) + b"\n"
                        for _ in range(rng.randint(1, 5)))
    if kind == "long line":
        return (line() + " " + "ab cd " * rng.randint(150, 700) + "\n" + line() + "\n").encode()
    if kind == "blank lines":
        return "".join(rng.choice(["\n", "  \n", "\t\n", line() + "\n"])
                       for _ in range(rng.randint(2, 9))).encode()
    return "".join(line() + "\n" for _ in range(rng.randint(2, 12))).encode()


def typed(rng, n=None):
    """Text typed in insert mode, with the keys that edit while typing."""
    out = ""
    for _ in range(n if n is not None else rng.randint(0, 5)):
        out += rng.choice(list(TYPED) + [" ", "<Tab>", "<CR>", "<BS>", "<Left>", "<Right>",
                                         "<Up>", "<Down>", "<C-d>", "<Ins>", "<Del>"])
    return out


MOTIONS = ["h", "j", "k", "l", "w", "b", "e", "W", "B", "E", "0", "$", "^", "|", "G", "gg",
           "H", "L", "M", "+", "-", "<CR>", " ", "<BS>", "{", "}", "%", ";", ",", "n", "N",
           "''", "'a", "<Left>", "<Right>", "<Up>", "<Down>", "<Home>", "<End>"]
FIND_TARGETS = "abcde.( \0"


def motion(rng):
    m = rng.choice(MOTIONS + ["f", "t", "F", "T", "/", "?"])
    if m in "fFtT":
        return m + rng.choice(FIND_TARGETS).replace("\0", "b")
    if m in "/?":
        return m + rng.choice(["ab", "d", "b c", "zz", ""]) + "<CR>"
    return m


def count(rng):
    return rng.choice(["", "", "", "2", "3", "12"])


def command(rng):
    """One whole command from the editor's whole command set, leaving out
    the commands that leave the file, rename it or run a program."""
    kind = rng.randint(0, 13)
    if kind <= 2:
        return count(rng) + motion(rng)
    if kind == 3:
        op = rng.choice(["d", "c", "y", "<lt>", ">"])
        body = count(rng) + op + (op if rng.random() < 0.3 else motion(rng))
        return body + (typed(rng) + "<Esc>" if op == "c" else "")
    if kind == 4:
        cmd = rng.choice(["i", "a", "A", "I", "o", "O", "s", "C", "S", "R", "<Ins>"])
        return count(rng) + cmd + typed(rng) + "<Esc>"
    if kind == 5:
        return count(rng) + rng.choice(["x", "X", "D", "J", "~", "p", "P", "Y", "yy", "dd",
                                        "<Del>", "cc" + typed(rng) + "<Esc>"])
    if kind == 6:
        return count(rng) + "r" + rng.choice(list(TYPED) + ["<CR>", "<Esc>"])
    if kind == 7:
        return rng.choice(["u", "u", "U", ".", "3.", "ma", "mb", "'b", '"a', '"ayy', '"ap'])
    if kind == 8:
        return rng.choice([":s/a/QK/<CR>", ":s/b/Q/g<CR>", ":%s/ /##/g<CR>", ":s//K/<CR>",
                           ":d<CR>", ":2,3d<CR>", ":.,$y<CR>", ":1<CR>", ":$<CR>", ":=<CR>",
                           ":'a<CR>", ":/cd/<CR>", ":?ab?<CR>", ":.+1<CR>", ":%l<CR><CR>",
                           ":set ai<CR>", ":set noai<CR>", ":set et ts=4<CR>",
                           ":set ic<CR>", ":set noic sm<CR>", ":fe<CR><CR>", ":frob<CR>"])
    if kind == 9:
        return rng.choice(["<C-f>", "<C-b>", "<C-d>", "<C-u>", "<C-e>", "<C-y>", "z.", "z-",
                           "z<CR>", "<C-l>", "<C-g>", "<PgDn>", "<PgUp>"])
    if kind == 10:
        return "i<C-v>" + rng.choice(list(TYPED) + ["<Tab>"]) + "<Esc>"
    if kind == 11:
        return rng.choice(["q", "K", "v", "gx", "Zx", "<C-a>"])
    if kind == 12:
        return "<Esc>"
    return count(rng) + rng.choice(["dw", "cw" + typed(rng, 2) + "<Esc>", "d}", "d{", "dG",
                                    "yw", "dfb", "dtb", "d0", "d$", "c0Q<Esc>"])


def sequence(rng, length):
    return [command(rng) for _ in range(length)]
