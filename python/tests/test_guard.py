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
MANAGERS = ("pip", "pip3", "uv", "poetry", "npm", "npx", "yarn", "pnpm", "bun", "cargo",
            "python", "python3", "python3.12")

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
    if shell != "bash":
        if not shutil.which(shell):
            pytest.skip(f"{shell} is not installed")
        check = ["zsh", "-n"] if shell == "zsh" else ["fish", "--no-execute"]
        # The shell itself is not what a sanitized run looks at: it starts without the
        # sanitizer runtime the test run preloads.
        env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
        assert subprocess.run(check, input=result.stdout, env=env, timeout=120).returncode == 0


# ------------------------------------------------ what gets past the functions, and the shims

CHILD = """#!/bin/sh
pip install "$1"
"""

# (what the shell runs, the fake that must not run when it is a typo)
ROUTES = [
    ("python -m pip install {}", "python"),
    ("python3 -Im pip install {}", "python3"),
    ("python3.12 -mpip install --user {}", "python3.12"),
    ("uv pip install {}", "uv"),
    ("pip3 install {}", "pip3"),
]


def _guarded(tmp_path, env, how):
    """Shell lines that put the guard in place: the functions of shell-init, or shims."""
    if how == "functions":
        return f"eval \"$('{KORLO}' shell-init bash)\"\n"
    shims = tmp_path / "shims"
    made = subprocess.run([str(KORLO), "shims", str(shims)], env=env, capture_output=True,
                          timeout=120)
    assert made.returncode == 0, made.stderr
    return f"export PATH='{shims}':\"$PATH\"\n"


def _bash(env, script):
    return subprocess.run(["bash", "--norc", "--noprofile", "-c", script], env=env,
                          capture_output=True, timeout=120, stdin=subprocess.DEVNULL)


@pytest.mark.parametrize("how", ["functions", "shims"])
@pytest.mark.parametrize("line,fake", ROUTES)
def test_guard_catches_every_route_and_runs_the_clean_one(tmp_path, fakes, how, line, fake):
    env, logs = fakes
    script = _guarded(tmp_path, env, how) + f"""
        {line.format("reqests")}; echo "typo=$?"
        FAKE_STATUS=6 {line.format("requests")}; echo "clean=$?"
    """
    result = _bash(env, script)
    assert result.stdout.decode().splitlines() == ["typo=1", "clean=6"], result.stderr
    assert b"refused to run it" in result.stderr
    # Only the clean one ran, once: the guard reached the real (fake) program.
    assert ran(logs, fake)[-1] == b"requests"


@pytest.mark.parametrize("how,caught", [("functions", False), ("shims", True)])
def test_a_path_looked_up_on_path_is_caught_by_shims_only(tmp_path, fakes, how, caught):
    # which finds the real program past a shell function; a shim is what PATH holds.
    env, logs = fakes
    script = _guarded(tmp_path, env, how) + """
        p=$(which pip); "$p" install reqests; echo "status=$?"
    """
    result = _bash(env, script)
    assert result.stdout.decode().splitlines() == [f"status={1 if caught else 0}"]
    assert (ran(logs, "pip") is None) == caught


@pytest.mark.parametrize("how,shell", [("functions", "bash"), ("shims", "bash"),
                                       ("shims", "sh")])
def test_a_child_script_is_caught(tmp_path, fakes, how, shell):
    env, logs = fakes
    child = tmp_path / "child.sh"
    child.write_text(CHILD)
    script = _guarded(tmp_path, env, how) + f"""
        {shell} '{child}' reqests; echo "typo=$?"
        FAKE_STATUS=3 {shell} '{child}' requests; echo "clean=$?"
    """
    result = _bash(env, script)
    assert result.stdout.decode().splitlines() == ["typo=1", "clean=3"], result.stderr
    assert ran(logs, "pip") == [b"install", b"requests"]


@pytest.mark.parametrize("how", ["functions", "shims"])
@pytest.mark.parametrize("args,routed", [
    (["-m", "pip", "install", "requests"], True),
    (["-c", "print(1)"], False),
    (["script.py", "-m", "pip"], False),
    (["-mjson.tool"], False),
    (["-W", "ignore", "x.py"], False),
    (["-", "-m", "pip"], False),
])
def test_python_without_pip_goes_straight_to_the_interpreter(tmp_path, fakes, how, args,
                                                             routed):
    env, logs = fakes
    script = _guarded(tmp_path, env, how)
    # A stand-in korlo, first on the import path once the guard is in place, shows whether
    # the interpreter was reached through korlo (status 99) or directly (the fake's 5).
    stub = tmp_path / "stub" / "korlo"
    stub.mkdir(parents=True)
    (stub / "__init__.py").write_text("")
    (stub / "cli.py").write_text("def main():\n    return 99\n")
    (stub / "__main__.py").write_text("import sys\nsys.exit(99)\n")
    words = " ".join(f"'{a}'" for a in args)
    script += f"""
        export PYTHONPATH='{stub.parent}'
        FAKE_STATUS=5 python3 {words} < /dev/null; echo "status=$?"
    """
    result = _bash(env, script)
    assert result.stdout.decode().splitlines() == [f"status={99 if routed else 5}"], \
        result.stderr
    assert ran(logs, "python3") == (None if routed else [a.encode() for a in args])


def test_shims_pass_through_to_the_program_after_their_folder(tmp_path, fakes):
    env, logs = fakes
    first, second = tmp_path / "a", tmp_path / "b"
    for folder in (first, second):
        assert subprocess.run([str(KORLO), "shims", str(folder)], capture_output=True,
                              timeout=120).returncode == 0
    # Two folders of shims (one of them twice, and written another way) still end at the
    # real program, once.
    path = f"{first}:{second}/:{first}/.:{env['PATH']}"
    result = subprocess.run(["npm", "i", "lodash"], env=dict(env, PATH=path, FAKE_STATUS="4"),
                            capture_output=True, timeout=120)
    assert result.returncode == 4
    assert ran(logs, "npm") == [b"i", b"lodash"]
    alone = subprocess.run([str(first / "cargo"), "--version"],
                           env=dict(env, PATH=str(first)), capture_output=True, timeout=120)
    assert alone.returncode == 127
    assert b"cargo: not found on PATH after" in alone.stderr


def test_shims_never_replace_a_program_of_their_own_name(tmp_path):
    folder = tmp_path / "bin"
    folder.mkdir()
    (folder / "npm").write_text("#!/bin/sh\necho mine\n")
    result = subprocess.run([str(KORLO), "shims", str(folder)], capture_output=True, timeout=120)
    assert result.returncode == 3
    assert b"is not a korlo shim; not replaced" in result.stderr
    assert (folder / "npm").read_text() == "#!/bin/sh\necho mine\n"
    (folder / "npm").unlink()
    for _ in range(2):  # its own shims it rewrites
        assert subprocess.run([str(KORLO), "shims", str(folder)], capture_output=True,
                              timeout=120).returncode == 0


@pytest.mark.parametrize("shell,load", [
    ("zsh", "eval \"$('{korlo}' shell-init zsh)\""),
    ("fish", "'{korlo}' shell-init fish | source"),
])
def test_zsh_and_fish_functions_catch_python_m_pip(fakes, shell, load):
    if not shutil.which(shell):
        pytest.skip(f"{shell} is not installed")
    env, logs = fakes
    status = "$status" if shell == "fish" else "$?"
    script = load.format(korlo=KORLO) + f"""
        python3 -m pip install reqests; echo "typo={status}"
        python3.12 -Im pip install requests; echo "clean={status}"
        uv pip install reqests; echo "uv={status}"
        FAKE_STATUS=5 python -c 'print(1)'; echo "other={status}"
    """
    result = subprocess.run([shell, "-c", script], env=env, capture_output=True, timeout=120,
                            stdin=subprocess.DEVNULL)
    assert result.stdout.decode().splitlines() == ["typo=1", "clean=0", "uv=1", "other=5"], \
        result.stderr
    assert ran(logs, "python3") is None
    assert ran(logs, "python3.12") == [b"-Im", b"pip", b"install", b"requests"]
    assert ran(logs, "python") == [b"-c", b"print(1)"]
