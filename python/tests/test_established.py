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


# ------------------------------------------------------------------ .korlo.toml, [tool.korlo]

ACTIVE = '{ name = "reqests", reason = "our fork", expires = 2999-12-31 }'
EXPIRED = '{ name = "pandsa", reason = "a trial", expires = 2020-01-31 }'


@pytest.mark.parametrize("files,args,verdict,status,why", [
    ({".korlo.toml": f"allow = [{ACTIVE}]\n"}, [], "allowed", 0,
     ".korlo.toml: our fork (until 2999-12-31)"),
    ({"pyproject.toml": f'[project]\nname = "p"\n[tool.korlo]\nallow = [{ACTIVE}]\n'}, [],
     "allowed", 0, "pyproject.toml [tool.korlo]: our fork (until 2999-12-31)"),
    # An entry without an expiry date lasts.
    ({".korlo.toml": 'allow = [{ name = "Reqests", reason = "ours" }]\n'}, [], "allowed", 0,
     ".korlo.toml: ours"),
    ({"team.toml": f"allow = [{ACTIVE}]\n"}, ["--config", "team.toml"], "allowed", 0,
     "team.toml: our fork (until 2999-12-31)"),
    ({"other.toml": f"[tool.korlo]\nallow = [{ACTIVE}]\n"}, ["--config", "other.toml"],
     "allowed", 0, "other.toml: our fork (until 2999-12-31)"),
    # .korlo.toml comes first; --config replaces both.
    ({".korlo.toml": "allow = []\n", "pyproject.toml": f"[tool.korlo]\nallow = [{ACTIVE}]\n"},
     [], "suspicious", 1, None),
    ({".korlo.toml": f"allow = [{ACTIVE}]\n", "empty.toml": ""}, ["--config", "empty.toml"],
     "suspicious", 1, None),
])
def test_allow_list_of_the_project(tmp_path, files, args, verdict, status, why):
    for name, text in files.items():
        (tmp_path / name).write_text(text)
    result = korlo("check", "--json", *args, "pip install reqests", cwd=tmp_path)
    report = as_json(result)
    [pkg] = packages(report)
    assert (pkg["verdict"], result.returncode) == (verdict, status)
    assert pkg.get("allowed_by") == why


def test_an_expired_entry_is_reported_and_no_longer_applies(tmp_path):
    (tmp_path / ".korlo.toml").write_text(f"allow = [{ACTIVE}, {EXPIRED}]\n")
    result = korlo("check", "pip install reqests pandsa", cwd=tmp_path)
    out = result.stdout.decode()
    assert result.returncode == 1
    assert "pandsa (python)   SUSPICIOUS" in out and "reqests (python)  allowed" in out
    assert ("warning: .korlo.toml: the allow entry for pandsa expired on 2020-01-31 and no "
            "longer applies") in out


def test_run_reads_the_allow_list(tmp_path):
    fake = tmp_path / "pip"
    fake.write_text("#!/bin/sh\necho fake pip \"$@\"\n")
    fake.chmod(0o755)
    (tmp_path / ".korlo.toml").write_text(f"allow = [{ACTIVE}]\n")
    env = {**os.environ, "PATH": f"{tmp_path}:{os.environ['PATH']}"}
    result = korlo("run", "--", "pip", "install", "reqests", cwd=tmp_path, env=env,
                   stdin=subprocess.DEVNULL)
    assert (result.returncode, result.stdout) == (0, b"fake pip install reqests\n")


@pytest.mark.parametrize("user,project,args,verdicts,status", [
    # The user's own list applies in every project.
    (f"allow = [{ACTIVE}]\n", None, [], {"reqests": "allowed", "djnago": "suspicious"}, 1),
    # The project's list is added to it.
    (f"allow = [{ACTIVE}]\n", 'allow = [{ name = "djnago", reason = "ours" }]\n', [],
     {"reqests": "allowed", "djnago": "allowed"}, 0),
    # --config replaces both.
    (f"allow = [{ACTIVE}]\n", None, ["--config", "empty.toml"],
     {"reqests": "suspicious", "djnago": "suspicious"}, 1),
    # A threshold: the project's wins over the user's, --threshold over both.
    ("threshold = 0\n", None, [], {"reqests": "ok", "djnago": "ok"}, 0),
    ("threshold = 0\n", "threshold = 2\n", [], {"reqests": "suspicious", "djnago": "suspicious"},
     1),
    ("threshold = 0\n", None, ["--threshold", "2"],
     {"reqests": "suspicious", "djnago": "suspicious"}, 1),
])
def test_the_users_own_configuration(tmp_path, monkeypatch, user, project, args, verdicts,
                                     status):
    config_home = tmp_path / "xdg"
    (config_home / "korlo").mkdir(parents=True)
    (config_home / "korlo" / "config.toml").write_text(user)
    monkeypatch.setenv("XDG_CONFIG_HOME", str(config_home))
    work = tmp_path / "work"
    work.mkdir()
    (work / "empty.toml").write_text("")
    if project is not None:
        (work / ".korlo.toml").write_text(project)
    result = korlo("check", "--json", *args, "pip install reqests djnago", cwd=work)
    assert result.returncode == status
    assert {p["name"]: p["verdict"] for p in packages(as_json(result))} == verdicts


def test_the_users_file_is_where_xdg_says(tmp_path, monkeypatch):
    from korlo.commands.config import user_file
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path))
    assert user_file() == str(tmp_path / "korlo" / "config.toml")
    for value in ("", "relative/dir"):     # unset or relative: ~/.config
        monkeypatch.setenv("XDG_CONFIG_HOME", value)
        monkeypatch.setenv("HOME", str(tmp_path / "home"))
        assert user_file() == str(tmp_path / "home" / ".config" / "korlo" / "config.toml")


@pytest.mark.parametrize("text,message", [
    ("threshold = -1\n", "threshold must be a whole number from 0 to 64"),
    ('threshold = "2"\n', "threshold must be a whole number"),
    ("threshold = true\n", "threshold must be a whole number"),
    ('allow = [{ name = "reqests" }]\n', "reason must say why"),
    ('allow = [{ name = "reqests", reason = "x", expires = "soon" }]\n', "must be a date"),
    ('allow = [{ name = "reqests", reason = "x", until = 2030-01-01 }]\n', "unknown key 'until'"),
    ('allow = ["reqests"]\n', "not a table"),
    ('allow = { name = "reqests" }\n', "must be an array"),
    ("allow = [\n", "not valid TOML"),
])
def test_a_broken_allow_list_is_a_usage_error(tmp_path, text, message):
    (tmp_path / ".korlo.toml").write_text(text)
    result = korlo("check", "pip install reqests", cwd=tmp_path)
    assert result.returncode == 2
    assert message in result.stderr.decode() and result.stderr.count(b"\n") == 1
    assert result.stdout == b""
