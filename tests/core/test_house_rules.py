"""Rules of the code base that a machine can check: no C++ standard library,
no exceptions or RTTI in product code, and a formatting style at the root."""

import re
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
PRODUCT = ["omnitool", "tnlibc", "user-space-program", "platform"]
SOURCE_SUFFIXES = {".cpp", ".h", ".hpp", ".cc", ".S", ".s"}

CXX_HEADERS = (
    "algorithm any array atomic bit bitset chrono codecvt complex concepts condition_variable "
    "deque exception filesystem forward_list fstream functional future initializer_list iomanip "
    "ios iosfwd iostream istream iterator limits list locale map memory mutex new numeric "
    "optional ostream queue random ranges ratio regex set span sstream stack stdexcept "
    "streambuf string string_view system_error thread tuple type_traits typeinfo "
    "unordered_map unordered_set utility valarray variant vector cstdio cstdlib cstring "
    "cstdint cstddef cerrno cctype cmath climits csignal cstdarg ctime"
).split()

FORBIDDEN = [
    (re.compile(r"^\s*#\s*include\s*<(%s)>" % "|".join(CXX_HEADERS), re.M),
     "C++ standard-library header"),
    (re.compile(r"\bstd::"), "std::"),
    (re.compile(r"\bthrow\b"), "throw"),
    (re.compile(r"\btypeid\b"), "typeid"),
    (re.compile(r"\bdynamic_cast\b"), "dynamic_cast"),
]


def strip_comments_and_strings(text):
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group().count("\n"), text, flags=re.S)
    text = re.sub(r"//[^\n]*", "", text)
    return re.sub(r'"(?:\\.|[^"\\\n])*"', '""', text)


def product_sources():
    for top in PRODUCT:
        for path in sorted((ROOT / top).rglob("*")):
            if path.suffix in SOURCE_SUFFIXES and path.is_file():
                yield path


def test_product_code_uses_no_cxx_library_exceptions_or_rtti():
    found = []
    for path in product_sources():
        raw = path.read_text(errors="replace")
        code = strip_comments_and_strings(raw)
        for pattern, what in FORBIDDEN:
            target = raw if what.endswith("header") else code
            for m in pattern.finditer(target):
                line = target.count("\n", 0, m.start()) + 1
                found.append(f"{path.relative_to(ROOT)}:{line}: {what}")
    assert found == []


def test_checker_catches_each_forbidden_construct():
    samples = {
        "#include <vector>\n": "C++ standard-library header",
        "std::move(x);\n": "std::",
        "throw 1;\n": "throw",
        "typeid(x);\n": "typeid",
        "dynamic_cast<T*>(p);\n": "dynamic_cast",
    }
    for text, what in samples.items():
        hits = [w for p, w in FORBIDDEN if p.search(strip_comments_and_strings(text) if
                                                   not w.endswith("header") else text)]
        assert hits == [what], text
    assert not any(p.search(strip_comments_and_strings('// std::x\nputs("throw");\n'))
                   for p, _ in FORBIDDEN)


def test_clang_format_at_root():
    style = (ROOT / ".clang-format").read_text()
    assert "BasedOnStyle" in style
