"""Seeded random snippets of parameter expansion, field splitting, bracket
patterns, control flow (nested loops with break and continue counts, if,
case, !, and-or lists, functions with return), read with IFS and arithmetic
(operators, precedence, bases, assignment operators), run under
this shell, bash --posix and mksh: wherever the two peers agree, this shell
must give the same output and status. PEER_SEEDS=1-200 runs more seeds.

Left out on purpose, where the peers go their own way: $@ inside an
assignment (they join it with a space), an IFS that mixes blanks with other
characters in expansions, a break or continue inside a function or a
subshell that reaches for a loop outside it, `! !`, and arithmetic that
changes a variable it also reads, or assigns inside ?:, && and || (this
shell evaluates both sides).

Script-level snippets come too: here-documents (quoted and unquoted
delimiters, <<-, two on a line, in functions, loops, pipelines and
command substitutions), redirections of every kind with and without
noclobber, getopts loops, and scripts of functions, eval, dot files, traps
on EXIT in subshells and set -e in subshells. Left out there: unbalanced
backquotes in a here-document body (a syntax error here, an expansion error
there), set -e around a command substitution (it is off inside one here) or
around an EXIT trap, return outside a function's own body, and cat reading
the file it writes.

Builtin state comes last: umask with octal and symbolic modes, cd with -L
and -P through links, .. and cd -, and local variables (IFS and OPTIND
too) in nested functions."""

import os
import random
import re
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


class ControlFlow:
    """One random script: two functions and a body of nested compound commands
    whose echoes are tagged, so that a different path shows in the output."""

    def __init__(self, rng):
        self.rng = rng
        self.h_unsafe = False
        self.tags = 0
        # Loop counters are global: each function counts in its own names so
        # that a call cannot reset the loop it is called from.
        self.scope = "m"

    def tag(self):
        self.tags += 1
        return f"t{self.tags}"

    def simple(self, loops, in_function):
        r = self.rng
        kind = r.randrange(12)
        if kind == 0:
            return f"echo {self.tag()}$?"
        if kind == 1:
            return f"(exit {r.randrange(4)})"
        if kind == 2:
            return r.choice(["true", "false", ":"])
        if kind in (3, 4) and loops:
            # A function's break may not reach the loops of its caller.
            word = "break" if kind == 3 else "continue"
            return f"{word} {r.randint(1, loops + (0 if in_function else 1))}"
        if kind == 5 and in_function:
            return r.choice(["return", f"return {r.randrange(4)}"])
        if kind == 6:
            return f"f{r.randrange(2)} {r.choice(['a', 'a b', ''])}"
        if kind == 7:
            return f"x=$( {self.simple(0, False)}; echo {self.tag()})"
        if kind == 8:
            return f"echo {self.tag()}$(({r.randrange(5)}{r.choice('+-*&|^<>')}{r.randrange(5)}))"
        if kind == 9:
            return f"echo {self.tag()}\"$x\"$#"
        return f"echo {self.tag()}"

    def command(self, depth, loops, in_function):
        r = self.rng
        if depth <= 0:
            return self.simple(loops, in_function)
        body = lambda inner=loops: self.commands(depth - 1, inner, in_function)
        kind = r.randrange(11)
        if kind == 0:
            return f"if {body()}; then {body()}; else {body()}; fi"
        if kind == 1:
            return f"if {body()}; then {body()}; elif {body()}; then {body()}; fi"
        if kind == 2:
            return f"for i{depth} in a b c; do {body(loops + 1)}; done"
        if kind in (3, 4):
            v, word, stop = (f"{self.scope}n{depth}", "while", "3) false;; *) true;;") \
                if kind == 3 else (f"{self.scope}u{depth}", "until", "2) true;; *) false;;")
            return (f"{v}=0; {word} case ${v} in {stop} esac; do {v}=$(({v}+1)); "
                    f"{body(loops + 1)}; done")
        if kind == 5:
            subject = r.choice(["a", "b", "z", f"$i{depth + 1}"])
            return f"case {subject} in a) {body()};; b|c) {body()};; *) {body()};; esac"
        if kind == 6:
            inner = self.command(depth - 1, loops, in_function)
            return inner if inner.startswith("!") else "! " + inner
        if kind == 7:
            return (f"{self.command(depth - 1, loops, in_function)} {r.choice(['&&', '||'])} "
                    f"{self.command(depth - 1, loops, in_function)}")
        if kind == 8:
            return f"{{ {body()}; }}"
        if kind == 9:
            return f"( {self.commands(depth - 1, 0, in_function)} )"
        return f"{self.simple(0, False)} | {self.simple(0, False)}"

    def commands(self, depth, loops, in_function):
        return "; ".join(self.command(depth, loops, in_function)
                         for _ in range(self.rng.randint(1, 3)))

    def script(self):
        # f1 may call f0 but not itself; f0 calls nothing.
        self.scope = "a"
        f0 = self.commands(2, 0, True).replace("f0 ", "echo ").replace("f1 ", "echo ")
        self.scope = "b"
        f1 = self.commands(2, 0, True).replace("f1 ", "f0 ")
        self.scope = "m"
        return f"f0() {{ {f0}; }}\nf1() {{ {f1}; }}\n{self.commands(2, 0, False)}\necho end$?"


def control_snippet(rng):
    return ControlFlow(rng).script()


READ_PIECES = ["a", "b", " ", "  ", ":", "\t", "\\", "\\ ", "\\:", "x y", ": "]
READ_IFS = [None, "", ":", " ", ": ", ":x", "\t", " \t\n", ",:"]


def read_snippet(rng):
    line = "".join(rng.choice(READ_PIECES) for _ in range(rng.randint(0, 7)))
    if line.rstrip(" \t").endswith(("\\ ", "\\\t")):
        # Whether an escaped blank at the end survives differs between the peers.
        line += "z"
    ifs = rng.choice(READ_IFS)
    names = [f"v{i}" for i in range(rng.randint(0, 3))]
    shown = "".join(f'; echo "[${n}]"' for n in names) if names else '; echo "[$REPLY]"'
    set_ifs = "unset IFS" if ifs is None else "IFS=" + quote(ifs)
    more = rng.choice(["", "\\nsecond"])
    raw = rng.choice(["", "-r "])
    return (f"printf '%s{more}\\n' {quote(line)} | {{ {set_ifs}; read {raw}{' '.join(names)};"
            f" echo st$?{shown}; }}")


ARITH_BINARY = ["+", "-", "*", "/", "%", "<<", ">>", "<", ">", "<=", ">=", "==", "!=", "&", "|",
                "^", "&&", "||", ","]
ARITH_ASSIGN = ["=", "+=", "-=", "*=", "/=", "%=", "<<=", ">>=", "&=", "|=", "^="]
ARITH_ATOMS = ["0x1f", "010", "0", "1", "7", "2#101", "16#fF", "36#z", "64"]


def arith_expression(rng, depth, avoid=""):
    if depth <= 0 or rng.random() < 0.25:
        kind = rng.randrange(5)
        if kind == 0:
            return str(rng.randrange(-3, 100))
        if kind == 1:
            return rng.choice(ARITH_ATOMS)
        if kind == 2:
            return rng.choice([v for v in "abcu" if v not in avoid])
        if kind == 3:
            return "$" + rng.choice("ab")
        return rng.choice([x for x in ["a++", "b--", "++a", "--b"] if x.strip("+-") not in avoid]
                          or ["1"])
    inner = lambda: arith_expression(rng, depth - 1, avoid)
    kind = rng.randrange(10)
    if kind < 6:
        op = rng.choice(ARITH_BINARY)
        right = str(rng.randrange(8)) if op in ("<<", ">>") else inner()
        return f"{inner()} {op} {right}"
    if kind == 6:
        return rng.choice(["-", "+", "!", "~"]) + inner() if rng.random() < 0.5 else f"-({inner()})"
    if kind == 7:
        return f"({inner()})"
    if kind == 8:
        return f"{inner()} ? {inner()} : {inner()}"
    target = rng.choice([v for v in "abc" if v not in avoid] or ["c"])
    return f"{target} {rng.choice(ARITH_ASSIGN)} ({arith_expression(rng, depth - 1, avoid + target)})"


def unsequenced(text):
    # A variable that is changed and also read elsewhere in one expression:
    # when the read happens is not fixed, and the peers read earlier.
    for v in "abc":
        uses = len(re.findall(rf"(?<![0-9a-z#]){v}(?![a-z])", text))
        changed = re.search(rf"(\+\+|--){v}|{v}(\+\+|--)|{v} [-+*/%<>&|^]*=(?!=)", text)
        if changed and uses > 1:
            return True
    return False


def arith_snippet(rng):
    text = arith_expression(rng, 3)
    # Both sides of ?: && || are evaluated here, so assignments stay out of them.
    decides = re.compile(r"\?|&&|\|\|")
    assigns = re.compile(r"\+\+|--|<<=|>>=|(?<![=!<>])=(?!=)")
    while unsequenced(text) or (decides.search(text) and assigns.search(text)):
        text = arith_expression(rng, 3)
    # An error ends the inner subshell with a status the peers do not share.
    return (f"{{ (a={rng.randrange(-5, 10)} b={rng.randrange(1, 10)} c=; unset u;"
            f" echo $(( {text} )) $a $b $c ) || exit 1; }}")


HEREDOC_PIECES = ["a", " ", "$x", "${x-d}", "${u:-'q'}", "\\$x", "\\\\", "\\`", '"', "'",
                  "$(echo s)", "`echo b`", "$((1+2))", "\t", "\\x", "${#x}", '\\"', "$1", "$#",
                  "`echo \\$x`", '$(echo "a  b")', "}", "\\\n", "aEOF", "EOF "]
HEREDOC_DELIMITERS = ["{}", "'{}'", '"{}"', "\\{}", '{0}"{1}"{2}', "{0}\\{1}{2}"]


def here_document(rng, name):
    # The operator with its delimiter word, and the body with its end line.
    word = rng.choice(HEREDOC_DELIMITERS)
    word = word.format(name) if "{}" in word else word.format(name[0], name[1], name[2:])
    strip = rng.random() < 0.4
    lines = []
    for _ in range(rng.randint(0, 4)):
        line = "".join(rng.choice(HEREDOC_PIECES) for _ in range(rng.randint(0, 5)))
        if strip and rng.random() < 0.5:
            line = "\t" * rng.randint(1, 2) + line
        # A line that begins like the delimiter ends the body early in bash
        # inside a command substitution.
        lines.append("a" + line if line.lstrip("\t").startswith(("EOF", "END")) else line)
    lines.append(("\t" if strip and rng.random() < 0.5 else "") + name)
    return ("<<-" if strip else "<<") + word, "\n".join(lines)


def heredoc_snippet(rng):
    op, body = here_document(rng, "EOF")
    pre = "x='v  w'; set -- p1 'p 2'; "
    op2, body2 = here_document(rng, "END")
    return pre + rng.choice([
        f"cat {op}\n{body}\necho st$?",
        f"f() {{ cat {op}\n{body}\n}}; f; f",
        f"y=$(cat {op}\n{body}\n); echo \"[$y]\"",
        f"for i in 1 2; do cat {op}\n{body}\ndone",
        f"cat {op}; cat {op2}\n{body}\n{body2}",
        f"cat {op} | wc -c\n{body}",
        f"while read -r l; do echo \"<$l>\"; done {op}\n{body}",
        f"y=$(cat {op}\n{body}\n); eval \"$y\" 2>/dev/null; echo st$?"])


def redirection(rng):
    f = rng.choice("abc")
    n = rng.choice(["", "", "1", "2", "3", "4"])
    return rng.choice([f"{n}>{f}", f"{n}>>{f}", f"{rng.choice(['', '0', '3'])}<{f}", f"{n}<>{f}",
                       f"{n}>|{f}", f"{rng.choice('1234')}>&{rng.choice('1234')}",
                       f"{rng.choice('01234')}>&-", f"{rng.choice('034')}<&{rng.choice('034-')}",
                       ">" + rng.choice(["nodir/x", '"$f"', "$e"]), "2>&1", "<nofile"])


def redirected_command(rng, depth=0):
    w = rng.choice(["x", "y", "zz"])
    inner = lambda: redirected_command(rng, depth + 1)
    kinds = [lambda: f"echo {w}", lambda: f"echo {w} >&2", lambda: f"{{ echo o{w}; echo e{w} >&2; }}",
             lambda: rng.choice(["true", "false", ":", f"v={w}"]), lambda: f"echo {w} >&{rng.choice('34')}",
             lambda: f"g {w}", lambda: f"{{ {inner()}; {inner()}; }}", lambda: f"( {inner()} )",
             lambda: f"for i in 1 2; do {inner()}; done"]
    return rng.choice(kinds[:6] if depth > 1 else kinds)()


def redir_snippet(rng):
    lines = ["f=b; e=; g() { echo g$1; echo ge$1 >&2; }"] + (["set -C"] if rng.random() < 0.3 else [])
    for _ in range(rng.randint(1, 5)):
        words = " ".join(redirection(rng) for _ in range(rng.randint(0, 3)))
        lines.append(f"exec {words} 2>&2" if rng.random() < 0.15
                     else f"{redirected_command(rng)} {words}; echo \"st$?\"")
    lines.append("exec 2>/dev/null 3>&- 4>&-; for n in a b c; do [ -e $n ] && { echo \"$n:\"; cat $n; };"
                 " done; echo end")
    return "; ".join(lines)


def getopts_snippet(rng):
    spec = (":" if rng.random() < 0.4 else "") + "".join(
        rng.choice(["a", "b", "c:", "d:", "x"]) for _ in range(rng.randint(1, 4)))
    words = []
    for _ in range(rng.randint(0, 5)):
        kind = rng.randrange(8)
        words.append("-" + "".join(rng.choice("abcdxq:") for _ in range(rng.randint(1, 3))) if kind < 4
                     else ["--", "-", rng.choice(["arg", "'a b'", "''"]), "-c" + rng.choice("v ")][kind - 4])
    args = " ".join(words)
    loop = f"r=; while getopts '{spec}' o@; do r=\"$r<$o|${{OPTARG-u}}>\"; done 2>/dev/null"
    if rng.random() < 0.3:
        return loop.replace("@", " " + args) + "; echo \"$r end=$? ind=$OPTIND o=$o\""
    return (f"set -- {args}; {loop.replace('@', '')}; echo \"$r end=$? ind=$OPTIND o=$o\";"
            " shift $((OPTIND-1)); echo \"rest=$*\"")


class Script:
    """One random script of functions, eval, command substitutions, dot files,
    subshells with an EXIT trap and subshells under set -e."""

    def __init__(self, rng):
        self.rng = rng
        self.h_unsafe = False

    def statement(self, depth, in_function):
        r = self.rng
        t = f"t{r.randrange(100)}"
        kind = r.randrange(14 if depth < 3 else 5)
        inner = lambda: self.statement(depth + 1, in_function)
        kinds = [
            lambda: f"echo {t} $?",
            lambda: r.choice(["true", "false", "(exit 3)", ":", "f 2", "g"]),
            lambda: f"echo {t} \"$1\" $#",
            lambda: r.choice(["return 4", "return", "shift", "set -- q r"])
            if in_function and depth == 1 else f"echo {t}",
            lambda: f"x={t}",
            lambda: self.evaluated(inner()),
            lambda: f"echo \"[$( {inner()} )]\"",
            lambda: f"{inner()} {r.choice(['&&', '||'])} {inner()}",
            lambda: f"( {inner()}; {inner()} ); echo sub$?",
            lambda: f"( trap 'echo T$?' EXIT; {inner()}; {inner()} )",
            lambda: self.redirected_group(inner),
            lambda: self.errexit_subshell(inner, t),
            lambda: f"if {inner()}; then {inner()}; else {inner()}; fi",
            lambda: f"h {r.choice(['a', 'a b', ''])}"]
        return kinds[kind]()

    @staticmethod
    def evaluated(text):
        return text if "'" in text else f"eval '{text}'"

    def redirected_group(self, inner):
        out = f"o{self.rng.randrange(1000)}"
        return f"{{ {inner()}; {inner()}; }} >{out}; cat {out}"

    def errexit_subshell(self, inner, tag):
        # No command substitution under set -e, not even in h: this shell
        # turns it off there. No EXIT trap either: one that set -e sets off
        # inside a redirected group writes where the shell's own output goes
        # here, into the group's file there.
        text = f"(set -e; {inner()}; {inner()}; echo alive)"
        unsafe = ("$(", "trap") + (("h ",) if self.h_unsafe else ())
        return f"echo {tag}" if any(u in text for u in unsafe) else text

    def statements(self, low, high, depth, in_function):
        return "; ".join(self.statement(depth, in_function) for _ in range(self.rng.randint(low, high)))

    def script(self):
        # h may not call itself; the dot file may call h.
        body = self.statements(1, 3, 1, True).replace("h ", "g ")
        self.h_unsafe = "$(" in body or "trap" in body
        dot = self.statements(1, 2, 1, True)
        main = self.statements(2, 5, 0, False)
        return (f"x=; f() {{ return $1; }}; g() {{ false; }}; h() {{ {body}; }}\n"
                f"cat >d <<'EOF'\n{dot}\nEOF\n"
                f"set -- p1 'p 2'; {main}; . ./d a b; echo dot$? \"$x\" $#; echo end$?")


def script_snippet(rng):
    return Script(rng).script()


def umask_mode(rng):
    if rng.random() < 0.3:
        return f"{rng.randrange(512):03o}"
    # One operation per clause, and X or a copy letter only in the first:
    # after that the peers read them from the mask as it was, where chmod
    # reads the mode as it has become.
    clauses = []
    for i in range(rng.randint(1, 3)):
        copy = i == 0 and rng.random() < 0.2
        letters = "rwxX" if i == 0 else "rwx"
        perm = rng.choice("ugo") if copy else "".join(rng.sample(letters, rng.randint(0, 3)))
        clauses.append("".join(rng.sample("ugoa", rng.randint(0, 2))) + rng.choice("+-=") + perm)
    return ",".join(clauses)


def umask_snippet(rng):
    # The peers print the octal mask with different widths; the symbolic
    # form is the one they share.
    return f"umask {rng.randrange(512):03o}; umask {umask_mode(rng)}; umask -S"


CD_PIECES = ["a", "b", "c", "l", "e", "d", "..", ".", ""]


def cd_target(rng):
    path = "/".join(rng.choice(CD_PIECES) for _ in range(rng.randint(1, 4)))
    return rng.choice(["", "./", "$h/"]) + path


def cd_snippet(rng):
    # l and a/b/e are links to directories, so logical and physical paths part.
    lines = ["mkdir -p a/b/c d; ln -s a/b l; ln -s ../../d a/b/e; h=$PWD"]
    for _ in range(rng.randint(1, 3)):
        opt = rng.choice(["", "-P ", "-L ", "-P -L ", "-L -P "])
        if rng.random() < 0.2:
            lines.append("cd - >/dev/null && echo back")
        else:
            lines.append(f"cd {opt}{cd_target(rng)} && echo ok")
        lines.append('echo "${PWD#"$h"} ${OLDPWD#"$h"} $(pwd -P | sed "s,^$h,,")"')
    return "; ".join(lines)


LOCAL_NAMES = {"x": "x", "y": "y", "I": "IFS", "O": "OPTIND"}
SHOW_LOCALS = 'echo "@:${x-u}:${y-u}:${IFS-u}:${OPTIND-u}"'


def local_statement(rng, depth, made_local):
    name = LOCAL_NAMES[rng.choice("xyIO")]
    # The peers take OPTIND only as a number.
    value = rng.choice(["1", "2"] if name == "OPTIND" else ["1", "a:b", "''", "' '"])
    kind = rng.randrange(8)
    if kind == 0 and depth >= 0:
        made_local.add(name)
        return f"local {name}"
    if kind == 1 and depth >= 0:
        made_local.add(name)
        return f"local {name}={value}" + rng.choice(["", f"; local {name}"])
    if kind == 2 and (name in made_local or depth < 0):
        return f"unset {name}"
    if kind == 3:
        return f"{name}={value}"
    if kind == 4 and depth < 2:
        return f"f{depth + 1}"
    if kind == 5:
        return "set -- a:b; for i in $1; do printf '<%s>' \"$i\"; done; echo"
    return SHOW_LOCALS.replace("@", f"d{depth}")


def local_snippet(rng):
    """Functions nesting three deep that make variables local (IFS and OPTIND
    among them), set and unset them; the values are shown at every level.
    An unset here reaches only a variable local to the same function: where
    it reaches one of a caller, the peers drop that caller's copy and show
    the one beneath, while this shell unsets the one variable there is."""
    functions = []
    for depth in (2, 1, 0):
        made_local = set()
        body = "; ".join(local_statement(rng, depth, made_local) for _ in range(rng.randint(1, 4)))
        functions.append(f"f{depth}() {{ {body}; {SHOW_LOCALS.replace('@', f'f{depth}')}; }}")
    top = [local_statement(rng, -1, set()) for _ in range(rng.randint(0, 2))]
    return "; ".join(functions + ["x=g"] + top + ["f0", SHOW_LOCALS.replace("@", "top")])


def outputs(argv, snippets, tmp_path):
    # Each snippet in a subshell of its own in a fresh directory, so that an
    # error ends only that one and no file is left for the next.
    script = "".join(f"(rm -rf w; mkdir w; cd w; {s}\n) 2>/dev/null </dev/null; echo \"#@#$?\"\n"
                     for s in snippets)
    result = run_program(argv + ["-c", script], tmp_path, executable=argv[0], timeout=60)
    return result.out.split("#@#")


def seeds():
    first, _, last = os.environ.get("PEER_SEEDS", "1-3").partition("-")
    return range(int(first), int(last or first) + 1)


# Control-flow scripts fork a lot, so fewer of them make one run.
MAKERS = {"expansion": (expansion_snippet, 300), "bracket": (bracket_snippet, 300),
          "control": (control_snippet, 40), "read": (read_snippet, 300),
          "arith": (arith_snippet, 300), "heredoc": (heredoc_snippet, 60),
          "redir": (redir_snippet, 60), "getopts": (getopts_snippet, 100),
          "script": (script_snippet, 20), "umask": (umask_snippet, 300),
          "cd": (cd_snippet, 100), "local": (local_snippet, 200)}


@pytest.mark.parametrize("kind", MAKERS)
@pytest.mark.parametrize("seed", seeds())
def test_agrees_with_the_peers(tmp_path, kind, seed):
    make, count = MAKERS[kind]
    for tool in ("bash", "mksh"):
        if shutil.which(tool) is None:
            pytest.fail(f"{tool} is needed as the peer of this comparison")
    rng = random.Random(seed)
    snippets = [make(rng) for _ in range(count)]
    ours = outputs([str(LINKS / "sh")], snippets, tmp_path)
    bash = outputs([shutil.which("bash"), "--posix"], snippets, tmp_path)
    mksh = outputs([shutil.which("mksh")], snippets, tmp_path)
    assert len(ours) == len(bash) == len(mksh) == len(snippets) + 1
    agreed = [(s, b, o) for s, b, m, o in zip(snippets, bash, mksh, ours) if b == m]
    # The comparison means something only while the peers mostly agree.
    assert len(agreed) > len(snippets) // 2
    differ = [f"{s}\n  peers {b!r}\n  ours  {o!r}" for s, b, o in agreed if b != o]
    assert not differ, "\n".join(differ[:10])
