"""xxd and dd in the booted system, at the console: binary data made with
xxd -r -p, dumped, read back and copied in blocks, compared with the dump
vim's xxd makes of the same bytes on this machine."""

import subprocess


VIM_XXD = "/usr/bin/xxd"
ALL_BYTES = bytes(range(256))


def test_round_trip_and_block_copy_at_the_console(console, tmp_path):
    (tmp_path / "bytes").write_bytes(ALL_BYTES)
    want = subprocess.run([VIM_XXD, "bytes"], cwd=tmp_path, capture_output=True,
                          check=True).stdout.decode()
    run = console.run
    # Every byte value as 256 pairs of hex digits, made into bytes by xxd -r -p.
    digits = "0 1 2 3 4 5 6 7 8 9 a b c d e f"
    assert run(f"for h in {digits}; do for l in {digits}; do echo -n $h$l; done; done"
               " > /tmp/hex") == ""
    assert run("xxd -r -p /tmp/hex > /tmp/bin; echo $?") == "0\n"
    assert run("xxd /tmp/bin > /tmp/dump; echo $?") == "0\n"
    assert run("cat /tmp/dump") == want
    assert run("xxd -r /tmp/dump > /tmp/back; xxd -p -c 256 /tmp/back") == ALL_BYTES.hex() + "\n"
    out = run("dd if=/tmp/back bs=100 skip=1 count=1 status=noxfer 2>/tmp/err | xxd -p -c 100;"
              " cat /tmp/err")
    assert out == ALL_BYTES[100:200].hex() + "\n1+0 records in\n1+0 records out\n"
