"""Known malicious packages: OSV's MAL- records fetched by korlo update from a local HTTP
server, read exactly as the OSV schema says (listed versions, ranges of introduced, fixed,
last_affected and limit events), and refused by check and run whatever the allow list says."""

import http.server
import json
import os
import subprocess
import sys
import threading
import zipfile
from pathlib import Path

import pytest

from korlo.commands.malicious import verdict

KORLO = Path(sys.executable).with_name("korlo")


def record(rid, ecosystem, name, versions=None, ranges=None, **extra):
    affected = {"package": {"ecosystem": ecosystem, "name": name}}
    if versions is not None:
        affected["versions"] = versions
    if ranges is not None:
        affected["ranges"] = ranges
    return {"id": rid, "summary": f"test record {rid}", "affected": [affected], **extra}


def events(*pairs, kind="ECOSYSTEM"):
    return [{"type": kind, "events": [{k: v} for k, v in pairs]}]


PYPI = [
    record("MAL-2099-1", "PyPI", "evilpkg", versions=["1.0.0", "1.0.1"]),
    record("MAL-2099-2", "PyPI", "Bad_Thing", ranges=events(("introduced", "0"))),
    record("MAL-2099-5", "PyPI", "reqests", ranges=events(("introduced", "0"))),
    # Not a malicious-package record, and a withdrawn one: neither blocks anything.
    record("GHSA-2099-aaaa-bbbb", "PyPI", "requests", ranges=events(("introduced", "0"))),
    record("MAL-2099-6", "PyPI", "six", ranges=events(("introduced", "0")),
           withdrawn="2099-01-02T00:00:00Z"),
]
NPM = [
    record("MAL-2099-3", "npm", "@scope/evil",
           ranges=events(("introduced", "1.2.0"), ("fixed", "1.3.0"), kind="SEMVER")),
    record("MAL-2099-4", "npm", "leftpadx", ranges=events(("introduced", "0"))),
    record("MAL-2099-7", "PyPI", "lodash", ranges=events(("introduced", "0"))),  # other registry
]


def _zip(path: Path, records):
    path.parent.mkdir(parents=True, exist_ok=True)
    with zipfile.ZipFile(path, "w") as zf:
        for r in records:
            zf.writestr(f"{r['id']}.json", json.dumps(r))
        zf.writestr("MAL-2099-9.json", "{not json")  # a broken record is skipped


@pytest.fixture
def server(tmp_path):
    """OSV-like exports and an established-name source on 127.0.0.1; yields its base URL."""
    root = tmp_path / "www"
    _zip(root / "osv" / "PyPI" / "all.zip", PYPI)
    _zip(root / "osv" / "npm" / "all.zip", NPM)
    (root / "lists").mkdir()
    (root / "lists" / "top-pypi.txt").write_text("requests\npandsa\n")
    (root / "lists" / "top-npm.txt").write_text("lodash\n")

    class Quiet(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kw):
            super().__init__(*args, directory=str(root), **kw)

        def log_message(self, *args):
            pass

    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Quiet)
    thread = threading.Thread(target=httpd.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{httpd.server_address[1]}"
    httpd.shutdown()
    httpd.server_close()


@pytest.fixture
def env(tmp_path):
    cache = tmp_path / "cache"
    return dict(os.environ, XDG_CACHE_HOME=str(cache), HOME=str(tmp_path / "home"))


def korlo(env, *args, cwd=None):
    # The timeout only stops a hang.
    return subprocess.run([str(KORLO), *args], env=env, cwd=cwd, capture_output=True,
                          timeout=120, stdin=subprocess.DEVNULL)


@pytest.fixture
def updated(server, env):
    result = korlo(env, "update", "--source", f"{server}/osv")
    assert result.returncode == 0, result.stderr
    assert result.stdout.decode().splitlines() == [
        f"PyPI: 3 malicious-package records (3 names) from {server}/osv/PyPI/all.zip",
        f"npm: 2 malicious-package records (2 names) from {server}/osv/npm/all.zip"]
    return env


@pytest.mark.parametrize("line,malicious", [
    ("pip install evilpkg==1.0.0", ["evilpkg"]),
    ("pip install 'evilpkg==1.0.1' requests", ["evilpkg"]),
    ("pip install evilpkg==1.0.2", []),  # the record lists versions: those only
    ("pip install evilpkg", []),
    ("pip install bad.thing==7.3", ["bad.thing"]),  # every version, normalized name
    ("uv add BAD-thing", ["BAD-thing"]),
    ("pip install requests six", []),
    ("npm i @scope/evil@1.2.5", ["@scope/evil"]),
    ("npm i @scope/evil@1.3.0 @scope/evil@1.1.9", []),
    ("npm i @scope/evil", []),  # the range closed at 1.3.0: the newest is not affected
    ("npx leftpadx", ["leftpadx"]),
    ("npm i lodash", []),
])
def test_check_reports_known_malicious_packages(updated, line, malicious):
    result = korlo(updated, "check", "--json", line)
    report = json.loads(result.stdout)
    found = [p["name"] for c in report["commands"] for p in c["packages"]
             if p["verdict"] == "malicious"]
    assert found == malicious
    assert report["malicious_packages"] == len(malicious)
    if malicious:
        assert result.returncode == 1
        text = korlo(updated, "check", line).stdout.decode()
        assert "MALICIOUS    known malicious (MAL-2099-" in text


def test_malicious_beats_the_allow_list_and_the_typosquat_check(updated):
    # reqests is a typosquat, allowed here, and a known malicious package: the last wins.
    result = korlo(updated, "check", "--allow", "reqests", "pip install reqests")
    assert result.returncode == 1
    assert "reqests (python)  MALICIOUS    known malicious (MAL-2099-5)" in result.stdout.decode()


def test_run_refuses_a_known_malicious_package_even_with_yes(updated, tmp_path):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    (bin_dir / "pip").write_text("#!/bin/sh\ntouch \"$FAKE_LOG\"\n")
    (bin_dir / "pip").chmod(0o755)
    log = tmp_path / "ran"
    env = dict(updated, PATH=f"{bin_dir}:{updated['PATH']}", FAKE_LOG=str(log))
    result = korlo(env, "run", "--yes", "--allow", "evilpkg", "--", "pip", "install",
                   "evilpkg==1.0.1")
    assert result.returncode == 1 and not log.exists()
    assert b"known malicious package (--yes and --allow do not apply)" in result.stderr
    assert korlo(env, "run", "--", "pip", "install", "evilpkg==2.0").returncode == 0
    assert log.exists()


def test_lockfile_versions_are_matched(updated, tmp_path):
    (tmp_path / "package-lock.json").write_text(json.dumps({
        "lockfileVersion": 3, "packages": {
            "": {"name": "app", "dependencies": {"@scope/evil": "^1.2.0"}},
            "node_modules/@scope/evil": {"version": "1.2.9"},
            "node_modules/left": {"version": "1.0.0"}}}))
    (tmp_path / "package.json").write_text(json.dumps({"dependencies":
                                                       {"@scope/evil": "^1.2.0"}}))
    result = korlo(updated, "check", "--json", "npm ci", cwd=tmp_path)
    assert result.returncode == 1
    report = json.loads(result.stdout)
    found = {(p["name"], p["version"]) for c in report["commands"] for p in c["packages"]
             if p["verdict"] == "malicious"}
    assert found == {("@scope/evil", "1.2.9")}


def test_update_failure_keeps_the_records_it_had(updated, server):
    result = korlo(updated, "update", "--source", f"{server}/nowhere")
    assert result.returncode == 3
    assert b"HTTP 404" in result.stderr
    assert korlo(updated, "check", "pip install evilpkg==1.0.0").returncode == 1


def test_without_records_nothing_is_called_malicious(env):
    result = korlo(env, "check", "--json", "pip install evilpkg==1.0.0")
    assert result.returncode == 0
    status = korlo(env, "update", "--status").stdout.decode()
    assert "PyPI malicious-package records: none (run korlo update)" in status


def test_update_refreshes_established_names_from_a_configured_source(updated, server):
    before = json.loads(korlo(updated, "check", "--json", "pip install pandsa").stdout)
    assert before["commands"][0]["packages"][0]["verdict"] == "suspicious"
    result = korlo(dict(updated, KORLO_ESTABLISHED_SOURCE=f"{server}/lists"), "update",
                   "--source", f"{server}/osv")
    assert result.returncode == 0
    assert f"PyPI: 2 established names from {server}/lists/top-pypi.txt" in \
        result.stdout.decode()
    # The fetched list, which names pandsa, replaces the shipped one.
    check = korlo(updated, "check", "--json", "pip install pandsa")
    (pkg,) = json.loads(check.stdout)["commands"][0]["packages"]
    assert pkg["verdict"] == "ok" and pkg["established"]
    for args in (["update", "--status"], ["--version", "--verbose"]):
        text = korlo(updated, *args).stdout.decode()
        assert "PyPI malicious-package records: 3 as of 20" in text
        assert "PyPI established names: 2 as of 20" in text


# The schema's reading of one record, version by version.
@pytest.mark.parametrize("ecosystem,affected,version,expected", [
    ("python", {"versions": ["1.0"]}, "==1.0.0", "blocks"),  # 1.0 and 1.0.0 are one version
    ("python", {"versions": ["1.0"]}, "==1.1", "lists"),
    ("python", {"versions": ["1.0"]}, ">=1.0", "lists"),
    ("python", {"ranges": events(("introduced", "0"))}, None, "blocks"),
    ("python", {"ranges": events(("introduced", "0"))}, "==0.0.1", "blocks"),
    ("python", {"ranges": events(("introduced", "2.0"), ("fixed", "2.5"))}, "==2.5rc1",
     "blocks"),  # a pre-release comes before its release
    ("python", {"ranges": events(("introduced", "2.0"), ("fixed", "2.5"))}, "==2.5", "lists"),
    ("python", {"ranges": events(("introduced", "2.0"), ("fixed", "2.5"))}, "==1.9", "lists"),
    ("python", {"ranges": events(("introduced", "2.0"))}, None, "blocks"),  # open-ended
    ("python", {"ranges": events(("introduced", "0"), ("last_affected", "3.1"))}, "==3.1",
     "blocks"),
    ("python", {"ranges": events(("introduced", "0"), ("last_affected", "3.1"))},
     "==3.1.post1", "lists"),
    ("python", {"ranges": events(("introduced", "0"), ("last_affected", "3.1"))}, None,
     "lists"),
    # Events out of order are read in version order.
    ("python", {"ranges": events(("fixed", "2.0"), ("introduced", "1.0"), ("introduced", "3.0"),
                                 ("fixed", "4.0"))}, "==3.5", "blocks"),
    ("python", {"ranges": events(("fixed", "2.0"), ("introduced", "1.0"), ("introduced", "3.0"),
                                 ("fixed", "4.0"))}, "==2.5", "lists"),
    ("python", {"ranges": events(("introduced", "0"), ("limit", "5.0"))}, "==6.0", "lists"),
    ("python", {"ranges": events(("introduced", "not-a-version"))}, "==1.0", "blocks"),
    ("node", {"ranges": events(("introduced", "1.0.0"), ("fixed", "1.0.1"), kind="SEMVER")},
     "1.0.1-beta.1", "blocks"),
    ("node", {"ranges": events(("introduced", "1.0.0"), ("fixed", "1.0.1"), kind="SEMVER")},
     "1.0.10", "lists"),
    ("node", {"ranges": [{"type": "GIT", "events": [{"introduced": "0"}]}]}, "1.0.0", None),
    ("node", {}, "1.0.0", None),
])
def test_a_record_is_read_as_the_schema_says(ecosystem, affected, version, expected):
    assert verdict(affected, version, ecosystem) == expected
