"""normalize_package_name: full Unicode lower-casing, then "-" and "." to "_"."""

import pytest

from korlo.korlo_core import normalize_package_name as norm

CASES = [
    ("", ""),
    ("Python-Dateutil", "python_dateutil"),
    ("zope.interface", "zope_interface"),
    ("Foo--Bar..baz", "foo__bar__baz"),
    (" Requests ", " requests "),
    ("\u00c4PFEL", "\u00e4pfel"),
    ("\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"),  # final sigma
    ("\u03a3", "\u03c3"),  # no cased letter before it
    ("\u03a3A", "\u03c3a"),
    ("A\u03a3.B", "a\u03c3_b"),  # "." is case-ignorable: B follows, so not final
    ("A\u03a3-B", "a\u03c2_b"),
    ("\u0130", "i\u0307"),
    ("boto3", "boto3"),
    ("a/b+c", "a/b+c"),
    ("a_b", "a_b"),
    ("\u212a", "k"),
    ("x\x00-Y", "x\x00_y"),
    ("\U0001d400", "\U0001d400"),
]


@pytest.mark.parametrize("name,expected", CASES)
def test_normalize(name, expected):
    assert norm(name) == expected
