"""korlo check: the commands of a line (or the argv of korlo run, or dependency files) turned
into one report of the packages they install, each checked by the module's check_typosquat
and the front end's own signals."""

from __future__ import annotations

import gc
import os

from korlo.commands import depfiles, forms
from korlo.commands.shell import Command, Reading, is_dynamic, read_line, unwrap_all

CHECKED_ECOSYSTEMS = ("python", "node", "rust")
# Closest popular names are shown below this distance (1 - the module's 0.85 similarity
# bar); further off, a name like jellyfish has nothing to do with its "closest" urllib3.
CLOSE = 0.15
# Longer names get no transposition pass: no popular name is that long, and each swap costs a
# call into the module.
MAX_SWAP_LENGTH = 64

_core = None


def core():
    """The native module, imported on first use: commands that install nothing never load it."""
    global _core
    if _core is None:
        from korlo import korlo_core
        _core = korlo_core
    return _core


def valid_text(text: str) -> str:
    """``text`` with lone surrogates (bytes of argv that are not UTF-8) as U+FFFD, so that the
    module, which takes UTF-8, can read it."""
    if text.isascii():
        return text
    try:
        text.encode("utf-8")
        return text
    except UnicodeEncodeError:
        return "".join("\ufffd" if 0xD800 <= ord(c) <= 0xDFFF else c for c in text)


class Checker:
    """Checks names one by one and keeps the counts of the report."""

    def __init__(self, threshold: int, allow: tuple = ()):
        self.threshold = threshold
        # (name, why) pairs: names the user vouches for, shown as allowed rather than flagged.
        self.allow = tuple((a, "--allow") if isinstance(a, str) else a for a in allow)
        self._allowed: dict[str, dict[str, str]] = {}
        self.suspicious = 0
        self.unchecked = 0
        self.packages = 0
        self.allowed = 0
        self._cache: dict[tuple[str, str], tuple] = {}
        self.malicious = 0
        self._malicious = None

    def _records(self):
        if self._malicious is None:
            from korlo.commands.malicious import Records
            self._malicious = Records()
        return self._malicious

    def package(self, req: dict) -> dict:
        """The report entry of one requirement, verdict included."""
        entry = dict(req)
        entry.update(typosquat=None, transposition=None, verdict="skipped", established=False)
        name, ecosystem = req["name"], req["ecosystem"]
        self.packages += 1
        if req.get("local") is not None:
            return self._scanned(entry)
        if ecosystem in ("python", "node") and not is_dynamic(name) and name:
            # Known malicious first: no allow list and no resemblance makes such a name ok.
            checked = name.split("[", 1)[0] if ecosystem == "python" else name
            record, listed = self._records().match(checked, req["version"], ecosystem)
            if record is not None:
                entry["verdict"] = "malicious"
                entry["malicious"] = {"id": record.get("id"), "summary": record.get("summary")}
                self.malicious += 1
                self.suspicious += 1
                return entry
            if listed:
                entry["listed_malicious"] = [r.get("id") for r in listed]
        why_not = self._unchecked_reason(name, ecosystem, req["note"])
        if why_not is not None:
            entry["note"] = why_not
            entry["verdict"] = "unchecked"
            self.unchecked += 1
            return entry
        if req["note"] is not None or ecosystem not in CHECKED_ECOSYSTEMS:
            entry["note"] = req["note"] or f"{ecosystem} package, not checked"
            return entry
        checked = name.split("[", 1)[0] if ecosystem == "python" else name
        verdict, swapped = self._check(checked, ecosystem)
        entry["typosquat"] = verdict
        entry["transposition"] = swapped
        entry["verdict"] = "ok"
        if verdict["is_suspect"] or swapped is not None:
            # Looked up only for a name already flagged: a clean check never reads the lists.
            from korlo.commands.established import is_established
            if is_established(checked, ecosystem):
                entry["established"] = True
            elif (why := self._allowed_why(checked, ecosystem)) is not None:
                entry["verdict"] = "allowed"
                entry["allowed_by"] = why
                self.allowed += 1
            else:
                entry["verdict"] = "suspicious"
                self.suspicious += 1
        return entry

    def _scanned(self, entry: dict) -> dict:
        """A folder or archive being installed: korlo scan's verdict on it, which refuses
        as a typosquat does; no allow list vouches for code."""
        from korlo.commands.locations import scan_local
        result = scan_local(entry.pop("local"), entry["name"])
        entry["scan"] = result
        if result["verdict"] == "unreadable":
            entry["verdict"] = "unchecked"
            entry["note"] = f"a local package korlo cannot scan: {result['why']}"
            self.unchecked += 1
        elif result["verdict"] == "fail":
            entry["verdict"] = "suspicious"
            self.suspicious += 1
        else:
            entry["verdict"] = "ok"
        return entry

    def _allowed_why(self, name: str, ecosystem: str) -> str | None:
        if not self.allow:
            return None
        # PyPI treats Foo_Bar and foo-bar as one project, so an allowed name does too; npm
        # names are lower case (a few old ones aside).
        key = core().normalize_package_name if ecosystem == "python" else str.lower
        table = self._allowed.get(ecosystem)
        if table is None:
            table = {}
            for allowed, why in self.allow:
                table.setdefault(key(allowed), why)
            self._allowed[ecosystem] = table
        return table.get(key(name))

    def _unchecked_reason(self, name: str, ecosystem: str, note: str | None) -> str | None:
        if is_dynamic(name):
            return "the name is only known when the shell runs the command"
        if "\ufffd" in valid_text(name):
            return "the name holds bytes that are not UTF-8"
        if not name and note is None and ecosystem in CHECKED_ECOSYSTEMS:
            return "empty name"
        return None

    def _check(self, name: str, ecosystem: str) -> tuple[dict, dict | None]:
        key = (name, ecosystem)
        if key not in self._cache:
            verdict = core().check_typosquat(name, ecosystem, self.threshold)
            swapped = None
            # A swap is two Levenshtein edits: it counts once the threshold allows two.
            if self.threshold >= 2 and not verdict["is_suspect"] and verdict["distance"] != 0.0:
                swapped = self._transposition(name, ecosystem)
            self._cache[key] = (verdict, swapped)
        return self._cache[key]

    def _transposition(self, name: str, ecosystem: str) -> dict | None:
        """The popular name that ``name`` is with two adjacent characters swapped, if any.
        check_typosquat reports distance 0.0 exactly when its query is a popular name, which
        is how the catalogue is consulted without a function of its own."""
        if len(name) > MAX_SWAP_LENGTH:
            return None
        check = core().check_typosquat
        for i in range(len(name) - 1):
            a, b = name[i], name[i + 1]
            if a == b:
                continue
            candidate = name[:i] + b + a + name[i + 2:]
            result = check(candidate, ecosystem, self.threshold)
            if result["distance"] == 0.0:
                popular = result["closest_match"] or candidate
                return {"popular": popular,
                        "reason": f"Adjacent characters swapped: '{a}{b}' in {name} is "
                                  f"'{b}{a}' in popular package {popular}"}
        return None


def _module_requirements(parsed: dict) -> list[dict]:
    """The module's packages as requirements, with the front end's readings added: PEP 508
    ``name @ url``, npm aliases ``a@npm:b``, cargo's ``name@version``."""
    ecosystem = parsed["ecosystem"]
    out = []
    for wanted in parsed["packages"]:
        name, version = wanted["name"], wanted["version"]
        if ecosystem == "python" and not is_dynamic(name):
            if "@" in name or ";" in name:
                req = depfiles.python_requirement(name)
                if req["version"] is None:
                    req["version"] = version
                out.append(req)
                continue
            out.append(depfiles.requirement(name, ecosystem, version))
        elif ecosystem == "node" and ("@npm:" in name or (version or "").startswith("npm:")):
            if "@npm:" in name:
                alias, _, target = name.partition("@npm:")
                wanted_text = "npm:" + target + (f"@{version}" if version else "")
            else:
                alias, wanted_text = name, version
            out.append(depfiles.node_requirement(alias, wanted_text))
        elif ecosystem == "rust" and "@" in name[1:]:
            crate, _, crate_version = name.partition("@")
            out.append(depfiles.requirement(crate, ecosystem, crate_version or version))
        else:
            out.append(depfiles.requirement(name, ecosystem, version))
    return out


def _with_locations(requirements: list[dict], names: list[str], ecosystem: str,
                    cwd: str) -> list[dict]:
    """The requirements with the folders, archives and URLs among ``names`` read by the front
    end: a local one is scanned, a URL checked by the name it carries (``#egg=``, its file's
    name), one that carries none left to the warning that it is not from the registry."""
    from korlo.commands import locations
    local, remote = [], []
    for word in names:
        if is_dynamic(word):
            continue
        if ecosystem == "python":
            if "@" in word.split("/", 1)[0] or ";" in word:
                continue  # name @ url: the module's name, read above
            if locations.is_local_python(word):
                local.append(word)
            elif locations.is_url(word):
                remote.append(word)
        elif ecosystem == "node" and locations.is_local_node(word):
            local.append(word)
    if not local and not remote:
        return requirements
    taken = set(local) | set(remote)
    out = [r for r in requirements if r["name"] not in taken]
    for word in local:
        req = depfiles.requirement(word, ecosystem)
        req["local"] = locations.local_path(word, cwd)
        out.append(req)
    for word in remote:
        carried = locations.name_of_location(word)
        if carried is not None:
            out.append(depfiles.requirement(carried[0], ecosystem, carried[1], source=word))
    return out


def _restore_bytes(requirements: list[dict], valid: list[str], original: list[str]) -> None:
    """Names the module read from words with bytes that are not UTF-8 get those bytes back
    (U+FFFD stood in for each, one character for one), so that they are shown as written."""
    changed = [(v, o) for v, o in zip(valid, original) if v != o]
    # The names come in the order of their words: the search goes on from the last word
    # matched rather than from the first word each time.
    at = 0
    for req in requirements:
        name = req["name"]
        if "\ufffd" not in name:
            continue
        for k in range(at, len(changed)):
            v, o = changed[k]
            pos = v.find(name)
            if pos >= 0:
                req["name"] = o[pos:pos + len(name)]
                at = k
                break


def _check_command(command: Command, checker: Checker, cwd: str) -> dict | None:
    plan = forms.plan(command)
    if plan is None:
        return None
    parsed = None
    requirements: list[dict] = []
    if plan.words is not None:
        valid = [valid_text(w) for w in plan.words]
        parsed = core().parse_command(forms.quote_for_parser(valid))
        if parsed is not None:
            requirements = _module_requirements(parsed)
            if valid != plan.words:
                _restore_bytes(requirements, valid, plan.words)
            requirements = _with_locations(requirements, plan.names, parsed["ecosystem"], cwd)
            # Without names, the report's own line says where the install comes from.
            if parsed["packages"] and parsed["source"].startswith(("url:", "git:")):
                plan.warnings.append(f"installs from {parsed['source']}, not from the registry")
    files = []
    problems = []
    for fmt, path in plan.files:
        if is_dynamic(path):
            problems.append(f"{path}: the file name is only known when the shell runs the "
                            f"command")
            continue
        full = path if os.path.isabs(path) else os.path.join(cwd, path)
        report = depfiles.read_file(full, fmt, shown=path)
        requirements += report.requirements
        plan.warnings.extend(report.warnings)
        problems += report.problems
        files.append(report.as_dict())
    for fmt, candidates in plan.locks:
        for path in candidates:
            full = path if os.path.isabs(path) else os.path.join(cwd, path)
            # A name os.lstat refuses (a NUL in pdm -L) is read, to be reported unreadable.
            if "\x00" in path or os.path.lexists(full):
                report = depfiles.read_file(full, fmt, shown=path)
                requirements += report.requirements
                plan.warnings.extend(report.warnings)
                problems += report.problems
                files.append(report.as_dict())
                break
    if parsed is None and not files and not problems:
        return None
    checker.unchecked += len(problems)
    return {
        "command": command.text,
        "via": command.via,
        "form": plan.form,
        "parsed": parsed,
        "files": files,
        "packages": [checker.package(r) for r in requirements],
        "warnings": plan.warnings,
        "problems": problems,
    }


_INSTALL_WORDS = frozenset({"install", "i", "add", "dlx", "exec", "ci", "sync"})


def _unknown_program_installs(command: Command) -> bool:
    """``"$PIP" install x``, ``$(which npm) i x``, or ``bash -c "$SCRIPT"``: a program (or a
    whole script) known only at run time, which may well install something."""
    words = command.words
    if not is_dynamic(words[0]):
        return False
    return command.via is not None or any(w in _INSTALL_WORDS for w in words[1:3])


def _report(line: str, commands: list[dict], files: list[dict], problems: list[str],
            checker: Checker) -> dict:
    checker.unchecked += len(problems)
    severities = [("critical", checker.malicious)] if checker.malicious else []
    if checker.suspicious > checker.malicious:
        severities.append(("high", checker.suspicious - checker.malicious))
    if checker.unchecked:
        severities.append(("medium", checker.unchecked))
    return {
        "command_line": line,
        "commands": commands,
        "files": files,
        "problems": problems,
        "suspicious_packages": checker.suspicious,
        "malicious_packages": checker.malicious,
        "unchecked": checker.unchecked,
        "allowed": checker.allowed,
        # Each suspect name weighs as one high-severity finding, each thing that could not
        # be checked as one medium-severity finding.
        "risk_score": core().calculate_risk_score(severities) if severities else 0.0,
    }


def check_commands(line: str, commands: list[Command], reading: Reading, threshold: int,
                   cwd: str | None = None, file_paths: tuple[str, ...] = (),
                   allow: tuple = ()) -> dict:
    checker = Checker(threshold, allow)
    cwd = cwd or os.getcwd()
    entries = []
    for command in unwrap_all(commands, reading):
        entry = _check_command(command, checker, cwd)
        if entry is not None:
            entries.append(entry)
        elif _unknown_program_installs(command):
            reading.problem(f"{command.text}: the program is only known when the shell runs "
                            f"the command, so what it installs was not checked")
    files = []
    for path in file_paths:
        found = _command_file(path)
        if found is not None:
            files.append(_check_command_file(found, path, checker, reading, entries))
            continue
        report = depfiles.read_file(path)
        checker.unchecked += len(report.problems)
        files.append({**report.as_dict(),
                      "packages": [checker.package(r) for r in report.requirements]})
    return _report(line, entries, files, reading.problems, checker)


def _command_file(path: str):
    """The Dockerfile or workflow at ``path`` (by its name, or by its content when its name
    says nothing), read; None for any other file."""
    from korlo.commands import commandfiles
    kind = commandfiles.kind_by_name(path)
    if kind is not None:
        return commandfiles.read(path, kind)
    fmt = depfiles.format_of(path)
    named = fmt is not None and not (fmt == "requirements" and not os.path.basename(
        path).startswith("requirements"))
    if named:
        return None
    try:
        text = depfiles.read_text(path, depfiles.MAX_FILE_SIZE)
    except depfiles.Unreadable:
        return None  # read_file says why
    kind = commandfiles.kind_by_content(text)
    return commandfiles.read(path, kind, text) if kind is not None else None


def _check_command_file(found, path: str, checker: Checker, reading: Reading,
                        entries: list[dict]) -> dict:
    """Checks every command of a Dockerfile or workflow as if it were typed, the files they
    name read next to the Dockerfile (its build context) or at the workflow's repository."""
    from korlo.commands import commandfiles
    base = os.path.dirname(os.path.abspath(path))
    if found.format == commandfiles.WORKFLOW and base.replace("\\", "/").endswith(
            "/.github/workflows"):
        base = os.path.dirname(os.path.dirname(base))
    installs = 0
    for step in found.steps:
        where = f"{found.path}:{step.line}"
        if step.words is not None:
            commands = [Command(list(step.words), join_words(step.words), via=where)]
        else:
            at = len(reading.commands)
            read_line(step.text, reading, via=where)
            commands = reading.commands[at:]
            del reading.commands[at:]
        for command in commands:
            command.env = {**step.env, **command.env}
        for command in unwrap_all(commands, reading):
            entry = _check_command(command, checker, base)
            if entry is not None:
                entries.append(entry)
                installs += 1
            elif _unknown_program_installs(command):
                reading.problem(f"{where}: {command.text}: the program is only known when the "
                                f"shell runs the command, so what it installs was not checked")
    checker.unchecked += len(found.problems)
    return {"path": found.path, "format": found.format, "warnings": found.warnings,
            "problems": found.problems, "packages": [], "steps": len(found.steps),
            "installs": installs}


def check_line(line: str, threshold: int = 2, cwd: str | None = None,
               file_paths: tuple[str, ...] = (), allow: tuple = ()) -> dict:
    """Every install that running ``line`` in a shell would start, checked."""
    # The report is a tree of many small containers and holds no cycles; the cyclic
    # collector, run again and again as it grows, would make long lines cost more per byte.
    enabled = gc.isenabled()
    gc.disable()
    try:
        reading = read_line(line)
        return check_commands(line, reading.commands, reading, threshold, cwd, file_paths,
                              allow)
    finally:
        if enabled:
            gc.enable()


def check_argv(argv: list[str], threshold: int = 2, cwd: str | None = None,
               allow: tuple = ()) -> dict:
    """The install that running ``argv`` directly (as korlo run does) would start, checked."""
    line = join_words(argv)
    reading = Reading()
    return check_commands(line, [Command(list(argv), line)], reading, threshold, cwd,
                          allow=allow)


def join_words(words: list[str]) -> str:
    """Words as a shell line that reads back into them (for showing a command)."""
    safe = frozenset("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                     "@%+=:,./-_[]^~")
    out = []
    for w in words:
        if w and all(c in safe for c in w):
            out.append(w)
        else:
            out.append("'" + w.replace("'", "'\\''") + "'")
    return " ".join(out)


def exit_status(report: dict) -> int:
    return 1 if report["suspicious_packages"] or report["unchecked"] else 0
