"""ls and tree at the guest's console: owner names from the image's
/etc/passwd and /etc/group, device numbers, columns on the terminal, and a
small tree drawn with its counts. One boot for all of them."""

import re


def test_listing_at_the_console(boot):
    guest = boot()
    guest.banner()
    guest.mark = guest.prompt()

    out = guest.run("ls -l /etc/passwd")
    assert re.fullmatch(r"-rw-r--r-- +1 root +root +\d+ \w{3} [ \d]\d [ \d]\d:\d\d /etc/passwd\n",
                        out), out
    out = guest.run("ls -ln /dev/null")
    assert re.fullmatch(r"crw-rw-rw- +1 0 +0 +1, +3 .* /dev/null\n", out), out

    guest.run("mkdir -p /tmp/t/sub && echo x >/tmp/t/file && echo y >/tmp/t/sub/inner")
    # The console is a terminal, so names come in columns.
    assert guest.run("ls /tmp/t") == "file  sub\n"
    assert guest.run("ls -R /tmp/t") == "/tmp/t:\nfile  sub\n\n/tmp/t/sub:\ninner\n"
    assert guest.run("tree /tmp/t") == (
        "/tmp/t\n|-- file\n`-- sub\n    `-- inner\n\n1 directories, 2 files\n")
    out = guest.run("ls /tmp/t/missing; echo status $?")
    assert out == "ls: /tmp/t/missing: No such file or directory\nstatus 1\n", out
