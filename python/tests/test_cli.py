"""The korlo command run as a user runs it: exit status, reports, JSON, and safe file handling
(korlo check and korlo run: test_check.py, test_guard.py)."""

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


# ------------------------------------------------------------------------------- usage errors

@pytest.mark.parametrize("args,message", [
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


@pytest.mark.parametrize("command", ["check", "run"])
def test_help_shows_the_options_the_quick_reader_takes(command):
    # check and run are read by hand (argparse costs as much as the rest of a check); their
    # --help comes from argparse: both must know the same words, the same way.
    import argparse
    from korlo import cli
    cli._load_full_cli()
    parser = cli.build_parser()
    sub = next(a for a in parser._actions if isinstance(a, argparse._SubParsersAction))
    helped = {}
    for action in sub.choices[command]._actions:
        for word in action.option_strings:
            if word not in ("-h", "--help"):
                helped[word] = action.nargs == 0
    flags, valued = cli.CHECK_OPTIONS if command == "check" else cli.RUN_OPTIONS
    read = {**{w: True for w in flags}, **{w: False for w in valued}}
    assert helped == read
