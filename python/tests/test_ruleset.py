"""RuleSet: rules compiled once must answer exactly as the module's functions answer each call,
with the same errors, from any number of threads at once."""

import threading
from pathlib import Path

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import korlo
import korlo.korlo_core as kc
from korlo import own_rules
from korlo.ruleset import RuleSet
from test_hostile import EVERYTHING
from test_match_patterns import BAD_PATTERNS, BAD_RULES, CONTENT, CUSTOM, rule

REPO = Path(__file__).resolve().parents[2]
JSON_CASES = sorted((REPO / "core/tests/data/conformance/json").glob("*.json"))
BENCH_RULES = REPO.parent / "shared/bench/custom_rules.yaml"

RULE_TEXTS = [
    None,
    "",
    "[]",
    CUSTOM,
    rule("builtin_name_again", [r"exec\(", "x*"]) + rule("unicode", [r"(?i)\bstra\w+", r"\pL{3}\d"]),
    # Many rules, more literals than one fast pass holds (the scan's own rules).
    own_rules.rules_text(),
]
CONTENTS = [
    "",
    "exec(x)\n.env\r\nhttp://1.2.3.4/x\rnc -e sh\n",
    EVERYTHING,
    "\n".join([EVERYTHING, "x", "\u017ftratum+tcp", "REVERSE SHELL", "\x00", "\u2028"] * 300),
]


def custom_matches(content, filename, text):
    every = kc.match_patterns(content, filename, text)
    return every[len(kc.match_patterns(content, filename)):]


@pytest.mark.parametrize("text", RULE_TEXTS, ids=lambda t: repr(t)[:20])
@pytest.mark.parametrize("content", CONTENTS, ids=range(len(CONTENTS)))
def test_match_equals_match_patterns(text, content):
    rules = RuleSet(text)
    assert rules.match(content, "pkg/f.py") == kc.match_patterns(content, "pkg/f.py", text)
    assert rules.match_custom(content, "pkg/f.py") == custom_matches(content, "pkg/f.py", text)


@settings(derandomize=True, deadline=None, max_examples=300)
@given(CONTENT)
def test_match_equals_match_patterns_on_any_content(content):
    assert SHARED.match(content, "f") == kc.match_patterns(content, "f", CUSTOM)
    assert SHARED.match_custom(content, "f") == custom_matches(content, "f", CUSTOM)


SHARED = RuleSet(CUSTOM)


@pytest.mark.skipif(not BENCH_RULES.exists(), reason="shared benchmark rules not present")
def test_a_real_rule_file():
    text = BENCH_RULES.read_text()
    rules = RuleSet(text)
    content = (REPO / "python/korlo/cli.py").read_text() + CONTENTS[3]
    assert rules.match(content, "x.js") == kc.match_patterns(content, "x.js", text)


@pytest.mark.parametrize("text", [t for t, _ in BAD_RULES] + [t for t, _, _ in BAD_PATTERNS])
def test_rules_that_do_not_load_raise_match_patterns_error(text):
    with pytest.raises(ValueError) as expected:
        kc.match_patterns("", "f", text)
    with pytest.raises(ValueError) as got:
        RuleSet(text)
    assert type(got.value) is ValueError
    assert got.value.args == expected.value.args


ANALYZERS = ["analyze_source_file", "analyze_package_json", "analyze_python_setup"]


@pytest.mark.parametrize("name", ANALYZERS)
def test_analyzers_equal_the_modules(name):
    rules = RuleSet()
    texts = CONTENTS + [p.read_bytes().decode("utf-8", "replace") for p in JSON_CASES]
    texts.append((REPO / "examples/suspicious-package/package.json").read_text())
    texts.append((REPO / "examples/suspicious-package/setup.py").read_text())
    for text in texts:
        assert getattr(rules, name)(text, "p/x") == getattr(kc, name)(text, "p/x")


@pytest.mark.parametrize("call,error", [
    (lambda: RuleSet(5), "argument 'custom_rules_yaml': 'int' object cannot be converted to 'str'"),
    (lambda: RuleSet("", "x"), "RuleSet() takes from 0 to 1 positional arguments but 2 were given"),
    (lambda: RuleSet(rules=""), "RuleSet() got an unexpected keyword argument 'rules'"),
    (lambda: SHARED.match("x"), "match() missing 1 required positional argument: 'filename'"),
    (lambda: SHARED.match(b"x", "f"), "argument 'content': 'bytes' object cannot be converted to 'str'"),
    (lambda: SHARED.analyze_python_setup("x", None),
     "argument 'filename': 'NoneType' object cannot be converted to 'str'"),
])
def test_argument_errors(call, error):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == error


def test_shape():
    rules = RuleSet(custom_rules_yaml=CUSTOM)
    assert korlo.RuleSet is RuleSet
    assert rules.custom_rule_count == 2 and RuleSet().custom_rule_count == 0
    assert rules.match(content="exec(", filename="f") == rules.match("exec(", "f")
    with pytest.raises(AttributeError):
        rules.custom_rule_count = 3
    with pytest.raises(TypeError):
        class Sub(RuleSet):  # noqa: F841 - a RuleSet is final
            pass


def test_surrogates_are_rejected_like_the_module_does():
    with pytest.raises(UnicodeEncodeError):
        kc.match_patterns("\udcff", "f")
    with pytest.raises(UnicodeEncodeError):
        SHARED.match("\udcff", "f")


def test_threads_on_one_rule_set_get_single_thread_results():
    rules = RuleSet(CUSTOM + rule("late", [r"\bsh\b"]))
    calls = [(m, c, f) for m in ("match", "match_custom", *ANALYZERS)
             for c in CONTENTS for f in ("setup.py", "package.json")]
    expected = [getattr(rules, m)(c, f) for m, c, f in calls]
    failures = []
    barrier = threading.Barrier(8)

    def worker(offset):
        barrier.wait()
        try:
            for round_ in range(20):
                for i in range(len(calls)):
                    k = (i + offset + round_) % len(calls)
                    m, c, f = calls[k]
                    if getattr(rules, m)(c, f) != expected[k]:
                        failures.append(calls[k][:1])
        except BaseException as e:  # noqa: BLE001 - reported below
            failures.append(repr(e))

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []



def test_only_the_init_function_is_exported():
    import shutil
    import subprocess

    import korlo.ruleset

    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not installed")
    out = subprocess.run([nm, "-D", "--defined-only", korlo.ruleset.__file__], capture_output=True,
                         text=True, check=True).stdout
    assert [line.split()[-1] for line in out.splitlines() if line.strip()] == ["PyInit_ruleset"]
