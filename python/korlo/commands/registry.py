"""korlo scan pypi:NAME[==VERSION] and npm:NAME[@VERSION]: the package's artifact fetched from
the index (PyPI's JSON API, the npm registry's document) into memory, its digest verified
against the one the index publishes; never written to disk, never run."""

from __future__ import annotations

PYPI = "https://pypi.org"
NPM = "https://registry.npmjs.org"
MAX_DOCUMENT = 64 << 20
TIMEOUT = 60


class FetchFailed(Exception):
    """The artifact could not be had, or is not the one the index vouches for."""

    def __init__(self, rule: str, message: str):
        super().__init__(message)
        self.rule = rule
        self.message = message


def is_registry_package(path: str) -> bool:
    return path.startswith(("pypi:", "npm:")) and len(path.split(":", 1)[1]) > 0


def _get(url: str, limit: int) -> bytes:
    import urllib.error
    import urllib.request
    if not url.startswith(("http://", "https://")):
        raise FetchFailed("fetch_failed", f"{url}: not an http(s) URL")
    request = urllib.request.Request(url, headers={"User-Agent": "korlo-scan",
                                                   "Accept": "application/json, */*"})
    try:
        with urllib.request.urlopen(request, timeout=TIMEOUT) as response:
            data = response.read(limit + 1)
    except urllib.error.HTTPError as e:
        raise FetchFailed("fetch_failed", f"{url}: HTTP {e.code} {e.reason}") from None
    except (urllib.error.URLError, OSError, ValueError) as e:
        reason = getattr(e, "reason", None) or getattr(e, "strerror", None) or str(e)
        raise FetchFailed("fetch_failed", f"{url}: {reason}") from None
    if len(data) > limit:
        raise FetchFailed("fetch_failed", f"{url}: larger than {limit >> 20} MiB, not read")
    return data


def _json(url: str):
    import json
    try:
        return json.loads(_get(url, MAX_DOCUMENT))
    except (ValueError, RecursionError):
        raise FetchFailed("fetch_failed", f"{url}: not a JSON document") from None


def _pick_pypi_file(files: list) -> dict | None:
    """The sdist first (its setup.py runs at install), else a pure wheel, else any file."""
    usable = [f for f in files if isinstance(f, dict) and isinstance(f.get("url"), str)
              and isinstance(f.get("filename"), str) and not f.get("yanked")]
    for test in (lambda f: f.get("packagetype") == "sdist",
                 lambda f: f["filename"].endswith("-none-any.whl"), lambda f: True):
        for f in usable:
            if test(f):
                return f
    return None


def fetch(package: str, index_url: str | None, registry_url: str | None,
          limit: int) -> tuple[str, bytes]:
    """(the artifact's path as shown, its bytes) for a ``pypi:`` or ``npm:`` package."""
    import hashlib
    ecosystem, _, wanted = package.partition(":")
    if ecosystem == "pypi":
        name, _, version = wanted.partition("==")
        base = (index_url or PYPI).rstrip("/")
        from urllib.parse import quote
        url = f"{base}/pypi/{quote(name)}/{quote(version)}/json" if version else \
            f"{base}/pypi/{quote(name)}/json"
        doc = _json(url)
        files = doc.get("urls") if isinstance(doc, dict) else None
        chosen = _pick_pypi_file(files if isinstance(files, list) else [])
        if chosen is None:
            raise FetchFailed("fetch_failed", f"{url}: no file to download for {wanted}")
        expected = (chosen.get("digests") or {}).get("sha256")
        if not isinstance(expected, str) or len(expected) != 64:
            raise FetchFailed("digest_missing", f"{chosen['filename']}: the index gives no "
                                                f"sha256 digest, so what arrives cannot be "
                                                f"verified")
        data = _get(chosen["url"], limit)
        actual = hashlib.sha256(data).hexdigest()
        if actual != expected.lower():
            raise FetchFailed("digest_mismatch", f"{chosen['filename']}: sha256 {actual} is "
                                                 f"not the index's {expected}: not scanned")
        return f"{package}/{chosen['filename']}", data
    if ecosystem == "npm":
        at = wanted.find("@", 1)
        name, version = (wanted[:at], wanted[at + 1:]) if at > 0 else (wanted, "")
        base = (registry_url or NPM).rstrip("/")
        url = f"{base}/{name.replace('/', '%2f')}"
        doc = _json(url)
        if not isinstance(doc, dict):
            raise FetchFailed("fetch_failed", f"{url}: not a package document")
        if not version:
            version = (doc.get("dist-tags") or {}).get("latest") or ""
        meta = (doc.get("versions") or {}).get(version)
        dist = meta.get("dist") if isinstance(meta, dict) else None
        if not isinstance(dist, dict) or not isinstance(dist.get("tarball"), str):
            raise FetchFailed("fetch_failed", f"{url}: no version {version or '(latest)'}")
        data = _get(dist["tarball"], limit)
        _verify_npm(dist, data, f"{name}@{version}")
        file = dist["tarball"].rsplit("/", 1)[-1] or "package.tgz"
        return f"npm:{name}@{version}/{file}", data
    raise FetchFailed("fetch_failed", f"{package}: not pypi:NAME or npm:NAME")


def _verify_npm(dist: dict, data: bytes, shown: str) -> None:
    """The registry's integrity (sha512 or sha256, as subresource integrity), else none."""
    import base64
    import hashlib
    integrity = dist.get("integrity")
    if isinstance(integrity, str):
        for part in integrity.split():
            algorithm, _, digest = part.partition("-")
            if algorithm in ("sha512", "sha384", "sha256"):
                actual = base64.b64encode(hashlib.new(algorithm, data).digest()).decode()
                if actual != digest:
                    raise FetchFailed("digest_mismatch", f"{shown}: {algorithm} {actual} is "
                                                         f"not the registry's {digest}: not "
                                                         f"scanned")
                return
    raise FetchFailed("digest_missing", f"{shown}: the registry gives no sha256 or sha512 "
                                        f"integrity, so what arrives cannot be verified")
