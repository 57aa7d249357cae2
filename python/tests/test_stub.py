"""korlo_core.pyi against the built module: signatures, defaults, docs and result dictionaries."""

import ast
import inspect
import types
import typing
from pathlib import Path

import pytest

import korlo
import korlo.korlo_core as kc

STUB_PATH = Path(korlo.__file__).with_name("korlo_core.pyi")
STUB_SOURCE = STUB_PATH.read_text(encoding="utf-8")
STUB_TREE = ast.parse(STUB_SOURCE)
STUB_FUNCTIONS = {n.name: n for n in STUB_TREE.body if isinstance(n, ast.FunctionDef)}

# The stub is plain Python; running it gives the TypedDict classes to check results against.
STUB = {}
exec(compile(STUB_SOURCE, str(STUB_PATH), "exec"), STUB)


def stub_parameters(fn: ast.FunctionDef):
    a = fn.args
    assert not (a.posonlyargs or a.kwonlyargs or a.vararg or a.kwarg), fn.name
    defaults = [inspect.Parameter.empty] * (len(a.args) - len(a.defaults))
    defaults += [ast.literal_eval(d) for d in a.defaults]
    return [(arg.arg, inspect.Parameter.POSITIONAL_OR_KEYWORD, default)
            for arg, default in zip(a.args, defaults)]


def test_stub_lists_exactly_the_module_functions_in_order():
    stub_all = next(ast.literal_eval(n.value) for n in STUB_TREE.body
                    if isinstance(n, ast.Assign) and n.targets[0].id == "__all__")
    assert stub_all == kc.__all__
    assert set(STUB_FUNCTIONS) == set(kc.__all__)


@pytest.mark.parametrize("name", kc.__all__)
def test_signature_matches_module(name):
    actual = [(p.name, p.kind, p.default)
              for p in inspect.signature(getattr(kc, name)).parameters.values()]
    assert stub_parameters(STUB_FUNCTIONS[name]) == actual


@pytest.mark.parametrize("name", kc.__all__)
def test_docstring_matches_module(name):
    assert ast.get_docstring(STUB_FUNCTIONS[name]) == getattr(kc, name).__doc__


def conforms(value, hint) -> bool:
    """Whether ``value`` has the shape that the annotation ``hint`` states."""
    origin, args = typing.get_origin(hint), typing.get_args(hint)
    if hint is type(None):
        return value is None
    if origin in (types.UnionType, typing.Union):
        return any(conforms(value, h) for h in args)
    if origin is typing.Literal:
        return value in args
    if origin is list:
        return type(value) is list and all(conforms(v, args[0]) for v in value)
    if typing.is_typeddict(hint):
        hints = typing.get_type_hints(hint)
        return (type(value) is dict and list(value) == list(hints)
                and all(conforms(value[k], h) for k, h in hints.items()))
    return type(value) is hint


def returns(name):
    return typing.get_type_hints(STUB[name])["return"]


SETUP_PY = 'import os\nos.system("x")\nexec(s)\n' + "'" + "A" * 120 + "'\n"
PACKAGE_JSON = ('{"scripts": {"postinstall": "curl x", "prepare": "tsc"},'
                ' "dependencies": {"a": "https://x/a.tgz"}}')
SOURCE = "fetch('http://10.0.0.1/x')\nfetch('https://discord.com/api/webhooks/1/a')\n"
RULES = "- name: todo\n  description: d\n  severity: whatever\n  patterns: ['TODO']\n"

CALLS = [
    ("parse_command", ("npm i -D a@1 b",)),
    ("parse_command", ("pip install -e .",)),
    ("parse_command", ("ls",)),
    ("check_typosquat", ("reqests", "python")),
    ("check_typosquat", ("requests", "python", 0)),
    ("check_typosquat", ("numpy", "cobol")),
    ("normalize_package_name", ("Py.Yaml",)),
    ("calculate_risk_score", ([("high", 1)],)),
    ("analyze_python_setup", (SETUP_PY, "setup.py")),
    ("analyze_package_json", (PACKAGE_JSON, "package.json")),
    ("analyze_package_json", ("{", "package.json")),
    ("analyze_source_file", (SOURCE, "a.js")),
    ("match_patterns", ("exec(x)\n# TODO\n", "a.py", RULES)),
]


@pytest.mark.parametrize("function,arguments", CALLS)
def test_results_have_the_stub_shape(function, arguments):
    result = getattr(kc, function)(*arguments)
    assert conforms(result, returns(function)), result


@pytest.mark.parametrize("function,arguments", [c for c in CALLS if c[0].startswith(("analyze", "match"))])
def test_result_samples_are_not_empty(function, arguments):
    # A shape check over an empty list proves nothing about the dictionaries.
    assert getattr(kc, function)(*arguments)


RULESET_STUB = ast.parse(Path(korlo.__file__).with_name("ruleset.pyi").read_text(encoding="utf-8"))
RULESET_CLASS = next(n for n in RULESET_STUB.body if isinstance(n, ast.ClassDef) and n.name == "RuleSet")
RULESET_METHODS = {n.name: n for n in RULESET_CLASS.body if isinstance(n, ast.FunctionDef)}


def test_ruleset_stub_lists_exactly_the_methods():
    public = {name for name in dir(korlo.RuleSet) if not name.startswith("_")}
    assert set(RULESET_METHODS) - {"__init__"} == public


@pytest.mark.parametrize("name", sorted(RULESET_METHODS))
def test_ruleset_signatures_match_the_module(name):
    stub = RULESET_METHODS[name]
    if name == "__init__":
        actual = inspect.signature(korlo.RuleSet)
    elif any(isinstance(d, ast.Name) and d.id == "property" for d in stub.decorator_list):
        assert isinstance(inspect.getattr_static(korlo.RuleSet, name), types.GetSetDescriptorType)
        return
    else:
        actual = inspect.signature(getattr(korlo.RuleSet, name))
        assert ast.get_docstring(stub) in (None, getattr(korlo.RuleSet, name).__doc__)
    a = stub.args
    defaults = [inspect.Parameter.empty] * (len(a.args) - len(a.defaults))
    defaults += [ast.literal_eval(d) for d in a.defaults]
    params = [(arg.arg, default) for arg, default in zip(a.args, defaults)]
    if name == "__init__":
        params = params[1:]
    assert params == [(p.name, p.default) for p in actual.parameters.values()]
