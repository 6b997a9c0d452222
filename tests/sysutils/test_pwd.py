"""pwd in long and vanished directories and with a closed output."""
import os
import subprocess


def test_pwd_prints_paths_longer_than_its_first_buffer(run, tmp_path):
    deep = tmp_path
    for i in range(8):
        deep = deep / (chr(ord("a") + i) * 60)
    deep.mkdir(parents=True)
    r = run(["pwd"], cwd=deep)
    assert len(str(deep)) > 400
    assert (r.out, r.err, r.status) == (os.path.realpath(deep) + "\n", "", 0)


def test_pwd_in_a_removed_directory(links, tmp_path):
    (tmp_path / "gone").mkdir()
    r = subprocess.run(["bash", "-c", f'cd gone && rmdir ../gone && exec {links}/pwd'],
                       cwd=tmp_path, capture_output=True, timeout=10)
    assert (r.stdout, r.stderr, r.returncode) == (
        b"", b"pwd: getcwd: No such file or directory\n", 1)


def test_pwd_to_a_closed_output(links, tmp_path):
    r = subprocess.run([str(links / "pwd")], cwd=tmp_path, stderr=subprocess.PIPE, timeout=10,
                       preexec_fn=lambda: os.close(1))
    assert (r.stderr, r.returncode) == (b"pwd: standard output: Bad file descriptor\n", 1)
