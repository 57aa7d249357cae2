"""korlo check and the most-downloaded names shipped with it: no established name is called a
typosquat, every deliberate typosquat still is; and names allowed for one run."""

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

from test_check import FORMS, as_json, korlo, packages

DATA = Path(__file__).resolve().parents[1] / "korlo" / "data"

# The typos of the install-form table, and those README shows.
TYPOSQUATS = sorted({(typo, ecosystem) for _, typo, _, ecosystem in FORMS} | {
    ("reqests", "python"), ("pandsa", "python"), ("pytset", "python"), ("djnago", "python"),
    ("python-requests", "python"), ("reqeusts", "python"), ("lodahs", "node"),
    ("axois", "node"), ("expresss", "node"), ("expres", "node"), ("tokio-utils", "rust")})


def top(file, n):
    return [line.strip() for line in (DATA / file).read_text().splitlines()[:n]]


def flagged(report):
    return [p["name"] for p in packages(report) if p["verdict"] == "suspicious"]


@pytest.mark.parametrize("file,n", [("top-pypi.txt", 5000), ("top-npm.txt", 5000)])
def test_no_established_name_is_flagged(tmp_path, file, n):
    names = top(file, n)
    if file == "top-pypi.txt":
        path = tmp_path / "requirements.txt"
        path.write_text("\n".join(names) + "\n")
    else:
        path = tmp_path / "package.json"
        path.write_text(json.dumps({"dependencies": {name: "*" for name in names}}))
    result = korlo("check", "--json", "--file", str(path))
    report = as_json(result)
    assert len(packages(report)) == n
    assert flagged(report) == []
    assert result.returncode == 0


def test_every_deliberate_typosquat_is_still_flagged(tmp_path):
    (tmp_path / "requirements.txt").write_text(
        "".join(f"{name}\n" for name, eco in TYPOSQUATS if eco == "python"))
    (tmp_path / "package.json").write_text(json.dumps(
        {"dependencies": {name: "*" for name, eco in TYPOSQUATS if eco == "node"}}))
    (tmp_path / "Cargo.toml").write_text("[dependencies]\n" + "".join(
        f'{name} = "1"\n' for name, eco in TYPOSQUATS if eco == "rust"))
    report = as_json(korlo("check", "--json", "--file", "requirements.txt", "--file",
                           "package.json", "--file", "Cargo.toml", cwd=tmp_path))
    assert sorted(flagged(report)) == sorted(name for name, _ in TYPOSQUATS)


@pytest.mark.parametrize("line,name,like", [
    ("pip install pydantic-core", "pydantic-core", "pydantic"),
    # Compared in normalized form: the published name is pydantic-core.
    ("pip install Pydantic_Core", "Pydantic_Core", "pydantic"),
    ("npm i preact", "preact", "react"),
])
def test_established_name_is_reported_as_such(line, name, like):
    result = korlo("check", line)
    assert result.returncode == 0
    out = result.stdout.decode()
    assert f"{name} (" in out and "an established package" in out and like in out
    [pkg] = packages(as_json(korlo("check", "--json", line)))
    assert (pkg["verdict"], pkg["established"]) == ("ok", True)
    assert pkg["typosquat"]["is_suspect"]  # the module's own verdict is kept as it is


def test_a_clean_check_does_not_read_the_lists():
    probe = ("import sys; from korlo.cli import main; main(['check', 'pip install requests']);"
             "print('korlo.commands.established' in sys.modules)")
    result = subprocess.run([sys.executable, "-c", probe], capture_output=True, timeout=120)
    assert result.stdout.splitlines()[-1] == b"False"


# ------------------------------------------------------------------------------------ --allow

@pytest.mark.parametrize("allow,line,status,verdict", [
    (["reqests"], "pip install reqests", 0, {"reqests": "allowed"}),
    (["Reqests"], "pip install reqests", 0, {"reqests": "allowed"}),  # normalized
    (["Lodahs"], "npm i lodahs", 0, {"lodahs": "allowed"}),
    # Only the names given: the other typo is still flagged.
    (["reqests"], "pip install reqests pandsa", 1, {"reqests": "allowed", "pandsa": "suspicious"}),
    # A name that would pass anyway stays ok rather than "allowed".
    (["requests"], "pip install requests", 0, {"requests": "ok"}),
    # What cannot be checked is not made clean by allowing its text.
    (["$PKG"], "pip install $PKG", 1, {"$PKG": "unchecked"}),
])
def test_allow(allow, line, status, verdict):
    args = [f"--allow={name}" for name in allow]
    result = korlo("check", "--json", *args, line)
    report = as_json(result)
    assert result.returncode == status
    assert {p["name"]: p["verdict"] for p in packages(report)} == verdict
    assert report["allowed"] == list(verdict.values()).count("allowed")


def test_allowed_name_in_the_text_report():
    result = korlo("check", "--allow", "reqests", "pip install reqests")
    out = result.stdout.decode()
    assert "allowed      allowed by --allow" in out and "requests" in out
    assert "0 suspicious packages in 1 install command, 1 allowed." in out


def test_run_with_allow_runs_the_command(tmp_path):
    # A stand-in pip on PATH: korlo run execs whatever pip it finds.
    fake = tmp_path / "pip"
    fake.write_text("#!/bin/sh\necho fake pip \"$@\"\n")
    fake.chmod(0o755)
    env = {**os.environ, "PATH": f"{tmp_path}:{os.environ['PATH']}"}
    refused = korlo("run", "--", "pip", "install", "reqests", env=env, stdin=subprocess.DEVNULL)
    assert refused.returncode == 1 and refused.stdout == b""
    allowed = korlo("run", "--allow", "reqests", "--", "pip", "install", "reqests", env=env,
                    stdin=subprocess.DEVNULL)
    assert (allowed.returncode, allowed.stdout) == (0, b"fake pip install reqests\n")


def test_allow_without_a_name_is_a_usage_error():
    result = korlo("check", "--allow=", "pip install x")
    assert result.returncode == 2 and b"--allow" in result.stderr
