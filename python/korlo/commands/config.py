"""The configuration of korlo check and korlo run: an allow list, each entry a name with the
reason it is allowed and, if it is meant to be temporary, the day it expires, and a threshold.

Read from the user's own file (``$XDG_CONFIG_HOME/korlo/config.toml``, by default
``~/.config/korlo/config.toml``) and then the project's (``.korlo.toml`` in the working
directory, else ``[tool.korlo]`` in its pyproject.toml); ``--config FILE`` replaces both. Allow
entries of both apply; a threshold of the project's wins over the user's, and ``--threshold``
over both."""

from __future__ import annotations

import os

# An allow list is read on every install; a file this large is a mistake, not a list.
MAX_CONFIG_SIZE = 1024 * 1024
MAX_ENTRIES = 10_000
_KEYS = frozenset({"name", "reason", "expires"})


class ConfigError(Exception):
    """A configuration korlo will not guess at; the message says where and why."""


class Config:
    __slots__ = ("path", "allow", "warnings", "threshold")

    def __init__(self, path: str | None = None):
        self.path = path
        self.allow: list[tuple[str, str]] = []  # (name, why), as Checker takes them
        self.warnings: list[str] = []
        self.threshold: int | None = None


def _read(path: str) -> str:
    from korlo.commands.depfiles import Unreadable, read_text
    try:
        return read_text(path, MAX_CONFIG_SIZE)
    except Unreadable as why:
        raise ConfigError(f"{path}: {why}") from None


def _parse(text: str, path: str) -> dict:
    import tomllib
    try:
        return tomllib.loads(text)
    except (tomllib.TOMLDecodeError, RecursionError, ValueError) as e:
        raise ConfigError(f"{path}: not valid TOML: {str(e)[:200]}") from None


def _today():
    import datetime
    return datetime.date.today()


def _expiry(value, where: str):
    import datetime
    if isinstance(value, datetime.datetime):
        return value.date()
    if isinstance(value, datetime.date):
        return value
    if isinstance(value, str):
        try:
            return datetime.date.fromisoformat(value)
        except ValueError:
            pass
    raise ConfigError(f"{where}: expires must be a date such as 2027-06-30")


# The largest edit distance a configuration may set; past it every name resembles another.
MAX_THRESHOLD = 64


def _entries(table: dict, path: str, config: Config) -> None:
    if "threshold" in table:
        value = table["threshold"]
        if isinstance(value, bool) or not isinstance(value, int) or \
                not 0 <= value <= MAX_THRESHOLD:
            raise ConfigError(f"{path}: threshold must be a whole number from 0 to "
                              f"{MAX_THRESHOLD}")
        config.threshold = value
    allow = table.get("allow", [])
    if not isinstance(allow, list):
        raise ConfigError(f"{path}: allow must be an array of {{name, reason, expires}} tables")
    if len(allow) > MAX_ENTRIES:
        raise ConfigError(f"{path}: more than {MAX_ENTRIES} allow entries")
    today = None
    for number, entry in enumerate(allow, start=1):
        where = f"{path}: allow entry {number}"
        if not isinstance(entry, dict):
            raise ConfigError(f"{where}: not a table such as "
                              f"{{name = \"x\", reason = \"why\"}}")
        unknown = sorted(set(entry) - _KEYS)
        if unknown:
            raise ConfigError(f"{where}: unknown key {unknown[0]!r} (name, reason, expires)")
        name, reason = entry.get("name"), entry.get("reason")
        if not isinstance(name, str) or not name.strip():
            raise ConfigError(f"{where}: name must be a package name")
        # An allow list a team shares says why each name is on it.
        if not isinstance(reason, str) or not reason.strip():
            raise ConfigError(f"{where} ({name}): reason must say why it is allowed")
        why = f"{path}: {reason.strip()}"
        if "expires" in entry:
            expires = _expiry(entry["expires"], f"{where} ({name})")
            today = today or _today()
            if expires < today:
                config.warnings.append(f"{path}: the allow entry for {name} expired on "
                                       f"{expires.isoformat()} and no longer applies")
                continue
            why += f" (until {expires.isoformat()})"
        config.allow.append((name.strip(), why))


def user_file() -> str | None:
    """The user's own configuration file, where XDG puts it."""
    base = os.environ.get("XDG_CONFIG_HOME") or ""
    if not os.path.isabs(base):   # the XDG rule: a relative value is ignored
        home = os.path.expanduser("~")
        if not os.path.isabs(home):
            return None
        base = os.path.join(home, ".config")
    return os.path.join(base, "korlo", "config.toml")


def load(explicit: str | None, cwd: str | None = None) -> Config:
    """The configuration of ``--config FILE``; else the user's file and the project's
    (./.korlo.toml, else ./pyproject.toml's [tool.korlo]) together."""
    if explicit is not None:
        return _project(explicit, cwd)
    user = user_file()
    mine = Config()
    if user is not None and os.path.lexists(user):
        home = os.path.expanduser("~")
        shown = "~" + user[len(home):] if home != "/" and user.startswith(home + "/") else user
        mine = Config(shown)
        _entries(_table(_parse(_read(user), shown)), shown, mine)
    project = _project(None, cwd)
    if mine.path is None:
        return project
    if project.path is None:
        return mine
    both = Config(f"{mine.path} and {project.path}")
    both.allow = mine.allow + project.allow
    both.warnings = mine.warnings + project.warnings
    both.threshold = project.threshold if project.threshold is not None else mine.threshold
    return both


def _table(data: dict) -> dict:
    tool = data.get("tool")
    table = tool.get("korlo") if isinstance(tool, dict) and "korlo" in tool else data
    return table if isinstance(table, dict) else {}


def _project(explicit: str | None, cwd: str | None) -> Config:
    cwd = cwd or os.getcwd()
    if explicit is not None:
        config = Config(explicit)
        _entries(_table(_parse(_read(explicit), explicit)), explicit, config)
        return config
    own = os.path.join(cwd, ".korlo.toml")
    if os.path.lexists(own):
        config = Config(".korlo.toml")
        _entries(_parse(_read(own), ".korlo.toml"), ".korlo.toml", config)
        return config
    pyproject = os.path.join(cwd, "pyproject.toml")
    if not os.path.isfile(pyproject):
        return Config()
    from korlo.commands.depfiles import Unreadable, read_text
    try:
        text = read_text(pyproject)
    except Unreadable:
        return Config()  # the install that reads it reports that
    # Most pyproject files say nothing to korlo, and they are not parsed for nothing.
    if "tool.korlo" not in text:
        return Config()
    data = _parse(text, "pyproject.toml")
    table = data.get("tool", {}).get("korlo") if isinstance(data.get("tool"), dict) else None
    config = Config("pyproject.toml [tool.korlo]")
    if isinstance(table, dict):
        _entries(table, "pyproject.toml [tool.korlo]", config)
    return config
