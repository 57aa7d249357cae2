"""Files that hold commands rather than names: Dockerfiles (RUN lines in shell and exec form,
RUN heredocs, ENV index overrides) and GitHub Actions workflows (``run:`` steps). Each yields
shell text or words to check, with the line it came from; nothing in them is run."""

from __future__ import annotations

import os

from korlo.commands.depfiles import MAX_FILE_SIZE, Unreadable, read_text

DOCKERFILE, WORKFLOW = "Dockerfile", "workflow"
# A file with more heredocs than this in one RUN is read up to there, the rest reported.
MAX_HEREDOCS = 16


class Step:
    """One thing a file runs: shell text (``text``) or, for RUN's exec form, its words."""

    __slots__ = ("line", "text", "words", "env")

    def __init__(self, line: int, text: str | None = None, words: list[str] | None = None,
                 env: dict[str, str] | None = None):
        self.line = line
        self.text = text
        self.words = words
        self.env = env or {}


class CommandFile:
    __slots__ = ("path", "format", "steps", "warnings", "problems")

    def __init__(self, path: str, fmt: str):
        self.path = path
        self.format = fmt
        self.steps: list[Step] = []
        self.warnings: list[str] = []
        self.problems: list[str] = []


def kind_by_name(path: str) -> str | None:
    name = os.path.basename(path)
    lower = name.lower()
    if lower in ("dockerfile", "containerfile") or lower.endswith(".dockerfile") \
            or lower.startswith(("dockerfile.", "containerfile.")):
        return DOCKERFILE
    parts = path.replace("\\", "/").split("/")
    if lower.endswith((".yml", ".yaml")) and parts[-3:-1] == [".github", "workflows"]:
        return WORKFLOW
    return None


def kind_by_content(text: str) -> str | None:
    """A Dockerfile starts (after comments and parser directives) with FROM or ARG; a workflow
    is YAML with top-level ``jobs:`` whose steps hold ``run:`` or ``uses:``."""
    for line in text[:65536].splitlines():
        stripped = line.strip()
        if not stripped or stripped.startswith("#"):
            continue
        word = stripped.split(None, 1)[0].upper()
        if word in ("FROM", "ARG") and len(stripped.split()) >= 2:
            return DOCKERFILE
        break
    head = "\n" + text[:1 << 20]
    if "\njobs:" in head and ("run:" in head or "uses:" in head) and "steps:" in head:
        return WORKFLOW
    return None


def read(path: str, fmt: str, text: str | None = None, shown: str | None = None) -> CommandFile:
    found = CommandFile(shown or path, fmt)
    if text is None:
        try:
            text = read_text(path, MAX_FILE_SIZE)
        except Unreadable as why:
            found.problems.append(f"{found.path}: {why}")
            return found
    (_dockerfile if fmt == DOCKERFILE else _workflow)(text, found)
    return found


# --------------------------------------------------------------------------------- Dockerfile

_ENV_NAMES = ("PIP_INDEX_URL", "PIP_EXTRA_INDEX_URL", "PIP_FIND_LINKS", "PIP_TRUSTED_HOST",
              "UV_INDEX_URL", "UV_EXTRA_INDEX_URL", "UV_INDEX", "UV_DEFAULT_INDEX",
              "UV_FIND_LINKS", "NPM_CONFIG_REGISTRY", "YARN_REGISTRY",
              "YARN_NPM_REGISTRY_SERVER", "PDM_PYPI_URL", "POETRY_REPOSITORIES_",
              "CARGO_REGISTRIES_", "CARGO_REGISTRY_DEFAULT", "PIP_INDEX", "BUN_CONFIG_REGISTRY")


def _escape_char(lines: list[str]) -> str:
    """The line-continuation character: a backslash unless a ``# escape=`` directive at the
    top names another (a backtick, on Windows images)."""
    for line in lines[:16]:
        stripped = line.strip()
        if not stripped.startswith("#"):
            break
        key, eq, value = stripped[1:].partition("=")
        if eq and key.strip().lower() == "escape" and value.strip() in ("`", "\\"):
            return value.strip()
    return "\\"


def _heredoc_words(text: str) -> list[tuple[str, bool]]:
    """The delimiters of the heredocs that ``text`` opens (``<<EOT``, ``<<-"EOT"``), each
    with whether its body's leading tabs are stripped."""
    out = []
    i = 0
    while len(out) < MAX_HEREDOCS:
        at = text.find("<<", i)
        if at < 0:
            break
        i = at + 2
        if text[i:i + 1] == "<":  # a here-string, <<<
            i += 1
            continue
        dash = text[i:i + 1] == "-"
        if dash:
            i += 1
        j = i
        while j < len(text) and text[j] not in " \t;&|<>()":
            j += 1
        word = text[i:j].strip("'\"")
        if word:
            out.append((word, dash))
        i = j
    return out


def _dockerfile(text: str, found: CommandFile) -> None:
    lines = text.splitlines()
    escape = _escape_char(lines)
    env: dict[str, str] = {}
    i = 0
    while i < len(lines):
        first = i + 1
        logical, i = _instruction(lines, i, escape)
        stripped = logical.strip()
        if not stripped or stripped.startswith("#"):
            continue
        keyword, _, rest = stripped.partition(" ")
        keyword = keyword.upper()
        rest = rest.strip()
        if keyword == "ONBUILD":
            keyword, _, rest = rest.partition(" ")
            keyword, rest = keyword.upper(), rest.strip()
        if keyword == "FROM":
            env = {}  # each stage starts from its image's environment
        elif keyword == "ENV":
            for name, value in _env_pairs(rest):
                env[name] = value
                if name.upper().startswith(_ENV_NAMES):
                    found.warnings.append(
                        f"{found.path}:{first}: ENV {name}={value}: packages may come from a "
                        f"source other than the public registry (dependency-confusion risk)")
        elif keyword == "RUN":
            i = _run(rest, lines, i, first, escape, env, found)


def _instruction(lines: list[str], i: int, escape: str) -> tuple[str, int]:
    """One instruction from ``lines[i]``, its continuation lines joined (comment lines inside
    it dropped, as Docker does); the index after it."""
    parts = []
    while i < len(lines):
        line = lines[i]
        i += 1
        if parts and line.lstrip().startswith("#"):
            continue
        if line.rstrip().endswith(escape) and not line.lstrip().startswith("#"):
            parts.append(line.rstrip()[:-1])
            continue
        parts.append(line)
        break
    return " ".join(parts), i


def _env_pairs(rest: str) -> list[tuple[str, str]]:
    """``ENV A=1 B="two words"`` or the old ``ENV A one value``."""
    import shlex
    try:
        words = shlex.split(rest, posix=True)
    except ValueError:
        words = rest.split()
    if not words:
        return []
    if "=" not in words[0]:
        return [(words[0], " ".join(words[1:]))]
    return [tuple(w.split("=", 1)) for w in words if "=" in w]


def _run(rest: str, lines: list[str], i: int, first: int, escape: str, env: dict[str, str],
         found: CommandFile) -> int:
    """Adds the step of one RUN; returns the index after its heredoc bodies, if any."""
    # Flags first: RUN --mount=type=cache,target=/root/.cache --network=none ...
    while rest.startswith("--"):
        flag, _, rest = rest.partition(" ")
        rest = rest.lstrip()
    if rest.startswith("["):
        import json
        try:
            words = json.loads(rest)
        except ValueError:
            words = None
        if isinstance(words, list) and all(isinstance(w, str) for w in words) and words:
            found.steps.append(Step(first, words=words, env=dict(env)))
            return i
    heredocs = _heredoc_words(rest)
    if not heredocs:
        found.steps.append(Step(first, text=rest, env=dict(env)))
        return i
    bodies = []
    for word, dash in heredocs:
        body = []
        while i < len(lines):
            line = lines[i]
            i += 1
            if (line.lstrip("\t") if dash else line) == word:
                break
            body.append(line.lstrip("\t") if dash else line)
        else:
            found.problems.append(f"{found.path}:{first}: the heredoc {word} does not end; "
                                  f"the rest of the file was read as its body")
        bodies.append("\n".join(body))
    command = rest
    for word, _ in heredocs:
        command = command.replace(f"<<-{word}", "").replace(f"<<{word}", "")
        command = command.replace(f'<<-"{word}"', "").replace(f'<<"{word}"', "")
        command = command.replace(f"<<-'{word}'", "").replace(f"<<'{word}'", "")
    if not command.strip():
        # RUN <<EOT: the body is the script the image's shell runs.
        found.steps.append(Step(first, text=bodies[0], env=dict(env)))
        return i
    # RUN python3 <<EOT, RUN bash <<EOT: the command with its heredocs, read as the shell would.
    text = rest + "\n" + "\n".join(f"{body}\n{word}" for body, (word, _) in zip(bodies, heredocs))
    found.steps.append(Step(first, text=text, env=dict(env)))
    return i


# ----------------------------------------------------------------------------------- workflow

def _unquote(value: str) -> str:
    if len(value) >= 2 and value[0] == value[-1] == "'":
        return value[1:-1].replace("''", "'")
    if len(value) >= 2 and value[0] == value[-1] == '"':
        import json
        try:
            return json.loads(value)
        except ValueError:
            return value[1:-1]
    return value


def _strip_comment(value: str) -> str:
    if value.startswith(("'", '"')):
        return value
    at = value.find(" #")
    return value[:at].rstrip() if at >= 0 else value


def _workflow(text: str, found: CommandFile) -> None:
    """``run:`` values of a workflow, read line by line (a YAML subset: plain, quoted and
    block scalars, which is how steps are written); env keys that move the package index."""
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        stripped = line.lstrip()
        indent = len(line) - len(stripped)
        if stripped.startswith("- "):
            stripped = stripped[2:].lstrip()
            indent = len(line) - len(stripped)
        key, colon, value = stripped.partition(":")
        if not colon or (value and not value.startswith((" ", "\t"))):
            continue
        key = key.strip().strip("'\"")
        value = _strip_comment(value.strip())
        if key.upper().startswith(_ENV_NAMES) and value:
            found.warnings.append(
                f"{found.path}:{i}: {key}: {_unquote(value)}: packages may come from a source "
                f"other than the public registry (dependency-confusion risk)")
            continue
        if key != "run":
            continue
        first = i
        if value[:1] in ("|", ">"):
            body, i = _block(lines, i, indent)
            script = " ".join(b.strip() for b in body) if value[0] == ">" else "\n".join(body)
        else:
            # A plain or quoted scalar may go on, more indented, on the lines below.
            more = []
            while i < len(lines) and lines[i].strip() and \
                    len(lines[i]) - len(lines[i].lstrip()) > indent and \
                    not lines[i].lstrip().startswith("- "):
                more.append(lines[i].strip())
                i += 1
            script = _unquote(" ".join([value, *more]).strip())
        if script.strip():
            found.steps.append(Step(first, text=script))


def _block(lines: list[str], i: int, indent: int) -> tuple[list[str], int]:
    """The lines of a block scalar starting at ``lines[i]``: those more indented than its key
    (blank ones included), their common indentation removed."""
    body = []
    block_indent = None
    while i < len(lines):
        line = lines[i]
        if line.strip():
            this = len(line) - len(line.lstrip())
            if this <= indent:
                break
            if block_indent is None:
                block_indent = this
            body.append(line[min(block_indent, this):])
        else:
            body.append("")
        i += 1
    while body and not body[-1]:
        body.pop()
    return body, i
