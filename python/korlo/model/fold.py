"""Constant folding for the program model: the value a Python expression computes when it can be
known without running anything, decoding obfuscated strings and payloads along the way."""

from __future__ import annotations

import ast
import base64
import binascii
import bz2
import html
import lzma
import operator
import re
import string
import urllib.parse
import warnings
import zlib
from collections.abc import Callable
from dataclasses import dataclass
from encodings import aliases as _encoding_aliases
from encodings import normalize_encoding
from typing import Any, Final, cast

# Nesting of the expression tree (and of lambda applications) followed before giving up. Left
# chains (`a + b + c ...`, `s.replace(..).replace(..)`, `x[1][2]`) do not count against it.
MAX_DEPTH: Final = 200
# Integers past this many bits are not folded: no decoder needs them, and `9 ** 9 ** 9` must not
# cost anything.
MAX_INT_BITS: Final = 1 << 16
MAX_CHAIN: Final = 32
# Nested `fold` calls (a `lookup` that folds the name's own definition) before giving up, so that
# names defined through each other end instead of recursing.
MAX_REENTRY: Final = 16
# A crafted xz header can ask for a dictionary of gigabytes before producing a single byte.
_LZMA_MEMLIMIT: Final = 64 << 20
_SIZE_MEMO: Final = 4096
_MAX_DOTTED: Final = 16


@dataclass(frozen=True, slots=True)
class Const:
    value: object  # str | bytes | int | float | bool | None | tuple[object, ...]
    chain: tuple[str, ...] = ()  # decoding steps applied, in order, e.g. ("base64", "zlib")


class Budget:
    """Shared by every fold of one package: a fold that would pass it gives None and sets
    `exhausted`."""

    __slots__ = ("exhausted", "max_bytes", "steps")

    def __init__(self, steps: int = 400_000, max_bytes: int = 4 << 20) -> None:
        self.steps = steps
        self.max_bytes = max_bytes
        self.exhausted = False

    def spend(self, n: int = 1) -> bool:
        # A refused charge leaves the steps in place: one huge `range` must not starve the rest
        # of the package.
        if n > self.steps:
            self.exhausted = True
            return False
        self.steps -= n
        return True

    def admits(self, size: int) -> bool:
        if size > self.max_bytes:
            self.exhausted = True
            return False
        return True


class _Unknown(Exception):
    """The value cannot be known statically, something would raise, or a bound was hit."""


# Values that only live inside a fold: functions passed to `map`, decompressor objects, the
# table of `str.maketrans`. They never end up in a tuple or in a result.
@dataclass(frozen=True, slots=True, eq=False)
class _Lambda:
    node: ast.Lambda
    scopes: tuple[dict[str, Const], ...]


@dataclass(frozen=True, slots=True)
class _Func:
    name: str


@dataclass(frozen=True, slots=True, eq=False)
class _Method:
    receiver: Const
    name: str


@dataclass(frozen=True, slots=True, eq=False)
class _Cycle:
    items: tuple[object, ...]


@dataclass(frozen=True, slots=True)
class _Decompressor:
    kind: str
    wbits: int


_PLAIN: Final = (str, bytes, int, float, type(None), tuple)

_MODULE_CONSTANTS: Final[dict[str, str]] = {
    f"string.{name}": getattr(string, name)
    for name in ("ascii_letters", "ascii_lowercase", "ascii_uppercase", "digits", "hexdigits",
                 "octdigits", "punctuation", "printable", "whitespace")
}

_TEXT_CODECS: Final = frozenset({
    "utf_8", "utf_8_sig", "ascii", "latin_1", "utf_16", "utf_16_le", "utf_16_be", "utf_32",
    "utf_32_le", "utf_32_be", "unicode_escape", "raw_unicode_escape",
})
_ESCAPE_CODECS: Final = frozenset({"unicode_escape", "raw_unicode_escape"})
# Only the handlers Python ships: a registered custom handler is code of the package.
_ERROR_HANDLERS: Final = frozenset({
    "strict", "ignore", "replace", "backslashreplace", "surrogateescape", "surrogatepass",
    "xmlcharrefreplace", "namereplace",
})
_ROT13: Final = str.maketrans(
    string.ascii_lowercase + string.ascii_uppercase,
    string.ascii_lowercase[13:] + string.ascii_lowercase[:13]
    + string.ascii_uppercase[13:] + string.ascii_uppercase[:13])

_PERCENT: Final = re.compile(r"%(?:\([^)]*\))?[-#0 +]*(\*|\d+)?(?:\.(\*|\d+))?")
_DIGITS: Final = re.compile(r"\d+")
_CONVERSIONS: Final[dict[int, str | None]] = {-1: None, ord("s"): "s", ord("r"): "r", ord("a"): "a"}
_LINE_BREAKS: Final = ("\n", "\r", "\v", "\f", "\x1c", "\x1d", "\x1e", "\x85", "\u2028", "\u2029")

_ARITH: Final[dict[type[ast.operator], Callable[[Any, Any], object]]] = {
    ast.Add: operator.add, ast.Sub: operator.sub, ast.Mult: operator.mul,
    ast.Div: operator.truediv, ast.FloorDiv: operator.floordiv, ast.Mod: operator.mod,
    ast.Pow: operator.pow, ast.LShift: operator.lshift, ast.RShift: operator.rshift,
    ast.BitAnd: operator.and_, ast.BitOr: operator.or_, ast.BitXor: operator.xor,
}
_UNARY: Final[dict[type[ast.unaryop], Callable[[Any], object]]] = {
    ast.USub: operator.neg, ast.UAdd: operator.pos, ast.Not: operator.not_,
    ast.Invert: lambda v: ~int(v) if isinstance(v, int) else ~v,
}
_COMPARE: Final[dict[type[ast.cmpop], Callable[[Any, Any], bool]]] = {
    ast.Eq: operator.eq, ast.NotEq: operator.ne, ast.Lt: operator.lt, ast.LtE: operator.le,
    ast.Gt: operator.gt, ast.GtE: operator.ge,
    ast.In: lambda a, b: a in b, ast.NotIn: lambda a, b: a not in b,
}


def _merge(*chains: tuple[str, ...]) -> tuple[str, ...]:
    """Steps of operands combined side by side: a step run already present is not repeated, so
    joining a thousand `chr(c ^ k)` gives ("xor", "chr") and not a thousand copies."""
    out: tuple[str, ...] = ()
    for chain in chains:
        if not chain or chain == out:
            continue
        if any(out[i:i + len(chain)] == chain for i in range(len(out) - len(chain) + 1)):
            continue
        overlap = next((k for k in range(min(len(out), len(chain)), 0, -1)
                        if out[-k:] == chain[:k]), 0)
        out = out + chain[overlap:]
    return out[:MAX_CHAIN]


def _step(chain: tuple[str, ...], step: str | None) -> tuple[str, ...]:
    return (*chain, step) if step and len(chain) < MAX_CHAIN else chain


def _plain(value: object) -> object:
    if not isinstance(value, _PLAIN):
        raise _Unknown
    return value


def _is_int(value: object) -> bool:
    return isinstance(value, int)


def _is_seq(value: object) -> bool:
    return isinstance(value, (str, bytes, tuple))


def _text(value: object) -> str:
    if not isinstance(value, str):
        raise _Unknown
    return value


def _data(value: object) -> bytes:
    if not isinstance(value, bytes):
        raise _Unknown
    return value


def _int(value: object) -> int:
    if not isinstance(value, int):
        raise _Unknown
    return value


def _codec(name: object) -> str:
    if not isinstance(name, str) or len(name) > 64:
        raise _Unknown
    norm = normalize_encoding(name.lower())
    return _encoding_aliases.aliases.get(norm, norm)


def _errors(name: object) -> str:
    if name not in _ERROR_HANDLERS:
        raise _Unknown
    return str(name)


def _dotted(node: ast.expr) -> ast.Name | None:
    """The root of `a.b.c`, or None when the expression is not a short dotted name."""
    for _ in range(_MAX_DOTTED):
        if isinstance(node, ast.Name):
            return node
        if not isinstance(node, ast.Attribute):
            return None
        node = node.value
    return None


_REQUIRED: Final = object()


@dataclass(slots=True)
class _Args:
    pos: list[Const]
    kw: dict[str, Const]
    depth: int

    def chain(self) -> tuple[str, ...]:
        return _merge(*(c.chain for c in self.pos), *(c.chain for c in self.kw.values()))

    def bind(self, names: tuple[str, ...], *defaults: object) -> list[object]:
        """Argument values in the order of `names`, given by position or keyword; `defaults`
        fill the last names."""
        if len(self.pos) > len(names) or any(k not in names for k in self.kw):
            raise _Unknown
        padded = (_REQUIRED,) * (len(names) - len(defaults)) + defaults
        out: list[object] = []
        for i, name in enumerate(names):
            if i < len(self.pos):
                if name in self.kw:
                    raise _Unknown
                out.append(self.pos[i].value)
            elif name in self.kw:
                out.append(self.kw[name].value)
            elif padded[i] is _REQUIRED:
                raise _Unknown
            else:
                out.append(padded[i])
        return out

    def shifted(self) -> _Args:
        return _Args(self.pos[1:], self.kw, self.depth)


_Handler = Callable[["Folder", _Args], Const]
_MethodHandler = Callable[["Folder", Const, str, _Args], Const]


class Folder:
    """Folds expressions of one package; `resolve` and `lookup` come from name resolution."""

    def __init__(self, resolve: Callable[[ast.expr], str | None],
                 lookup: Callable[[str], Const | None], budget: Budget) -> None:
        self._resolve = resolve
        self._lookup = lookup
        self._budget = budget
        self._scopes: list[dict[str, Const]] = []
        self._sizes: dict[int, tuple[tuple[object, ...], int]] = {}
        self._reentry = 0

    def fold(self, node: ast.expr) -> Const | None:
        if self._budget.steps <= 0:
            self._budget.exhausted = True
            return None
        if self._reentry >= MAX_REENTRY:
            return None
        saved = self._scopes
        self._scopes = []
        self._reentry += 1
        try:
            result = self._fold(node, 0)
            if not isinstance(result.value, _PLAIN):
                return None
            self._fit(self._size(result.value))
            return result
        except Exception:  # noqa: BLE001 - any failure of a fold means "not known statically"
            return None
        finally:
            self._reentry -= 1
            self._scopes = saved
            if not self._reentry:
                # The memo holds its tuples alive; they may go once the outermost fold is done.
                self._sizes.clear()

    # -- bounds ---------------------------------------------------------------------------

    def _tick(self, n: int = 1) -> None:
        if not self._budget.spend(n):
            raise _Unknown

    def _fit(self, size: int) -> None:
        if not self._budget.admits(size):
            raise _Unknown

    def _too_big(self) -> _Unknown:
        self._budget.exhausted = True
        return _Unknown()

    def _size(self, value: object) -> int:
        if isinstance(value, (str, bytes)):
            return len(value)
        if isinstance(value, int):
            return value.bit_length() // 8 + 1
        if not isinstance(value, tuple):
            return 8
        # Tuples share their parts (`((s,) * 1000,) * 1000`): measuring without the memo would
        # walk every logical element again at each step.
        hit = self._sizes.get(id(value))
        if hit is not None and hit[0] is value:
            return hit[1]
        size = len(value) + sum(self._size(item) for item in value)
        if len(self._sizes) >= _SIZE_MEMO:
            self._sizes.clear()
        self._sizes[id(value)] = (value, size)
        return size

    def _made(self, value: object, chain: tuple[str, ...], step: str | None = None) -> Const:
        if isinstance(value, bytearray):
            value = bytes(value)
        elif isinstance(value, list):
            value = tuple(value)
        if isinstance(value, int) and value.bit_length() > MAX_INT_BITS:
            raise self._too_big()
        if isinstance(value, tuple) and not all(isinstance(item, _PLAIN) for item in value):
            raise _Unknown
        if not isinstance(value, _PLAIN):
            raise _Unknown
        self._fit(self._size(value))
        return Const(value, _step(chain, step))

    # -- the walk -------------------------------------------------------------------------

    def _fold(self, node: ast.expr, depth: int) -> Const:
        if depth > MAX_DEPTH:
            raise _Unknown
        # Left chains are walked with a loop: the parser gives `"a" + "a" + ...` as a left spine
        # as deep as the source is long.
        layers: list[ast.expr] = []
        while (inner := self._spine_child(node)) is not None:
            self._tick()
            layers.append(node)
            node = inner
        self._tick()
        leaf = _LEAVES.get(type(node))
        if leaf is None:
            raise _Unknown
        acc = leaf(self, node, depth)
        return self._unwind(acc, layers, depth) if layers else acc

    def _spine_child(self, node: ast.expr) -> ast.expr | None:
        if isinstance(node, ast.BinOp):
            return node.left
        if isinstance(node, ast.Subscript):
            return node.value
        if (isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute)
                and self._qualified(node.func) is None):
            return node.func.value
        return None

    def _unwind(self, acc: Const, layers: list[ast.expr], depth: int) -> Const:
        # Pieces of a `+` run of strings (or bytes) are joined once at the end of the run rather
        # than copied at every step.
        pending: list[Any] = []
        size = 0
        chain = acc.chain
        for layer in reversed(layers):
            if isinstance(layer, ast.BinOp):
                right = self._fold(layer.right, depth + 1)
                if (isinstance(layer.op, ast.Add) and isinstance(acc.value, (str, bytes))
                        and type(right.value) is type(acc.value)):
                    if not pending:
                        pending, size, chain = [acc.value], len(acc.value), acc.chain
                    pending.append(right.value)
                    size += len(right.value)
                    self._fit(size)
                    chain = _merge(chain, right.chain)
                    continue
                acc = self._flush(acc, pending, chain)
                pending = []
                acc = self._binop(layer.op, acc, right)
                continue
            acc = self._flush(acc, pending, chain)
            pending = []
            if isinstance(layer, ast.Subscript):
                acc = self._subscript(acc, layer.slice, depth)
            elif isinstance(layer, ast.Call) and isinstance(layer.func, ast.Attribute):
                acc = self._method(acc, layer.func.attr, self._args(layer, depth))
            else:
                raise _Unknown
        return self._flush(acc, pending, chain)

    @staticmethod
    def _flush(acc: Const, pending: list[Any], chain: tuple[str, ...]) -> Const:
        if not pending:
            return acc
        return Const(pending[0][:0].join(pending), chain)

    # -- names ----------------------------------------------------------------------------

    def _bound(self, name: str) -> Const | None:
        for scope in reversed(self._scopes):
            if name in scope:
                return scope[name]
        return None

    def _qualified(self, node: ast.expr) -> str | None:
        """The known function a dotted name denotes, or None."""
        root = _dotted(node)
        if root is None or self._bound(root.id) is not None:
            return None
        name = self._resolve(node)
        return name if name is not None and _known_call(name) else None

    def _named(self, node: ast.Name | ast.Attribute) -> Const:
        root = _dotted(node)
        if root is None or self._bound(root.id) is not None:
            raise _Unknown
        name = self._resolve(node)
        if name is None:
            raise _Unknown
        if name in _MODULE_CONSTANTS:
            return Const(_MODULE_CONSTANTS[name])
        if _known_call(name):
            return Const(_Func(name))
        raise _Unknown

    def _leaf_name(self, node: ast.Name, depth: int) -> Const:
        bound = self._bound(node.id)
        if bound is not None:
            return bound
        found = self._lookup(node.id)
        if found is not None:
            _plain(found.value)
            return found
        return self._named(node)

    def _leaf_attribute(self, node: ast.Attribute, depth: int) -> Const:
        try:
            return self._named(node)
        except _Unknown:
            pass
        receiver = self._fold(node.value, depth + 1)
        if isinstance(receiver.value, (str, bytes)) and node.attr in _METHODS:
            return Const(_Method(receiver, node.attr))
        raise _Unknown

    # -- leaves ---------------------------------------------------------------------------

    def _leaf_constant(self, node: ast.Constant, depth: int) -> Const:
        if isinstance(node.value, (str, bytes, int, float, type(None))):
            return Const(node.value)
        raise _Unknown

    def _leaf_sequence(self, node: ast.Tuple | ast.List, depth: int) -> Const:
        items: list[object] = []
        chains: list[tuple[str, ...]] = []
        for elt in node.elts:
            if isinstance(elt, ast.Starred):
                part = self._fold(elt.value, depth + 1)
                items.extend(self._items(part))
            else:
                part = self._fold(elt, depth + 1)
                items.append(_plain(part.value))
            chains.append(part.chain)
        return self._made(tuple(items), _merge(*chains))

    def _leaf_joined(self, node: ast.JoinedStr, depth: int) -> Const:
        parts: list[str] = []
        size = 0
        chain: tuple[str, ...] = ()
        for part in node.values:
            self._tick()
            if isinstance(part, ast.Constant) and isinstance(part.value, str):
                text = part.value
            elif isinstance(part, ast.FormattedValue):
                value = self._fold(part.value, depth + 1)
                spec = ("" if part.format_spec is None
                        else _text(self._fold(part.format_spec, depth + 1).value))
                text = self._format_field(value.value, _CONVERSIONS.get(part.conversion, "?"),
                                          spec)
                chain = _merge(chain, value.chain)
            else:
                raise _Unknown
            size += len(text)
            self._fit(size)
            parts.append(text)
        return Const("".join(parts), chain)

    def _leaf_unary(self, node: ast.UnaryOp, depth: int) -> Const:
        operand = self._fold(node.operand, depth + 1)
        return self._made(_UNARY[type(node.op)](_plain(operand.value)), operand.chain)

    def _leaf_boolop(self, node: ast.BoolOp, depth: int) -> Const:
        stop_on = isinstance(node.op, ast.Or)
        last = len(node.values) - 1
        for i, operand in enumerate(node.values):
            value = self._fold(operand, depth + 1)
            if i == last or bool(value.value) is stop_on:
                return value
        raise _Unknown

    def _leaf_compare(self, node: ast.Compare, depth: int) -> Const:
        left = self._fold(node.left, depth + 1)
        chain = left.chain
        for op, right_node in zip(node.ops, node.comparators, strict=True):
            right = self._fold(right_node, depth + 1)
            chain = _merge(chain, right.chain)
            if not self._compare(op, _plain(left.value), _plain(right.value)):
                return Const(False, chain)
            left = right
        return Const(True, chain)

    @staticmethod
    def _compare(op: ast.cmpop, a: object, b: object) -> bool:
        if isinstance(op, (ast.Is, ast.IsNot)):
            # Identity of equal strings or numbers depends on interning; of singletons it does not.
            if not any(v is None or isinstance(v, bool) for v in (a, b)):
                raise _Unknown
            return (a is b) is isinstance(op, ast.Is)
        return bool(_COMPARE[type(op)](a, b))

    def _leaf_ifexp(self, node: ast.IfExp, depth: int) -> Const:
        test = self._fold(node.test, depth + 1)
        return self._fold(node.body if test.value else node.orelse, depth + 1)

    def _leaf_lambda(self, node: ast.Lambda, depth: int) -> Const:
        return Const(_Lambda(node, tuple(self._scopes)))

    def _leaf_call(self, node: ast.Call, depth: int) -> Const:
        func = self._fold(node.func, depth + 1)
        return self._invoke(func.value, self._args(node, depth))

    def _args(self, node: ast.Call, depth: int) -> _Args:
        pos: list[Const] = []
        for arg in node.args:
            if isinstance(arg, ast.Starred):
                spread = self._fold(arg.value, depth + 1)
                pos.extend(Const(item, spread.chain) for item in self._items(spread))
            else:
                pos.append(self._fold(arg, depth + 1))
        kw: dict[str, Const] = {}
        for keyword in node.keywords:
            if keyword.arg is None or keyword.arg in kw:
                raise _Unknown
            kw[keyword.arg] = self._fold(keyword.value, depth + 1)
        return _Args(pos, kw, depth + 1)

    # -- comprehensions -------------------------------------------------------------------

    def _leaf_comprehension(self, node: ast.ListComp | ast.GeneratorExp, depth: int) -> Const:
        if any(gen.is_async for gen in node.generators):
            raise _Unknown
        # The first iterable is evaluated outside the comprehension's own scope.
        first = self._fold(node.generators[0].iter, depth + 1)
        out: list[object] = []
        scope: dict[str, Const] = {}
        self._scopes.append(scope)
        try:
            chain = self._generate(node, 0, first, scope=scope, out=out, chain=first.chain,
                                   depth=depth + 1)
        finally:
            self._scopes.pop()
        return self._made(tuple(out), chain)

    def _generate(self, node: ast.ListComp | ast.GeneratorExp, index: int, iterable: Const, *,
                  scope: dict[str, Const], out: list[object], chain: tuple[str, ...],
                  depth: int) -> tuple[str, ...]:
        gen = node.generators[index]
        for item in self._items(iterable):
            self._bind(gen.target, Const(item, iterable.chain), scope)
            if not all(self._fold(cond, depth + 1).value for cond in gen.ifs):
                continue
            if index + 1 < len(node.generators):
                inner = self._fold(node.generators[index + 1].iter, depth + 1)
                chain = self._generate(node, index + 1, inner, scope=scope, out=out,
                                       chain=_merge(chain, inner.chain), depth=depth + 1)
                continue
            element = self._fold(node.elt, depth + 1)
            out.append(_plain(element.value))
            chain = _merge(chain, element.chain)
        return chain

    def _bind(self, target: ast.expr, value: Const, scope: dict[str, Const]) -> None:
        if isinstance(target, ast.Name):
            scope[target.id] = value
            return
        if not isinstance(target, (ast.Tuple, ast.List)):
            raise _Unknown
        items = self._items(value)
        if len(items) != len(target.elts):
            raise _Unknown
        for sub, item in zip(target.elts, items, strict=True):
            self._bind(sub, Const(item, value.chain), scope)

    def _items(self, value: Const) -> tuple[object, ...]:
        v = value.value
        if not isinstance(v, (str, bytes, tuple)):
            raise _Unknown
        self._tick(len(v))
        return v if isinstance(v, tuple) else tuple(v)

    def _tuple(self, items: list[object], chain: tuple[str, ...],
               step: str | None = None) -> Const:
        return self._made(tuple(_plain(item) for item in items), chain, step)

    # -- calls ----------------------------------------------------------------------------

    def _invoke(self, func: object, args: _Args) -> Const:
        if isinstance(func, _Lambda):
            return self._apply_lambda(func, args)
        if isinstance(func, _Func):
            return self._call_qualified(func.name, args)
        if isinstance(func, _Method):
            return self._method(func.receiver, func.name, args)
        raise _Unknown

    def _apply_lambda(self, func: _Lambda, args: _Args) -> Const:
        spec = func.node.args
        if spec.vararg or spec.kwarg or spec.kwonlyargs or args.depth > MAX_DEPTH:
            raise _Unknown
        names = tuple(p.arg for p in (*spec.posonlyargs, *spec.args))
        if len(args.pos) > len(names) or any(k not in names for k in args.kw):
            raise _Unknown
        first_default = len(names) - len(spec.defaults)
        binding: dict[str, Const] = {}
        saved = self._scopes
        # Defaults, like the body, see the scopes where the lambda was written.
        self._scopes = list(func.scopes)
        try:
            for i, name in enumerate(names):
                if i < len(args.pos):
                    binding[name] = args.pos[i]
                elif name in args.kw:
                    binding[name] = args.kw[name]
                elif i >= first_default:
                    binding[name] = self._fold(spec.defaults[i - first_default], args.depth + 1)
                else:
                    raise _Unknown
            self._scopes.append(binding)
            return self._fold(func.node.body, args.depth + 1)
        finally:
            self._scopes = saved

    def _call_qualified(self, name: str, args: _Args) -> Const:
        handler = _CALLS.get(name)
        if handler is not None:
            return handler(self, args)
        owner, _, method = name.rpartition(".")
        kind = _UNBOUND_OWNERS.get(owner)
        if kind is None or method not in _METHODS or not args.pos:
            raise _Unknown
        receiver = args.pos[0]
        if not isinstance(receiver.value, kind):
            raise _Unknown
        return self._method(receiver, method, args.shifted())

    def _method(self, receiver: Const, name: str, args: _Args) -> Const:
        if isinstance(receiver.value, _Decompressor):
            return self._decompressor_method(receiver, name, args)
        handler = _METHODS.get(name)
        if handler is None or not isinstance(receiver.value, (str, bytes)):
            raise _Unknown
        return handler(self, receiver, name, args)

    # -- operators ------------------------------------------------------------------------

    def _binop(self, op: ast.operator, left: Const, right: Const) -> Const:
        a, b = _plain(left.value), _plain(right.value)
        chain = _merge(left.chain, right.chain)
        if isinstance(op, ast.Mod) and isinstance(a, (str, bytes)):
            return self._made(self._percent(a, b), chain)
        self._guard_binop(op, a, b)
        value = _ARITH[type(op)](a, b)
        xor = isinstance(op, ast.BitXor) and _is_int(a) and _is_int(b)
        return self._made(value, chain, "xor" if xor else None)

    def _guard_binop(self, op: ast.operator, a: object, b: object) -> None:
        """Refuse, before building it, a result past the bounds."""
        if isinstance(op, ast.Mult) and (_is_seq(a) or _is_seq(b)):
            seq, times = (a, b) if _is_seq(a) else (b, a)
            if isinstance(times, int) and times > 0:
                self._fit(self._size(seq) * times)
                if isinstance(seq, tuple):
                    self._tick(len(seq) * times)
            return
        if isinstance(op, ast.Add) and _is_seq(a) and _is_seq(b):
            self._fit(self._size(a) + self._size(b))
            return
        if not (isinstance(a, int) and isinstance(b, int)):
            return
        bits = max(a.bit_length(), b.bit_length()) + 1
        if isinstance(op, ast.Mult):
            bits = a.bit_length() + b.bit_length()
        elif isinstance(op, ast.LShift) and b > 0:
            bits = a.bit_length() + b
        elif isinstance(op, ast.Pow) and b > 0 and abs(a) > 1:
            bits = a.bit_length() * b
        if bits > MAX_INT_BITS:
            raise self._too_big()

    def _percent(self, fmt: str | bytes, args: object) -> object:
        text = fmt if isinstance(fmt, str) else fmt.decode("latin-1")
        room = len(text)
        for match in _PERCENT.finditer(text):
            for group in match.groups():
                room += self._width(group)
        self._fit(room)
        return fmt % args

    def _width(self, digits: str | None) -> int:
        if not digits:
            return 0
        if digits == "*":
            raise _Unknown
        if len(digits) > 9:
            raise self._too_big()
        return int(digits)

    def _subscript(self, base: Const, index: ast.expr, depth: int) -> Const:
        seq = base.value
        if not isinstance(seq, (str, bytes, tuple)):
            raise _Unknown
        if not isinstance(index, ast.Slice):
            key = self._fold(index, depth + 1)
            return self._made(seq[_int(key.value)], _merge(base.chain, key.chain))
        bounds: list[int | None] = []
        chain = base.chain
        for part in (index.lower, index.upper, index.step):
            if part is None:
                bounds.append(None)
                continue
            folded = self._fold(part, depth + 1)
            chain = _merge(chain, folded.chain)
            bounds.append(None if folded.value is None else _int(folded.value))
        value = seq[slice(*bounds)]
        backwards = bounds[2] is not None and bounds[2] < 0 and len(value) > 1
        return self._made(value, chain, "reversed" if backwards else None)

    # -- formatting -----------------------------------------------------------------------

    def _format_field(self, value: object, conversion: str | None, spec: str) -> str:
        _plain(value)
        if "{" in spec:
            raise _Unknown
        self._fit(sum(self._width(d) for d in _DIGITS.findall(spec)))
        if conversion == "r":
            value = repr(value)
        elif conversion == "s":
            value = str(value)
        elif conversion == "a":
            value = ascii(value)
        elif conversion is not None:
            raise _Unknown
        return format(value, spec)

    def _str_format(self, fmt: str, args: list[object], kwargs: dict[str, object]) -> str:
        pieces: list[str] = []
        size = 0
        auto = 0
        numbering: set[bool] = set()
        for literal, field_name, spec, conversion in string.Formatter().parse(fmt):
            pieces.append(literal)
            size += len(literal)
            if field_name is None:
                continue
            # Attribute and item access in a field would read arbitrary attributes.
            if "." in field_name or "[" in field_name:
                raise _Unknown
            if field_name == "":
                value, auto = args[auto], auto + 1
                numbering.add(True)
            elif field_name.isdigit():
                value = args[int(field_name)]
                numbering.add(False)
            else:
                value = kwargs[field_name]
            if len(numbering) > 1:
                raise _Unknown
            text = self._format_field(value, conversion, spec or "")
            size += len(text)
            self._fit(size)
            pieces.append(text)
        return "".join(pieces)

    # -- codecs and decompression ---------------------------------------------------------

    def _decode(self, data: Const, encoding: object, errors: object) -> Const:
        codec = _codec(encoding)
        value = data.value
        if codec in _TEXT_CODECS:
            raw = _data(value)
            with warnings.catch_warnings():
                # Invalid escapes warn; the value is still what the interpreter computes.
                warnings.simplefilter("ignore")
                text = raw.decode(codec, _errors(errors))
            return self._made(text, data.chain, "escape" if codec in _ESCAPE_CODECS else None)
        if codec == "rot_13":
            return self._made(_text(value).translate(_ROT13), data.chain, "rot13")
        if codec == "base64_codec":
            return self._made(base64.decodebytes(_data(value)), data.chain, "base64")
        if codec == "hex_codec":
            return self._made(binascii.a2b_hex(_data(value)), data.chain, "hex")
        if codec == "zlib_codec":
            return self._made(self._inflate("zlib", _data(value)), data.chain, "zlib")
        if codec == "bz2_codec":
            return self._made(self._inflate("bz2", _data(value), multi=True), data.chain, "bz2")
        raise _Unknown

    def _encode(self, data: Const, encoding: object, errors: object) -> Const:
        codec = _codec(encoding)
        value = data.value
        if codec in _TEXT_CODECS:
            return self._made(_text(value).encode(codec, _errors(errors)), data.chain)
        if codec == "rot_13":
            return self._made(_text(value).translate(_ROT13), data.chain, "rot13")
        if codec == "base64_codec":
            return self._made(base64.encodebytes(_data(value)), data.chain)
        if codec == "hex_codec":
            return self._made(binascii.b2a_hex(_data(value)), data.chain)
        raise _Unknown

    def _inflate(self, kind: str, data: bytes, wbits: int = zlib.MAX_WBITS, *,
                 whole: bool = True, multi: bool = False) -> bytes:
        """Decompress without ever holding more than max_bytes of output: a bomb stops at the
        bound. `whole` asks for a complete stream, as the module functions do, and `multi` for
        the streams that follow it too (gzip, bz2, lzma); otherwise one object's single call."""
        limit = self._budget.max_bytes
        out = bytearray()
        rest = data
        while True:
            self._tick()
            decompressor = _decompressor(kind, wbits)
            try:
                out += decompressor.decompress(rest, limit + 1 - len(out))
            except (zlib.error, OSError, EOFError, lzma.LZMAError, ValueError):
                # Trailing bytes after a complete stream are ignored, as the module does.
                if not out or not whole or rest is data:
                    raise
                return bytes(out)
            if not self._budget.admits(len(out)):
                raise _Unknown
            if not whole:
                return bytes(out)
            if not decompressor.eof:
                raise _Unknown
            rest = decompressor.unused_data
            if not rest or not multi:
                return bytes(out)

    def _decompressor_method(self, receiver: Const, name: str, args: _Args) -> Const:
        state = receiver.value
        if name != "decompress" or not isinstance(state, _Decompressor):
            raise _Unknown
        data, max_length = args.bind(("data", "max_length"), 0)
        value = self._inflate(state.kind, _data(data), state.wbits, whole=False)
        if (most := _int(max_length)) > 0:
            value = value[:most]
        step = "gzip" if state.kind == "zlib" and 16 < state.wbits < 32 else state.kind
        return self._made(value, _merge(receiver.chain, args.chain()), step)

    # -- str and bytes methods ------------------------------------------------------------

    def _m_pure(self, receiver: Const, name: str, args: _Args) -> Const:
        if args.kw:
            raise _Unknown
        values = [_plain(a.value) for a in args.pos]
        result = getattr(receiver.value, name)(*values)
        return self._made(result, _merge(receiver.chain, args.chain()))

    def _m_pad(self, receiver: Const, name: str, args: _Args) -> Const:
        if args.pos:
            self._fit(_int(args.pos[0].value))
        return self._m_pure(receiver, name, args)

    def _m_expandtabs(self, receiver: Const, name: str, args: _Args) -> Const:
        value = receiver.value
        tabsize = _int(args.bind(("tabsize",), 8)[0])
        if isinstance(value, (str, bytes)):
            tab = "\t" if isinstance(value, str) else b"\t"
            self._fit(len(value) + value.count(tab) * max(tabsize, 0))  # type: ignore[arg-type]
        return self._made(getattr(value, name)(tabsize), receiver.chain)

    def _m_split(self, receiver: Const, name: str, args: _Args) -> Const:
        sep, maxsplit = args.bind(("sep", "maxsplit"), None, -1)
        # Never more parts than steps left: `("a" * 4_000_000).split("a")` must not build
        # four million strings first.
        room = self._budget.steps
        cap = room if _int(maxsplit) < 0 else min(_int(maxsplit), room)
        parts = getattr(receiver.value, name)(_plain(sep), cap)
        self._tick(len(parts))
        return self._tuple(parts, _merge(receiver.chain, args.chain()))

    def _m_splitlines(self, receiver: Const, name: str, args: _Args) -> Const:
        value = receiver.value
        text = value if isinstance(value, str) else _data(value).decode("latin-1")
        self._tick(1 + sum(text.count(mark) for mark in _LINE_BREAKS))
        return self._m_pure(receiver, name, args)

    def _m_replace(self, receiver: Const, name: str, args: _Args) -> Const:
        old, new, count = args.bind(("old", "new", "count"), -1)
        if not (type(old) is type(new) is type(receiver.value)) or not isinstance(count, int):
            raise _Unknown
        assert isinstance(old, (str, bytes)) and isinstance(new, (str, bytes))
        value: Any = receiver.value
        hits = value.count(old) if old else len(value) + 1
        if count >= 0:
            hits = min(hits, count)
        self._fit(len(value) + hits * max(len(new) - len(old), 0))
        result = value.replace(old, new, count)
        return self._made(result, _merge(receiver.chain, args.chain()))

    def _m_join(self, receiver: Const, name: str, args: _Args) -> Const:
        (iterable,) = args.bind(("iterable",))
        sep: Any = receiver.value
        items: tuple[Any, ...] = self._items(Const(iterable))
        if not all(type(item) is type(sep) for item in items):
            raise _Unknown
        self._fit(sum(len(item) for item in items) + len(sep) * max(len(items) - 1, 0))
        return self._made(sep.join(items), _merge(receiver.chain, args.chain()))

    def _m_translate(self, receiver: Const, name: str, args: _Args) -> Const:
        value = receiver.value
        if isinstance(value, str):
            (table,) = args.bind(("table",))
            if not isinstance(table, dict):
                raise _Unknown
            widest = max((len(v) for v in table.values() if isinstance(v, str)), default=1)
            self._fit(len(value) * widest)
            return self._made(value.translate(table), _merge(receiver.chain, args.chain()))
        table, delete = args.bind(("table", "delete"), b"")
        if table is not None:
            _data(table)
        result = _data(value).translate(table, _data(delete))  # type: ignore[arg-type]
        return self._made(result, _merge(receiver.chain, args.chain()))

    def _m_maketrans(self, receiver: Const, name: str, args: _Args) -> Const:
        return self._maketrans(type(receiver.value), args)

    def _maketrans(self, kind: type, args: _Args) -> Const:
        if args.kw or not 2 <= len(args.pos) <= 3:
            raise _Unknown
        values = [a.value for a in args.pos]
        if kind is str:
            return Const(str.maketrans(*(_text(v) for v in values)), args.chain())
        if len(values) != 2:
            raise _Unknown
        return Const(bytes.maketrans(_data(values[0]), _data(values[1])), args.chain())

    def _m_format(self, receiver: Const, name: str, args: _Args) -> Const:
        fmt = _text(receiver.value)
        values = [_plain(a.value) for a in args.pos]
        named = {k: _plain(c.value) for k, c in args.kw.items()}
        return self._made(self._str_format(fmt, values, named),
                          _merge(receiver.chain, args.chain()))

    def _m_decode(self, receiver: Const, name: str, args: _Args) -> Const:
        encoding, errors = args.bind(("encoding", "errors"), "utf-8", "strict")
        if _codec(encoding) not in _TEXT_CODECS:
            raise _Unknown
        return self._decode(Const(_data(receiver.value), _merge(receiver.chain, args.chain())),
                            encoding, errors)

    def _m_encode(self, receiver: Const, name: str, args: _Args) -> Const:
        encoding, errors = args.bind(("encoding", "errors"), "utf-8", "strict")
        if _codec(encoding) not in _TEXT_CODECS:
            raise _Unknown
        return self._encode(Const(_text(receiver.value), _merge(receiver.chain, args.chain())),
                            encoding, errors)

    # -- builtins and library functions ---------------------------------------------------

    def _c_str(self, args: _Args) -> Const:
        if len(args.pos) + len(args.kw) <= 1:
            (value,) = args.bind(("object",), "")
            return self._made(str(_plain(value)), args.chain())
        value, encoding, errors = args.bind(("object", "encoding", "errors"), "utf-8", "strict")
        if _codec(encoding) not in _TEXT_CODECS:
            raise _Unknown
        return self._decode(Const(value, args.chain()), encoding, errors)

    def _c_bytes(self, args: _Args) -> Const:
        source, encoding, errors = args.bind(("source", "encoding", "errors"), b"", None,
                                             "strict")
        chain = args.chain()
        if isinstance(source, str):
            if encoding is None or _codec(encoding) not in _TEXT_CODECS:
                raise _Unknown
            return self._encode(Const(source, chain), encoding, errors)
        if isinstance(source, bool) or encoding is not None:
            raise _Unknown
        if isinstance(source, int):
            self._fit(source)
            return self._made(bytes(source), chain)
        if isinstance(source, bytes):
            return self._made(source, chain)
        if isinstance(source, tuple):
            self._tick(len(source))
            return self._made(bytes(cast(tuple[int, ...], source)), chain, "chr")
        raise _Unknown

    def _c_chr(self, args: _Args) -> Const:
        (code,) = args.bind(("i",))
        return self._made(chr(_int(code)), args.chain(), "chr")

    def _c_pow(self, args: _Args) -> Const:
        base, exp, mod = args.bind(("base", "exp", "mod"), None)
        if mod is None:
            return self._binop(ast.Pow(), Const(base, args.chain()), Const(exp))
        return self._made(pow(_int(base), _int(exp), _int(mod)), args.chain())

    def _c_sum(self, args: _Args) -> Const:
        iterable, start = args.bind(("iterable", "start"), 0)
        items = self._items(Const(iterable))
        if not all(isinstance(v, (int, float)) for v in (*items, start)):
            raise _Unknown
        if any(isinstance(v, int) and v.bit_length() > MAX_INT_BITS for v in items):
            raise self._too_big()
        return self._made(sum(items, start), args.chain())  # type: ignore[call-overload]

    def _c_format(self, args: _Args) -> Const:
        value, spec = args.bind(("value", "format_spec"), "")
        return self._made(self._format_field(value, None, _text(spec)), args.chain())

    def _c_int(self, args: _Args) -> Const:
        if len(args.pos) + len(args.kw) <= 1:
            (value,) = args.bind(("x",), 0)
            if not isinstance(value, (str, bytes, int, float)):
                raise _Unknown
            return self._made(int(value), args.chain())
        value, base = args.bind(("x", "base"))
        if not isinstance(value, (str, bytes)):
            raise _Unknown
        return self._made(int(value, _int(base)), args.chain())

    def _c_collect(self, args: _Args) -> Const:
        (iterable,) = args.bind(("iterable",), ())
        return self._made(self._items(Const(iterable)), args.chain())

    def _c_reversed(self, args: _Args) -> Const:
        (seq,) = args.bind(("sequence",))
        items = self._items(Const(seq))
        return self._made(items[::-1], args.chain(), "reversed" if len(items) > 1 else None)

    def _c_sorted(self, args: _Args) -> Const:
        iterable, key, reverse = args.bind(("iterable", "key", "reverse"), None, False)
        items: tuple[Any, ...] = self._items(Const(iterable, args.chain()))
        if key is None:
            return self._made(tuple(sorted(items, reverse=bool(reverse))), args.chain())
        keys: list[Any] = [self._invoke(key, _Args([Const(item)], {}, args.depth)).value
                           for item in items]
        order = sorted(range(len(items)), key=lambda i: keys[i], reverse=bool(reverse))
        return self._made(tuple(items[i] for i in order), args.chain())

    def _c_range(self, args: _Args) -> Const:
        if args.kw or not 1 <= len(args.pos) <= 3:
            raise _Unknown
        span = range(*(_int(a.value) for a in args.pos))
        self._tick(len(span))
        return self._made(tuple(span), args.chain())

    def _c_map(self, args: _Args) -> Const:
        if args.kw or len(args.pos) < 2:
            raise _Unknown
        func = args.pos[0].value
        columns = [(self._items(c), c.chain) for c in args.pos[1:]]
        out: list[object] = []
        chain = args.chain()
        for i in range(min(len(items) for items, _ in columns)):
            self._tick()
            call = _Args([Const(items[i], ch) for items, ch in columns], {}, args.depth)
            result = self._invoke(func, call)
            out.append(result.value)
            chain = _merge(chain, result.chain)
        return self._tuple(out, chain)

    def _c_filter(self, args: _Args) -> Const:
        func, iterable = args.bind(("function", "iterable"))
        source = Const(iterable, args.pos[1].chain if len(args.pos) > 1 else ())
        kept: list[object] = []
        for item in self._items(source):
            self._tick()
            test = item if func is None else self._invoke(
                func, _Args([Const(item, source.chain)], {}, args.depth)).value
            if test:
                kept.append(item)
        return self._tuple(kept, args.chain())

    def _c_zip(self, args: _Args) -> Const:
        if args.kw:
            raise _Unknown
        if not args.pos:
            return Const(())
        columns: list[tuple[object, ...]] = []
        cycles: list[int] = []
        for i, arg in enumerate(args.pos):
            if isinstance(arg.value, _Cycle):
                columns.append(arg.value.items)
                cycles.append(i)
            else:
                columns.append(self._items(arg))
        finite = [len(col) for i, col in enumerate(columns) if i not in cycles]
        if not finite:
            raise _Unknown
        length = min(finite)
        if cycles and length and not all(columns[i] for i in cycles):
            length = 0
        self._tick(length)
        rows = tuple(tuple(col[j % len(col)] for col in columns) for j in range(length))
        return self._made(rows, args.chain())

    def _c_enumerate(self, args: _Args) -> Const:
        iterable, start = args.bind(("iterable", "start"), 0)
        items = self._items(Const(iterable))
        first = _int(start)
        return self._made(tuple((first + i, item) for i, item in enumerate(items)), args.chain())

    def _c_cycle(self, args: _Args) -> Const:
        (iterable,) = args.bind(("iterable",))
        return Const(_Cycle(self._items(Const(iterable))), args.chain())

    def _c_str_maketrans(self, args: _Args) -> Const:
        return self._maketrans(str, args)

    def _c_bytes_maketrans(self, args: _Args) -> Const:
        return self._maketrans(bytes, args)

    def _c_codecs_decode(self, args: _Args) -> Const:
        obj, encoding, errors = args.bind(("obj", "encoding", "errors"), "utf-8", "strict")
        return self._decode(Const(obj, args.chain()), encoding, errors)

    def _c_codecs_encode(self, args: _Args) -> Const:
        obj, encoding, errors = args.bind(("obj", "encoding", "errors"), "utf-8", "strict")
        return self._encode(Const(obj, args.chain()), encoding, errors)

    def _c_zlib(self, args: _Args) -> Const:
        data, wbits, _bufsize = args.bind(("data", "wbits", "bufsize"), zlib.MAX_WBITS, 0)
        return self._made(self._inflate("zlib", _data(data), _int(wbits)), args.chain(), "zlib")

    def _c_gzip(self, args: _Args) -> Const:
        (data,) = args.bind(("data",))
        value = self._inflate("zlib", _data(data), 16 + zlib.MAX_WBITS, multi=True)
        return self._made(value, args.chain(), "gzip")

    def _c_bz2(self, args: _Args) -> Const:
        (data,) = args.bind(("data",))
        return self._made(self._inflate("bz2", _data(data), multi=True), args.chain(), "bz2")

    def _c_lzma(self, args: _Args) -> Const:
        (data,) = args.bind(("data",))
        return self._made(self._inflate("lzma", _data(data), multi=True), args.chain(), "lzma")

    def _c_zlib_object(self, args: _Args) -> Const:
        (wbits,) = args.bind(("wbits",), zlib.MAX_WBITS)
        return Const(_Decompressor("zlib", _int(wbits)), args.chain())

    def _c_bz2_object(self, args: _Args) -> Const:
        args.bind(())
        return Const(_Decompressor("bz2", 0), args.chain())

    def _c_lzma_object(self, args: _Args) -> Const:
        args.bind(())
        return Const(_Decompressor("lzma", 0), args.chain())


def _decompressor(kind: str, wbits: int) -> Any:
    if kind == "zlib":
        return zlib.decompressobj(wbits)
    if kind == "bz2":
        return bz2.BZ2Decompressor()
    return lzma.LZMADecompressor(memlimit=_LZMA_MEMLIMIT)


def _pure(func: Callable[..., object], step: str | None = None, max_pos: int = 1,
          keywords: frozenset[str] = frozenset()) -> _Handler:
    """A library function whose result depends only on its plain arguments, with output no
    larger than a small multiple of them."""

    def handler(folder: Folder, args: _Args) -> Const:
        if len(args.pos) > max_pos or not keywords.issuperset(args.kw):
            raise _Unknown
        values = [_plain(a.value) for a in args.pos]
        named = {k: _plain(c.value) for k, c in args.kw.items()}
        return folder._made(func(*values, **named), args.chain(), step)

    return handler


def _known_call(name: str) -> bool:
    if name in _CALLS:
        return True
    owner, _, method = name.rpartition(".")
    return owner in _UNBOUND_OWNERS and method in _METHODS


_LeafHandler = Callable[[Folder, Any, int], Const]
_LEAVES: Final[dict[type[ast.expr], _LeafHandler]] = {
    ast.Constant: Folder._leaf_constant,
    ast.Name: Folder._leaf_name,
    ast.Attribute: Folder._leaf_attribute,
    ast.Tuple: Folder._leaf_sequence,
    ast.List: Folder._leaf_sequence,
    ast.JoinedStr: Folder._leaf_joined,
    ast.UnaryOp: Folder._leaf_unary,
    ast.BoolOp: Folder._leaf_boolop,
    ast.Compare: Folder._leaf_compare,
    ast.IfExp: Folder._leaf_ifexp,
    ast.Lambda: Folder._leaf_lambda,
    ast.Call: Folder._leaf_call,
    ast.ListComp: Folder._leaf_comprehension,
    ast.GeneratorExp: Folder._leaf_comprehension,
}

_PURE_METHODS: Final = (
    "strip", "lstrip", "rstrip", "lower", "upper", "swapcase", "title", "capitalize", "casefold",
    "removeprefix", "removesuffix", "startswith", "endswith", "count", "find", "rfind", "index",
    "rindex", "partition", "rpartition", "hex", "isdigit", "isalpha", "isalnum", "isascii",
    "isspace", "islower", "isupper", "isdecimal", "isnumeric", "isidentifier", "isprintable",
)
_METHODS: Final[dict[str, _MethodHandler]] = {
    **dict.fromkeys(_PURE_METHODS, Folder._m_pure),
    **dict.fromkeys(("center", "ljust", "rjust", "zfill"), Folder._m_pad),
    "expandtabs": Folder._m_expandtabs,
    "split": Folder._m_split,
    "rsplit": Folder._m_split,
    "splitlines": Folder._m_splitlines,
    "replace": Folder._m_replace,
    "join": Folder._m_join,
    "translate": Folder._m_translate,
    "maketrans": Folder._m_maketrans,
    "format": Folder._m_format,
    "decode": Folder._m_decode,
    "encode": Folder._m_encode,
}
_UNBOUND_OWNERS: Final[dict[str, type]] = {
    "builtins.str": str, "builtins.bytes": bytes, "builtins.bytearray": bytes,
}

_B64_KEYS: Final = frozenset({"altchars", "validate"})
_CALLS: Final[dict[str, _Handler]] = {
    "builtins.chr": Folder._c_chr,
    "builtins.ord": _pure(ord),
    "builtins.str": Folder._c_str,
    "builtins.bytes": Folder._c_bytes,
    "builtins.bytearray": Folder._c_bytes,
    "builtins.int": Folder._c_int,
    "builtins.float": _pure(float),
    "builtins.bool": _pure(bool),
    "builtins.repr": _pure(repr),
    "builtins.ascii": _pure(ascii),
    "builtins.hex": _pure(hex),
    "builtins.oct": _pure(oct),
    "builtins.bin": _pure(bin),
    "builtins.abs": _pure(abs),
    "builtins.len": _pure(len),
    "builtins.min": _pure(min, max_pos=64),
    "builtins.max": _pure(max, max_pos=64),
    "builtins.any": _pure(any),
    "builtins.all": _pure(all),
    "builtins.divmod": _pure(divmod, max_pos=2),
    "builtins.pow": Folder._c_pow,
    "builtins.sum": Folder._c_sum,
    "builtins.format": Folder._c_format,
    "builtins.list": Folder._c_collect,
    "builtins.tuple": Folder._c_collect,
    "builtins.reversed": Folder._c_reversed,
    "builtins.sorted": Folder._c_sorted,
    "builtins.range": Folder._c_range,
    "builtins.map": Folder._c_map,
    "builtins.filter": Folder._c_filter,
    "builtins.zip": Folder._c_zip,
    "builtins.enumerate": Folder._c_enumerate,
    "builtins.str.maketrans": Folder._c_str_maketrans,
    "builtins.bytes.maketrans": Folder._c_bytes_maketrans,
    "builtins.bytes.fromhex": _pure(bytes.fromhex, "hex"),
    "builtins.bytearray.fromhex": _pure(bytes.fromhex, "hex"),
    "itertools.cycle": Folder._c_cycle,
    "base64.b64decode": _pure(base64.b64decode, "base64", 3, _B64_KEYS),
    "base64.standard_b64decode": _pure(base64.standard_b64decode, "base64"),
    "base64.urlsafe_b64decode": _pure(base64.urlsafe_b64decode, "base64"),
    "base64.decodebytes": _pure(base64.decodebytes, "base64"),
    "base64.b32decode": _pure(base64.b32decode, "base32", 3, frozenset({"casefold", "map01"})),
    "base64.b32hexdecode": _pure(base64.b32hexdecode, "base32", 2, frozenset({"casefold"})),
    "base64.b16decode": _pure(base64.b16decode, "hex", 2, frozenset({"casefold"})),
    "base64.b85decode": _pure(base64.b85decode, "base85"),
    "base64.a85decode": _pure(base64.a85decode, "ascii85", 1,
                              frozenset({"foldspaces", "adobe", "ignorechars"})),
    "binascii.a2b_base64": _pure(binascii.a2b_base64, "base64", 1, frozenset({"strict_mode"})),
    "binascii.a2b_hex": _pure(binascii.a2b_hex, "hex"),
    "binascii.unhexlify": _pure(binascii.unhexlify, "hex"),
    "base64.b64encode": _pure(base64.b64encode, None, 2, frozenset({"altchars"})),
    "base64.standard_b64encode": _pure(base64.standard_b64encode),
    "base64.urlsafe_b64encode": _pure(base64.urlsafe_b64encode),
    "base64.encodebytes": _pure(base64.encodebytes),
    "base64.b32encode": _pure(base64.b32encode),
    "base64.b16encode": _pure(base64.b16encode),
    "base64.b85encode": _pure(base64.b85encode),
    "binascii.b2a_hex": _pure(binascii.b2a_hex),
    "binascii.hexlify": _pure(binascii.hexlify),
    "codecs.decode": Folder._c_codecs_decode,
    "codecs.encode": Folder._c_codecs_encode,
    "zlib.decompress": Folder._c_zlib,
    "gzip.decompress": Folder._c_gzip,
    "bz2.decompress": Folder._c_bz2,
    "lzma.decompress": Folder._c_lzma,
    "zlib.decompressobj": Folder._c_zlib_object,
    "bz2.BZ2Decompressor": Folder._c_bz2_object,
    "lzma.LZMADecompressor": Folder._c_lzma_object,
    "urllib.parse.unquote": _pure(urllib.parse.unquote, "url", 3,
                                  frozenset({"encoding", "errors"})),
    "urllib.parse.unquote_plus": _pure(urllib.parse.unquote_plus, "url", 3,
                                       frozenset({"encoding", "errors"})),
    "urllib.parse.unquote_to_bytes": _pure(urllib.parse.unquote_to_bytes, "url"),
    "html.unescape": _pure(html.unescape, "html"),
}

