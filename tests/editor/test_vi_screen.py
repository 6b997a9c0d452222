"""Keystrokes to what the terminal shows: the status line with its messages
(texts exact), the text rows with tabs, control bytes and long lines, and
the cursor's place."""

import pytest

ABC = "one two three\nfour five six\nseven eight nine\n"
TEN = "".join(f"line {i}\n" for i in range(1, 11))
NUMBERED = "".join(f"line {i}\n" for i in range(1, 101))

STATUS = [
    # (name, text, keys, status line)
    ("the edit status on opening", ABC, "", "- f 1/3 33%"),
    ("ten lines, cursor on line 3", TEN, "2j", "- f 3/10 30%"),
    ("insert mode", ABC, "ji", "I f 2/3 66%"),
    ("modified after typing", ABC, "jix<Esc>", "- f [Modified] 2/3 66%"),
    ("replace mode", ABC, "R", "R f 1/3 33%"),
    ("a line typed after a last line without newline", "a\nb", "GA<CR>", "I f 3/3 100%"),
    ("an empty buffer shows 1/1", "\n", "", "- f 1/1 100%"),
    ("nothing to undo", ABC, "u", "Already at oldest change"),
    ("undo reports what it deleted", "\n", "i" + "a" * 300 + "<Esc>u",
     "Undo [2] deleted 44 chars at position 256"),
    ("undo reports what it restored", "abc\n", "xu", "Undo [1] restored 1 chars at position 0"),
    ("each byte of 3x is a record of its own", "abcdef\n", "3xxu",
     "Undo [4] restored 1 chars at position 0"),
    ("one u undoes the chained records of 3x", "abcdef\n", "3xxuu",
     "Undo [1] restored 1 chars at position 0"),
    ("the records of 3X", "abcdef\n", "$3Xu", "Undo [1] restored 1 chars at position 2"),
    ("a search with no match", ABC, "/zzz<CR>", "Pattern not found"),
    ("a forward search that wraps", ABC, "G/one<CR>", "search hit BOTTOM, continuing at TOP"),
    ("a backward search that wraps", ABC, "?nine<CR>", "search hit TOP, continuing at BOTTOM"),
    ("n without a previous search", ABC, "n", "No previous search"),
    ("q is not implemented", ABC, "q", "'q' is not implemented"),
    ("K is not implemented", ABC, "K", "'K' is not implemented"),
    ("v is not implemented", ABC, "v", "'v' is not implemented"),
    ("g and another key", ABC, "gx", "'gx' is not implemented"),
    ("a control key is shown with a caret", ABC, "<C-a>", "'^A' is not implemented"),
    ("yy reports the yank", ABC, "yy", "Yank 1 lines (14 chars) from [D]"),
    ("a named register in the report", ABC, "\"ayy", "Yank 1 lines (14 chars) from [a]"),
    ("2dd reports the delete", ABC, "2dd", "Delete 2 lines (28 chars) from [D]"),
    ("p reports the put", ABC, "yy2p", "Put 2 lines (28 chars) from [D]"),
    ("U reports from the line register", ABC, "xU", "Undo 1 lines (14 chars) from [U]"),
    ("an empty register", ABC, "\"bp", "Nothing in register b"),
    (":q on a modified file", ABC, "x:q<CR>", "No write since last change (:q! overrides)"),
    (":quit names the word", ABC, "x:quit<CR>", "No write since last change (:quit! overrides)"),
    (":w to another existing file", ABC, ":w other<CR>", "File exists (:w! overrides)"),
    (":w reports lines and bytes", ABC, "x:w<CR>", "'f' 3L, 44C"),
    (":w of a range", ABC, ":2,3w new<CR>", "'new' 2L, 31C"),
    (":s/a/b/g with three", "aaa\n", ":s/a/b/g<CR>", "3 substitutions on 1 lines"),
    (":s without a match", "aaa\n", ":s/x/y/<CR>", "No match"),
    (":s without its delimiters", "aaa\n", ":s/abc<CR>", ":s expression missing delimiters"),
    (":set ts=40 is refused", ABC, ":set ts=40<CR>", "bad option: ts=40"),
    (":set of an unknown option", ABC, ":set xyz<CR>", "bad option: xyz"),
    (":set noai ic works", ABC, ":set noai ic<CR>:set<CR>",
     "noautoindent noexpandtab noflash ignorecase noshowmatch tabstop=8"),
    (":set alone shows the options", ABC, ":set<CR>",
     "noautoindent noexpandtab noflash noignorecase noshowmatch tabstop=8"),
    (":s alone is :set", ABC, ":s<CR>",
     "noautoindent noexpandtab noflash noignorecase noshowmatch tabstop=8"),
    (":set of every option", ABC, ":set ai et fl ic sm ts=4<CR>:set all<CR>",
     "autoindent expandtab flash ignorecase showmatch tabstop=4"),
    (":3,1d is an invalid range", ABC, ":3,1d<CR>", "Invalid range"),
    ("an address past the end", ABC, ":7<CR>", "Invalid range"),
    ("an unset mark in an address", ABC, ":'a<CR>", "Mark not set"),
    ("an address search without a match", ABC, ":/zzz/<CR>", "Pattern not found"),
    (":= shows the line", ABC, "j:=<CR>", "2"),
    (":$= shows the last line", ABC, ":$=<CR>", "3"),
    (":version", ABC, ":version<CR>", "1.36.1"),
    (":f with an address", ABC, ":1f<CR>", "No address allowed on this command"),
    (":f renames", ABC, ":f g<CR>:f<CR>", "- g 1/3 33%"),
    (":e # without an alternate", ABC, ":e #<CR>", "No previous filename"),
    (":e of another file", ABC, ":e other<CR>", "'other' 2L, 4C"),
    (":e of a new file", ABC, ":e nothere<CR>", "'nothere' [New file] 0L, 0C"),
    (":e on a modified file", ABC, "x:e other<CR>", "No write since last change (:e! overrides)"),
    (":r reports", ABC, ":r other<CR>", "'other' 2L, 4C"),
    (":e frees the default register", ABC, "yy:e other<CR>p", "Nothing in register D"),
    (":e keeps the named registers", ABC, "\"ayy:e other<CR>\"ap", "Put 1 lines (14 chars) from [a]"),
    (":r of a missing file", ABC, ":r nothere<CR>", "'nothere' No such file or directory"),
    (":r of a directory", ABC, ":r sub<CR>", "'sub' is not a regular file"),
    (":1y reports into the register", ABC, ":1y<CR>", "Yank 1 lines (14 chars) into [D]"),
    (":n on the only file", ABC, ":n<CR>", "No more files to edit"),
    (":prev on the first file", ABC, ":prev<CR>", "No previous files to edit"),
    ("an unknown colon command", ABC, ":frob<CR>", "'frob' is not implemented"),
    ("Ctrl-G shows the status", ABC, ":version<CR><C-g>", "- f 1/3 33%"),
]


@pytest.mark.parametrize("name,text,keys,status", STATUS, ids=[c[0] for c in STATUS])
def test_status_line(vi, tmp_path, name, text, keys, status):
    (tmp_path / "f").write_text(text)
    (tmp_path / "other").write_text("X\nY\n")
    (tmp_path / "sub").mkdir()
    editor = vi(["f"])
    editor.send(keys)
    assert editor.status_line() == status, editor.text()


@pytest.mark.parametrize("first,then,status", [
    # Each pair of lines has the same byte sum.
    ("23G", "9j", "- f 32/100 32%"),
    ("12G", "9j", "- f 21/100 21%"),
])
def test_the_position_shown_follows_the_cursor(vi, tmp_path, first, then, status):
    (tmp_path / "f").write_text(NUMBERED)
    editor = vi(["f"])
    editor.send(first)
    editor.send(then)
    assert editor.status_line() == status


def test_control_bytes_of_a_name_do_not_reach_the_terminal(vi, tmp_path):
    editor = vi(["e\x1b[2Jvil"])
    assert editor.status_line() == "- e^[[2Jvil 1/1 100%"
    editor.send(":w<CR>")
    assert editor.status_line() == "'e^[[2Jvil' 0L, 0C"
    editor.send(":frob\x01<CR>")
    assert editor.status_line() == "'frob^A' is not implemented"
    assert b"\x1b[2J" not in editor.raw
    assert (tmp_path / "e\x1b[2Jvil").read_bytes() == b""
    editor.send(":f " + "\x01" * 60 + "<CR><C-g>")
    assert editor.status_line() == "- " + "^A" * 39
    assert editor.lines()[0] == ""


def test_status_line_without_a_file(vi):
    editor = vi([])
    assert editor.status_line() == "- No file 1/1 100%"
    editor.send(":w<CR>")
    assert editor.status_line() == "No current filename"


def test_readonly_mode(vi, tmp_path):
    (tmp_path / "f").write_text(ABC)
    editor = vi(["-R", "f"])
    assert editor.status_line() == "- f [Readonly] 1/3 33%"
    editor.send("x:w<CR>")
    assert editor.status_line() == "'f' is read only"
    editor.send("ZZ")
    assert editor.status_line() == "'f' is read only"
    editor.send(":q!<CR>")
    assert editor.wait_exit() == 0
    assert (tmp_path / "f").read_text() == ABC


@pytest.mark.parametrize("args", [["-R", "f"], ["f"]], ids=["read-only mode", "no write permission"])
def test_x_leaves_an_unchanged_read_only_file(vi, tmp_path, args):
    (tmp_path / "f").write_text(ABC)
    (tmp_path / "f").chmod(0o444 if args == ["f"] else 0o644)
    editor = vi(args)
    editor.send(":x<CR>", settle=False)
    assert editor.wait_exit() == 0
    assert (tmp_path / "f").read_text() == ABC


def test_a_file_without_write_permission_is_read_only(vi, tmp_path):
    (tmp_path / "f").write_text(ABC)
    (tmp_path / "f").chmod(0o444)
    editor = vi(["f"])
    assert editor.status_line() == "- f [Readonly] 1/3 33%"
    editor.send("x:w!<CR>")
    assert editor.status_line() == "'f' 3L, 44C"


def test_zz_with_files_left_writes_and_stays(vi, tmp_path):
    for name in "abc":
        (tmp_path / name).write_text(name + "\n")
    editor = vi(["a", "b", "c"])
    editor.send("xZZ")
    assert editor.status_line() == "2 more file(s) to edit"
    assert (tmp_path / "a").read_text() == "\n"
    editor.send(":q<CR>")
    assert editor.status_line() == "2 more file(s) to edit"


def test_files_in_turn(vi, tmp_path):
    for name in "abc":
        (tmp_path / name).write_text(name * 3 + "\n")
    editor = vi(["a", "b", "c"])
    assert editor.lines()[0] == "aaa"
    editor.send(":n<CR>")
    assert editor.lines()[0] == "bbb"
    editor.send(":prev<CR>")
    assert editor.lines()[0] == "aaa"
    editor.send(":n<CR>:n<CR>")
    assert editor.lines()[0] == "ccc"
    editor.send(":rew<CR>")
    assert editor.lines()[0] == "aaa"
    editor.send("x:wn<CR>")
    assert editor.lines()[0] == "bbb"
    assert (tmp_path / "a").read_text() == "aa\n"
    editor.send("yy:n<CR>p:x<CR>")
    assert editor.wait_exit() == 0
    assert (tmp_path / "c").read_text() == "ccc\nbbb\n"


def test_q_bang_leaves_all_files(vi, tmp_path):
    for name in "ab":
        (tmp_path / name).write_text(name + "\n")
    editor = vi(["a", "b"])
    editor.send("x:q!<CR>")
    assert editor.wait_exit() == 0
    assert (tmp_path / "a").read_text() == "a\n"


def test_zq_leaves_without_writing(vi, tmp_path):
    (tmp_path / "f").write_text(ABC)
    editor = vi(["f"])
    editor.send("ddZQ")
    assert editor.wait_exit() == 0
    assert (tmp_path / "f").read_text() == ABC


def test_a_long_message_waits_for_return(vi, tmp_path):
    (tmp_path / "f").write_text(ABC)
    editor = vi(["f"], cols=40)
    editor.send(":set<CR>")
    assert "[Hit return to continue]" in "".join(editor.lines())
    editor.send("<CR>")
    assert "[Hit return to continue]" not in "".join(editor.lines())
    assert editor.lines()[:3] == ABC.splitlines()
    editor.send("x")
    assert editor.lines()[0] == "ne two three"


@pytest.mark.parametrize("keys", [
    ":s/line 1/a replacement wider than the screen/<CR>",
    "/" + "x" * 40 + "<CR>",
], ids=["substitute", "search"])
def test_a_bottom_line_wider_than_the_screen_leaves_the_text_shown(vi, tmp_path, keys):
    (tmp_path / "f").write_text("".join(f"line {i}\n" for i in range(1, 31)))
    editor = vi(["f"], rows=10, cols=30)
    editor.send(keys)
    if "[Hit return to continue]" in "".join(editor.lines()):
        editor.send("<CR>")
    shown = editor.lines()[:-1]
    assert shown[1:] == [f"line {i}" for i in range(2, 10)], editor.text()
    editor.send("<C-l>")
    assert editor.lines()[:-1] == shown


def test_control_keys_typed_on_the_bottom_line_are_shown_not_sent(vi, tmp_path):
    """Sent as they are, Ctrl-K and Ctrl-L fed lines and scrolled the text
    rows, and Ctrl-N switched the terminal to its line-drawing set."""
    (tmp_path / "f").write_text("".join(f"line {i}\n" for i in range(1, 31)))
    editor = vi(["f"], rows=10, cols=30)
    editor.send("/x<C-k><C-l><C-n><Tab>")
    assert editor.status_line() == "/x^K^L^N^I"
    assert b"\x0b" not in editor.raw and b"\x0e" not in editor.raw
    editor.send("<CR>")
    assert editor.lines()[:-1] == [f"line {i}" for i in range(1, 10)], editor.text()


def test_a_narrow_screen_lets_other_keys_past_the_prompt(vi, tmp_path):
    (tmp_path / "f").write_text(ABC)
    editor = vi(["f"], rows=5, cols=10)
    editor.send("gx")
    assert "[Hit return to continue]" in "".join(editor.lines()), editor.text()
    editor.send(":q!<CR>", settle=False)
    assert editor.wait_exit() == 0


@pytest.mark.parametrize("command,rows", [
    ("fe", ["These features are available:", "        Pattern searches with / and ?"]),
    ("!echo one; exit 3", ["one", "", "shell returned 768"]),
], ids=["features", "shell command"])
def test_output_below_the_text_starts_each_line_at_the_left(vi, tmp_path, command, rows):
    (tmp_path / "f").write_text(ABC)
    editor = vi(["f"])
    editor.send(f":{command}<CR>")
    shown = editor.lines()
    assert shown[-1] == "[Hit return to continue]", editor.text()
    start = shown.index(rows[0])
    assert shown[start:start + len(rows)] == rows, editor.text()


def test_features_list(vi, tmp_path):
    (tmp_path / "f").write_text(ABC)
    editor = vi(["f"])
    editor.send(":fe<CR>")
    shown = editor.text()
    assert "These features are available:" in shown
    assert "Adapt to window re-sizes" in shown
    assert "[Hit return to continue]" in shown
    editor.send("<CR>:f<CR>")
    assert editor.status_line() == "- f 1/3 33%"


DISPLAY = [
    # (name, text, keys, first rows)
    ("a control byte shows as two cells", "a\x01b\x7fc\n", "", ["a^Ab^?c"]),
    ("bytes above 127 show as dots", "a\x80\xffb\n", "", ["a..b"]),
    ("a tab reaches the next stop", "a\tb\n", "", ["a       b"]),
    ("tabstop 4", "a\tb\n", ":set ts=4<CR>", ["a   b"]),
    ("rows past the text show a tilde", "a\n", "", ["a", "~", "~"]),
    ("a long line scrolls sideways", "x" * 100 + "END\n", "$", ["x" * 77 + "END"]),
    ("scrolling back to the start", "x" * 100 + "END\nabc\n", "$j0", ["x" * 80, "abc"]),
    ("a text that ends without a newline", "a\nb", "", ["a", "b", "~"]),
    ("dd redraws the rows below", "a\nb\nc\n", "dd", ["b", "c", "~"]),
    ("o redraws the rows below", "a\nb\n", "ox<Esc>", ["a", "x", "b", "~"]),
    ("G centres the last line", TEN * 5, "G", ["line 9"]),
    ("Ctrl-F pages down", TEN * 5, "<C-f>", ["line 3"]),
    ("Ctrl-E scrolls one line", TEN, "<C-e>", ["line 2"]),
    ("z. centres the cursor line", TEN * 5, "25Gz.", ["line 4"]),
    ("z<CR> puts it at the top", TEN * 5, "25Gz<CR>", ["line 5"]),
    ("z- puts it at the bottom", TEN * 5, "30Gz-", ["line 8"]),
    ("Ctrl-D scrolls half a page", TEN * 5, "<C-d>", ["line 2"]),
    ("Ctrl-U scrolls back", TEN * 5, "<C-d><C-u>", ["line 1"]),
    ("Ctrl-Y scrolls one line back", TEN * 5, "<C-e><C-e><C-y>", ["line 2"]),
    ("Ctrl-B pages back", TEN * 5, "<C-f><C-b>", ["line 1"]),
    # The top row showed the end of a line after the text above it grew.
    ("a change above the top row leaves whole lines shown",
     "Q\n" + "".join(f"line {i}\n" for i in range(2, 40)).replace("line 5", "line 5 Q"),
     "<C-e><C-e>:%s/Q/QQQ/g<CR>", ["line 2", "line 3", "line 4", "line 5 QQQ"]),
]


@pytest.mark.parametrize("name,text,keys,rows", DISPLAY, ids=[c[0] for c in DISPLAY])
def test_display(vi, tmp_path, name, text, keys, rows):
    (tmp_path / "f").write_bytes(text.encode("latin-1"))
    editor = vi(["f"])
    editor.send(keys)
    assert editor.lines()[:len(rows)] == rows, editor.text()


CURSOR = [
    # (name, text, keys, (row, column))
    ("on the last cell of a tab in command mode", "a\tb\n", "l", (0, 7)),
    ("on the first cell of a tab in insert mode", "a\tb\n", "li", (0, 1)),
    ("a tab at the line start: its last cell", "\tb\n", "", (0, 7)),
    ("after a control byte", "\x01b\n", "l", (0, 2)),
    ("j keeps the column", "abcdef\nabcdef\n", "3lj", (1, 3)),
    ("j to a shorter line and on", "abcdef\nab\nabcdef\n", "4ljj", (2, 4)),
    ("$ then j stays at the line end", "abc\nabcdef\n", "$j", (1, 5)),
    ("L on a short text", TEN, "L", (9, 0)),
    ("5H", TEN * 5, "5H", (4, 0)),
    ("3L", TEN * 5, "3L", (20, 0)),
    ("M", TEN * 5, "M", (11, 0)),
    ("z- leaves the cursor on the last text row", TEN * 5, "30Gz-", (22, 0)),
    ("after ESC the cursor steps left", "abc\n", "A<Esc>", (0, 2)),
    ("the middle of a paragraph motion", "a\nb\n\nc\n", "}", (2, 0)),
]


@pytest.mark.parametrize("name,text,keys,where", CURSOR, ids=[c[0] for c in CURSOR])
def test_cursor(vi, tmp_path, name, text, keys, where):
    (tmp_path / "f").write_bytes(text.encode("latin-1"))
    editor = vi(["f"])
    editor.send(keys)
    assert editor.cursor() == where, editor.text()


def test_the_alternate_screen_is_entered_and_left(vi, tmp_path):
    (tmp_path / "f").write_text(ABC)
    editor = vi(["f"])
    editor.send(":q<CR>")
    assert editor.wait_exit() == 0
    assert editor.raw.startswith(b"\x1b[?1049h")
    assert editor.raw.rstrip(b"\x1b[K").endswith(b"\x1b[?1049l")


def test_a_window_size_change_redraws(vi, tmp_path):
    (tmp_path / "f").write_text("x" * 70 + "END\n")
    editor = vi(["f"])
    editor.send("$")
    editor.screen.resize(24, 40)
    editor.proc.setwinsize(24, 40)
    editor.send("<C-l>")
    assert editor.lines()[0] == "x" * 37 + "END"
    assert editor.status_line() == "- f 1/1 100%"


@pytest.mark.parametrize("prompt,rest,first_row", [
    (":s/a", "/QQ/", "line 0 QQ"),
    ("/line 3", " a", "line 0 a"),
], ids=["colon", "search"])
def test_a_window_size_change_keeps_the_bottom_line_being_typed(vi, tmp_path, prompt, rest,
                                                                 first_row):
    (tmp_path / "f").write_text("".join(f"line {i} a\n" for i in range(40)))
    editor = vi(["f"], rows=10, cols=40)
    editor.send(prompt)
    editor.screen.resize(8, 30)
    editor.proc.setwinsize(8, 30)
    editor.send(rest)
    assert editor.lines()[-1] == prompt + rest
    editor.send("<CR>")
    partial = editor.lines()[:-1]
    assert partial[0] == first_row, editor.text()
    editor.send("<C-l>")
    assert editor.lines()[:-1] == partial


def test_list_shows_the_bytes(vi, tmp_path):
    (tmp_path / "f").write_bytes(b"a\tb\x01\x80\x7f\nnext\n")
    editor = vi(["f"])
    editor.send(":%l<CR>")
    assert editor.lines()[-3:] == ["a^Ib^A.^?$", "next$", "[Hit return to continue]"]
    editor.send("<CR>")
    assert editor.lines()[:2] == ["a       b^A.^?", "next"]


def test_shell_command_output_and_status(vi, tmp_path):
    (tmp_path / "f").write_text(ABC)
    editor = vi(["f"])
    editor.send(":!echo from the shell %<CR>")
    shown = editor.lines()
    assert "from the shell f" in shown, editor.text()
    assert shown[-1] == "[Hit return to continue]"
    editor.send("<CR>:!exit 3<CR>")
    assert "shell returned 768" in editor.lines(), editor.text()
    editor.send("<CR>")
    assert editor.lines()[0] == "one two three"


def test_edit_the_alternate_file_and_force_a_reload(vi, tmp_path):
    (tmp_path / "f").write_text(ABC)
    (tmp_path / "other").write_text("X\nY\n")
    editor = vi(["f"])
    editor.send(":e other<CR>:e #<CR>")
    assert editor.status_line() == "'f' 3L, 45C"
    editor.send("dd:e!<CR>")
    assert (editor.lines()[0], editor.status_line()) == ("one two three", "'f' 3L, 45C")


def test_write_names_a_file_that_had_no_name(vi, tmp_path):
    editor = vi([])
    editor.send("ihi<Esc>:w new<CR>")
    assert editor.status_line() == "'new' 1L, 3C"
    editor.send("<C-g>")
    assert editor.status_line() == "- new 1/1 100%"
    assert (tmp_path / "new").read_text() == "hi\n"


def test_write_expands_percent_and_escapes(vi, tmp_path):
    (tmp_path / "f").write_text(ABC)
    editor = vi(["f"])
    editor.send(r":w %.bak<CR>:w a\%b<CR>")
    assert editor.status_line() == "'a%b' 3L, 45C"
    assert (tmp_path / "f.bak").read_text() == ABC
    assert (tmp_path / "a%b").read_text() == ABC


def test_a_copy_under_another_name_leaves_the_text_modified(vi, tmp_path):
    (tmp_path / "f").write_text(ABC)
    editor = vi(["f"])
    editor.send("x:w copy<CR>:q<CR>")
    assert editor.status_line() == "No write since last change (:q! overrides)"
    assert (tmp_path / "copy").read_text() == ABC[1:]
    assert (tmp_path / "f").read_text() == ABC
    editor.send(":w<CR>:q<CR>")
    assert editor.wait_exit() == 0
    assert (tmp_path / "f").read_text() == ABC[1:]


def test_x_writes_only_a_modified_text(vi, tmp_path):
    (tmp_path / "f").write_text(ABC)
    editor = vi(["f"])
    (tmp_path / "f").write_text("changed behind the editor\n")
    editor.send(":x<CR>")
    assert editor.wait_exit() == 0
    assert (tmp_path / "f").read_text() == "changed behind the editor\n"


def test_next_and_wq_with_files_left(vi, tmp_path):
    for name in "ab":
        (tmp_path / name).write_text(name + "\n")
    editor = vi(["a", "b"])
    editor.send("x:n<CR>")
    assert editor.status_line() == "No write since last change (:n! overrides)"
    editor.send(":wq<CR>")
    assert editor.status_line() == "1 more file(s) to edit"
    editor.send(":n<CR>")
    assert editor.lines()[0] == "b"
    editor.send("x:wq!<CR>")
    assert editor.wait_exit() == 0
    assert [(tmp_path / n).read_text() for n in "ab"] == ["\n", "\n"]


def test_flash_shows_the_error_in_reverse(vi, tmp_path):
    (tmp_path / "f").write_text(ABC)
    editor = vi(["f"])
    editor.send(":set fl<CR>")
    before = len(editor.raw)
    editor.send("k")
    assert b"\x1b[7m" in editor.raw[before:] and b"\x07" not in editor.raw[before:]
    editor.send(":set nofl<CR>")
    before = len(editor.raw)
    editor.send("k")
    assert b"\x07" in editor.raw[before:]


def test_only_changed_columns_are_rewritten(vi, tmp_path):
    (tmp_path / "f").write_text("abcdefgh\n" + ABC)
    editor = vi(["f"])
    before = len(editor.raw)
    editor.send("5lx")
    sent = editor.raw[before:]
    assert b"\x1b[1;6Hgh " in sent and b"one two" not in sent, sent


HUNDRED = "".join(f"{i:03d} " + "word " * (i % 17) + ("\tx" if i % 5 == 0 else "") + "\n"
                  for i in range(100))
PARTIAL_REDRAWS = [
    # Each sequence leaves the screen as a full redraw (Ctrl-L) draws it.
    "30j", "30j20k", "G", "Gkkk", "50Gdd", "50G5dd", "50Gofoo<CR>bar<Esc>", "<C-f><C-f><C-b>",
    "<C-d><C-u><C-e><C-y>", "50Gz.", "50Gz-", "10GJJJ", "12G$", "12G$0", "12G$i<BS><BS><Esc>",
    "15G20x", "Gyy50p", "3Gp", "/word word word<CR>", "5G>>>>", "u", "20Gdd10ju",
    ":set ts=3<CR>", ":set ts=20<CR>12G$",
]


@pytest.mark.parametrize("keys", PARTIAL_REDRAWS)
def test_partial_refresh_matches_a_full_redraw(vi, tmp_path, keys):
    (tmp_path / "f").write_text(HUNDRED)
    editor = vi(["f"], rows=12, cols=40)
    editor.send(keys)
    # A message wider than the screen scrolls it while it waits for a key;
    # what the refresh drew shows once it is dismissed.
    if "[Hit return to continue]" in "".join(editor.lines()):
        editor.send("<CR>")
    partial, where = editor.lines()[:-1], editor.cursor()
    editor.send("<C-l>")
    assert (editor.lines()[:-1], editor.cursor()) == (partial, where)


def cells(line, tabstop):
    """The display cells of a line as the editor lays it out."""
    out = ""
    for c in line:
        if c == "\t":
            out += " " * (tabstop - len(out) % tabstop)
        elif ord(c) < 32 or ord(c) == 127:
            out += "^" + ("?" if ord(c) == 127 else chr(ord(c) + 64))
        elif ord(c) >= 128:
            out += "."
        else:
            out += c
    return out


SIDEWAYS = [
    # (line, tabstop, keys): the row shown after keys is a window of the cells
    ("ab\tcd\t" * 20 + "END", 8, "$"),
    ("ab\tcd\t" * 20 + "END", 32, "$"),
    ("ab\tcd\t" * 20 + "END", 3, "$"),
    ("\x01\x7f\x80x\t" * 30 + "END", 5, "$"),
    ("\t" * 40 + "x", 32, "$"),
    ("word " * 40, 8, "$40|"),
    ("word\t" * 40, 7, "$F\t"),
]


@pytest.mark.parametrize("line,tabstop,keys", SIDEWAYS)
def test_long_lines_scroll_sideways_by_whole_cells(vi, tmp_path, line, tabstop, keys):
    (tmp_path / "f").write_bytes((line + "\n").encode("latin-1"))
    editor = vi(["f"], cols=40)
    editor.send(f":set ts={tabstop}<CR>{keys}")
    row, col = editor.cursor()
    shown = editor.screen.display[0]
    full = cells(line, tabstop)
    start = full.find(shown.rstrip()) if shown.strip() else -1
    assert start >= 0 and full[start:start + 40].ljust(40) == shown, (full, shown)
    if keys == "$":
        assert (row, shown[col]) == (0, line[-1]), (shown, col)
    partial = editor.lines()[:-1]
    editor.send("<C-l>")
    assert editor.lines()[:-1] == partial
