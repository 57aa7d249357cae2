"""Tests of the constant folder: values and decoding chains it computes, and the inputs it must
refuse (unknown calls, bombs, huge repeats, deep trees) without raising or running anything."""

from __future__ import annotations

import ast
import base64
import builtins
import bz2
import gzip
import lzma
import marshal
import pickle
import zlib
from collections.abc import Callable

import pytest

from korlo.model.fold import Budget, Const, Folder

_BUILTINS = frozenset(dir(builtins))
_MODULES = frozenset({"base64", "binascii", "bz2", "codecs", "gzip", "html", "itertools",
                      "lzma", "marshal", "os", "pickle", "string", "urllib", "zlib"})
# What the import resolution gives for names a test module imported under other names.
_ALIASES = {"b64": "base64", "dec": "base64.b64decode", "z": "zlib"}


def fake_resolve(node: ast.expr) -> str | None:
    text = ast.unparse(node)
    head, dot, rest = text.partition(".")
    if not text.replace(".", "").replace("_", "").isalnum():
        return None
    if head in _ALIASES:
        return _ALIASES[head] + dot + rest
    if head in _BUILTINS:
        return f"builtins.{text}"
    return text if head in _MODULES else None


Fold = Callable[..., Const | None]


@pytest.fixture
def budget() -> Budget:
    return Budget()


@pytest.fixture
def fold(budget: Budget) -> Fold:
    """Folds one expression of source; `names` stand for the module's constants."""

    def run(src: str, **names: object) -> Const | None:
        consts = {k: v if isinstance(v, Const) else Const(v) for k, v in names.items()}
        folder = Folder(fake_resolve, consts.get, budget)
        return folder.fold(ast.parse(src, mode="eval").body)

    return run


PAYLOAD = b"print('hello from a test fixture')"
B64 = base64.b64encode(PAYLOAD)
ZB64 = base64.b64encode(zlib.compress(PAYLOAD))
XORED = bytes(b ^ 42 for b in PAYLOAD)

FOLDS = [
    # operators
    ('"a" "b" + "c"', "abc", ()),
    ('b"ab" * 3', b"ababab", ()),
    ("(1, 2) + (3,)", (1, 2, 3), ()),
    ("[1, *(2, 3)]", (1, 2, 3), ()),
    ("7 // 2 + 7 % 2 - (1 << 4) + (255 >> 4) + (6 & 3) + (4 | 1) + -3", 7, ()),
    ("0x41 ^ 0x20", 0x61, ("xor",)),
    ("~0", -1, ()),
    ("2 ** 100", 2 ** 100, ()),
    ("1 < 2 <= 2 != 3", True, ()),
    ('"ell" in "hello"', True, ()),
    ("None is None", True, ()),
    ('0 or "" or "x"', "x", ()),
    ('1 and 0 and "x"', 0, ()),
    ('"yes" if 3 > 2 else "no"', "yes", ()),
    # formatting
    ('"%s:%d:%x:%r" % ("a", 5, 255, "q")', "a:5:ff:'q'", ()),
    ('b"%s-%d" % (b"k", 1)', b"k-1", ()),
    ('"{}{}".format("a", 1)', "a1", ()),
    ('"{1}{0}{k:>3}".format("a", "b", k=7)', "ba  7", ()),
    ("f\"{'x'!r}{'y'!s}{'\\xe9'!a}\"", "'x'y'\\xe9'", ()),
    ('f"{255:#06x}|{3.14159:.2f}|{\'ab\':^6}"', "0x00ff|3.14|  ab  ", ()),
    ('f"{40 + 2:{\'>\'}{5}}"', "   42", ()),
    ('format(10, "b")', "1010", ()),
    # subscripts and slices
    ('"olleh"[::-1]', "hello", ("reversed",)),
    ('"hello"[1:3]', "el", ()),
    ('"hello"[-1]', "o", ()),
    ('b"hello"[0]', 104, ()),
    ('("a", "b", "c")[1]', "b", ()),
    ("[1, 2, 3, 4][::2]", (1, 3), ()),
    # str and bytes methods
    ('"  Hi ".strip().lower().upper().swapcase().title()', "Hi", ()),
    ('"a-b-c".replace("-", "")', "abc", ()),
    ('",".join(["a", "b"])', "a,b", ()),
    ('"a b  c".split()', ("a", "b", "c"), ()),
    ('"a.b.c".rsplit(".", 1)', ("a.b", "c"), ()),
    ('"xxhixx".lstrip("x").rstrip("x")', "hi", ()),
    ('"uryyb".translate(str.maketrans("uryb", "helo"))', "hello", ()),
    ('b"abc".translate(bytes.maketrans(b"abc", b"xyz"))', b"xyz", ()),
    ('"7".zfill(3) + "a".center(3, "*") + "b".ljust(2, ".") + "c".rjust(2)', "007*a*b. c", ()),
    ('"prefix-body".removeprefix("prefix-").removesuffix("dy")', "bo", ()),
    ('b"\\x01\\xff".hex()', "01ff", ()),
    ('"hello".startswith("he")', True, ()),
    ('"hello".endswith(("x", "lo"))', True, ()),
    ('"banana".count("a") + "banana".find("n") + "banana".index("b")', 5, ()),
    ('"hé".encode("utf-8")', b"h\xc3\xa9", ()),
    ('"hé".encode("utf-16-le")', b"h\x00\xe9\x00", ()),
    ('b"h\\xc3\\xa9".decode()', "hé", ()),
    ('b"\\xe9".decode("latin1")', "é", ()),
    ('b"\\\\x41\\\\u0042".decode("unicode_escape")', "AB", ("escape",)),
    ('"{}!".format', None, None),  # a bound method is no value
    # builtins
    ("chr(104) + chr(105)", "hi", ("chr",)),
    ('ord("A")', 65, ()),
    ("str(12) + str(b'x')", "12b'x'", ()),
    ("bytes([104, 105])", b"hi", ("chr",)),
    ("bytearray([104, 105])", b"hi", ("chr",)),
    ('bytes("hi", "ascii")', b"hi", ()),
    ('int("ff", 16) + int("0o17", 0) + int("12")', 255 + 15 + 12, ()),
    ("hex(255)", "0xff", ()),
    ('"".join(reversed("olleh"))', "hello", ("reversed",)),
    ('list("ab") + tuple(b"c")', ("a", "b", 99), ()),
    ('sorted("cab", reverse=True)', ("c", "b", "a"), ()),
    ("sorted([3, -4, 1], key=lambda v: v * v)", (1, 3, -4), ()),
    ('len("four") + sum([1, 2, 3]) + sum(range(5), 10)', 4 + 6 + 20, ()),
    ("tuple(range(0, 10, 3))", (0, 3, 6, 9), ()),
    ('"".join(map(chr, [104, 105]))', "hi", ("chr",)),
    ('list(map(ord, "hi"))', (104, 105), ()),
    ('"".join(map(lambda c: chr(ord(c) - 1), "ifmmp"))', "hello", ("chr",)),
    ('list(zip("ab", (1, 2, 3)))', (("a", 1), ("b", 2)), ()),
    ('list(enumerate("ab", 1))', ((1, "a"), (2, "b")), ()),
    ('list(filter(None, [0, 1, "", "x"]))', (1, "x"), ()),
    ('bytes.fromhex("6869")', b"hi", ("hex",)),
    ('bytearray.fromhex("6869")', b"hi", ("hex",)),
    ('str.join("", ["a", "b"])', "ab", ()),
    ('str.upper("a")', "A", ()),
    ("pow(3, 4) + pow(3, 4, 5)", 81 + 1, ()),
    ("string.ascii_lowercase[:3]", "abc", ()),
    # decoders
    (f"base64.b64decode({B64!r})", PAYLOAD, ("base64",)),
    (f"base64.b64decode({B64.decode()!r})", PAYLOAD, ("base64",)),
    (f"b64.b64decode({B64!r})", PAYLOAD, ("base64",)),  # an alias of the module
    (f"dec({B64!r})", PAYLOAD, ("base64",)),  # an alias of the function
    (f"base64.urlsafe_b64decode({base64.urlsafe_b64encode(b'\xfb\xff')!r})", b"\xfb\xff",
     ("base64",)),
    (f"base64.standard_b64decode({B64!r})", PAYLOAD, ("base64",)),
    (f"base64.decodebytes({B64!r})", PAYLOAD, ("base64",)),
    (f"base64.b32decode({base64.b32encode(b'hi')!r})", b"hi", ("base32",)),
    (f"base64.b16decode({base64.b16encode(b'hi')!r})", b"hi", ("hex",)),
    (f"base64.b85decode({base64.b85encode(b'hi')!r})", b"hi", ("base85",)),
    (f"base64.a85decode({base64.a85encode(b'hi')!r})", b"hi", ("ascii85",)),
    (f"binascii.a2b_base64({B64!r})", PAYLOAD, ("base64",)),
    ('binascii.unhexlify("6869") + binascii.a2b_hex(b"21")', b"hi!", ("hex",)),
    ('codecs.decode("cevag", "rot13")', "print", ("rot13",)),
    ('codecs.decode("cevag", "rot_13")', "print", ("rot13",)),
    ('codecs.encode("cevag", "rot13")', "print", ("rot13",)),
    ('codecs.decode(b"6869", "hex")', b"hi", ("hex",)),
    ('codecs.decode(b"aGk=\\n", "base64")', b"hi", ("base64",)),
    (f"codecs.decode({zlib.compress(b'hi')!r}, 'zlib')", b"hi", ("zlib",)),
    (f"codecs.decode({bz2.compress(b'hi')!r}, 'bz2')", b"hi", ("bz2",)),
    ('codecs.decode(b"h\\xc3\\xa9", "utf-8")', "hé", ()),
    (f"zlib.decompress(base64.b64decode({ZB64!r})).decode()", PAYLOAD.decode(),
     ("base64", "zlib")),
    (f"z.decompress({zlib.compress(b'hi')!r})", b"hi", ("zlib",)),
    (f"zlib.decompress({zlib.compress(b'hi')[2:-4]!r}, -15)", b"hi", ("zlib",)),
    (f"gzip.decompress({gzip.compress(b'hi', mtime=0) * 2!r})", b"hihi", ("gzip",)),
    (f"bz2.decompress({bz2.compress(b'hi') * 2!r})", b"hihi", ("bz2",)),
    (f"lzma.decompress({lzma.compress(b'hi')!r})", b"hi", ("lzma",)),
    (f"zlib.decompressobj().decompress({zlib.compress(b'hi')!r})", b"hi", ("zlib",)),
    (f"zlib.decompressobj(31).decompress({gzip.compress(b'hi', mtime=0)!r})", b"hi",
     ("gzip",)),
    (f"lzma.LZMADecompressor().decompress({lzma.compress(b'hi')!r})", b"hi", ("lzma",)),
    ('urllib.parse.unquote("%68%69")', "hi", ("url",)),
    ('urllib.parse.unquote_to_bytes("%68%69")', b"hi", ("url",)),
    ('html.unescape("&#104;&#x69;&amp;")', "hi&", ("html",)),
    # decoders composed, and the order of their steps
    (f"base64.b64decode(base64.b64decode({base64.b64encode(B64)!r}))", PAYLOAD,
     ("base64", "base64")),
    (f"base64.b64decode({B64[::-1]!r}[::-1])", PAYLOAD, ("reversed", "base64")),
    (f"bytes.fromhex({B64.hex()!r}).decode()", B64.decode(), ("hex",)),
    # comprehensions and lambdas
    (f'"".join(chr(c ^ 42) for c in {XORED!r})', PAYLOAD.decode(), ("xor", "chr")),
    (f"bytes([b ^ k for b in {XORED!r}])", PAYLOAD, ("xor", "chr")),
    ('"".join(chr(int(x) - 7) for x in "111 108 115 115 118".split())', "hello", ("chr",)),
    ('"".join(chr(c ^ key[i % len(key)]) for i, c in enumerate(b"\\x04\\x00"))', "ok",
     ("xor", "chr")),
    ('bytes(a ^ b for a, b in zip(b"\\x0b\\x0c\\x0d", itertools.cycle(b"ab")))', b"jnl",
     ("xor", "chr")),
    ("[x * y for x in range(3) for y in (1, 10) if x]", (1, 10, 2, 20), ()),
    ("[(a, b) for a, b in [(1, 2), (3, 4)]]", ((1, 2), (3, 4)), ()),
    ("[c for c in 'abcd' if c != 'b' if c != 'd']", ("a", "c"), ()),
    ("(lambda a, b=2: a * b)(21)", 42, ()),
    ("(lambda s: s[::-1])(s='ab')", "ba", ("reversed",)),
    ("[(lambda: x)() for x in (1, 2)]", (1, 2), ()),
    ("(lambda f: f())((lambda x: lambda y=x: y * 2)(7))", 14, ()),  # closures keep their scope
]


@pytest.mark.parametrize(("src", "value", "chain"), FOLDS, ids=[c[0][:40] for c in FOLDS])
def test_folds(fold: Fold, src: str, value: object, chain: tuple[str, ...] | None) -> None:
    got = fold(src, k=42, key=b"k")
    if chain is None:
        assert got is None
        return
    assert got == Const(value, chain)


def test_module_constants_and_their_chains_come_from_lookup(fold: Fold) -> None:
    blob = Const(B64, ("hex",))
    assert fold("base64.b64decode(BLOB)", BLOB=blob) == Const(PAYLOAD, ("hex", "base64"))
    assert fold("KEY * 2", KEY="ab") == Const("abab")


def test_comprehension_variable_shadows_lookup_and_resolution(fold: Fold) -> None:
    # `chr` and `base64` are loop variables here, not the builtin and the module.
    assert fold("[chr for chr in (1, 2)]", chr=Const("x")) == Const((1, 2))
    assert fold("[base64.upper() for base64 in 'ab']") == Const(("A", "B"))
    assert fold("x + [x for x in (1,)][0]", x=Const(10)) == Const(11)


NONE = [
    # unknown or refused callees
    ("requests.get('http://198.51.100.7/')", False),
    ("os.getenv('HOME')", False),
    ("unknown_name", False),
    ("open('f').read()", False),
    ("eval('1 + 1')", False),
    ("exec('print(1)')", False),
    ("__import__('os').name", False),
    ("getattr('x', 'upper')()", False),
    (f"marshal.loads({marshal.dumps(1)!r})", False),
    (f"pickle.loads({pickle.dumps(1)!r})", False),
    ("'abc'.__class__", False),
    ("'{0.__class__}'.format('x')", False),
    ("'{0[0]}'.format('x')", False),
    # what would raise
    ("base64.b64decode('abc')", False),
    ("base64.b64decode('ab$c', validate=True)", False),
    ("bytes.fromhex('zz')", False),
    ("zlib.decompress(b'not zlib')", False),
    (f"zlib.decompress({zlib.compress(b'hi')[:-3]!r})", False),  # truncated
    ("b'\\xff'.decode()", False),
    ("'a' + 1", False),
    ("1 // 0", False),
    ("'abc'[5]", False),
    ("chr(-1)", False),
    ("int('x', 16)", False),
    ("'%d' % 'x'", False),
    ("'{}{}'.format(1)", False),
    ("'{}{0}'.format(1, 2)", False),
    ("(lambda a: a)()", False),
    ("'x'.decode()", False),
    ("b'x'.decode('base64')", False),  # not a text encoding
    ("b'x'.decode('utf-8', 'my_handler')", False),
    ("codecs.decode(b'x', 'some_codec')", False),
    # values with no faithful folded form
    ("{1, 2}", False),
    ("{'a': 1}", False),
    ("1j", False),
    ("lambda: 1", False),
    ("chr", False),
    ("str.maketrans('a', 'b')", False),
    ("'a' is 'a'", False),
    # bounds
    ("'a' * 10**12", True),
    ("(1,) * 10**9", True),
    ("'x'.zfill(10**9)", True),
    ("'x'.center(10**9)", True),
    ("'%999999999s' % 'x'", True),
    ("f'{1:999999999}'", True),
    ("'{:>999999999}'.format(1)", True),
    ("9 ** 9 ** 9", True),
    ("1 << 10**9", True),
    ("bytes(10**9)", True),
    ("tuple(range(10**9))", True),
    ("[0 for _ in range(10**9)]", True),
    ("('a' * 4_000_000).split('a')", True),
    ("('-' * 1000).join('x' * 10_000)", True),
    ("('a' * 1000).replace('a', 'b' * 10_000)", True),
    # unbounded recursion through lambdas
    ("(lambda f: f(f))(lambda f: f(f))", False),
    ("(lambda f: f(f, 0))(lambda g, n: g(g, n + 1))", False),
]


@pytest.mark.parametrize(("src", "exhausted"), NONE, ids=[c[0][:40] for c in NONE])
def test_gives_none(fold: Fold, budget: Budget, src: str, exhausted: bool) -> None:
    assert fold(src) is None
    assert budget.exhausted is exhausted


def _folder(budget: Budget | None = None) -> Folder:
    return Folder(fake_resolve, lambda name: None, budget or Budget())


def _left_chain(leaf: ast.expr, count: int, layer: Callable[[ast.expr], ast.expr]) -> ast.expr:
    # The parser itself refuses such depths, so the trees are built directly.
    node = leaf
    for _ in range(count):
        node = layer(node)
    return node


def test_long_left_chain_of_concatenations_folds_without_recursing() -> None:
    node = _left_chain(ast.Constant("a"), 99_999,
                       lambda n: ast.BinOp(n, ast.Add(), ast.Constant("a")))
    assert _folder().fold(node) == Const("a" * 100_000)


def test_long_chain_of_method_calls_folds() -> None:
    def replace(n: ast.expr) -> ast.expr:
        call = ast.parse("_.replace('b', 'ab')", mode="eval").body
        assert isinstance(call, ast.Call) and isinstance(call.func, ast.Attribute)
        call.func.value = n
        return call

    node = _left_chain(ast.Constant("b"), 2_000, replace)
    assert _folder().fold(node) == Const("a" * 2_000 + "b")


@pytest.mark.parametrize("build", [
    lambda n: ast.BinOp(ast.Constant("a"), ast.Add(), n),
    lambda n: ast.UnaryOp(ast.USub(), n),
    lambda n: ast.Call(ast.Name("str"), [n], []),
    lambda n: ast.Tuple([n]),
], ids=["right-add", "negation", "call", "tuple"])
def test_deep_nesting_gives_none(build: Callable[[ast.expr], ast.expr]) -> None:
    node = _left_chain(ast.Constant(1), 5_000, build)
    assert _folder().fold(node) is None


def test_moderate_nesting_still_folds() -> None:
    node = _left_chain(ast.Constant(1), 150, lambda n: ast.UnaryOp(ast.USub(), n))
    assert _folder().fold(node) == Const(1)


def test_zlib_bomb_stops_at_the_bound(fold: Fold, budget: Budget) -> None:
    blob = zlib.compress(b"0" * 50_000_000)
    assert fold("zlib.decompress(BLOB)", BLOB=blob) is None
    assert budget.exhausted
    assert fold("zlib.decompressobj().decompress(BLOB)", BLOB=blob) is None


@pytest.mark.parametrize(("src", "compress", "step"), [
    ("zlib.decompress(B)", zlib.compress, "zlib"),
    ("gzip.decompress(B)", gzip.compress, "gzip"),
    ("bz2.decompress(B)", bz2.compress, "bz2"),
    ("lzma.decompress(B)", lzma.compress, "lzma"),
    ("codecs.decode(B, 'zlib')", zlib.compress, "zlib"),
    ("codecs.decode(B, 'bz2')", bz2.compress, "bz2"),
    ("lzma.LZMADecompressor().decompress(B)", lzma.compress, "lzma"),
], ids=["zlib", "gzip", "bz2", "lzma", "codecs-zlib", "codecs-bz2", "lzma-object"])
def test_decompression_is_bounded_by_max_bytes(src: str, compress: Callable[[bytes], bytes],
                                               step: str) -> None:
    expr = ast.parse(src, mode="eval").body
    blob = Const(compress(b"0" * 100_000))
    small = Budget(max_bytes=50_000)
    assert Folder(fake_resolve, {"B": blob}.get, small).fold(expr) is None
    assert small.exhausted
    roomy = Folder(fake_resolve, {"B": blob}.get, Budget(max_bytes=100_000))
    assert roomy.fold(expr) == Const(b"0" * 100_000, (step,))


def test_result_larger_than_max_bytes_gives_none() -> None:
    budget = Budget(max_bytes=10)
    folder = _folder(budget)
    assert folder.fold(ast.parse("'a' * 10", mode="eval").body) == Const("a" * 10)
    assert not budget.exhausted
    assert folder.fold(ast.parse("'a' * 5 + 'a' * 6", mode="eval").body) is None
    assert budget.exhausted


def test_steps_are_shared_by_every_fold_of_a_package() -> None:
    budget = Budget(steps=40)
    folder = _folder(budget)
    expr = ast.parse("'a' + 'b' + 'c'", mode="eval").body
    results = [folder.fold(expr) for _ in range(10)]
    assert results[0] == Const("abc")
    assert results[-1] is None
    assert budget.exhausted


def test_refused_charge_leaves_the_budget_to_later_folds() -> None:
    budget = Budget(steps=1_000)
    folder = _folder(budget)
    assert folder.fold(ast.parse("tuple(range(10**6))", mode="eval").body) is None
    assert folder.fold(ast.parse("'ok'", mode="eval").body) == Const("ok")


def test_never_runs_code(monkeypatch: pytest.MonkeyPatch, fold: Fold) -> None:
    calls: list[str] = []

    def recorder(name: str) -> Callable[..., object]:
        def record(*args: object, **kwargs: object) -> object:
            calls.append(name)
            return 1
        return record

    for owner, name in ((builtins, "eval"), (builtins, "exec"),
                        (pickle, "loads"), (marshal, "loads")):
        monkeypatch.setattr(owner, name, recorder(name))
    for src in ("eval('1')", "exec('x = 1')", "compile('1', 'f', 'eval')",
                "pickle.loads(b'\\x80\\x04K\\x01.')", "marshal.loads(b'\\xe9\\x01\\x00\\x00\\x00')",
                "__import__('os')", "getattr(pickle, 'loads')(b'')"):
        assert fold(src) is None
    assert calls == []


def test_failures_of_the_callbacks_give_none() -> None:
    def broken(_: object) -> None:
        raise RuntimeError("resolver bug")

    expr = ast.parse("base64.b64decode(X)", mode="eval").body
    assert Folder(broken, lambda name: Const(B64), Budget()).fold(expr) is None
    assert Folder(fake_resolve, broken, Budget()).fold(expr) is None


def test_lookup_that_folds_names_defined_through_each_other_ends() -> None:
    defs = {"a": ast.parse("b + 'x'", mode="eval").body,
            "b": ast.parse("a + 'y'", mode="eval").body}
    folder: Folder

    def lookup(name: str) -> Const | None:
        return folder.fold(defs[name]) if name in defs else None

    folder = Folder(fake_resolve, lookup, Budget())
    assert folder.fold(ast.parse("a", mode="eval").body) is None
    # The scopes of the outer fold survive a nested one.
    defs["c"] = ast.parse("'c'", mode="eval").body
    assert folder.fold(ast.parse("[v + c for v in 'ab']", mode="eval").body) == Const(
        ("ac", "bc"))
