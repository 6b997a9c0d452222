"""cp, mv, ln and rm in the booted system: a small tree is built with
mkdir, echo and ln, copied, moved, linked and removed at the console, and
each step is checked with cat and the shell's own tests; and the device
nodes a program expects to read and write."""

import re


STEPS = [
    # (command, what it prints); there is no test command in the image, so a
    # missing file shows as cat's message and a symbolic link by dangling.
    ("mkdir -p /tmp/t/src/sub && cd /tmp/t && echo $?", "0\n"),
    ("echo one > src/a; echo two > src/sub/b; ln src/a src/hard; ln -s a src/link; echo $?",
     "0\n"),
    ("cp -a src copy; echo $?", "0\n"),
    ("cat copy/a copy/sub/b copy/link", "one\ntwo\none\n"),
    ("echo more >> copy/a; cat copy/hard src/a", "one\nmore\none\n"),
    ("cp copy/a copy/c; mv copy/a copy/a2; cat copy/link copy/c",
     "cat: can't open 'copy/link': No such file or directory\none\nmore\n"),
    ("cp src/a src/a; echo $?", "cp: 'src/a' and 'src/a' are the same file\n1\n"),
    ("cp -R src src/inside 2>&1; cat src/inside/sub/b",
     "cp: can't copy a directory, 'src', into itself, 'src/inside'\n"
     "cat: can't open 'src/inside/sub/b': No such file or directory\n"),
    ("mv copy moved; cat moved/sub/b copy/c", "two\n"
     "cat: can't open 'copy/c': No such file or directory\n"),
    ("mkdir dir; mv moved/a2 moved/sub dir; cat dir/a2 dir/sub/b", "one\nmore\ntwo\n"),
    ("ln -s /tmp/t/dir/sub; cat sub/b; ln -sfn dir sub; cat sub/a2", "two\none\nmore\n"),
    ("ln -b src/a dir/a2; cat dir/a2~ dir/a2", "one\nmore\none\n"),
    ("rm -r sub/; cat dir/sub/b sub", "two\n"
     "cat: can't open 'sub': No such file or directory\n"),
    ("rm -r dir/.; rm missing; rm -f missing; echo $?",
     "rm: can't remove '.' or '..'\nrm: can't remove 'missing': No such file or directory\n0\n"),
    ("rm -r src moved dir; echo $?; cd /; rm -r /tmp/t; cat /tmp/t",
     "0\ncat: can't open '/tmp/t': No such file or directory\n"),
]


def test_copy_move_link_and_remove_a_tree(console):
    for command, output in STEPS:
        assert (command, console.run(command)) == (command, output)


def test_the_usual_character_devices(console):
    assert console.run("dd if=/dev/zero bs=4 count=2 2>/dev/null | xxd -p") == "0000000000000000\n"
    assert console.run("cat /dev/null; echo gone > /dev/null; echo $?") == "0\n"
    full = console.run("echo x > /dev/full; echo $?")
    assert re.fullmatch(r".*: No space left on device\n1\n", full), full
    random = console.run("dd if=/dev/urandom bs=8 count=1 2>/dev/null | xxd -p;"
                         " dd if=/dev/random bs=8 count=1 2>/dev/null | xxd -p").split("\n")
    assert len(random) == 3 and random[2] == "", random
    # Sixteen bytes of zeros would be the sign of a node that is not random.
    for line in random[:2]:
        assert re.fullmatch("[0-9a-f]{16}", line) and line != "0" * 16, random
    assert console.run("echo to-the-terminal > /dev/tty") == "to-the-terminal\n"
