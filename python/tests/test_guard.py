"""korlo run and korlo shell-init end to end: a real bash, fake package managers on PATH that
record their argv and exit with a chosen status, and korlo in front of them."""

import os
import select
import shutil
import subprocess
import sys
import time
from pathlib import Path

import pytest

KORLO = Path(sys.executable).with_name("korlo")
MANAGERS = ("pip", "pip3", "uv", "poetry", "npm", "npx", "yarn", "pnpm", "bun", "cargo")

FAKE = """#!/bin/sh
# A stand-in package manager: records how it was called, exits with FAKE_STATUS.
log="$FAKE_LOG/$(basename "$0")"
printf '%s\\n' "$@" > "$log"
exit "${FAKE_STATUS:-0}"
"""


@pytest.fixture
def fakes(tmp_path):
    """A PATH whose package managers are fakes; returns (env, directory of their logs)."""
    bin_dir, logs = tmp_path / "bin", tmp_path / "logs"
    bin_dir.mkdir()
    logs.mkdir()
    for name in MANAGERS:
        script = bin_dir / name
        script.write_text(FAKE)
        script.chmod(0o755)
    env = dict(os.environ, PATH=f"{bin_dir}{os.pathsep}{os.environ['PATH']}", FAKE_LOG=str(logs))
    return env, logs


def ran(logs, name):
    """The argv a fake was called with, or None if it never ran."""
    log = logs / name
    return log.read_bytes().split(b"\n")[:-1] if log.exists() else None


def korlo_run(env, *command, status=None, options=()):
    if status is not None:
        env = dict(env, FAKE_STATUS=str(status))
    # The timeout only stops a hang (a function calling itself would); no measure of speed.
    return subprocess.run([str(KORLO), "run", *options, "--", *command], env=env,
                          capture_output=True, timeout=120, stdin=subprocess.DEVNULL)


@pytest.mark.parametrize("command,fake", [
    (["pip", "install", "reqests"], "pip"),
    (["npm", "i", "lodahs"], "npm"),
    (["uv", "add", "pandsa"], "uv"),
    (["npx", "axois"], "npx"),
    (["bash", "-c", "pip install requests && pip install reqests"], "pip"),
    (["pip", "install", "$PKG"], "pip"),  # cannot be checked: refused too
])
def test_suspicious_install_is_refused(fakes, command, fake):
    env, logs = fakes
    result = korlo_run(env, *command)
    assert result.returncode == 1
    assert ran(logs, fake) is None
    err = result.stderr.decode()
    assert "korlo: refused to run it" in err and "--yes" in err
    assert "Traceback" not in err


@pytest.mark.parametrize("status", [0, 1, 7, 255])
def test_clean_install_runs_with_its_status_passed_through(fakes, status):
    env, logs = fakes
    target = b"d \xff".decode("utf-8", "surrogateescape")
    result = korlo_run(env, "pip", "install", "requests", "--target", target, "--pre",
                       status=status)
    assert result.returncode == status
    # argv reaches the real program untouched, bytes that are not UTF-8 included.
    assert ran(logs, "pip") == [b"install", b"requests", b"--target", b"d \xff", b"--pre"]
    assert result.stderr == b"" and result.stdout == b""


def test_yes_runs_a_suspicious_install(fakes):
    env, logs = fakes
    result = korlo_run(env, "npm", "i", "lodahs", status=3, options=["--yes"])
    assert result.returncode == 3
    assert ran(logs, "npm") == [b"i", b"lodahs"]
    err = result.stderr.decode()
    assert "SUSPICIOUS" in err and "running it anyway (--yes)" in err


def test_source_override_runs_with_a_warning(fakes):
    env, logs = fakes
    result = korlo_run(env, "pip", "install", "-i", "https://198.51.100.7/simple", "requests")
    assert result.returncode == 0
    assert ran(logs, "pip") is not None
    assert b"dependency-confusion" in result.stderr


@pytest.mark.parametrize("command,status", [
    (["true"], 0),
    (["false"], 1),
    (["sh", "-c", "exit 42"], 42),
    (["no-such-program-korlo-test"], 127),
])
def test_other_commands_run_as_they_are(fakes, command, status):
    env, _ = fakes
    result = korlo_run(env, *command)
    assert result.returncode == status
    if status == 127:
        assert result.stderr == b"korlo: cannot run no-such-program-korlo-test: " \
                                b"No such file or directory\n"


def _at_terminal(env, answer, *command):
    """Runs korlo run with a terminal as stdin and stderr, answering the prompt."""
    master, slave = os.openpty()
    proc = subprocess.Popen([str(KORLO), "run", "--", *command], env=env, stdin=slave,
                            stdout=subprocess.PIPE, stderr=slave)
    os.close(slave)
    seen = b""
    deadline = time.monotonic() + 60  # only stops a hang
    while b"[y/N]" not in seen and time.monotonic() < deadline:
        if select.select([master], [], [], 1)[0]:
            try:
                seen += os.read(master, 4096)
            except OSError:
                break
    os.write(master, answer)
    proc.wait(timeout=60)
    try:
        while select.select([master], [], [], 0.2)[0]:
            seen += os.read(master, 4096)
    except OSError:
        pass
    os.close(master)
    return proc.returncode, seen


@pytest.mark.parametrize("answer,status,runs", [(b"y\n", 5, True), (b"\n", 1, False),
                                                (b"no\n", 1, False)])
def test_confirmation_at_a_terminal(fakes, answer, status, runs):
    env, logs = fakes
    code, seen = _at_terminal(dict(env, FAKE_STATUS="5"), answer, "pip", "install", "reqests")
    assert b"install anyway? [y/N]" in seen
    assert code == status
    assert (ran(logs, "pip") is not None) == runs


# --------------------------------------------------------------------------------- shell-init

def test_shell_init_functions_in_bash(fakes):
    env, logs = fakes
    script = f"""
        eval "$('{KORLO}' shell-init bash)"
        type -t pip npm cargo | tr '\\n' ' '; echo
        pip install reqests; echo "typo=$?"
        FAKE_STATUS=9 pip install requests; echo "clean=$?"
        npm i lodahs 2>/dev/null; echo "npm=$?"
        cargo --version; echo "other=$?"
        FAKE_STATUS=4 '{KORLO}' run --yes -- npm i lodahs 2>/dev/null; echo "yes=$?"
    """
    result = subprocess.run(["bash", "--norc", "--noprofile", "-c", script], env=env,
                            capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
    out = result.stdout.decode().splitlines()
    assert out == ["function function function ", "typo=1", "clean=9", "npm=1", "other=0",
                   "yes=4"]
    # The function reached the real (fake) pip through korlo run, once, without recursion.
    assert ran(logs, "pip") == [b"install", b"requests"]
    assert ran(logs, "npm") == [b"i", b"lodahs"]  # only the --yes run
    assert ran(logs, "cargo") == [b"--version"]
    assert b"refused to run it" in result.stderr


def test_shell_init_replaces_an_alias_of_the_same_name(fakes):
    env, logs = fakes
    script = f"""
        shopt -s expand_aliases
        alias pip='pip --alias'
        eval "$('{KORLO}' shell-init bash)"
        pip install six; echo "status=$?"
    """
    result = subprocess.run(["bash", "--norc", "-c", script], env=env, capture_output=True,
                            timeout=120, stdin=subprocess.DEVNULL)
    assert result.stdout.decode().splitlines() == ["status=0"]
    assert ran(logs, "pip") == [b"install", b"six"]


@pytest.mark.parametrize("shell", ["bash", "zsh", "fish"])
def test_shell_init_wraps_every_manager(shell):
    result = subprocess.run([str(KORLO), "shell-init", shell], capture_output=True, timeout=120)
    assert result.returncode == 0
    text = result.stdout.decode()
    for name in MANAGERS:
        assert f"run -- {name} " in text
    if shutil.which(shell) and shell != "bash":
        check = ["zsh", "-n"] if shell == "zsh" else ["fish", "--no-execute"]
        assert subprocess.run(check, input=result.stdout, timeout=120).returncode == 0
