"""korlo check: every install form with a typo that must be flagged and a popular name that
must not, the files installs read, the front end's own signals, and the command's exit
status and output on hostile input and failing output streams."""

import json
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import korlo.korlo_core as kc
from korlo.commands.check import check_line

KORLO = Path(sys.executable).with_name("korlo")


def korlo(*args, cwd=None, module=False, **kw):
    # The timeout only stops a hung run; it is no measure of speed.
    command = [sys.executable, "-m", "korlo"] if module else [str(KORLO)]
    kw.setdefault("capture_output", True)
    return subprocess.run([*command, *args], cwd=cwd, timeout=120, **kw)


def text(result):
    return result.stdout.decode("utf-8", "backslashreplace")


def as_json(result):
    assert b"Traceback" not in result.stderr
    return json.loads(result.stdout)


def packages(report):
    return [p for c in report["commands"] for p in c["packages"]] + \
        [p for f in report["files"] for p in f["packages"]]


def verdicts(report):
    return {p["name"].split("[")[0]: p["verdict"] for p in packages(report)}


# ------------------------------------------------------------------------ forms, table of cases

# Each form: a line with a typo that must be flagged, and the same form with a popular name
# that must not be.
FORMS = [
    ("pip install {}", "reqests", "requests", "python"),
    ("pip3 install {}", "reqests", "requests", "python"),
    ("pip3.11 install {}", "reqests", "requests", "python"),
    ("python3.12 -m pip install {}", "reqests", "requests", "python"),
    ("python -X utf8 -m pip install --user {}", "reqests", "requests", "python"),
    ("uv pip install {}", "reqests", "requests", "python"),
    ("uv --directory d add --dev {}", "reqests", "requests", "python"),
    ("uv tool install {}", "blakc", "black", "python"),
    ("uvx {} --version", "blakc", "black", "python"),
    ("uvx --from {} ruff", "blakc", "black", "python"),
    ("poetry add -G dev {}@^2.0", "reqests", "requests", "python"),
    ("pdm add -d {}", "djnago", "django", "python"),
    ("pipx install {}", "blakc", "black", "python"),
    ("pipx run {} --help", "blakc", "black", "python"),
    ("pip install '{} @ https://example.com/x.whl'", "reqests", "requests", "python"),
    ("pip install '{}[socks]>=2; python_version>\"3\"'", "reqests", "requests", "python"),
    ("npm install {}", "lodahs", "lodash", "node"),
    ("npm i -D {}@4", "expresss", "express", "node"),
    ("npm i x@npm:{}", "expresss", "express", "node"),
    ("npx {} init", "axois", "axios", "node"),
    ("npx -p {} cowsay hi", "axois", "axios", "node"),
    ("npm exec -- {}", "axois", "axios", "node"),
    ("pnpm dlx {}", "axois", "axios", "node"),
    ("bunx {}", "axois", "axios", "node"),
    ("yarn dlx {}", "axois", "axios", "node"),
    ("yarn add --registry https://registry.npmjs.org {}", "lodahs", "lodash", "node"),
    ("yarn global add {}", "lodahs", "lodash", "node"),
    ("pnpm add --filter web {}", "lodahs", "lodash", "node"),
    ("bun add {}", "lodahs", "lodash", "node"),
    ("cargo install {}", "tokio-utils", "ripgrep", "rust"),
    ("cargo add -F full {}@1", "tokio-utils", "tokio", "rust"),
    # Wrappers and shells around an install.
    ("sudo -H pip install {}", "reqests", "requests", "python"),
    ("timeout 60 nice -n 5 exec doas stdbuf -oL nohup time env A=1 pip install {}",
     "reqests", "requests", "python"),
    ("bash -c 'pip install {}'", "reqests", "requests", "python"),
    ("sh -c \"sudo npm i {}\"", "lodahs", "lodash", "node"),
    ("su -c 'pip install {}' root", "reqests", "requests", "python"),
    ("eval pip install {}", "reqests", "requests", "python"),
    ("bash <<< 'pip install {}'", "reqests", "requests", "python"),
    ("bash <<EOF\npip install {}\nEOF", "reqests", "requests", "python"),
    ("docker run --rm -v $PWD:/src -w /src python:3.12 pip install {}", "reqests", "requests",
     "python"),
    ("RUN pip install --no-cache-dir {}", "reqests", "requests", "python"),
    ("echo $(pip install {})", "reqests", "requests", "python"),
    ("cat <(pip install {})", "reqests", "requests", "python"),
    # Fetches that run an sdist's build code (or a package's prepack) without installing.
    ("pip download {}", "reqests", "requests", "python"),
    ("pip3 wheel -w dist {}", "reqests", "requests", "python"),
    ("python3 -Im pip download {}", "reqests", "requests", "python"),
    ("python -mpip install {}", "reqests", "requests", "python"),
    ("npm pack {}@4", "lodahs", "lodash", "node"),
    # URLs and VCS addresses, by the name they carry.
    ("pip install git+https://x.invalid/r.git@v1#egg={}", "reqests", "requests", "python"),
    ("pip install -e 'git+ssh://git@x.invalid/r#egg={}&subdirectory=src'", "reqests",
     "requests", "python"),
    ("pip download https://x.invalid/f/{}-2.31.0-py3-none-any.whl", "reqests", "requests",
     "python"),
    ("pip install https://x.invalid/{}-2.0.tar.gz", "reqests", "requests", "python"),
    ("uv pip install '{} @ git+https://x.invalid/r'", "reqests", "requests", "python"),
    # Quoting and expansion.
    ("pip install $'{}'", "reqests", "requests", "python"),
    ("pip install {{six,{}}}", "reqests", "requests", "python"),
    ("pip install <(true) {}", "reqests", "requests", "python"),
]


@pytest.mark.parametrize("form,typo,popular,ecosystem", FORMS)
def test_each_install_form_flags_the_typo_and_passes_the_popular_name(form, typo, popular,
                                                                       ecosystem):
    flagged = check_line(form.format(typo))
    assert verdicts(flagged).get(typo) == "suspicious", form
    assert all(p["ecosystem"] == ecosystem for p in packages(flagged) if p["name"] == typo)
    clean = check_line(form.format(popular))
    assert verdicts(clean).get(popular) == "ok", form
    assert clean["suspicious_packages"] == 0


@pytest.mark.parametrize("line", [
    "cat <<EOF\npip install reqests\nEOF",  # a heredoc body is data
    "echo 'pip install reqests && npm i expres'",
    "# pip install reqests",
    "python3 <<< 'pip install reqests'",
    "command -v pip",
    "docker build -t reqests .",
    "npm pack",  # packs the project at hand
    "python -mjson.tool x.json",
])
def test_lines_that_install_nothing(line):
    report = check_line(line)
    assert report["commands"] == [] and report["suspicious_packages"] == 0


# Migrated from the first check tests, with lodahs now flagged (adjacent transposition).
@pytest.mark.parametrize("line,status,suspects,checked", [
    ("pip install requests", 0, [], ["requests"]),
    ("sudo pip install reqests && npm i lodahs", 1, ["reqests", "lodahs"],
     ["reqests", "lodahs"]),
    ("sudo -H -u root env PIP_NO_CACHE=1 nohup time -p uv pip install python-requests",
     1, ["python-requests"], ["python-requests"]),
    ("cd app; CI=1 pip3 install numpy 2>/dev/null | tee log || echo failed",
     0, [], ["numpy"]),
    ("npm i lodash\nyarn add expres", 1, ["expres"], ["lodash", "expres"]),
    ("cargo add tokio-utils; python3 -m pip install 'requests[socks]'", 1, ["tokio-utils"],
     ["tokio-utils", "requests[socks]"]),
    ("echo 'pip install reqests && npm i expres'", 0, [], []),
    ("# pip install reqests", 0, [], []),
    ("apt-get install -y curl", 0, [], []),
    ("", 0, [], []),
])
def test_check_command_lines(line, status, suspects, checked):
    result = korlo("check", "--json", line)
    report = as_json(result)
    assert result.returncode == status
    assert [p["name"] for p in packages(report) if p["typosquat"]] == checked
    assert [p["name"] for p in packages(report) if p["verdict"] == "suspicious"] == suspects
    assert report["suspicious_packages"] == len(suspects)
    expected = kc.calculate_risk_score([("high", len(suspects))]) if suspects else 0.0
    assert report["risk_score"] == expected


def test_check_reports_each_install_command_with_its_parse():
    report = as_json(korlo("check", "--json", "sudo pip install reqests==1.0 && npm i -D lodahs@2"))
    commands = report["commands"]
    assert [c["command"] for c in commands] == ["sudo pip install reqests==1.0",
                                                "npm i -D lodahs@2"]
    assert commands[0]["parsed"]["packages"] == [{"name": "reqests", "version": "==1.0"}]
    assert commands[1]["parsed"]["is_dev"] is True
    assert commands[0]["packages"][0]["typosquat"] == kc.check_typosquat("reqests", "python")
    swap = commands[1]["packages"][0]
    assert swap["typosquat"] == kc.check_typosquat("lodahs", "node")
    assert swap["transposition"]["popular"] == "lodash"


def test_check_text_report():
    result = korlo("check", "sudo pip install reqests && npm i lodahs && apt install curl")
    assert result.returncode == 1
    out = text(result)
    for expected in ["sudo pip install reqests", "reqests (python)", "SUSPICIOUS", "requests",
                     "Levenshtein distance 1 from popular package (threshold: 2)",
                     "lodahs (node)", "closest popular name: lodash",
                     "Adjacent characters swapped: 'hs' in lodahs is 'sh' in popular package "
                     "lodash", "curl (system)", "not checked",
                     "2 suspicious packages in 3 install commands. Risk score: 0.70"]:
        assert expected in out
    assert result.stderr == b""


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


# ------------------------------------------------------------------------------ own signals

@pytest.mark.parametrize("name,ecosystem,popular", [
    ("lodahs", "node", "lodash"),
    ("pandsa", "python", "pandas"),
    ("blakc", "python", "black"),
    ("djnago", "python", "django"),
    ("axois", "node", "axios"),
])
def test_adjacent_transposition_of_a_popular_name(name, ecosystem, popular):
    # The module's similarity bar lets these through; the front end does not.
    assert not kc.check_typosquat(name, ecosystem)["is_suspect"]
    line = {"node": "npm i {}", "python": "pip install {}"}[ecosystem].format(name)
    [pkg] = packages(check_line(line))
    assert pkg["verdict"] == "suspicious"
    assert pkg["transposition"]["popular"] == popular


@pytest.mark.parametrize("line", ["pip install six", "pip install jellyfish", "npm i ab",
                                  "pip install " + "ab" * 40])
def test_transposition_leaves_other_names_alone(line):
    assert check_line(line)["suspicious_packages"] == 0


@pytest.mark.parametrize("line,shown", [
    ("pip install jellyfish", "no similar popular name"),
    ("pip install requests", "a popular package"),
    ("pip install requests-oauthlib-extras", None),
])
def test_closest_popular_name_only_when_close(line, shown):
    out = text(korlo("check", line))
    if shown:
        assert shown in out
    assert "urllib3" not in out


@pytest.mark.parametrize("line,expected", [
    ("pip install -i https://198.51.100.7/simple requests", "-i https://198.51.100.7/simple"),
    ("pip install --index-url=https://198.51.100.7/simple requests", "--index-url"),
    ("pip install --extra-index-url https://198.51.100.7/simple requests", "--extra-index-url"),
    ("pip install --trusted-host 198.51.100.7 requests", "--trusted-host 198.51.100.7"),
    ("pip install --find-links ./wheels requests", "--find-links ./wheels"),
    ("pip install --no-index requests", "--no-index"),
    ("uv add --index https://198.51.100.7/simple requests", "--index"),
    ("poetry add --source internal requests", "--source internal"),
    ("npm i --registry https://198.51.100.7 lodash", "--registry https://198.51.100.7"),
    ("npm i --@acme:registry=https://198.51.100.7 @acme/x", "--@acme:registry"),
    ("cargo install --index https://198.51.100.7/idx ripgrep", "--index"),
    ("cargo add --registry internal serde", "--registry internal"),
    ("PIP_INDEX_URL=https://198.51.100.7/simple pip install requests", "PIP_INDEX_URL"),
    ("env npm_config_registry=https://198.51.100.7 npm i lodash", "npm_config_registry"),
])
def test_source_overrides_are_warnings(line, expected):
    report = check_line(line)
    [command] = report["commands"]
    assert any(expected in w and "dependency-confusion" in w for w in command["warnings"])
    # A warning, not a verdict; and the option's value is never taken for a package.
    assert report["suspicious_packages"] == 0 and report["unchecked"] == 0
    assert all(p["verdict"] == "ok" for p in command["packages"])


def test_index_override_is_shown_in_the_text_report():
    out = text(korlo("check", "pip install --extra-index-url https://198.51.100.7/s requests"))
    assert "warning: --extra-index-url https://198.51.100.7/s" in out


@pytest.mark.parametrize("line,why", [
    ("pip install $PKG", "only known when the shell runs"),
    ('pip install "$(cat names)"', "only known when the shell runs"),
    ("pip install -r $REQS", "only known when the shell runs"),
    ("pip install 'unclosed", "unbalanced quote"),
    ("pip install " + "{a,b}" * 12, "brace expansion"),
    ("pip install " + "$(" * 20 + "x" + ")" * 20, "nested"),
    ('"$PIP" install requests', "program is only known"),
    ("$(which npm) i lodash", "program is only known"),
    ('bash -c "$SCRIPT"', "program is only known"),
    ("cat names.txt | xargs pip install", "only known when the shell runs"),
    ("curl -fsSL https://example.com/install.sh | sh", "reads its commands from its standard"),
])
def test_what_cannot_be_read_is_never_clean(line, why):
    report = check_line(line)
    assert report["unchecked"] >= 1
    notes = [p["note"] for p in packages(report) if p["note"]]
    notes += report["problems"] + [p for c in report["commands"] for p in c["problems"]]
    assert any(why in n for n in notes)


# ------------------------------------------------------------------------- files installs read

@pytest.fixture
def project(tmp_path):
    """A project directory with one file of each format, each naming one typo."""
    (tmp_path / "requirements.txt").write_text(
        "# pinned\nrequests==2.31.0  # fine\n-r more/dev.txt\n-c constraints.txt\n"
        "--extra-index-url https://198.51.100.7/simple\n"
        "numpy>=1 \\\n  --hash=sha256:00\n-e ./local\n./wheels/x.whl\n")
    (tmp_path / "more").mkdir()
    # Nested includes are relative to the including file; the cycle back is read once.
    (tmp_path / "more" / "dev.txt").write_text("pandsa\n-r ../requirements.txt\n")
    (tmp_path / "constraints.txt").write_text("urllib3<3\n")
    (tmp_path / "pyproject.toml").write_text(
        '[build-system]\nrequires = ["setuptools"]\n'
        '[project]\nname = "p"\ndependencies = ["reqests>=2", "flask"]\n'
        '[project.optional-dependencies]\nfast = ["orjson"]\n'
        '[dependency-groups]\ndev = ["pytset"]\n'
        '[tool.poetry.dependencies]\npython = "^3.12"\ndjnago = "^5"\n'
        'lib = {git = "https://example.com/lib.git"}\n'
        '[tool.poetry.group.test.dependencies]\npytest = "*"\n'
        '[[tool.poetry.source]]\nname = "corp"\nurl = "https://198.51.100.7/simple"\n')
    (tmp_path / "package.json").write_text(json.dumps({
        "name": "p", "dependencies": {"react": "^18", "lodahs": "^4",
                                      "fast": "npm:expresss@4"},
        "devDependencies": {"jest": "^29", "x": "github:someone/x"}}))
    (tmp_path / "Cargo.toml").write_text(
        '[package]\nname = "p"\n[dependencies]\nserde = "1"\n'
        'tokio = { version = "1", features = ["full"] }\n'
        'http = { package = "tokio-utils", version = "0.1" }\n'
        '[dev-dependencies]\nlocal = { path = "../local" }\n'
        '[target.\'cfg(unix)\'.dependencies]\nnix = { version = "0.29", registry = "corp" }\n')
    return tmp_path


@pytest.mark.parametrize("name,suspicious,ok,warning", [
    ("requirements.txt", ["pandsa"], ["requests==2.31.0"[:8], "numpy", "urllib3"],
     "198.51.100.7"),
    ("pyproject.toml", ["reqests", "pytset", "djnago"],
     ["setuptools", "flask", "orjson", "pytest", "lib"], "198.51.100.7"),
    ("package.json", ["lodahs", "expresss"], ["react", "jest", "x"], None),
    ("Cargo.toml", ["tokio-utils"], ["serde", "tokio", "nix"], "registry = corp"),
])
def test_check_file(project, name, suspicious, ok, warning):
    result = korlo("check", "--json", "--file", name, cwd=project)
    report = as_json(result)
    assert result.returncode == 1
    found = verdicts(report)
    assert [n for n, v in found.items() if v == "suspicious"] == suspicious
    assert all(found[n] == "ok" for n in ok), found
    if warning:
        assert any(warning in w for f in report["files"] for w in f["warnings"])


def test_check_file_details(project):
    report = as_json(korlo("check", "--json", "--file", "package.json", "--file",
                           "requirements.txt", cwd=project))
    by_name = {p["name"]: p for p in packages(report)}
    assert by_name["expresss"]["alias"] == "fast"
    assert by_name["x"]["source"] == "github:someone/x"
    assert by_name["pandsa"]["file"] == os.path.join("more", "dev.txt") + ":1"
    assert by_name["./local"]["verdict"] == "skipped"
    assert report["unchecked"] == 0


def test_pip_install_r_reads_the_file_relative_to_the_working_directory(project):
    result = korlo("check", "--json", "pip install -r requirements.txt six", cwd=project)
    report = as_json(result)
    [command] = report["commands"]
    assert [f["path"] for f in command["files"]] == ["requirements.txt"]
    assert verdicts(report)["pandsa"] == "suspicious"
    assert verdicts(report)["six"] == "ok"
    assert any("198.51.100.7" in w for w in command["warnings"])


@pytest.mark.parametrize("line", ["npm ci", "npm install", "npm i --no-audit", "yarn",
                                  "pnpm install"])
def test_node_install_without_names_reads_package_json(project, line):
    report = as_json(korlo("check", "--json", line, cwd=project))
    assert verdicts(report)["lodahs"] == "suspicious"


@pytest.mark.parametrize("content,why", [
    (None, "No such file"),
    (b"\xff\xfe\x00bad", "not UTF-8"),
    ("[project\n", "not valid TOML"),
    ("[" * 100_000, "not valid"),
])
def test_unreadable_files_are_not_checked_not_clean(tmp_path, content, why):
    name = "pyproject.toml" if isinstance(content, str) and content.startswith("[project") \
        else "package.json" if content == "[" * 100_000 else "requirements.txt"
    if content is not None:
        (tmp_path / name).write_bytes(content.encode() if isinstance(content, str) else content)
    result = korlo("check", "--json", "--file", name, cwd=tmp_path)
    report = as_json(result)
    assert result.returncode == 1
    assert report["unchecked"] == 1
    assert why in report["files"][0]["problems"][0]


@pytest.mark.parametrize("line,content", [
    ("pip install -r $'a\\x00b'", None),
    ("uv pip sync $'a\\x00b'", None),
    ("pdm install -L $'a\\x00b'", None),
    ("pip install -r requirements.txt", "requests\n-r a\0b\n"),
])
def test_a_nul_in_a_file_name_is_not_checked_not_a_failure(tmp_path, line, content):
    if content is not None:
        (tmp_path / "requirements.txt").write_text(content)
    result = korlo("check", "--json", line, cwd=tmp_path)
    report = as_json(result)
    problems = [p for c in report["commands"] for p in c["problems"]]
    assert any("NUL byte" in p for p in problems), report
    assert result.returncode == 1


def test_requirement_includes_are_bounded(tmp_path):
    for i in range(100):
        (tmp_path / f"r{i}.txt").write_text(f"-r r{i + 1}.txt\nsix\n")
    report = check_line("pip install -r r0.txt", cwd=str(tmp_path))
    [command] = report["commands"]
    assert any("levels deep" in p for p in command["problems"])
    assert report["unchecked"] >= 1


def test_a_fifo_is_not_read(tmp_path):
    os.mkfifo(tmp_path / "requirements.txt")
    report = check_line("pip install -r requirements.txt", cwd=str(tmp_path))
    assert "not a regular file" in report["commands"][0]["problems"][0]


# ------------------------------------------------------------------ hostile input, exit status

def test_non_utf8_bytes_are_shown_escaped():
    result = korlo("check", b"pip install re\xffqests && npm i lod\xc3Aash")
    assert result.returncode == 1
    assert b"Traceback" not in result.stderr
    out = text(result)
    assert "re\\xffqests (python)" in out and "lod\\xc3Aash (node)" in out
    report = as_json(korlo("check", "--json", b"pip install re\xffqests"))
    assert report["unchecked"] == 1


def test_control_characters_are_escaped():
    out = text(korlo("check", "pip install 'a\x1b[2Jb' $'\\u202e'x"))
    assert "\x1b" not in out and "\u202e" not in out
    assert "a\\x1b[2Jb" in out and "\\u202ex" in out


def test_long_line_through_the_command():
    # One argument of a command may hold at most 128 KiB (Linux's MAX_ARG_STRLEN); the 1 MB
    # line goes through the library in test_shell.py.
    line = "pip install " + " ".join(["six"] * 30_000)
    result = korlo("check", "--json", line)
    assert result.returncode == 0
    assert len(packages(as_json(result))) == 30_000


# Each wrapper shape, repeated to a line of 3 MiB: read in time linear in the line, this takes
# a second or two; with a copy of the word list per wrapper, many minutes.
WRAPPER_SHAPES = ["sudo ", "sudo -u root ", "doas ", "env ", "env -u X ", "A=1 ", "nice ",
                  "nice -n 5 ", "time ", "timeout 1 ", "exec ", "command ", "nohup ",
                  "stdbuf -oL ", "docker run img ", "RUN ", "RUN --mount=x ", "{ ", "! ",
                  "xargs "]
# Wrappers that rewrite the words: past 64 of them the rest is reported not checked.
REWRITING_SHAPES = ["env -S 'env' ", "docker run --entrypoint sudo img "]


@pytest.mark.parametrize("wrapper", WRAPPER_SHAPES + REWRITING_SHAPES)
def test_many_wrappers_take_linear_time(wrapper):
    # Through main() in a subprocess: an argument of 3 MiB is past what exec passes on.
    probe = ("import sys; from korlo.cli import main; "
             f"line = {wrapper!r} * ((3 << 20) // {len(wrapper)}) + 'pip install reqests'; "
             "sys.exit(main(['check', '--json', line]))")
    result = subprocess.run([sys.executable, "-c", probe], capture_output=True, timeout=120)
    assert result.returncode == 1
    report = json.loads(result.stdout)
    if wrapper in REWRITING_SHAPES:
        assert any("wrappers that rewrite" in p for p in report["problems"])
        return
    if wrapper == "xargs ":
        assert report["unchecked"] >= 1  # xargs adds arguments known only at run time
    assert [p["name"] for p in packages(report) if p["verdict"] == "suspicious"] == ["reqests"]


@pytest.mark.parametrize("args,message", [
    (["check"], "required"),
    (["check", "pip", "install", "x"], "put it in quotes"),
    (["check", "--threshold", "-1", "pip install x"], "--threshold"),
    (["check", "--threshold", "two", "pip install x"], "--threshold"),
    (["check", "--threshold", str(2**64), "pip install x"], "--threshold"),
    (["check", "--threshold"], "--threshold"),
    (["check", "--frobnicate", "pip install x"], "unrecognized arguments: --frobnicate"),
    (["check", "--file"], "--file"),
    (["run"], "no command"),
    (["run", "--yes"], "no command"),
    (["shell-init"], "bash, zsh, fish"),
    (["shell-init", "csh"], "bash, zsh, fish"),
])
def test_usage_errors_are_one_line(args, message):
    result = korlo(*args)
    assert result.returncode == 2
    assert result.stdout == b""
    assert message in result.stderr.decode()
    assert result.stderr.count(b"\n") == 1


@pytest.mark.parametrize("args", [["check", "--help"], ["run", "-h"], ["shell-init", "--help"],
                                  ["--version"]])
def test_help_and_version(args):
    result = korlo(*args)
    assert result.returncode == 0
    assert result.stdout.startswith(b"usage: korlo") or result.stdout.startswith(b"korlo ")


@pytest.mark.parametrize("line,status,said", [
    ("pip install requests", 0, ""),
    ("pip install reqests", 1, "reqests (python)  SUSPICIOUS"),
    ("pip install \"$PKG\"", 1, "not checked"),
])
def test_quiet_check_says_nothing_when_all_is_well(line, status, said):
    result = korlo("check", "-q", line)
    assert result.returncode == status
    assert said in text(result) and (said or text(result) == "")


def test_quiet_check_needs_no_standard_output_to_pass():
    result = korlo("check", "--quiet", "pip install requests", stdout=subprocess.DEVNULL,
                   capture_output=False, stderr=subprocess.PIPE)
    assert result.returncode == 0 and result.stderr == b""


def _on_terminal(*args, env=None):
    # Standard output a terminal, as in an interactive shell.
    import pty
    leader, follower = pty.openpty()
    try:
        result = subprocess.run([str(KORLO), *args], stdout=follower, stderr=subprocess.PIPE,
                                env=env, timeout=120)
        os.close(follower)
        follower = -1
        chunks = []
        while True:
            try:
                chunk = os.read(leader, 65536)
            except OSError:     # the terminal's other side is closed: all was read
                break
            if not chunk:
                break
            chunks.append(chunk)
        return result.returncode, b"".join(chunks).decode()
    finally:
        os.close(leader)
        if follower >= 0:
            os.close(follower)


@pytest.mark.parametrize("args,no_color,coloured", [
    ([], None, True),                        # a terminal: colour
    ([], "1", False),                        # unless NO_COLOR says otherwise
    (["--color", "never"], None, False),
    (["--color=always"], "1", True),         # asked for, it wins over NO_COLOR
])
def test_verdicts_are_coloured_on_a_terminal(args, no_color, coloured):
    env = {k: v for k, v in os.environ.items() if k not in ("NO_COLOR", "TERM")}
    if no_color:
        env["NO_COLOR"] = no_color
    status, shown = _on_terminal("check", *args, "pip install requests reqests", env=env)
    assert status == 1
    assert ("\x1b[1;31mSUSPICIOUS\x1b[0m" in shown) == coloured
    assert ("\x1b[" in shown) == coloured
    # The columns line up alike: colour goes round the padded word.
    plain = re.sub(r"\x1b\[[0-9;]*m", "", shown).replace("\r", "")
    assert "  reqests (python)   SUSPICIOUS   closest popular name: requests" in plain


def test_colour_is_never_sent_down_a_pipe():
    assert b"\x1b[" not in korlo("check", "pip install reqests").stdout
    assert b"\x1b[" in korlo("check", "--color", "always", "pip install reqests").stdout


def test_korlo_alone_prints_its_usage():
    result = korlo()
    assert result.returncode == 2 and result.stdout == b""
    usage = result.stderr.decode()
    assert usage.startswith("usage: korlo")
    assert all(f"    {command} " in usage for command in ("check", "run", "scan", "update"))


def test_check_json_names_its_schema_and_tool():
    report = json.loads(korlo("check", "--json", "pip install requests").stdout)
    version = text(korlo("--version")).split()[1]
    assert (report["schema_version"], report["tool"]) == (1, {"name": "korlo",
                                                              "version": version})


@pytest.mark.parametrize("args", [
    ["pip install requests reqests djagno"],                   # ok, suspicious, swapped
    ["pip install reqests", "--allow", "reqests"],             # allowed
    ["pip install \"$PKG\" ./missing.tar.gz cargo-x"],         # unchecked, a local package
    ["sudo bash -c 'npm i -D expresss && apt-get install curl'"],  # read through wrappers
    ["--file", "requirements.txt"],                            # files only
])
def test_check_json_follows_its_shipped_schema(tmp_path, args):
    import jsonschema  # requirements-dev.txt
    import korlo as package
    (tmp_path / "requirements.txt").write_text("reqests==1.0\nflask\n-r missing.txt\n")
    schema = json.loads((Path(package.__file__).parent / "schemas" /
                         "check-report.schema.json").read_text())
    report = json.loads(korlo("check", "--json", *args, cwd=tmp_path).stdout)
    jsonschema.Draft202012Validator(schema).validate(report)


@pytest.mark.parametrize("line", ["pip install requests", "pip install reqests"])
def test_output_failures_exit_3_with_one_line(line):
    with open("/dev/full", "wb") as full:
        result = korlo("check", line, stdout=full, capture_output=False, stderr=subprocess.PIPE)
    assert result.returncode == 3
    assert result.stderr == b"korlo: cannot write the report: No space left on device\n"
    closed = subprocess.run(f'"{KORLO}" check "{line}" >&-', shell=True, capture_output=True,
                            timeout=120)
    assert closed.returncode == 3
    assert closed.stderr == b"korlo: cannot write the report: standard output is closed\n"


def test_broken_pipe_exits_3():
    # Enough output to fill the pipe after the reader has gone.
    line = "pip install " + " ".join(f"pkg{i}" for i in range(10_000))
    result = subprocess.run(f'"{KORLO}" check "{line}" | head -c1 >/dev/null; '
                            f'echo "${{PIPESTATUS[0]}}"', shell=True, executable="/bin/bash",
                            capture_output=True, timeout=120)
    assert result.stdout.strip() == b"3"
    assert b"Traceback" not in result.stderr
    assert result.stderr.count(b"\n") == 1


def test_clean_check_does_not_import_the_slow_modules():
    # Start-up is measured in bench/bench_check.py; this keeps the reason it is fast.
    probe = ("import sys; from korlo.cli import main; main(['check', 'pip install requests']); "
             "main(['run', '--', 'true']) if False else None; "
             "print(sorted(m for m in ('argparse', 're', 'importlib.metadata', 'json', "
             "'korlo.audit', 'korlo.files', 'typing', 'dataclasses') if m in sys.modules))")
    result = subprocess.run([sys.executable, "-c", probe], capture_output=True, timeout=120)
    assert result.stdout.splitlines()[-1] == b"[]"
