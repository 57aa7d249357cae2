"""Install forms of the package managers, rewritten into the few the native parser reads.

``parse_command`` knows ``pip install``, ``python -m pip install``, ``npm/yarn/pnpm/bun add``,
``cargo install/add`` and apt. Everything else that installs (uv, poetry, pdm, pipx, npx,
``pip3.11``...) is mapped here onto one of those, so that the module still does the reading
of names and versions and ``check_typosquat`` the checking. Options whose values the module
would take for package names are dropped here, and those that move the source of packages
away from the default registry are kept as warnings.
"""

from __future__ import annotations

from korlo.commands.shell import UV_OPTIONS, Command, program_name, skip_options


class Plan:
    """What one command installs: words for ``parse_command``, files it reads, warnings."""

    __slots__ = ("form", "words", "names", "files", "locks", "warnings")

    def __init__(self, form: str, words: list[str] | None = None):
        self.form = form
        self.words = words
        # The words that name what is installed, as written: a folder, an archive or a URL
        # among them is read by the front end, which the module leaves without a name.
        self.names: list[str] = []
        self.files: list[tuple[str, str]] = []  # (format, path as written)
        # (format, paths): the first of the paths that exists is the lock the tool installs
        # from; without one it resolves from the manifest, which is in files.
        self.locks: list[tuple[str, tuple[str, ...]]] = []
        self.warnings: list[str] = []

    def manifest_and_lock(self, manifest: str, fmt: str, *locks: str) -> Plan:
        self.files.append((manifest, manifest))
        self.locks.append((fmt, locks))
        return self


_NPM_LOCKS = ("package-lock.json", ("npm-shrinkwrap.json", "package-lock.json"))
_NODE_LOCKS = {"npm": _NPM_LOCKS, "yarn": ("yarn.lock", ("yarn.lock",)),
               "pnpm": ("pnpm-lock.yaml", ("pnpm-lock.yaml",))}


def _warn_source(plan: Plan, option: str, value: str) -> None:
    plan.warnings.append(
        f"{option} {value}: packages may come from a source other than the public registry "
        f"(dependency-confusion risk)")


# Options (with their values) that change where packages come from.
_PY_SOURCE = frozenset({"-i", "--index-url", "--extra-index-url", "-f", "--find-links",
                        "--trusted-host", "--index", "--default-index", "--source",
                        "--no-index", "--pypi-mirror"})
_PY_FLAGS_OF_SOURCE = frozenset({"--no-index"})
_NODE_SOURCE = frozenset({"--registry"})
_RUST_SOURCE = frozenset({"--index", "--registry"})

# Options that take a value, per family (the value is never a package).
_PIP_VALUES = frozenset({
    "-r", "--requirement", "-c", "--constraint", "-t", "--target", "--platform",
    "--python-version", "--implementation", "--abi", "--root", "--prefix", "--src",
    "--upgrade-strategy", "-C", "--config-settings", "--global-option", "--install-option",
    "--no-binary", "--only-binary", "--progress-bar", "--root-user-action", "--report",
    "-i", "--index-url", "--extra-index-url", "-f", "--find-links", "--trusted-host",
    "--proxy", "--retries", "--timeout", "--exists-action", "--cert", "--client-cert",
    "--cache-dir", "--log", "--log-file", "--python", "--keyring-provider", "--use-feature",
    "--use-deprecated", "--group", "--index", "--default-index", "--index-strategy", "-p",
    "--override", "-b", "--build-constraint", "--extra", "--resolution", "--prerelease",
    "--link-mode", "--config-file", "--directory", "--project", "--python-platform",
    "--reinstall-package", "--upgrade-package", "-P", "--no-build-package",
    "--no-binary-package", "--only-binary-package", "--torch-backend", "--exclude-newer",
})
_UV_ADD_VALUES = _PIP_VALUES | frozenset({
    "--optional", "--rev", "--tag", "--branch", "--package", "--script", "-m", "--marker",
    "--bounds", "--with", "--from", "--with-requirements", "--with-editable", "--lfs",
    "--python-preference", "--refresh-package",
})
_POETRY_VALUES = frozenset({"-G", "--group", "-E", "--extras", "--python", "--platform",
                            "--source", "-C", "--directory", "-P", "--project", "--markers"})
_PDM_VALUES = frozenset({"-G", "--group", "-L", "--lockfile", "-p", "--project",
                         "--update-strategy", "-k", "--skip", "--venv", "--config-setting"})
_PIPX_VALUES = frozenset({"--spec", "--python", "--suffix", "--pip-args", "--index-url",
                          "-i", "--backend", "--global-option", "--preinstall",
                          "--fetch-python"})
_NPM_VALUES = frozenset({
    "--prefix", "--registry", "--cache", "--userconfig", "--globalconfig", "--tag",
    "-w", "--workspace", "--omit", "--include", "--install-strategy", "--loglevel", "--cwd",
    "--filter", "--dir", "-C", "--store-dir", "--network-concurrency", "--modules-folder",
    "--mutex", "--cache-folder", "--global-folder", "--otp", "--before", "--script-shell",
    "--virtual-store-dir", "--reporter", "--lockfile-dir", "--config", "--npm-client",
    "--backend", "--concurrent-scripts", "--trust",
})
_NPX_VALUES = _NPM_VALUES | frozenset({"-p", "--package", "-c", "--call"})
_CARGO_VALUES = frozenset({
    "--index", "--registry", "--branch", "--tag", "--rev", "-F", "--features", "--target",
    "--root", "-j", "--jobs", "--profile", "--config", "-Z", "--bin", "--example",
    "--manifest-path", "-p", "--package", "--rename", "--target-dir", "--color",
    "--lockfile-path",
})
_PIP_GLOBAL = (frozenset(), frozenset({"--log", "--proxy", "--retries", "--timeout",
                                       "--exists-action", "--cert", "--client-cert",
                                       "--cache-dir", "--python", "--keyring-provider"}))
# Values the module reads itself (a source or a version): kept in the words it gets.
_CARGO_KEEP = frozenset({"--git", "--path", "--version", "--vers"})

_ENV_SOURCES = ("PIP_INDEX_URL", "PIP_EXTRA_INDEX_URL", "PIP_FIND_LINKS", "PIP_TRUSTED_HOST",
                "UV_INDEX_URL", "UV_EXTRA_INDEX_URL", "UV_INDEX", "UV_DEFAULT_INDEX",
                "UV_FIND_LINKS", "NPM_CONFIG_REGISTRY", "YARN_REGISTRY",
                "YARN_NPM_REGISTRY_SERVER", "PDM_PYPI_URL", "POETRY_REPOSITORIES_",
                "CARGO_REGISTRIES_", "CARGO_REGISTRY_DEFAULT", "PIP_INDEX", "BUN_CONFIG_REGISTRY")


def _split_options(words: list[str], values: frozenset[str], plan: Plan,
                   sources: frozenset[str], keep: frozenset[str] = frozenset()
                   ) -> tuple[list[str], list[str], dict[str, list[str]]]:
    """(options kept for the module, positional words, values of the dropped options)."""
    kept: list[str] = []
    positional: list[str] = []
    taken: dict[str, list[str]] = {}
    i = 0
    only_positional = False
    while i < len(words):
        w = words[i]
        if only_positional or not w.startswith("-") or w == "-":
            positional.append(w)
            i += 1
            continue
        if w == "--":
            only_positional = True
            i += 1
            continue
        name, eq, value = w.partition("=")
        glued = ""
        if not eq and not w.startswith("--") and len(w) > 2 and w[:2] in values:
            name, glued = w[:2], w[2:]  # -rFILE, -iURL
        if name in values or name in keep:
            if eq or glued:
                value = value if eq else glued
                i += 1
            else:
                value = words[i + 1] if i + 1 < len(words) else ""
                i += 2
            if name in keep:
                kept += [name, value]
            taken.setdefault(name, []).append(value)
            if name in sources:
                _warn_source(plan, name, value)
            continue
        if name.startswith("--@") and name.endswith(":registry"):  # npm's per-scope registry
            value = value if eq else (words[i + 1] if i + 1 < len(words) else "")
            i += 1 if eq else 2
            _warn_source(plan, name, value)
            continue
        if name in sources:  # a flag such as --no-index
            plan.warnings.append(f"{name}: packages come from somewhere other than the "
                                 f"public registry (dependency-confusion risk)")
        kept.append(w)
        i += 1
    return kept, positional, taken


def _pip(plan: Plan, args: list[str], values: frozenset[str] = _PIP_VALUES) -> Plan:
    kept, names, taken = _split_options(args, values, plan, _PY_SOURCE)
    for option, fmt in (("-r", "requirements"), ("--requirement", "requirements"),
                        ("-c", "constraints"), ("--constraint", "constraints")):
        for path in taken.get(option, []):
            plan.files.append((fmt, path))
    plan.names = names
    # -e takes its value through the module, which reads it as the source.
    plan.words = ["pip", "install", *kept, *names] if names or "-e" in kept or any(
        w.startswith("--editable") for w in kept) else None
    return plan


def _npm_install(plan: Plan, tool: str, args: list[str]) -> Plan:
    kept, names, _ = _split_options(args, _NPM_VALUES, plan, _NODE_SOURCE)
    plan.names = names
    if names:
        plan.words = [tool, "install" if tool == "npm" else "add", *kept, *names]
    else:
        plan.files.append(("package.json", "package.json"))
        if tool in _NODE_LOCKS:
            plan.locks.append(_NODE_LOCKS[tool])
    return plan


def _runner(plan: Plan, args: list[str], values: frozenset[str], package_options: tuple,
            family: str) -> Plan:
    """npx/bunx/pnpm dlx/uvx/pipx run: the packages named by an option, else the command."""
    _, positional, taken = _split_options(args, values, plan,
                                          _NODE_SOURCE if family == "node" else _PY_SOURCE)
    names = [v for option in package_options for v in taken.get(option, [])]
    if not names and positional:
        names = [positional[0]]
    if not names:
        return plan
    plan.words = ["npm", "install", *names] if family == "node" else ["pip", "install", *names]
    return plan


def _python_m_pip(words: list[str]) -> list[str] | None:
    """The pip arguments of ``python3.12 [-opts] -m pip ARGS`` or None."""
    i = 1
    while i < len(words):
        w = words[i]
        if w in ("-mpip", "-mpip3"):
            return words[i + 1:]
        # -m, alone or closing a cluster of flags (-Im): the module is the next word.
        if w == "-m" or (w[:1] == "-" and w[1:2] not in ("-", "m") and w.endswith("m")
                         and "c" not in w and "X" not in w and "W" not in w):
            if i + 1 < len(words) and words[i + 1] in ("pip", "pip3"):
                return words[i + 2:]
            return None
        if w.startswith("-m") or w.startswith("-c"):
            return None
        if w in ("-X", "-W"):
            i += 2
        elif w.startswith("-") and len(w) > 1:
            i += 1
        else:
            return None
    return None


def _is_python(program: str) -> bool:
    if program == "py":
        return True
    rest = program.removeprefix("python")
    return rest != program and (rest == "" or rest.replace(".", "").isdigit())


def _is_pip(program: str) -> bool:
    rest = program.removeprefix("pip")
    return rest != program and (rest == "" or rest.replace(".", "").isdigit())


# download and wheel install nothing, yet fetch the same packages and run an sdist's build code.
_PIP_FETCHES = (["install"], ["download"], ["wheel"])


def plan(command: Command) -> Plan | None:
    """The install that ``command`` (wrappers already removed) performs, or None."""
    words = command.words
    program = program_name(words[0])
    args = words[1:]
    sub = args[0] if args else ""
    result = _plan(program, args, sub, words)
    if result is not None:
        for name, value in command.env.items():
            if name.upper().startswith(_ENV_SOURCES):
                _warn_source(result, name, value)
    return result


def _plan(program: str, args: list[str], sub: str, words: list[str]) -> Plan | None:
    if _is_pip(program):
        pip_args = skip_options(args, _PIP_GLOBAL)
        if pip_args[:1] in _PIP_FETCHES:
            return _pip(Plan(f"pip {pip_args[0]}"), pip_args[1:])
        return None
    if _is_python(program):
        pip_args = skip_options(_python_m_pip(words) or [], _PIP_GLOBAL)
        if pip_args[:1] in _PIP_FETCHES:
            return _pip(Plan(f"python -m pip {pip_args[0]}"), pip_args[1:])
        return None
    if program == "uv":
        return _uv(args)
    if program == "uvx":
        return _runner(Plan("uvx"), args, _UV_ADD_VALUES, ("--from", "--with"), "python")
    if program == "poetry" and sub == "add":
        return _pip(Plan("poetry add"), args[1:], _POETRY_VALUES)
    if program == "poetry" and sub in ("install", "sync"):
        return Plan(f"poetry {sub}").manifest_and_lock("pyproject.toml", "poetry.lock",
                                                       "poetry.lock")
    if program == "pdm" and sub == "add":
        return _pip(Plan("pdm add"), args[1:], _PDM_VALUES)
    if program == "pdm" and sub in ("install", "sync"):
        plan_ = Plan(f"pdm {sub}")
        _, _, taken = _split_options(args[1:], _PDM_VALUES, plan_, _PY_SOURCE)
        lock = (taken.get("-L") or taken.get("--lockfile") or ["pdm.lock"])[-1]
        return plan_.manifest_and_lock("pyproject.toml", "pdm.lock", lock)
    if program == "pipenv":
        return _pipenv(args, sub)
    if program == "pipx":
        if sub in ("install", "inject", "upgrade"):
            plan_ = Plan(f"pipx {sub}")
            _, names, taken = _split_options(args[1:], _PIPX_VALUES, plan_, _PY_SOURCE)
            if sub == "inject":
                names = names[1:]  # the first is the venv to inject into
            names += taken.get("--spec", [])
            plan_.words = ["pip", "install", *names] if names else None
            return plan_
        if sub == "run":
            return _runner(Plan("pipx run"), args[1:], _PIPX_VALUES, ("--spec",), "python")
        return None
    if program in ("npm", "pnpm", "yarn", "bun"):
        return _node(program, args, sub)
    if program in ("npx", "bunx"):
        return _runner(Plan(program), args, _NPX_VALUES, ("-p", "--package"), "node")
    if program == "cargo" and sub in ("install", "add"):
        plan_ = Plan(f"cargo {sub}")
        kept, names, _ = _split_options(args[1:], _CARGO_VALUES, plan_, _RUST_SOURCE,
                                        _CARGO_KEEP)
        plan_.words = ["cargo", sub, *kept, *names]
        return plan_
    if program in ("apt", "apt-get", "aptitude"):
        return Plan(f"{program} install", words) if sub == "install" else None
    return None


def _uv(args: list[str]) -> Plan | None:
    # uv's global options may stand before its subcommand.
    rest = skip_options(args, UV_OPTIONS)
    if not rest:
        return None
    sub = rest[0]
    if sub == "pip" and rest[1:2] == ["install"]:
        return _pip(Plan("uv pip install"), rest[2:])
    if sub == "pip" and rest[1:2] == ["sync"]:
        plan_ = Plan("uv pip sync")
        _, files, _ = _split_options(rest[2:], _PIP_VALUES, plan_, _PY_SOURCE)
        plan_.files += [("requirements", f) for f in files]
        return plan_
    if sub == "add":
        return _pip(Plan("uv add"), rest[1:], _UV_ADD_VALUES)
    if sub == "sync":
        plan_ = Plan("uv sync")
        _split_options(rest[1:], _UV_ADD_VALUES, plan_, _PY_SOURCE)
        return plan_.manifest_and_lock("pyproject.toml", "uv.lock", "uv.lock")
    if sub == "tool" and rest[1:2] == ["install"]:
        plan_ = Plan("uv tool install")
        kept, names, taken = _split_options(rest[2:], _UV_ADD_VALUES, plan_, _PY_SOURCE)
        names = names[:1] + taken.get("--with", []) + taken.get("--from", [])
        plan_.words = ["pip", "install", *names] if names else None
        return plan_
    if sub == "tool" and rest[1:2] == ["run"]:
        return _runner(Plan("uv tool run"), rest[2:], _UV_ADD_VALUES, ("--from", "--with"),
                       "python")
    return None


def _node(program: str, args: list[str], sub: str) -> Plan | None:
    if program == "yarn" and sub == "global" and args[1:2] == ["add"]:
        return _npm_install(Plan("yarn global add"), "yarn", args[2:])
    if program in ("yarn", "pnpm") and sub == "dlx":
        return _runner(Plan(f"{program} dlx"), args[1:], _NPX_VALUES, ("-p", "--package"),
                       "node")
    if program == "npm" and sub in ("exec", "x"):
        return _runner(Plan(f"npm {sub}"), args[1:], _NPX_VALUES, ("-p", "--package"), "node")
    if program == "bun" and sub == "x":
        return _runner(Plan("bun x"), args[1:], _NPX_VALUES, ("-p", "--package"), "node")
    if program == "npm" and sub == "pack":
        # npm pack NAME fetches NAME from the registry (and runs a folder's prepack script);
        # without a name it packs the project at hand, which installs nothing.
        plan_ = Plan("npm pack")
        kept, names, _ = _split_options(args[1:], _NPM_VALUES, plan_, _NODE_SOURCE)
        if not names:
            return None
        plan_.names = names
        plan_.words = ["npm", "install", *kept, *names]
        return plan_
    if program == "npm" and sub == "ci":
        plan_ = Plan("npm ci")
        _split_options(args[1:], _NPM_VALUES, plan_, _NODE_SOURCE)
        plan_.files.append(("package.json", "package.json"))
        plan_.locks.append(_NPM_LOCKS)
        return plan_
    installs = {"npm": ("install", "i", "add", "isntall", "in", "ins", "inst", "insta",
                        "instal", "isnt", "isnta", "isntal"),
                "yarn": ("add",), "pnpm": ("add", "install", "i"), "bun": ("add", "a",
                                                                         "install", "i")}
    if sub in installs[program]:
        return _npm_install(Plan(f"{program} {sub}"), program, args[1:])
    if program == "yarn" and (sub in ("", "install") or sub.startswith("-")):
        return Plan("yarn install").manifest_and_lock("package.json", "yarn.lock", "yarn.lock")
    return None


_PIPENV_VALUES = frozenset({"--python", "--pypi-mirror", "-r", "--requirements",
                            "--categories", "--extra-pip-args", "-i", "--index"})


def _pipenv(args: list[str], sub: str) -> Plan | None:
    if sub == "sync":
        return Plan("pipenv sync").manifest_and_lock("Pipfile", "Pipfile.lock", "Pipfile.lock")
    if sub != "install":
        return None
    plan_ = Plan("pipenv install")
    _, names, taken = _split_options(args[1:], _PIPENV_VALUES, plan_, _PY_SOURCE)
    for path in taken.get("-r", []) + taken.get("--requirements", []):
        plan_.files.append(("requirements", path))
    if names:
        plan_.words = ["pip", "install", *names]
        return plan_
    return plan_.manifest_and_lock("Pipfile", "Pipfile.lock", "Pipfile.lock")


def quote_for_parser(words: list[str]) -> str:
    """Joins words into a line that ``parse_command`` splits back into the same words.

    Its reader knows blanks, tabs and the two quote characters, and no escapes. A word holding
    both quote characters cannot be written for it; no package name holds either, so such a
    word keeps only its double quotes.
    """
    out = []
    for w in words:
        if w and not any(ch in w for ch in " \t'\""):
            out.append(w)
        elif "'" not in w:
            out.append(f"'{w}'")
        elif '"' not in w:
            out.append(f'"{w}"')
        else:
            out.append("'" + w.replace("'", "") + "'")
    return " ".join(out)
