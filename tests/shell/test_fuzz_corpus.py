"""Inputs that once broke the shell, or that the fuzz targets exercise at
their limits, replayed through the real binary: each must end with a status
or a shell error, never with a signal or a hang."""

from pathlib import Path

import pytest

from harness import run_program

CORPUS = Path(__file__).parent / "fuzz" / "corpus"


@pytest.mark.parametrize("path", sorted((CORPUS / "parser").iterdir()), ids=lambda p: p.name)
def test_parser_corpus(tmp_path, path):
    # Parsed only (-n), then run for real in a scratch directory.
    parsed = run_program(["sh", "-n", str(path)], tmp_path, timeout=20)
    assert parsed.status in (0, 2), parsed
    ran = run_program(["sh", str(path)], tmp_path, timeout=20)
    assert 0 <= ran.status < 128, ran


@pytest.mark.parametrize("path", sorted((CORPUS / "arith").iterdir()), ids=lambda p: p.name)
def test_arith_corpus(tmp_path, path):
    result = run_program(["sh", "-c", 'c=c+1; echo $(( $1 ))', "sh", path.read_text()], tmp_path,
                         timeout=20)
    assert result.status in (0, 2), result
    assert (result.status == 0) == (result.err == ""), result


@pytest.mark.parametrize("path", sorted((CORPUS / "expand").iterdir()), ids=lambda p: p.name)
def test_expand_corpus(tmp_path, path):
    # Scripts of words for the expansion target: run in a scratch directory,
    # each must end with a status (2 at most, for a shell error) and no signal.
    ran = run_program(["sh", str(path)], tmp_path, timeout=20)
    assert 0 <= ran.status <= 2, ran
    assert ran.out, ran


READ_IFS = [" \t\n", "", ":", " :", ":x", "\t", ",: ", None]


@pytest.mark.parametrize("path", sorted((CORPUS / "read").iterdir()), ids=lambda p: p.name)
def test_read_corpus(tmp_path, path):
    # The first byte sets up read as the fuzz target does; the rest is its input.
    data = path.read_bytes()
    config = data[0]
    names = ["v0", "v1", "v2"][:(config >> 1) & 3]
    ifs = READ_IFS[(config >> 3) % 8]
    setup = "unset IFS" if ifs is None else "IFS='" + ifs + "'"
    show = " ".join(f'"[${n}]"' for n in names) if names else '"[$REPLY]"'
    script = (f"{setup}; read {'-r ' if config & 1 else ''}{' '.join(names)}; s=$?; "
              f"printf '%s\\n' {show}; exit $s")
    result = run_program(["sh", "-c", script], tmp_path, stdin=data[1:], timeout=20)
    assert result.status in (0, 1), result
    assert result.out.count("\n") == max(len(names), 1), result


def getopts_script(text):
    # The steps of the getopts target as a script: new parameters, OPTIND
    # assignments and calls, each call printing one line.
    def quoted(words):
        return " ".join("'" + w.replace("'", "'\\''") + "'" for w in words)

    def split(line):
        return [w for w in line.split(" ") if w]
    spec, *steps = text.replace("\0", "").split("\n")
    lines = ["OPTIND=1; set --"]
    call = f"getopts {quoted([spec or 'ab:c'])} o"
    for line in steps[:64]:
        if line.startswith("+"):
            lines.append("set -- " + quoted(split(line[1:])[:15]))
        elif line.startswith("="):
            lines.append("OPTIND=" + quoted([line[1:]]))
        else:
            words = quoted(split(line[1:])[:15]) if line.startswith("!") else ""
            lines.append(f"{call} {words}; echo \"$? $o ${{OPTARG-}} $OPTIND\"")
    return "\n".join(lines) + "\n", sum(not s.startswith(("+", "=")) for s in steps[:64])


@pytest.mark.parametrize("path", sorted((CORPUS / "getopts").iterdir()), ids=lambda p: p.name)
def test_getopts_corpus(tmp_path, path):
    script, calls = getopts_script(path.read_text(errors="replace"))
    (tmp_path / "s").write_text(script)
    result = run_program(["sh", "s"], tmp_path, timeout=20)
    assert result.status == 0, result
    assert result.out.count("\n") == calls, result
