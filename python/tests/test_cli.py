"""The korlo command run as a user runs it: exit status, reports, JSON, and safe file handling."""

import json
import subprocess
import sys
from pathlib import Path

import pytest

import korlo.korlo_core as kc

KORLO = Path(sys.executable).with_name("korlo")


def korlo(*args, cwd=None, module=False):
    # The timeout only stops a hung run (a FIFO opened for reading would hang); it is no
    # measure of speed.
    command = [sys.executable, "-m", "korlo"] if module else [str(KORLO)]
    return subprocess.run([*command, *map(str, args)], capture_output=True, cwd=cwd,
                          timeout=120, encoding="utf-8", errors="backslashreplace")


def as_json(result):
    assert "Traceback" not in result.stderr
    return json.loads(result.stdout)


def checked_packages(report):
    return [p for c in report["commands"] for p in c["packages"]]


# ---------------------------------------------------------------------------------------- check

@pytest.mark.parametrize("line,status,suspects,checked", [
    ("pip install requests", 0, [], ["requests"]),
    ("sudo pip install reqests && npm i lodahs", 1, ["reqests"], ["reqests", "lodahs"]),
    ("sudo -H -u root env PIP_NO_CACHE=1 nohup time -p uv pip install python-requests",
     1, ["python-requests"], ["python-requests"]),
    ("cd app; CI=1 pip3 install numpy 2>/dev/null | tee log || echo failed",
     0, [], ["numpy"]),
    ("npm i lodash\nyarn add expres", 1, ["expres"], ["lodash", "expres"]),
    ("cargo add tokio-utils; python3 -m pip install 'requests[socks]'", 1, ["tokio-utils"],
     ["tokio-utils", "requests[socks]"]),
    # Separators inside quotes do not start a command; echo installs nothing.
    ("echo 'pip install reqests && npm i expres'", 0, [], []),
    ("# pip install reqests", 0, [], []),
    ("apt-get install -y curl", 0, [], []),
    ("pip install -e . && pip install ./pkg.whl", 0, [], []),
    ("", 0, [], []),
])
def test_check_command_lines(line, status, suspects, checked):
    result = korlo("check", "--json", line)
    report = as_json(result)
    assert result.returncode == status
    packages = checked_packages(report)
    assert [p["name"] for p in packages if p["typosquat"]] == checked
    assert [p["name"] for p in packages if p["typosquat"] and p["typosquat"]["is_suspect"]] == suspects
    assert report["suspicious_packages"] == len(suspects)
    assert report["risk_score"] == kc.calculate_risk_score([("high", len(suspects))])


def test_check_reports_each_install_command_with_its_parse():
    report = as_json(korlo("check", "--json", "sudo pip install reqests==1.0 && npm i -D lodahs@2"))
    commands = report["commands"]
    assert [c["command"] for c in commands] == ["sudo pip install reqests==1.0", "npm i -D lodahs@2"]
    assert commands[0]["parsed"]["packages"] == [{"name": "reqests", "version": "==1.0"}]
    assert commands[1]["parsed"]["is_dev"] is True
    verdict = commands[0]["packages"][0]["typosquat"]
    assert verdict == kc.check_typosquat("reqests", "python")


def test_check_text_report():
    result = korlo("check", "sudo pip install reqests && npm i lodahs && apt install curl")
    assert result.returncode == 1
    out = result.stdout
    for text in ["sudo pip install reqests", "reqests (python)", "SUSPICIOUS", "requests",
                 "Levenshtein distance 1 from popular package (threshold: 2)",
                 "lodahs (node)", "lodash", "curl (system)", "not checked",
                 "Risk score: 0.35"]:
        assert text in out
    assert result.stderr == ""


@pytest.mark.parametrize("threshold,status", [(None, 1), ("2", 1), ("1", 0), ("0", 0)])
def test_check_threshold(threshold, status):
    args = ["check", "pip install reqeusts"]
    if threshold is not None:
        args[1:1] = ["--threshold", threshold]
    assert korlo(*args).returncode == status


def test_module_and_console_script_agree():
    line = "pip install reqests"
    script, module = korlo("check", line), korlo("check", line, module=True)
    assert (script.returncode, script.stdout) == (module.returncode, module.stdout)


# ------------------------------------------------------------------------------- usage errors

@pytest.mark.parametrize("args,message", [
    ([], "required"),
    (["frobnicate"], "invalid choice"),
    (["check"], "required"),
    (["check", "pip", "install", "x"], "put it in quotes"),
    (["check", "--threshold", "-1", "pip install x"], "--threshold"),
    (["check", "--threshold", "two", "pip install x"], "--threshold"),
    (["check", "--threshold", str(2**64), "pip install x"], "--threshold"),
    (["scan"], "required"),
    (["scan", "--max-size", "10Q", "."], "--max-size"),
    (["scan", "no/such/path"], "no/such/path: No such file or directory"),
    (["scan", "--rules", "no-such-rules.yaml", "."], "no-such-rules.yaml"),
])
def test_usage_errors_are_one_line(tmp_path, args, message):
    result = korlo(*args, cwd=tmp_path)
    assert result.returncode == 2
    assert result.stdout == ""
    assert message in result.stderr
    assert result.stderr.count("\n") == 1


def test_missing_path_stops_before_scanning(tmp_path):
    (tmp_path / "a.js").write_text("fetch('http://10.0.0.1/')\n")
    result = korlo("scan", "a.js", "missing.js", cwd=tmp_path)
    assert result.returncode == 2
    assert result.stdout == ""
