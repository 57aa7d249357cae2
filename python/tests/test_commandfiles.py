"""korlo check --file on Dockerfiles and GitHub Actions workflows: every command they run is
checked as if typed, found by the file's name or content, with the index overrides they set."""

import json
import subprocess
import sys
from pathlib import Path

import pytest

KORLO = Path(sys.executable).with_name("korlo")


def check_file(path: Path, cwd: Path):
    # The timeout only stops a hang.
    result = subprocess.run([str(KORLO), "check", "--json", "--file", str(path)], cwd=cwd,
                            capture_output=True, timeout=120)
    assert b"Traceback" not in result.stderr
    return result.returncode, json.loads(result.stdout)


def verdicts(report):
    return {p["name"]: p["verdict"] for c in report["commands"] for p in c["packages"]}


DOCKERFILE = """\
# syntax=docker/dockerfile:1
FROM python:3.12-slim AS build
ENV PIP_INDEX_URL=https://198.51.100.7/simple LANG=C.UTF-8
RUN --mount=type=cache,target=/root/.cache \\
    pip install requests \\
    # a comment inside the instruction
        reqests
RUN ["pip", "install", "--no-cache-dir", "pandsa"]
RUN <<EOT
set -e
npm i lodahs
EOT
RUN python3 <<EOF
print("pip install notaninstall")
EOF
RUN cat <<EOF > /etc/pip.conf
pip install notaninstall
EOF
RUN bash <<-EOS
\tpip install djnago
\tEOS
onbuild run pip install blakc
FROM node:20
ENV NPM_CONFIG_REGISTRY https://198.51.100.7/npm
RUN npm i lodash
"""

WINDOWS = """\
# escape=`
FROM mcr.microsoft.com/windows/servercore
RUN pip install `
    reqests
"""

WORKFLOW = """\
name: ci
on: [push]
jobs:
  test:
    runs-on: ubuntu-latest
    env:
      PIP_EXTRA_INDEX_URL: https://198.51.100.7/simple
    steps:
      - uses: actions/checkout@v4
      - run: pip install reqests  # the typo
      - name: more
        run: |
          python -m pip install --upgrade pip

          npm ci || true
          pip install blakc
      - run: >-
          pip install
          pandsa
      - name: quoted
        run: "uv pip install djnago"
      - run: 'echo "pip install notaninstall"'
      - name: matrix
        run: pip install ${{ matrix.pkg }}
      - name: notes
        with:
          script: pip install notaninstall
"""


@pytest.mark.parametrize("name,text,expected,warned", [
    ("Dockerfile", DOCKERFILE,
     {"requests": "ok", "reqests": "suspicious", "pandsa": "suspicious",
      "lodahs": "suspicious", "djnago": "suspicious", "blakc": "suspicious", "lodash": "ok"},
     ["Dockerfile:3: ENV PIP_INDEX_URL=https://198.51.100.7/simple",
      "Dockerfile:24: ENV NPM_CONFIG_REGISTRY=https://198.51.100.7/npm"]),
    ("windows.dockerfile", WINDOWS, {"reqests": "suspicious"}, []),
    (".github/workflows/ci.yml", WORKFLOW,
     {"reqests": "suspicious", "pip": "ok", "blakc": "suspicious", "pandsa": "suspicious",
      "djnago": "suspicious", "${{ matrix.pkg }}": "unchecked"},
     [".github/workflows/ci.yml:7: PIP_EXTRA_INDEX_URL: https://198.51.100.7/simple"]),
    # Other names: known by their content, not read as requirements files.
    ("docker/build", DOCKERFILE.split("\n", 1)[1], None, None),
    ("ci/pipeline.yaml", WORKFLOW, None, None),
])
def test_commands_of_dockerfiles_and_workflows_are_checked(tmp_path, name, text, expected,
                                                           warned):
    path = tmp_path / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    status, report = check_file(path, tmp_path)
    assert status == 1
    (file,) = report["files"]
    if expected is None:  # same content as the table's named file: same names found
        assert file["format"] in ("Dockerfile", "workflow")
        assert "reqests" in verdicts(report) and "notaninstall" not in verdicts(report)
        return
    assert verdicts(report) == expected
    assert [w.split(": packages may")[0].replace(str(tmp_path) + "/", "")
            for w in file["warnings"]] == warned
    # Each command says the line it came from.
    assert all(c["via"] for c in report["commands"])


def test_a_dockerfiles_env_override_warns_on_its_installs(tmp_path):
    path = tmp_path / "Dockerfile"
    path.write_text(DOCKERFILE)
    _, report = check_file(path, tmp_path)
    by_via = {c["via"].rsplit(":", 1)[-1]: c for c in report["commands"]}
    assert any("PIP_INDEX_URL" in w for w in by_via["4"]["warnings"])
    # A new stage starts from its image's environment.
    assert not any("PIP_INDEX_URL" in w for w in by_via["25"]["warnings"])


def test_files_named_by_a_dockerfile_are_read_from_its_folder(tmp_path):
    (tmp_path / "app").mkdir()
    (tmp_path / "app" / "requirements.txt").write_text("pandsa\n")
    (tmp_path / "app" / "Dockerfile").write_text(
        "FROM python:3.12\nCOPY requirements.txt .\nRUN pip install -r requirements.txt\n")
    status, report = check_file(tmp_path / "app" / "Dockerfile", tmp_path)
    assert status == 1
    assert verdicts(report) == {"pandsa": "suspicious"}


@pytest.mark.parametrize("name,text", [
    ("Dockerfile", "FROM python:3.12\nRUN <<EOT\npip install requests\n"),
    ("Dockerfile", "FROM python:3.12\nRUN pip install $PKG\n"),
])
def test_what_a_dockerfile_hides_is_not_checked(tmp_path, name, text):
    (tmp_path / name).write_text(text)
    status, report = check_file(tmp_path / name, tmp_path)
    assert status == 1 and report["unchecked"] == 1


def test_a_clean_dockerfile_passes(tmp_path):
    (tmp_path / "Dockerfile").write_text("FROM python:3.12\nRUN pip install requests && "
                                         "apt-get install -y curl\nCMD [\"python\"]\n")
    status, report = check_file(tmp_path / "Dockerfile", tmp_path)
    assert status == 0
    assert verdicts(report) == {"requests": "ok", "curl": "skipped"}
