"""The call frame of korlo.korlo_core: registration, binding, conversion and errors."""

import importlib
import inspect
import sys

import pytest

import korlo.korlo_core as kc

NAMES = [
    "parse_command",
    "check_typosquat",
    "analyze_python_setup",
    "analyze_package_json",
    "analyze_source_file",
    "calculate_risk_score",
    "match_patterns",
    "normalize_package_name",
]

SIGNATURES = {
    "parse_command": "(command)",
    "check_typosquat": "(name, ecosystem, threshold=2)",
    "analyze_python_setup": "(content, filename)",
    "analyze_package_json": "(content, filename)",
    "analyze_source_file": "(content, filename)",
    "calculate_risk_score": "(findings_count)",
    "match_patterns": "(content, filename, custom_rules_yaml=None)",
    "normalize_package_name": "(name)",
}

DOCS = {
    "parse_command": "Parse a shell command and extract package install info.\n"
    "Returns None if not a package install command.",
    "check_typosquat": "Check a package name for typosquatting.",
    "analyze_python_setup": "Analyze a Python setup.py content for suspicious patterns.",
    "analyze_package_json": "Analyze a package.json content for suspicious patterns.",
    "analyze_source_file": "Analyze a generic source file for suspicious patterns.",
    "calculate_risk_score": "Calculate risk score from findings (0.0 = safe, 1.0 = extremely dangerous).",
    "match_patterns": "Scan content against built-in pattern rules.",
    "normalize_package_name": "Normalize a package name (lowercase, hyphens/dots \u2192 underscores).",
}


def test_all_lists_the_eight_functions_in_registration_order():
    assert kc.__all__ == NAMES


@pytest.mark.parametrize("name", NAMES)
def test_function_shape(name):
    fn = getattr(kc, name)
    assert str(inspect.signature(fn)) == SIGNATURES[name]
    assert fn.__doc__ == DOCS[name]
    assert fn.__name__ == name
    assert fn.__module__ == kc.__name__ == "korlo.korlo_core"
    assert fn.__self__ is kc
    for p in inspect.signature(fn).parameters.values():
        assert p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD


def test_module_doc_names_the_product():
    assert "KORLO" in kc.__doc__


def test_reimport_yields_the_same_module_object():
    first = sys.modules.pop("korlo.korlo_core")
    try:
        again = importlib.import_module("korlo.korlo_core")
        assert again is first
    finally:
        sys.modules["korlo.korlo_core"] = first


BINDING_ERRORS = [
    (lambda: kc.analyze_source_file("a", "b", "c"),
     "analyze_source_file() takes 2 positional arguments but 3 were given"),
    (lambda: kc.normalize_package_name("a", "b"),
     "normalize_package_name() takes 1 positional arguments but 2 were given"),
    (lambda: kc.check_typosquat("a", "b", 1, 2),
     "check_typosquat() takes from 2 to 3 positional arguments but 4 were given"),
    (lambda: kc.match_patterns("a", "b", None, 1),
     "match_patterns() takes from 2 to 3 positional arguments but 4 were given"),
    (lambda: kc.normalize_package_name(nam="x"),
     "normalize_package_name() got an unexpected keyword argument 'nam'"),
    (lambda: kc.normalize_package_name("a", name="b"),
     "normalize_package_name() got multiple values for argument 'name'"),
    (lambda: kc.check_typosquat("a", "b", threshold=1, **{"threshold": 2} if False else {"name": "c"}),
     "check_typosquat() got multiple values for argument 'name'"),
    (lambda: kc.parse_command(), "parse_command() missing 1 required positional argument: 'command'"),
    (lambda: kc.analyze_source_file(),
     "analyze_source_file() missing 2 required positional arguments: 'content' and 'filename'"),
    (lambda: kc.check_typosquat(ecosystem="x"),
     "check_typosquat() missing 1 required positional argument: 'name'"),
    (lambda: kc.match_patterns(custom_rules_yaml=None),
     "match_patterns() missing 2 required positional arguments: 'content' and 'filename'"),
    # A bad keyword is reported before a missing argument.
    (lambda: kc.parse_command(cmd="x"), "parse_command() got an unexpected keyword argument 'cmd'"),
    (lambda: kc.parse_command(**{"\u00e9": 1}),
     "parse_command() got an unexpected keyword argument '\u00e9'"),
]


@pytest.mark.parametrize("call,message", BINDING_ERRORS)
def test_binding_messages(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message
    assert type(info.value) is TypeError


def test_keywords_bind_like_positionals():
    assert kc.normalize_package_name(name="Foo") == "foo"
    assert kc.check_typosquat(ecosystem="python", name="requests", threshold=0) == \
        kc.check_typosquat("requests", "python", 0)


class StrSub(str):
    pass


class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


CONVERSION_ERRORS = [
    (lambda: kc.normalize_package_name(5), TypeError,
     "argument 'name': 'int' object cannot be converted to "),
    (lambda: kc.parse_command(None), TypeError,
     "argument 'command': 'NoneType' object cannot be converted to "),
    (lambda: kc.analyze_source_file(1, 2), TypeError,
     "argument 'content': 'int' object cannot be converted to "),
    (lambda: kc.analyze_package_json("x", b"y"), TypeError,
     "argument 'filename': 'bytes' object cannot be converted to "),
    (lambda: kc.match_patterns("a", "b", 3), TypeError,
     "argument 'custom_rules_yaml': 'int' object cannot be converted to "),
    (lambda: kc.check_typosquat("x", "python", threshold=None), TypeError, "argument 'threshold': "),
    (lambda: kc.check_typosquat("x", "python", 1.5), TypeError, "argument 'threshold': "),
    (lambda: kc.check_typosquat("x", "python", "2"), TypeError, "argument 'threshold': "),
]


@pytest.mark.parametrize("call,exc,prefix", CONVERSION_ERRORS)
def test_conversion_errors_are_rewrapped(call, exc, prefix):
    with pytest.raises(exc) as info:
        call()
    assert type(info.value) is exc
    assert str(info.value).startswith(prefix)


@pytest.mark.parametrize("value", [-1, 2**64, -(2**70), Index(-5), Index(2**64)])
def test_threshold_out_of_range_is_the_interpreters_overflow_error(value):
    with pytest.raises(OverflowError) as info:
        kc.check_typosquat("x", "python", value)
    assert "threshold" not in str(info.value)


@pytest.mark.parametrize("value,expected", [(True, 1), (False, 0), (Index(7), 7), (2**64 - 1, 2**64 - 1)])
def test_threshold_accepts_int_like_values(value, expected):
    r = kc.check_typosquat("reqeusts", "python", value)
    assert r["reason"] is None or r["reason"].endswith(f"(threshold: {expected})")


def test_threshold_true_is_one():
    assert kc.check_typosquat("reqeusts", "python", True) == kc.check_typosquat("reqeusts", "python", 1)


def test_index_error_inside_dunder_passes_through():
    class Bad:
        def __index__(self):
            raise ValueError("nope")

    with pytest.raises(ValueError, match="^nope$"):
        kc.check_typosquat("x", "python", Bad())


def test_rewrapped_type_error_keeps_the_cause():
    class Bad:
        def __index__(self):
            try:
                raise KeyError("inner")
            except KeyError as e:
                raise TypeError("outer") from e

    with pytest.raises(TypeError) as info:
        kc.check_typosquat("x", "python", Bad())
    assert str(info.value) == "argument 'threshold': outer"
    assert isinstance(info.value.__cause__, KeyError)


def test_str_subclass_is_accepted():
    assert kc.normalize_package_name(StrSub("A-B")) == "a_b"


@pytest.mark.parametrize("name", NAMES)
def test_lone_surrogate_raises_unicode_encode_error(name):
    fn = getattr(kc, name)
    s = "x\ud800"
    args = {
        "parse_command": (s,),
        "check_typosquat": (s, "python"),
        "calculate_risk_score": ([(s, 1)],),
        "normalize_package_name": (s,),
        "match_patterns": ("a", "b", s),
    }.get(name, (s, "f"))
    with pytest.raises(UnicodeEncodeError):
        fn(*args)


def test_first_bad_argument_is_reported():
    with pytest.raises(TypeError, match="^argument 'name'"):
        kc.check_typosquat(1, 2, None)


def test_custom_rules_none_equals_absent():
    assert kc.match_patterns("a", "b", None) == kc.match_patterns("a", "b")


panic_hook = getattr(kc, "_test_panic", None)


@pytest.mark.skipif(panic_hook is None, reason="needs the test-hook build of the module")
def test_panic_becomes_base_exception_and_interpreter_survives():
    with pytest.raises(BaseException) as info:
        panic_hook("broken invariant")
    exc_type = type(info.value)
    assert exc_type.__bases__ == (BaseException,)
    assert not isinstance(info.value, Exception)
    assert info.value.args == ("broken invariant",)
    with pytest.raises(exc_type) as again:
        panic_hook()
    assert again.value.args[0]  # a generic, non-empty text
    assert type(again.value) is exc_type  # created once per process
    assert kc.normalize_package_name("Ok") == "ok"


def test_only_the_init_function_is_exported():
    import shutil
    import subprocess

    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not installed")
    out = subprocess.run([nm, "-D", "--defined-only", kc.__file__], capture_output=True,
                         text=True, check=True).stdout
    symbols = [line.split()[-1] for line in out.splitlines() if line.strip()]
    assert symbols == ["PyInit_korlo_core"]


# One dictionary of each kind of result, and the keys it must have in order.
RESULT_DICTS = [
    (lambda: kc.parse_command("pip install requests==2.31.0"),
     ["ecosystem", "packages", "is_install", "is_dev", "force", "pre_release", "raw_command",
      "source"]),
    (lambda: kc.parse_command("npm i left-pad")["packages"][0], ["name", "version"]),
    (lambda: kc.check_typosquat("reqests", "python"),
     ["query", "is_suspect", "closest_match", "distance", "reason"]),
    (lambda: kc.analyze_package_json('{"scripts": {"postinstall": "curl x | sh"}}', "p.json")[0],
     ["severity", "category", "description", "file", "line", "snippet"]),
    (lambda: kc.match_patterns("eval(atob(x))", "a.js")[0],
     ["rule_name", "description", "severity", "file", "line", "matched_text"]),
]


@pytest.mark.parametrize("make, keys", RESULT_DICTS)
def test_result_keys_are_new_plain_strs_that_hash_like_any_equal_str(make, keys):
    # Several calls: the first works the keys' hashes out, later ones reuse them.
    results = [make() for _ in range(3)]
    for d in results:
        assert list(d) == keys
        for k in d:
            assert type(k) is str
            assert sys.intern(k) is not k  # the interned key is the literal above
            assert hash(k) == hash(k.encode().decode())
            assert d[k.encode().decode()] is d[k]
    for i, k in enumerate(results[0]):
        assert all(list(other)[i] is not k for other in results[1:])
