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
    if report.get("malicious_packages"):
        # A package known to be malware is not a judgement call: no --yes, no prompt.
        err.write("korlo: refused to run it: it installs a known malicious package "
                  "(--yes and --allow do not apply)\n")
        return 1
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


# The interpreters whose ``-m pip`` goes through korlo run; everything else they are asked to
# do goes straight to the real program.
PYTHONS = ("python", "python3", *(f"python3.{minor}" for minor in range(8, 16)))

# Whether a python's arguments run pip: its options are read up to the first word that is not
# one (a script, -c's code), as the interpreter reads them.
_IS_PIP_SH = """__korlo_is_pip() {
    while [ $# -gt 0 ]; do
        case $1 in
            -m) [ "$2" = pip ] || [ "$2" = pip3 ]; return ;;
            -mpip|-mpip3) return 0 ;;
            -c|-m*|-) return 1 ;;
            -[!-]*m) [ "$2" = pip ] || [ "$2" = pip3 ]; return ;;
            -X|-W) shift ;;
            -*) ;;
            *) return 1 ;;
        esac
        shift
    done
    return 1
}"""

_IS_PIP_FISH = """function __korlo_is_pip --description 'whether python arguments run pip'
    set -l i 1
    while test $i -le (count $argv)
        switch $argv[$i]
            case -m
                set -l next (math $i + 1)
                test $next -le (count $argv); and contains -- $argv[$next] pip pip3
                return
            case -mpip -mpip3
                return 0
            case -c '-m*' -
                return 1
            case -X -W
                set i (math $i + 1)
            case '-*'
                # a cluster of flags ending in m (-Im pip) reads its module next
                if string match -qr -- '^-[^-]*m$' $argv[$i]
                    set -l next (math $i + 1)
                    test $next -le (count $argv); and contains -- $argv[$next] pip pip3
                    return
                end
            case '*'
                return 1
        end
        set i (math $i + 1)
    end
    return 1
end"""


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
        lines.append(_IS_PIP_FISH)
        for name in PYTHONS:
            lines += [f"function {name} --wraps {name} --description '{name}, its pip checked "
                      f"by korlo'",
                      "    if __korlo_is_pip $argv",
                      f"        command {korlo} run -- {name} $argv",
                      "    else",
                      f"        command {name} $argv",
                      "    end",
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
    lines.append(_IS_PIP_SH)
    for name in PYTHONS:
        lines.append(f"unalias {name} 2>/dev/null")
        lines.append(f'function {name} {{ if __korlo_is_pip "$@"; then command {korlo} run -- '
                     f'{name} "$@"; else command {name} "$@"; fi; }}')
    if shell == "bash":
        # Exported, the functions reach the bash scripts this shell starts too (not sh's).
        names = " ".join((*WRAPPED, "__korlo_is_pip", *PYTHONS))
        lines.append(f"export -f {names}")
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------------------------- shims

SHIM_MARK = "# korlo shim:"

_SHIM = """#!/bin/sh
{mark} {name} goes through korlo run (written by korlo shims; put its folder first on PATH)
dir={dir}
set -f
# The real {name} is the first on PATH after the last mention of this folder (the whole PATH
# when the folder is not on it), never this file. Each further folder of shims is reached at a
# later place on PATH than the one before, so a chain of them always ends.
real=
IFS=:
for d in $PATH; do
    [ -n "$d" ] || d=.
    if [ "$d" = "$dir" ] || [ "$d" -ef "$dir" ]; then
        real=
    elif [ -z "$real" ] && [ -f "$d/{name}" ] && [ -x "$d/{name}" ] && ! [ "$d/{name}" -ef "$0" ]; then
        real=$d/{name}
    fi
done
unset IFS
if [ -z "$real" ]; then
    echo "korlo: {name}: not found on PATH after $dir" >&2
    exit 127
fi
{body}
"""

_SHIM_RUN = 'exec {korlo} run -- "$real" "$@"'
_SHIM_PYTHON = _IS_PIP_SH + """
if __korlo_is_pip "$@"; then
    exec {korlo} run -- "$real" "$@"
fi
exec "$real" "$@"
"""


class ShimError(Exception):
    """A shim that could not be written; the message says why."""


def write_shims(directory: str) -> list[str]:
    """Writes one executable per guarded program into ``directory`` (made if missing); a file
    there that is not a shim of korlo's is left alone, and refused."""
    korlo = _korlo_command()
    try:
        os.makedirs(directory, exist_ok=True)
    except OSError as e:
        raise ShimError(f"cannot make {directory}: {e.strerror}") from None
    # The shims compare PATH's entries with the folder as written there: an absolute path.
    absolute = os.path.abspath(directory)
    written = []
    for name in (*WRAPPED, *PYTHONS):
        path = os.path.join(absolute, name)
        # replace, not format: the shell text is full of braces.
        body = (_SHIM_PYTHON if name in PYTHONS else _SHIM_RUN).replace("{korlo}", korlo)
        text = (_SHIM.replace("{mark}", SHIM_MARK).replace("{name}", name)
                .replace("{dir}", _quote(absolute)).replace("{body}", body))
        if os.path.lexists(path) and not _is_shim(path):
            raise ShimError(f"{path} exists and is not a korlo shim; not replaced")
        tmp = f"{path}.korlo-{os.getpid()}"
        try:
            fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o755)
            with os.fdopen(fd, "w", encoding="utf-8") as f:
                f.write(text)
            os.chmod(tmp, 0o755)
            os.replace(tmp, path)
        except OSError as e:
            try:
                os.unlink(tmp)
            except OSError:
                pass
            raise ShimError(f"cannot write {path}: {e.strerror}") from None
        written.append(name)
    return written


def _is_shim(path: str) -> bool:
    try:
        with open(path, "rb") as f:
            head = f.read(256)
    except OSError:
        return False
    lines = head.split(b"\n")
    return len(lines) > 1 and lines[1].startswith(SHIM_MARK.encode())
