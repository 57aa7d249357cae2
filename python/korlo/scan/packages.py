"""The package stage of a scan: file results grouped by the package they belong to (an archive,
an archive inside one, a directory named on the command line), each package's Python code
read by the program model once all of its files are in, and the behaviours it finds added to
the files they are in. Results leave in scan order.
"""

from __future__ import annotations

import collections
from collections.abc import Callable, Iterable, Iterator

from korlo.model import PackageModel
from korlo.scan.analyze import Analyzer, FileResult


def _within(outer: str, key: str) -> bool:
    """Whether package `key` is read while package `outer` is still open (nested in it)."""
    if key == outer:
        return True
    if not key.startswith(outer):
        return False
    return outer == "" or outer.endswith("/") or key[len(outer)] == "!"


class PackageStage:
    def __init__(self, analyzer: Analyzer, name_check: Callable[[str], str | None] | None):
        self.analyzer = analyzer
        self.name_check = name_check

    def run(self, results: Iterable[FileResult]) -> Iterator[FileResult]:
        queue: collections.deque[tuple[str, FileResult]] = collections.deque()
        models: dict[str, PackageModel] = {}
        members: dict[str, dict[str, FileResult]] = {}
        done: set[str] = set()

        def close(key: str) -> None:
            model = models.pop(key)
            files = members.pop(key)
            try:
                found = model.behaviours(self.name_check)
            except (RecursionError, MemoryError, ValueError, TypeError, AttributeError,
                    KeyError, IndexError, AssertionError, UnicodeError, OverflowError) as err:
                # A fault of the model is no verdict on the package: what it would have read
                # was not read, which fails closed like any other code left unread.
                found = [model.failed(err)]
            extra = self.analyzer.add_behaviours(files, found, key)
            for result in extra:
                queue.append((key, result))
            done.add(key)

        for result in results:
            key = result.package
            for open_key in [k for k in models if not _within(k, key)]:
                close(open_key)
            if key not in models:
                models[key] = PackageModel()
                members[key] = {}
                done.discard(key)
            model = models[key]
            inner = result.inner
            if result.model_text is not None:
                model.add(inner, result.model_text)
                result.model_text = None
            if result.listed:
                model.list(inner)
            if inner and inner not in members[key]:
                members[key][inner] = result
            queue.append((key, result))
            while queue and queue[0][0] in done:
                yield from _shown(queue.popleft()[1])
        for open_key in list(models):
            close(open_key)
        while queue:
            yield from _shown(queue.popleft()[1])


def _shown(result: FileResult) -> Iterator[FileResult]:
    # A file only listed for the model is shown when the model found something in it.
    if result.status != "listed":
        yield result


def own_name_check(name: str) -> str | None:
    """The popular package a package's own name imitates, or None: the module's typosquat
    check, with the names established in their own right (as `korlo check` knows them) never
    called imitations."""
    from korlo import korlo_core
    from korlo.commands.established import is_established
    if not name or len(name) > 200:
        return None
    result = korlo_core.check_typosquat(name, "python")
    if not result["is_suspect"] or is_established(name, "python"):
        return None
    return result["closest_match"] or "a popular package"
