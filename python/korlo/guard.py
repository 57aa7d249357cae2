"""korlo run: check a command's installs, then run it in place of korlo or refuse; and
korlo shell-init: shell functions that send the package managers through korlo run."""

from __future__ import annotations

import os
import sys

# The package managers the shell functions wrap. Each function calls korlo run, which runs
# the real program found on PATH by execvp: a shell function is never found that way, so the
# function cannot call itself.
WRAPPED = ("pip", "pip3", "uv", "uvx", "poetry", "pdm", "pipx", "npm", "npx", "yarn", "pnpm",
           "bun", "bunx", "cargo")
SHELLS = ("bash", "zsh", "fish")


class Refused(Exception):
    """The user declined at the prompt."""


def _confirm(err) -> bool:
    """Asks at the terminal; anything but yes is no."""
    err.write("korlo: install anyway? [y/N] ")
    err.flush()
    try:
        answer = sys.stdin.readline(64)
    except (OSError, ValueError, UnicodeDecodeError):
        return False
    return answer.strip().lower() in ("y", "yes")


def run(command: list[str], threshold: int, yes: bool, err, allow: tuple = (),
        notes: list[str] | None = None) -> int:
    """Checks ``command``; runs it (never returns) when clean, allowed or confirmed."""
    from korlo.commands.check import check_argv, exit_status

    report = check_argv(command, threshold, allow=allow)
    report["warnings"] = notes or []
    status = exit_status(report)
    says_something = status or report["warnings"] or any(c["warnings"]
                                                         for c in report["commands"])
    if says_something:
        from korlo.commands.render import render
        err.write(render(report))
    if status:
        if yes:
            err.write("korlo: running it anyway (--yes)\n")
        elif sys.stdin is not None and sys.stdin.isatty() and err.isatty() and _confirm(err):
            pass
        else:
            err.write("korlo: refused to run it; check the names above, or run it with "
                      "korlo run --yes -- ... to install anyway\n")
            return 1
    err.flush()
    if sys.stdout is not None:
        try:
            sys.stdout.flush()
        except (OSError, ValueError):
            pass
    try:
        os.execvp(command[0], command)
    except OSError as e:
        from korlo.commands.render import show
        err.write(f"korlo: cannot run {show(command[0])}: {e.strerror}\n")
        # As a shell reports a command it cannot run.
        return 127 if isinstance(e, FileNotFoundError) else 126
    return 126  # not reached: execvp returns only by raising


def _korlo_command() -> str:
    """How the shell functions call korlo: this very program by its absolute path when it is
    known, so neither PATH nor a function named korlo can put something else in its place."""
    script = sys.argv[0] if sys.argv else ""
    if os.path.basename(script) == "korlo" and os.path.isabs(script):
        return _quote(script)
    if os.path.basename(script) == "__main__.py":
        return f"{_quote(sys.executable)} -m korlo"
    return "korlo"


def _quote(text: str) -> str:
    return "'" + text.replace("'", "'\\''") + "'"


def shell_init(shell: str) -> str:
    korlo = _korlo_command()
    if shell == "fish":
        lines = [
            "# korlo shell-init fish: package managers go through korlo run, which checks what",
            "# they install before it runs them. Install with, in ~/.config/fish/config.fish:",
            "#     korlo shell-init fish | source",
        ]
        for name in WRAPPED:
            lines += [f"function {name} --wraps {name} --description '{name}, checked by korlo'",
                      f"    command {korlo} run -- {name} $argv",
                      "end"]
        return "\n".join(lines) + "\n"
    rc = "~/.bashrc" if shell == "bash" else "~/.zshrc"
    lines = [
        f"# korlo shell-init {shell}: package managers go through korlo run, which checks what",
        f"# they install before it runs them. Install with, in {rc}:",
        f'#     eval "$(korlo shell-init {shell})"',
    ]
    for name in WRAPPED:
        # unalias first: an alias of the same name would be expanded in the definition.
        lines.append(f"unalias {name} 2>/dev/null")
        lines.append(f'function {name} {{ command {korlo} run -- {name} "$@"; }}')
    return "\n".join(lines) + "\n"
