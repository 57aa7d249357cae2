"""The korlo command run as a user runs it: exit status, reports, JSON, and safe file handling."""

import json
import os
import subprocess
import sys
from collections import Counter
from pathlib import Path

import pytest

import korlo.korlo_core as kc

KORLO = Path(sys.executable).with_name("korlo")
EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "suspicious-package"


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


# ----------------------------------------------------------------------------------------- scan

def severities(file):
    return [f["severity"] for f in file["findings"]] + [m["severity"] for m in file["matches"]]


def test_scan_example_package():
    result = korlo("scan", "--json", EXAMPLE)
    report = as_json(result)
    assert result.returncode == 1
    files = {Path(f["path"]).name: f for f in report["files"]}
    assert {name: f["kind"] for name, f in files.items()} == {
        "package.json": "manifest", "setup.py": "setup", "index.js": "source"}
    manifest = files["package.json"]["findings"]
    assert {"severity": "critical", "category": "lifecycle_script"}.items() <= manifest[1].items()
    assert any(f["category"] == "remote_dependency" and "left-pad" in f["description"]
               for f in manifest)
    assert {f["category"] for f in files["setup.py"]["findings"]} >= {
        "code_execution", "process_spawn", "credential_access"}
    assert {f["description"] for f in files["index.js"]["findings"]} == {
        "Hardcoded IP address in URL", "Discord webhook (potential exfiltration)"}
    assert "data_exfiltration" in {m["rule_name"] for m in files["index.js"]["matches"]}
    # Without custom rules, manifests and setup scripts get their analyzer and the front end's
    # own rules, never the built-in rules.
    own = {name: {m["rule_name"] for m in f["matches"]} for name, f in files.items()}
    assert own["package.json"] == {"korlo_pipe_to_shell", "korlo_npm_script_fetch_run"}
    assert own["setup.py"] == {"korlo_py_decode_exec", "korlo_py_shell_download"}

    everything = []
    for file in report["files"]:
        assert file["risk_score"] == kc.calculate_risk_score(list(Counter(severities(file)).items()))
        everything += severities(file)
    assert report["risk_score"] == kc.calculate_risk_score(list(Counter(everything).items()))
    assert report["files_scanned"] == 3
    assert report["finding_count"] == sum(len(f["findings"]) for f in report["files"])
    assert report["skipped"] == []


def test_scan_text_report_holds_what_the_json_holds():
    report = as_json(korlo("scan", "--json", EXAMPLE))
    text = korlo("scan", EXAMPLE)
    assert text.returncode == 1
    for file in report["files"]:
        assert f"{file['path']}: " in text.stdout
        assert f"risk score {file['risk_score']:.2f}" in text.stdout
        for f in file["findings"]:
            assert f["description"] in text.stdout
            assert f"line {f['line']}" in text.stdout if f["line"] else True
        for m in file["matches"]:
            assert f"rule {m['rule_name']}: {m['description']}" in text.stdout
    assert f"Overall risk score: {report['risk_score']:.2f}" in text.stdout


def test_clean_tree_exits_zero(tmp_path):
    (tmp_path / "main.py").write_text("print('hello')\n")
    (tmp_path / "package.json").write_text('{"name": "x", "scripts": {"test": "jest"}}\n')
    result = korlo("scan", "--json", tmp_path)
    report = as_json(result)
    assert result.returncode == 0
    assert report["files"] == [] and report["files_scanned"] == 2
    assert korlo("scan", tmp_path).stdout.rstrip().endswith("Overall risk score: 0.00")


URL = "fetch('http://10.0.0.1/steal')\n"


@pytest.fixture(scope="module")
def hostile_tree(tmp_path_factory):
    """A tree with links out of it, a FIFO, binary, oversized and oddly named files."""
    base = tmp_path_factory.mktemp("hostile")
    outside = base / "outside"
    (outside / "stolen").mkdir(parents=True)
    (outside / "evil.js").write_text("fetch('http://10.9.9.9/outside')\n")
    (outside / "stolen" / "index.js").write_text("fetch('http://10.9.9.9/outside')\n")
    tree = base / "tree"
    deep = tree / "pkg" / "deep" / "er"
    deep.mkdir(parents=True)
    (tree / "pkg" / "index.js").write_text(URL)
    (tree / "pkg" / "clean.py").write_text("print('hi')\n")
    (tree / "pkg" / "notes.txt").write_text(URL)
    (tree / "pkg" / "link.js").symlink_to(outside / "evil.js")
    (tree / "pkg" / "linkdir").symlink_to(outside / "stolen")
    (tree / "pkg" / "dangling.js").symlink_to(base / "nowhere.js")
    os.mkfifo(tree / "pkg" / "pipe.js")
    (tree / "pkg" / "blob.js").write_bytes(URL.encode() + b"\0\0")
    (tree / "pkg" / "latin1.js").write_bytes("caf\u00e9 ".encode("latin-1") + URL.encode())
    (tree / "pkg" / "big.js").write_text(URL * 100)
    (tree / "pkg" / "small.js").write_text(URL)
    (deep / "setup.py").write_text("exec(payload)\n")
    fd = os.open(os.fsencode(tree / "pkg") + b"/odd\xffname.js", os.O_WRONLY | os.O_CREAT, 0o644)
    os.write(fd, URL.encode())
    os.close(fd)
    return tree


@pytest.fixture(scope="module")
def hostile_scan(hostile_tree):
    return korlo("scan", "--json", "--max-size", "1K", hostile_tree)


@pytest.fixture
def hostile_report(hostile_scan):
    return as_json(hostile_scan)


def test_hostile_tree_scans_only_regular_files_inside(hostile_report, hostile_scan, hostile_tree):
    assert hostile_scan.returncode == 1
    found = {Path(f["path"]).relative_to(hostile_tree).as_posix(): f for f in hostile_report["files"]}
    assert sorted(found) == ["pkg/deep/er/setup.py", "pkg/index.js", "pkg/odd\ufffdname.js",
                             "pkg/small.js"]
    assert "10.9.9.9" not in hostile_scan.stdout
    assert hostile_report["files_scanned"] == 5  # the four above and clean.py


@pytest.mark.parametrize("name,reason", [
    ("link.js", "symbolic link"),
    ("linkdir", "symbolic link"),
    ("dangling.js", "symbolic link"),
    ("pipe.js", "FIFO"),
    ("blob.js", "binary"),
    ("latin1.js", "binary"),
    ("big.js", "size cap of 1 KiB"),
])
def test_hostile_tree_skips_with_a_reason(hostile_report, name, reason):
    reasons = {Path(s["path"]).name: s["reason"] for s in hostile_report["skipped"]}
    assert reason in reasons[name]


def test_hostile_tree_ignores_other_file_types_silently(hostile_report):
    named = {Path(s["path"]).name for s in hostile_report["skipped"]}
    named |= {Path(f["path"]).name for f in hostile_report["files"]}
    assert "notes.txt" not in named


def test_text_mode_prints_one_notice_per_skipped_entry(hostile_tree, hostile_report):
    result = korlo("scan", "--max-size", "1K", hostile_tree)
    assert result.returncode == 1
    notices = result.stderr.splitlines()
    assert len(notices) == len(hostile_report["skipped"])
    assert all(line.startswith("korlo: skipped ") for line in notices)
    assert "\r" not in result.stderr  # no progress bar off a terminal


@pytest.mark.parametrize("name", ["pkg/link.js", "pkg/linkdir", "pkg/pipe.js"])
def test_named_link_or_fifo_is_skipped_not_opened(hostile_tree, name):
    result = korlo("scan", "--json", hostile_tree / name)
    report = as_json(result)
    assert result.returncode == 0
    assert report["files_scanned"] == 0 and len(report["skipped"]) == 1


def test_named_file_is_read_whatever_its_extension(hostile_tree):
    report = as_json(korlo("scan", "--json", hostile_tree / "pkg" / "notes.txt"))
    assert [f["kind"] for f in report["files"]] == ["source"]


def test_control_characters_never_reach_the_terminal(tmp_path):
    (tmp_path / "evil\x1b[2J.js").write_text("fetch('http://10.0.0.1/\x1b]0;owned\x07\u202e')\n")
    text = korlo("scan", tmp_path)
    assert text.returncode == 1
    assert not any(ch in text.stdout for ch in "\x1b\x07\u202e")
    assert "\\x1b" in text.stdout
    report = as_json(korlo("scan", "--json", tmp_path))
    assert "\x1b]0;owned\x07\u202e" in report["files"][0]["findings"][0]["snippet"]


# --------------------------------------------------------------------------------- custom rules

RULES = """\
- name: todo_marker
  description: Unfinished work
  severity: low
  patterns:
    - 'TODO'
"""


def test_custom_rules_apply_to_every_file(tmp_path):
    rules = tmp_path / "rules.yaml"
    rules.write_text(RULES)
    pkg = tmp_path / "pkg"
    pkg.mkdir()
    (pkg / "a.js").write_text("// TODO\n")
    (pkg / "setup.py").write_text("exec(x)  # TODO\n")
    (pkg / "package.json").write_text('{"description": "TODO"}\n')
    result = korlo("scan", "--json", "--rules", rules, pkg)
    report = as_json(result)
    assert result.returncode == 1
    matches = {Path(f["path"]).name: [m["rule_name"] for m in f["matches"]] for f in report["files"]}
    # The setup script's exec() is the analyzer's to report; only the custom rule matches there.
    assert matches == {"a.js": ["todo_marker"], "setup.py": ["todo_marker"],
                       "package.json": ["todo_marker"]}
    a_js = next(f for f in report["files"] if f["path"].endswith("a.js"))
    assert a_js["risk_score"] == kc.calculate_risk_score([("low", 1)])


@pytest.mark.parametrize("rules,message", [
    ("- name: r1\n  description: d\n  severity: high\n",
     "YAML parse error: .[0]: missing field `patterns` at line 1 column 3"),
    ("- name: broken\n  description: d\n  severity: high\n  patterns: ['(']\n",
     "Invalid regex in rule 'broken': (: regex parse error:"),
    ("name: not-a-list\n", "YAML parse error: invalid type: map, expected a sequence"),
])
def test_bad_rule_file_is_a_usage_error(tmp_path, rules, message):
    (tmp_path / "rules.yaml").write_text(rules)
    (tmp_path / "a.js").write_text("exec(x)\n")
    result = korlo("scan", "--rules", "rules.yaml", "a.js", cwd=tmp_path)
    assert result.returncode == 2
    assert result.stdout == ""
    assert result.stderr.startswith("korlo scan: error: rules file rules.yaml does not load: ")
    assert message in result.stderr
    assert "Traceback" not in result.stderr
