"""calculate_risk_score: weights, rounding, the cap and the argument's conversion."""

import sys

import pytest

from korlo.korlo_core import calculate_risk_score as score

VALUES = [
    ([], 0.0),
    ((), 0.0),
    ([("critical", 1), ("high", 1)], 0.95),
    ([("critical", 2)], 1.0),
    ([("high", 2), ("medium", 1), ("low", 1)], 0.9),
    ([("info", 1000000)], 0.0),
    ([("low", 0)], 0.0),
    ([("unknown", 3)], 0.30000000000000004),
    ([("High", 1)], 0.1),
    ([("", 1)], 0.1),
    ([("medium", 3), ("low", 2)], 0.5499999999999999),
    ([("low", 3)], 0.15000000000000002),
    ([("low", 1), ("low", 1), ("low", 1)], 0.15000000000000002),
    ([("high", 1), ("high", 1)], 0.7),
    ([("low", 2**64 - 1)], 1.0),
    ([("info", 2**64 - 1)], 0.0),
    ([("low", True)], 0.05),
    (((("medium", 1),)), 0.15),
    (range(0), 0.0),
    (b"", 0.0),
]


@pytest.mark.parametrize("counts,expected", VALUES)
def test_score(counts, expected):
    result = score(counts)
    assert type(result) is float
    assert result == expected


def test_tuple_subclass_and_generator_items_inside_list():
    class Pair(tuple):
        pass

    assert score([Pair(("critical", 1))]) == 0.6


ERRORS = [
    ("high", TypeError, "argument 'findings_count': "),
    ({"high": 1}, TypeError, "argument 'findings_count': 'dict' object cannot be converted to 'Sequence'"),
    ({("high", 1)}, TypeError, "argument 'findings_count': 'set' object cannot be converted to 'Sequence'"),
    (None, TypeError, "argument 'findings_count': 'NoneType' object cannot be converted to 'Sequence'"),
    ((x for x in []), TypeError, "argument 'findings_count': 'generator' object cannot be converted to 'Sequence'"),
    ([["high", 1]], TypeError, "argument 'findings_count': 'list' object cannot be converted to "),
    (b"ab", TypeError, "argument 'findings_count': 'int' object cannot be converted to "),
    ([("high", 1, 2)], ValueError, "expected tuple of length 2, but got tuple of length 3"),
    ([()], ValueError, "expected tuple of length 2, but got tuple of length 0"),
    ([(1, 1)], TypeError, "argument 'findings_count': 'int' object cannot be converted to "),
    ([("high", "1")], TypeError, "argument 'findings_count': "),
    ([("high", None)], TypeError, "argument 'findings_count': "),
    ([("high", -1)], OverflowError, ""),
    ([("high", 2**64)], OverflowError, ""),
]


@pytest.mark.parametrize("arg,exc,prefix", ERRORS)
def test_errors(arg, exc, prefix):
    with pytest.raises(exc) as info:
        score(arg)
    assert type(info.value) is exc
    assert str(info.value).startswith(prefix)
    if exc is not TypeError:
        assert "findings_count" not in str(info.value)


def test_error_while_iterating_passes_through():
    class Seq:
        def __len__(self):
            raise RuntimeError("len is only a hint")

        def __getitem__(self, i):
            if i == 0:
                return ("high", 1)
            raise ZeroDivisionError("boom")

    with pytest.raises(ZeroDivisionError):
        score(Seq())


def test_length_failure_is_ignored():
    class Seq:
        def __len__(self):
            raise RuntimeError("len is only a hint")

        def __getitem__(self, i):
            if i < 2:
                return ("high", 1)
            raise IndexError

    assert score(Seq()) == 0.7


class _ClaimsHugeLength:
    def __len__(self):
        return sys.maxsize

    def __getitem__(self, i):
        if i < 1:
            return ("high", 1)
        raise IndexError


@pytest.mark.parametrize(
    "findings, expected",
    [
        (range(2**40), TypeError),
        (range(sys.maxsize), TypeError),
        (_ClaimsHugeLength(), 0.35),
    ],
    ids=["range-2**40", "range-maxsize", "lying-len"],
)
def test_a_claimed_length_reserves_nothing_unbounded(findings, expected):
    # The length is only a sizing hint; a huge one must not turn into a huge allocation.
    if expected is TypeError:
        with pytest.raises(TypeError, match="cannot be converted to 'tuple'"):
            score(findings)
    else:
        assert score(findings) == expected
