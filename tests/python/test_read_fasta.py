import os
import pathlib
import random
import sys

import pytest
from kavrel.utils import read_fasta


def write(tmp_path, data, name="in.fasta"):
    path = tmp_path / name
    path.write_bytes(data.encode() if isinstance(data, str) else data)
    return str(path)


@pytest.mark.parametrize("text,expected", [
    (">a\nMKT\nAYI\n>b\nQQ", [("a", "MKTAYI"), ("b", "QQ")]),
    (">a\r\nMKT\r\nAYI\r\n>b\r\nQQ\r\n", [("a", "MKTAYI"), ("b", "QQ")]),
    ("MKT\n>a\nQQ\n", [("a", "QQ")]),
    ("  >a  \n  MK T  \n", [("a", "MK T")]),
    ("> a\n", [(" a", "")]),
    (">\nMK\n", [("", "MK")]),
    (">a\n\n   \n\t\nMK\n", [("a", "MK")]),
    (";x\n>a\nMK\n", [("a", "MK")]),
    (">a\n;x\nMK\n", [("a", ";xMK")]),
    (">a\nM\n>a\nK\n", [("a", "M"), ("a", "K")]),
    ("", []),
    (" \n\t\r\n\x0b\x0c\n", []),
    ("MKT\nAYI\n", []),
    (">é\u3000\n\u00a0mk*X-\u2028\n", [("é", "mk*X-")]),
    # A leading byte-order mark must not hide the first header.
    ("\ufeff>a\nMK\n>b\nQ\n", [("a", "MK"), ("b", "Q")]),
    ("\ufeff\ufeff>a\nMK\n", []),
])
def test_records_follow_the_line_rules(tmp_path, text, expected):
    records = read_fasta(write(tmp_path, text))
    assert type(records) is list and all(type(r) is tuple for r in records)
    assert records == expected


# Trailing white space is trimmed by whole code points: a multi-byte letter
# right after white space at the end of a line stays whole.
TRIM_SPACES = [" ", "  ", "\t", "\u00a0", "\u0085", "\u2003", "\u3000"]
TRIM_LETTERS = ["é", "Ж", "α", "€", "\u2010", "😀"]


@pytest.mark.parametrize("space", TRIM_SPACES)
@pytest.mark.parametrize("letter", TRIM_LETTERS)
@pytest.mark.parametrize("line_end", ["\n", "\r\n", ""])
def test_trim_keeps_a_multibyte_letter_after_white_space(tmp_path, space, letter, line_end):
    text = f">a{space}{letter}\nMK{space}{letter}{space}\n{space}{letter}Q{line_end}"
    assert read_fasta(write(tmp_path, text)) == \
        [(f"a{space}{letter}", f"MK{space}{letter}{letter}Q")]


@pytest.mark.parametrize("data,expected", [
    (b">a \xc3\xa9\n", [("a \u00e9", "")]),
    (b">a  \xc3\xa9\n", [("a  \u00e9", "")]),
    (b">x\nMK  \xd0\x96\n", [("x", "MK  \u0416")]),
    (b">RNA polymerase subunit \xce\xb1 \r\nMK\r\n", [("RNA polymerase subunit \u03b1", "MK")]),
])
def test_trim_reported_cases(tmp_path, data, expected):
    assert read_fasta(write(tmp_path, data)) == expected


def test_agrees_with_biopython_on_generated_files(tmp_path):
    fasta_io = pytest.importorskip("Bio.SeqIO.FastaIO")
    rng = random.Random(7)
    letters = "ACDEFGHIKLMNPQRSTVWYX*-"
    parts = []
    for i in range(300):
        parts.append(f">sp|P{i:05d}|PROT_{i} desc {rng.random():.3f}\n")
        sequence = "".join(rng.choice(letters) for _ in range(rng.randrange(0, 400)))
        width = rng.choice([60, 61, 80])
        for start in range(0, len(sequence), width):
            end = rng.choice(["\n", "\r\n", "  \n"])
            parts.append(sequence[start:start + width] + end)
        if rng.random() < 0.2:
            parts.append("\n")
    path = write(tmp_path, "".join(parts))
    with open(path) as handle:
        expected = list(fasta_io.SimpleFastaParser(handle))
    assert read_fasta(path) == expected


@pytest.mark.parametrize("setup,message", [
    (lambda d: str(d / "missing.fasta"), "No such file or directory (os error 2)"),
    (lambda d: str(d), "Is a directory (os error 21)"),
    (lambda d: write(d, b">a\nMK\xff\n"), "stream did not contain valid UTF-8"),
    (lambda d: write(d, b">a\nMK\xe2\x82"), "stream did not contain valid UTF-8"),
    (lambda d: write(d, b">a\n\xed\xa0\x80\n"), "stream did not contain valid UTF-8"),
    (lambda d: str(d / "bad\0name.fasta"), "file name contained an unexpected NUL byte"),
])
def test_failures_are_io_errors_with_the_text(tmp_path, setup, message):
    with pytest.raises(IOError) as info:
        read_fasta(setup(tmp_path))
    assert type(info.value) is OSError
    assert info.value.args == (message,)
    assert info.value.errno is None


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads files without read permission")
def test_unreadable_file_is_an_io_error(tmp_path):
    path = write(tmp_path, ">a\nMK\n")
    os.chmod(path, 0)
    with pytest.raises(OSError, match=r"^Permission denied \(os error 13\)$"):
        read_fasta(path)


@pytest.mark.parametrize("path,message", [
    (pathlib.Path("x.fasta"), r"^argument 'path': 'PosixPath' object is not an instance of 'str'$"),
    (b"x.fasta", r"^argument 'path': 'bytes' object is not an instance of 'str'$"),
    (None, r"^argument 'path': 'None' is not an instance of 'str'$"),
])
def test_path_must_be_a_str(path, message):
    with pytest.raises(TypeError, match=message):
        read_fasta(path)


def test_path_by_keyword_and_reference_counts(tmp_path):
    path = write(tmp_path, ">a\nMK\n")
    before = sys.getrefcount(path)
    assert read_fasta(path=path) == [("a", "MK")]
    assert sys.getrefcount(path) == before
