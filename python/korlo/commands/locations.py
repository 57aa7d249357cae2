"""Requirements written as a URL, a VCS address, an archive or a folder: the package name
they carry (``#egg=``, a wheel's or an sdist's file name), and, for local ones, the verdict of
korlo scan on them before the manager installs them."""

from __future__ import annotations

import os

ARCHIVES = (".whl", ".tar.gz", ".tgz", ".zip", ".tar.bz2", ".tar.xz", ".tar")
# What a scan before an install shows of its failing findings; the rest is counted.
SHOWN_FINDINGS = 5
_URL_SCHEMES = ("http://", "https://", "ftp://", "git+", "hg+", "svn+", "bzr+", "git://",
                "ssh://")


def is_url(word: str) -> bool:
    return word.startswith(_URL_SCHEMES) or "://" in word


def is_local_python(word: str) -> bool:
    """A folder or an archive on this machine that pip would install: ``.``, ``./x``,
    ``/abs/x.whl``, ``file:///x``, ``x-1.0.tar.gz``."""
    if word.startswith("file:"):
        return True
    if is_url(word) or "@" in word.split("/", 1)[0]:
        return False
    return word in (".", "..") or word.startswith(("./", "../", "/", "~")) or "/" in word \
        or word.endswith(ARCHIVES)


def is_local_node(word: str) -> bool:
    """What npm installs from this machine: a folder or a tarball by its path."""
    if word.startswith("file:"):
        return True
    if is_url(word) or (":" in word and not word.startswith(("./", "../", "/"))):
        return False  # github:u/r, git+ssh:..., npm:alias
    return word in (".", "..") or word.startswith(("./", "../", "/", "~")) \
        or word.endswith((".tgz", ".tar.gz", ".tar"))


def local_path(word: str, cwd: str) -> str:
    """The file a local requirement names, as the manager run in ``cwd`` would open it."""
    if word.startswith("file:"):
        from urllib.parse import unquote, urlsplit
        parts = urlsplit(word)
        word = unquote(parts.path) if parts.netloc in ("", "localhost") or parts.path \
            else word[5:]
    word = word.split("#", 1)[0]
    word = os.path.expanduser(word)
    return os.path.normpath(word if os.path.isabs(word) else os.path.join(cwd, word))


def _split_version(stem: str) -> tuple[str, str | None]:
    """``reqests-1.0`` -> (reqests, 1.0): the version starts at the last dash before a digit."""
    at = len(stem)
    while True:
        at = stem.rfind("-", 0, at)
        if at <= 0:
            return stem, None
        if stem[at + 1:at + 2].isdigit():
            return stem[:at], stem[at + 1:]


def name_of_location(location: str) -> tuple[str, str | None] | None:
    """(name, version) that a URL or file name carries, or None when it carries none."""
    from urllib.parse import unquote
    body, _, fragment = location.partition("#")
    for param in fragment.split("&"):
        key, eq, value = param.partition("=")
        if key == "egg" and eq and value:
            return _split_version(unquote(value))
    path = body.split("?", 1)[0].rstrip("/")
    base = unquote(path.rsplit("/", 1)[-1])
    if base.endswith(".whl"):
        # name-version(-build)?-python-abi-platform.whl
        parts = base[:-4].split("-")
        if len(parts) >= 5 and parts[0]:
            return parts[0], parts[1]
        return None
    for ext in ARCHIVES:
        if base.endswith(ext):
            name, version = _split_version(base[:-len(ext)])
            return (name, version) if version and name else None
    return None


def scan_local(path: str, shown: str | None = None) -> dict:
    """korlo scan's verdict on ``path`` under the default policy and the shipped rules: the
    archive read in memory, never unpacked, nothing in it run."""
    try:
        os.lstat(path)
    except OSError as e:
        return {"verdict": "unreadable", "why": f"cannot access: {e.strerror}"}
    from korlo import cli
    cli._load_full_cli()
    from korlo.report import Summary
    from korlo.scan.analyze import Analyzer, run
    from korlo.scan.packages import PackageStage, own_name_check
    from korlo.scan.policy import FAIL, Policy
    from korlo.sources import DEFAULT_MAX_SIZE, display_path
    from korlo.sources.archives import Bounds
    from korlo.sources.walk import Walker

    jobs = cli._default_jobs()
    analyzer = Analyzer(cli.load_rules([]), Policy(None), None, collect_baseline=False,
                        threads=jobs)
    items = Walker(DEFAULT_MAX_SIZE, Bounds()).items([path])
    summary = Summary()
    failing = []
    files = 0
    for result in PackageStage(analyzer, own_name_check).run(run(items, analyzer, jobs)):
        files += 1
        summary.add(result, result.groups)
        for group in result.groups:
            if group.effect == FAIL:
                where = display_path(result.path)
                if shown is not None and where.startswith(path):
                    where = shown + where[len(path):]
                failing.append({"path": where, "rule": group.rule,
                                "severity": group.severity, "context": group.context,
                                "description": group.description})
    return {"verdict": "fail" if summary.failed else "clean", "files": files,
            "failing": failing[:SHOWN_FINDINGS], "failing_count": len(failing)}
