"""korlo check and the most-downloaded names shipped with it: no established name is called a
typosquat, every deliberate typosquat still is; and names allowed for one run."""

import json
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
