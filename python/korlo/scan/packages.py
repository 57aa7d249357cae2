"""The package stage of a scan: file results grouped by the package they belong to (an archive,
an archive inside one, a directory named on the command line), each package's Python code
read by the program model once all of its files are in, and the behaviours it finds added to
the files they are in. Results leave in scan order.

With more than one job, the models of the packages after the first are read in worker
processes while the scan goes on with the next packages (the model is Python, so threads would
take turns); a package's results leave once its model is back.
"""

from __future__ import annotations

import collections
from collections.abc import Callable, Iterable, Iterator

from korlo.model import PackageModel
from korlo.model.package import Behaviour
from korlo.scan.analyze import Analyzer, FileResult

# Faults of the model that are no verdict on the package: what it would have read was not
# read, which fails closed like any other code left unread.
MODEL_FAULTS = (RecursionError, MemoryError, ValueError, TypeError, AttributeError, KeyError,
                IndexError, AssertionError, UnicodeError, OverflowError)
# A package with less Python than this is modelled in the scan's own process: sending it to a
# worker would cost about what reading it does.
WORKER_BYTES = 64 << 10
# Models waiting for a worker at once, per worker: past it the scan waits (each holds its
# package's text).
PENDING_PER_WORKER = 2


def behaviours_of(model: PackageModel, name_check) -> list[Behaviour]:
    """The package's behaviours, or the one finding that says the model could not finish."""
    try:
        return model.behaviours(name_check)
    except MODEL_FAULTS as err:
        return [model.failed(err)]


def _within(outer: str, key: str) -> bool:
    """Whether package `key` is read while package `outer` is still open (nested in it)."""
    if key == outer:
        return True
    if not key.startswith(outer):
        return False
    return outer == "" or outer.endswith("/") or key[len(outer)] == "!"


class _Workers:
    """Worker processes for the models, started when the first model is sent."""

    def __init__(self, count: int):
        self.count = count
        self.pool = None
        self.broken = False

    def submit(self, model: PackageModel, name_check):
        """The model's future; None when no worker can be started (the scan's process then
        reads the models itself)."""
        try:
            if self.pool is None:
                import multiprocessing
                from concurrent.futures import ProcessPoolExecutor
                # A fresh interpreter per pool (forked from a server that imported the model
                # once), never a fork of this process, whose reading threads may hold locks.
                context = multiprocessing.get_context("forkserver")
                context.set_forkserver_preload(["korlo.scan.packages"])
                self.pool = ProcessPoolExecutor(self.count, mp_context=context)
            return self.pool.submit(behaviours_of, model, name_check)
        except (OSError, RuntimeError, ValueError, ImportError):
            self.broken = True
            return None

    def close(self) -> None:
        if self.pool is not None:
            self.pool.shutdown(wait=True, cancel_futures=True)
            self.pool = None


class PackageStage:
    def __init__(self, analyzer: Analyzer, name_check: Callable[[str], str | None] | None,
                 workers: int = 1):
        self.analyzer = analyzer
        self.name_check = name_check
        self.workers = workers

    def run(self, results: Iterable[FileResult]) -> Iterator[FileResult]:
        workers = _Workers(self.workers) if self.workers > 1 else None
        try:
            yield from self._run(results, workers)
        finally:
            if workers is not None:
                workers.close()

    def _run(self, results: Iterable[FileResult], workers: _Workers | None
             ) -> Iterator[FileResult]:
        queue: collections.deque[tuple[str, FileResult]] = collections.deque()
        models: dict[str, PackageModel] = {}
        members: dict[str, dict[str, FileResult]] = {}
        done: set[str] = set()
        # Packages whose model is in a worker: key → (future, model, files), in close order.
        away: dict[str, tuple[object, PackageModel, dict[str, FileResult]]] = {}
        closed = 0

        def finish(key: str, found: list[Behaviour], files: dict[str, FileResult]) -> None:
            extra = self.analyzer.add_behaviours(files, found, key)
            for result in extra:
                queue.append((key, result))
            done.add(key)

        def collect(wait: bool) -> None:
            # Models back from the workers; with `wait`, the oldest one at least.
            for key in list(away):
                future, model, files = away[key]
                if not future.done() and not wait:   # type: ignore[attr-defined]
                    continue
                wait = False
                try:
                    found = future.result()           # type: ignore[attr-defined]
                except Exception as err:  # noqa: BLE001 - a worker lost is no verdict either
                    found = [model.failed(err)]
                del away[key]
                finish(key, found, files)

        def close(key: str) -> None:
            nonlocal closed
            model = models.pop(key)
            files = members.pop(key)
            closed += 1
            if workers is not None and not workers.broken and closed > 1 \
                    and model.size >= WORKER_BYTES:
                while len(away) >= workers.count * PENDING_PER_WORKER:
                    collect(wait=True)
                future = workers.submit(model, self.name_check)
                if future is not None:
                    away[key] = (future, model, files)
                    return
            finish(key, behaviours_of(model, self.name_check), files)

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
            if away:
                collect(wait=False)
            while queue and queue[0][0] in done:
                yield from _shown(queue.popleft()[1])
        for open_key in list(models):
            close(open_key)
        while away:
            collect(wait=True)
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
