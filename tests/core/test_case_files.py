"""The case-file format that the shell and utility tables are written in."""

import pytest

from harness import parse_cases, section_text

SAMPLE = """\
# comment before the first case
=== echo with stdin
--- argv
echo 'a b' c
--- stdin
in
--- stdout:nonl
a b c
--- status
0
=== a script
--- script
echo {tmp}
--- file sub/data
x
"""


def test_sections_flags_and_files(tmp_path):
    path = tmp_path / "t.cases"
    path.write_text(SAMPLE)
    first, second = parse_cases(path)
    assert first["name"] == "echo with stdin" and first["line"] == 2
    assert section_text(first["sections"]["stdout"], tmp_path) == "a b c"
    assert section_text(first["sections"]["stdin"], tmp_path) == "in\n"
    assert section_text(second["sections"]["script"], tmp_path) == f"echo {tmp_path}\n"
    assert section_text(second["files"]["sub/data"], tmp_path) == "x\n"


@pytest.mark.parametrize("text,problem", [
    ("stray\n=== a\n", "text before the first case"),
    ("=== a\nloose\n", "text outside a section"),
    ("=== a\n--- stdot\n", "unknown section"),
    ("=== a\n--- argv\nx\n=== a\n--- argv\ny\n", "duplicate case names"),
])
def test_malformed_files_are_rejected(tmp_path, text, problem):
    path = tmp_path / "t.cases"
    path.write_text(text)
    with pytest.raises(ValueError, match=problem):
        parse_cases(path)
