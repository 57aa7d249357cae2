"""check_typosquat seen from Python: the result dictionary of each outcome, with distances
checked bit for bit against an independent model of the metrics."""

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import typosquat_reference as ref
from korlo.korlo_core import check_typosquat

KEYS = ["query", "is_suspect", "closest_match", "distance", "reason"]
U64_MAX = 2**64 - 1


def assert_result(got, want):
    assert list(got) == KEYS
    assert type(got["is_suspect"]) is bool
    assert type(got["distance"]) is float
    assert list(got.items()) == list(want.items())


def similarity_result(name, match, threshold, d):
    """The similarity outcome, its distance from the model metrics; d is None when the
    name is not suspect."""
    s = ref.similarity(ref.normalize(name), ref.normalize(match))
    reason = None
    if d is not None:
        reason = f"Levenshtein distance {d} from popular package (threshold: {threshold})"
    return ref.result(name, d is not None, match, 1 - s, reason)


# Textbook values keep the model honest before it judges the module.
@pytest.mark.parametrize(
    "a,b,lev,jaro,jw",
    [
        ("kitten", "sitting", 3, 0.746031746031746, 0.746031746031746),
        ("martha", "marhta", 2, 0.9444444444444445, 0.9611111111111111),
        ("dixon", "dicksonx", 4, 0.7666666666666666, 0.8133333333333332),
        ("", "", 0, 1.0, 1.0),
        ("a", "", 1, 0.0, 0.0),
    ],
)
def test_model_metrics(a, b, lev, jaro, jw):
    assert ref.levenshtein(a, b) == lev
    assert ref.jaro(a, b) == jaro
    assert ref.jaro_winkler(a, b) == jw


def test_reqests_distance_is_the_rounded_double():
    # Two products then the sum: a different order or exact fractions give 0.0675.
    assert check_typosquat("reqests", "python")["distance"] == 0.0674999999999999
    assert 1 - ref.similarity("reqests", "requests") == 0.0674999999999999


@pytest.mark.parametrize(
    "name,ecosystem,threshold",
    [
        ("requests", "python", 2),
        ("Requests", "python", 2),
        ("flask", "python", 0),
        ("boto3", "python", 0),
        ("python-dotenv", "python", 2),
        ("python-dateutil", "python", 2),
        ("sentry-sdk", "python", 2),
        ("node-fetch", "node", 2),
        ("Socket.IO", "node", 2),
        ("serde-json", "rust", 2),
        ("SERDE.JSON", "rust", 2),
        ("toml", "rust", 2),
    ],
)
def test_exact_match_keeps_the_callers_spelling(name, ecosystem, threshold):
    assert_result(check_typosquat(name, ecosystem, threshold), ref.result(name, False, name, 0.0))


@pytest.mark.parametrize(
    "name,ecosystem,threshold,kind,affix,rest",
    [
        ("python-requests", "python", 2, "prefix", "python-", "requests"),
        ("Python.Requests", "python", 2, "prefix", "python-", "requests"),
        ("requests-py", "python", 2, "suffix", "-py", "requests"),
        ("requests-py", "python", 0, "suffix", "-py", "requests"),
        ("py-charset.normalizer", "python", 2, "prefix", "py-", "charset_normalizer"),
        ("scikit-learn-dev", "python", 2, "suffix", "-dev", "scikit_learn"),
        ("pip-pip", "python", 2, "prefix", "pip-", "pip"),
        ("node-react", "node", 2, "prefix", "node-", "react"),
        ("js-node-fetch", "node", 2, "prefix", "js-", "node_fetch"),
        ("lodash.js", "node", 2, "suffix", "-js", "lodash"),
        ("tokio-utils", "rust", 2, "suffix", "-utils", "tokio"),
        ("python-dotenv", "rust", 2, "prefix", "python-", "dotenv"),
        ("serde_json-client", "rust", 2, "suffix", "-client", "serde_json"),
    ],
)
def test_combosquat(name, ecosystem, threshold, kind, affix, rest):
    reason = f"Combosquatting: {kind} '{affix}' added to known package"
    assert_result(check_typosquat(name, ecosystem, threshold),
                  ref.result(name, True, rest, 0.1, reason))


@pytest.mark.parametrize(
    "name,ecosystem,threshold,match,d",
    [
        ("reqests", "python", 2, "requests", 1),
        ("Reqests", "python", 2, "requests", 1),
        ("reqests", "python", U64_MAX, "requests", 1),
        ("reqeusts", "python", 2, "requests", 2),
        ("reqeusts", "python", 1, "requests", None),
        ("requestz", "python", 0, "requests", None),
        ("lodahs", "node", 2, "lodash", None),
        ("numpy", "node", 2, "yup", None),
        ("ΣERDE", "rust", 2, "serde", None),
        # Earliest of equally similar entries wins.
        ("reds", "rust", 2, "serde", None),
        ("pip2", "rust", 2, "sha2", None),
        ("six", "node", 2, "next", None),
    ],
)
def test_similarity(name, ecosystem, threshold, match, d):
    assert_result(check_typosquat(name, ecosystem, threshold),
                  similarity_result(name, match, threshold, d))


def test_similarity_must_exceed_the_bar_not_just_the_distance():
    # Within two edits of "lodash", but its similarity stays under 0.85.
    assert ref.levenshtein("lodahs", "lodash") == 2
    assert 0.84 < ref.similarity("lodahs", "lodash") < 0.85
    assert check_typosquat("lodahs", "node")["is_suspect"] is False


# The length filter counts UTF-8 bytes; the metrics count characters.
@pytest.mark.parametrize(
    "name,ecosystem,threshold,match,d",
    [
        # 6 bytes, 5 characters: one edit by characters (two by bytes) is within 1.
        ("flåsk", "python", 1, "flask", 1),
        ("lodásh", "node", 2, "lodash", 1),
        ("reqüests", "python", 2, "requests", 1),
        # Same character count as "requests", but one byte longer: filtered out.
        ("reqüests", "python", 0, "streamlit", None),
        # 3 characters, 6 bytes: only 6-byte entries are compared, all equally far.
        ("ééé", "python", 0, "pandas", None),
        ("请求", "node", 2, "express", None),
        ("İdna", "python", 2, "idna", 1),
    ],
)
def test_non_ascii_names(name, ecosystem, threshold, match, d):
    assert_result(check_typosquat(name, ecosystem, threshold),
                  similarity_result(name, match, threshold, d))


@pytest.mark.parametrize(
    "name,ecosystem",
    [
        ("numpy", "Python"),
        ("numpy", "npm"),
        ("numpy", ""),
        ("numpy", "python "),
        ("serde", "system"),
        ("", "PYTHON"),
        ("", "python"),
        ("", "rust"),
        ("a" * 30, "python"),
    ],
)
def test_no_candidate(name, ecosystem):
    assert_result(check_typosquat(name, ecosystem), ref.result(name))


def test_empty_name_under_node_meets_the_only_short_entry():
    assert_result(check_typosquat("", "node"), ref.result("", False, "ws", 1.0))


def test_megabyte_name_is_filtered_out_by_length():
    name = "python-" + "a" * (1 << 20)
    assert_result(check_typosquat(name, "python"), ref.result(name))


def test_long_name_with_the_largest_threshold_compares_every_entry():
    name = "requests" * 2500  # 20 kB: every entry passes the filter, O(n*m) each
    got = check_typosquat(name, "python", U64_MAX)
    assert list(got) == KEYS
    assert got["is_suspect"] is False and got["reason"] is None
    assert got["closest_match"] in ref.PYTHON
    assert 0.0 < got["distance"] <= 1.0


_CHARS = "abcdeghijklmnoprstuxyz0123-_.AEIRSΣσİéüß中😀 "


@st.composite
def names(draw):
    """Catalogue entries with a few edits or an affix, or free text."""
    ecosystem = draw(st.sampled_from(sorted(ref.CATALOGUE)))
    if draw(st.booleans()):
        return ecosystem, draw(st.text(st.sampled_from(_CHARS), max_size=14))
    chars = list(draw(st.sampled_from(ref.CATALOGUE[ecosystem])))
    for _ in range(draw(st.integers(0, 3))):
        i = draw(st.integers(0, len(chars)))
        op = draw(st.sampled_from(["insert", "delete", "replace", "swap"]))
        c = draw(st.sampled_from(_CHARS))
        if op == "insert":
            chars.insert(i, c)
        elif i < len(chars) and op == "delete":
            del chars[i]
        elif i < len(chars) and op == "replace":
            chars[i] = c
        elif i + 1 < len(chars):
            chars[i], chars[i + 1] = chars[i + 1], chars[i]
    name = "".join(chars)
    if draw(st.integers(0, 4)) == 0:
        name = draw(st.sampled_from(ref.PREFIXES)) + name
    elif draw(st.integers(0, 4)) == 0:
        name += draw(st.sampled_from(ref.SUFFIXES))
    return ecosystem, name


@settings(derandomize=True, deadline=None, max_examples=400, database=None)
@given(names(), st.sampled_from([0, 1, 2, 3, 5, U64_MAX]))
def test_agrees_with_the_model(case, threshold):
    ecosystem, name = case
    assert_result(check_typosquat(name, ecosystem, threshold),
                  ref.check(name, ecosystem, threshold))
