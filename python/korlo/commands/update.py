"""korlo update: OSV's malicious-package records of PyPI and npm into the per-user cache, and the
established-name lists from a configured source; korlo update --status shows what is there."""

from __future__ import annotations

import os
import time

from korlo.commands import malicious

OSV_EXPORT = "https://osv-vulnerabilities.storage.googleapis.com"
# The exports hold every advisory of the ecosystem (npm's run to hundreds of MiB); a larger
# download is refused rather than filling the disk.
MAX_DOWNLOAD = 4 << 30
MAX_LIST = 64 << 20
TIMEOUT = 60
_CHUNK = 1 << 20


class UpdateFailed(Exception):
    """A source that could not be fetched or read; the message says which and why."""


def _fetch(url: str, into, limit: int) -> int:
    """Copies ``url`` into the open file ``into``; the bytes copied."""
    import urllib.error
    import urllib.request
    if not url.startswith(("http://", "https://", "file:")):
        raise UpdateFailed(f"{url}: not an http(s) or file URL")
    request = urllib.request.Request(url, headers={"User-Agent": "korlo-update"})
    try:
        with urllib.request.urlopen(request, timeout=TIMEOUT) as response:
            total = 0
            while True:
                chunk = response.read(_CHUNK)
                if not chunk:
                    return total
                total += len(chunk)
                if total > limit:
                    raise UpdateFailed(f"{url}: larger than {limit >> 20} MiB, not read")
                into.write(chunk)
    except urllib.error.HTTPError as e:
        raise UpdateFailed(f"{url}: HTTP {e.code} {e.reason}") from None
    except (urllib.error.URLError, OSError, ValueError) as e:
        reason = getattr(e, "reason", None) or getattr(e, "strerror", None) or str(e)
        raise UpdateFailed(f"{url}: {reason}") from None


def update_malicious(ecosystem: str, source: str, directory: str) -> dict:
    import tempfile
    url = f"{source.rstrip('/')}/{malicious.ECOSYSTEMS[ecosystem]}/all.zip"
    os.makedirs(directory, exist_ok=True)
    with tempfile.TemporaryFile(dir=directory) as tmp:
        _fetch(url, tmp, MAX_DOWNLOAD)
        tmp.seek(0)
        import zipfile
        try:
            records = malicious.records_of_zip(tmp, ecosystem)
        except (OSError, EOFError, zipfile.BadZipFile, zipfile.LargeZipFile) as e:
            raise UpdateFailed(f"{url}: not a zip archive of records: {e}") from None
    malicious.write_records(directory, ecosystem, records)
    return {"fetched": _now(), "source": url,
            "packages": len(records), "records": len({r["id"] for v in records.values()
                                                      for r in v})}


def update_established(ecosystem: str, source: str, directory: str) -> dict:
    from korlo.commands import established
    name = established.FILES[ecosystem]
    url = f"{source.rstrip('/')}/{name}"
    path = os.path.join(directory, name)
    tmp = f"{path}.{os.getpid()}.tmp"
    os.makedirs(directory, exist_ok=True)
    try:
        with open(tmp, "wb") as f:
            _fetch(url, f, MAX_LIST)
        with open(tmp, "rb") as f:
            try:
                count = sum(1 for line in f.read().decode("utf-8").splitlines() if line.strip())
            except UnicodeDecodeError:
                raise UpdateFailed(f"{url}: not UTF-8 text") from None
        if count == 0:
            raise UpdateFailed(f"{url}: no names in it")
        os.replace(tmp, path)
    finally:
        if os.path.exists(tmp):
            os.unlink(tmp)
    return {"fetched": _now(), "source": url, "names": count}


def _now() -> str:
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


def run_update(source: str | None, established_source: str | None, out) -> tuple[list[str],
                                                                                   list[str]]:
    """(lines saying what was updated, lines saying what failed)."""
    directory = malicious.cache_dir()
    status = malicious.read_status(directory)
    done, failed = [], []
    for ecosystem, label in malicious.ECOSYSTEMS.items():
        try:
            got = update_malicious(ecosystem, source or OSV_EXPORT, directory)
        except (UpdateFailed, OSError) as e:
            failed.append(f"{label} malicious-package records: {e}")
            continue
        status.setdefault("malicious", {})[ecosystem] = got
        done.append(f"{label}: {got['records']} malicious-package records ({got['packages']} "
                    f"names) from {got['source']}")
    established_source = established_source or os.environ.get("KORLO_ESTABLISHED_SOURCE")
    if established_source:
        for ecosystem, label in malicious.ECOSYSTEMS.items():
            try:
                got = update_established(ecosystem, established_source, directory)
            except (UpdateFailed, OSError) as e:
                failed.append(f"{label} established names: {e}")
                continue
            status.setdefault("established", {})[ecosystem] = got
            done.append(f"{label}: {got['names']} established names from {got['source']}")
    if done:
        malicious.write_status(directory, status)
    return done, failed


def status_lines() -> list[str]:
    from korlo.commands.established import ESTABLISHED_AS_OF
    directory = malicious.cache_dir()
    status = malicious.read_status(directory)
    lines = [f"cache: {directory}"]
    for ecosystem, label in malicious.ECOSYSTEMS.items():
        got = status.get("malicious", {}).get(ecosystem)
        if isinstance(got, dict):
            lines.append(f"{label} malicious-package records: {got.get('records')} as of "
                         f"{got.get('fetched')} ({got.get('source')})")
        else:
            lines.append(f"{label} malicious-package records: none (run korlo update)")
    for ecosystem, label in malicious.ECOSYSTEMS.items():
        got = status.get("established", {}).get(ecosystem)
        if isinstance(got, dict):
            lines.append(f"{label} established names: {got.get('names')} as of "
                         f"{got.get('fetched')} ({got.get('source')})")
        else:
            lines.append(f"{label} established names: shipped with korlo, as of "
                         f"{ESTABLISHED_AS_OF}")
    return lines
