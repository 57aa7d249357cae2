"""Reads a shell command line as bash would split it, and finds the commands it will run.

Every loop here is driven by attacker-written text, so each is bounded: one pass over the
line (nested substitutions are read in the same pass), nesting and re-reading of strings
handed to another shell capped at MAX_DEPTH, brace expansion capped at MAX_BRACE_WORDS.
What the caps cut off is recorded as a problem, so it is never reported as clean.
"""

from __future__ import annotations

MAX_DEPTH = 8
MAX_BRACE_WORDS = 256
MAX_BRACE_TOTAL = 4096

_SEPARATORS = frozenset("\n\r;&|()")
_SPECIAL = frozenset(" \t\n\r;&|()<>'\"\\$`#{")
_LONG_LINE = 4096
_PLAIN_RUN = None


class Command:
    """One simple command: its words (quotes removed) and its text as written."""

    __slots__ = ("words", "text", "stdin", "env", "via")

    def __init__(self, words: list[str], text: str, stdin: list[str] | None = None,
                 env: dict[str, str] | None = None, via: str | None = None):
        self.words = words
        self.text = text
        # Heredoc bodies and here-strings given to the command: data unless it is a shell.
        self.stdin = stdin or []
        self.env = env or {}
        # How the command was reached when it was not written at the top level (bash -c, ...).
        self.via = via

    def __repr__(self) -> str:
        return f"Command({self.words!r}, {self.text!r})"


class Reading:
    """What reading a line found: its commands and what could not be read."""

    __slots__ = ("commands", "problems", "brace_left")

    def __init__(self) -> None:
        self.commands: list[Command] = []
        self.problems: list[str] = []
        self.brace_left = MAX_BRACE_TOTAL

    def problem(self, text: str) -> None:
        if text not in self.problems:
            self.problems.append(text)


def is_dynamic(text: str) -> bool:
    """Whether a word's value is only known when the shell runs it ($VAR, $(..), `..`, <(..))."""
    return "$" in text or "`" in text or "<(" in text or ">(" in text


# ----------------------------------------------------------------------------------- reading

_ANSI_SIMPLE = {"a": "\a", "b": "\b", "e": "\x1b", "E": "\x1b", "f": "\f", "n": "\n",
                "r": "\r", "t": "\t", "v": "\v", "\\": "\\", "'": "'", '"': '"', "?": "?"}
_HEX = frozenset("0123456789abcdefABCDEF")


def _ansi_c(line: str, i: int) -> tuple[str, int]:
    """The text of $'...' starting after the opening quote, and the index after the close."""
    out = []
    n = len(line)
    while i < n:
        c = line[i]
        if c == "'":
            return "".join(out), i + 1
        if c != "\\" or i + 1 >= n:
            out.append(c)
            i += 1
            continue
        e = line[i + 1]
        i += 2
        if e in _ANSI_SIMPLE:
            out.append(_ANSI_SIMPLE[e])
        elif e in "xuU":
            limit = {"x": 2, "u": 4, "U": 8}[e]
            j = i
            while j < n and j - i < limit and line[j] in _HEX:
                j += 1
            if j == i:
                out.append("\\" + e)
            else:
                code = int(line[i:j], 16)
                out.append(chr(code) if code <= 0x10FFFF and not 0xD800 <= code <= 0xDFFF
                           else "\ufffd")
                i = j
        elif e in "01234567":
            j = i - 1
            while j < n and j - (i - 1) < 3 and line[j] in "01234567":
                j += 1
            out.append(chr(int(line[i - 1:j], 8) & 0xFF))
            i = j
        elif e == "c" and i < n:
            out.append(chr(ord(line[i]) & 0x1F))
            i += 1
        else:
            out.append("\\" + e)
    return "".join(out), -1


def _skip_nested(line: str, i: int, closer: str) -> int:
    """The index after the ``closer`` that ends a group opened before ``i``, skipped unread
    (used past MAX_DEPTH). One pass with an explicit stack, so depth costs no recursion."""
    stack = [closer]
    n = len(line)
    while i < n:
        c = line[i]
        top = stack[-1]
        nxt = line[i + 1] if i + 1 < n else ""
        if top == "'":
            if c == "'":
                stack.pop()
        elif c == "\\":
            i += 1
        elif c == top:
            stack.pop()
        elif c == "$" and nxt in "({":
            stack.append(")" if nxt == "(" else "}")
            i += 1
        elif c == "`":
            stack.append("`")
        elif top != '"':
            if c == "(":
                stack.append(")")
            elif c in "'\"":
                stack.append(c)
        if not stack:
            return i + 1
        i += 1
    return n


class _Word:
    """A word being read: pieces of text, each either quoted or not (brace expansion and
    redirection digits look only at unquoted text)."""

    __slots__ = ("pieces", "run", "braces")

    def __init__(self) -> None:
        self.pieces: list[tuple[str, bool]] = []
        self.run: list[str] = []
        self.braces = False

    def char(self, c: str) -> None:
        self.run.append(c)

    def quoted(self, text: str) -> None:
        if self.run:
            self.pieces.append(("".join(self.run), False))
            self.run = []
        self.pieces.append((text, True))

    def finish(self) -> list[tuple[str, bool]]:
        if self.run:
            self.pieces.append(("".join(self.run), False))
            self.run = []
        return self.pieces


class _Reader:
    """One pass over a line; ``$(..)`` and ``<(..)`` are read by a nested call that returns
    where it stopped, so the characters of the line are visited once."""

    def __init__(self, line: str, reading: Reading, via: str | None):
        self.line = line
        self.reading = reading
        self.via = via
        if len(line) > _LONG_LINE:
            # A long line skips runs of plain characters with a regex; a short one does not
            # pay for importing re (start-up matters more there).
            global _PLAIN_RUN
            if _PLAIN_RUN is None:
                import re
                _PLAIN_RUN = re.compile("[^" + re.escape("".join(sorted(_SPECIAL))) + "]+")
            match = _PLAIN_RUN.match
            self._plain_end = lambda i: match(line, i).end()

    def _plain_end(self, i: int) -> int:
        line, n = self.line, len(self.line)
        j = i + 1
        while j < n and line[j] not in _SPECIAL:
            j += 1
        return j

    def read(self, i: int, depth: int, stop: str | None) -> int:
        line, n = self.line, len(self.line)
        reading = self.reading
        words: list[str] = []
        word: _Word | None = None
        start = i
        pending: str | None = None  # what the next word is: "drop", "heredoc", "herestring"
        heredoc_strip = False
        stdin: list = []
        waiting_bodies: list[list] = []  # heredocs whose body starts after the next newline
        parens = 0

        def end_word() -> None:
            nonlocal word, pending
            if word is None:
                return
            pieces = word.finish()
            has_braces = word.braces
            word = None
            text = "".join(p for p, _ in pieces)
            if pending == "drop":
                pending = None
            elif pending == "heredoc":
                pending = None
                entry = [text, heredoc_strip, None]
                waiting_bodies.append(entry)
                stdin.append(entry)
            elif pending == "herestring":
                pending = None
                stdin.append(text)
            elif has_braces:
                words.extend(_expand_braces(pieces, text, reading))
            else:
                words.append(text)

        def end_command(end: int, next_start: int) -> None:
            nonlocal start, pending, stdin
            end_word()
            pending = None
            if words:
                text = " ".join(line[start:end].split())
                reading.commands.append(Command(list(words), text, stdin, via=self.via))
                words.clear()
            stdin = []
            start = next_start

        plain_end = self._plain_end
        while i < n:
            c = line[i]
            if c not in _SPECIAL:
                if word is None:
                    word = _Word()
                j = plain_end(i)
                word.run.append(line[i:j])
                i = j
                continue
            nxt = line[i + 1] if i + 1 < n else ""
            if c in " \t":
                end_word()
                i += 1
            elif c == "\\":
                if nxt == "\n":  # line continuation
                    i += 2
                    continue
                if word is None:
                    word = _Word()
                word.quoted(nxt or "\\")
                i += 2
            elif c == "'":
                close = line.find("'", i + 1)
                if close < 0:
                    reading.problem("unbalanced quote: the shell would refuse this line")
                    close = n
                if word is None:
                    word = _Word()
                word.quoted(line[i + 1:close])
                i = close + 1
            elif c == '"':
                if word is None:
                    word = _Word()
                i = self._double_quoted(i + 1, depth, word)
            elif c == "$":
                if word is None:
                    word = _Word()
                i = self._dollar(i, depth, word)
            elif c == "`":
                if word is None:
                    word = _Word()
                i = self._backticks(i, depth, word)
            elif c == "{":
                if word is None:
                    word = _Word()
                word.braces = True
                word.char(c)
                i += 1
            elif c == "#":
                if word is not None:
                    word.char(c)
                    i += 1
                    continue
                newline = line.find("\n", i)
                newline = n if newline < 0 else newline
                end_command(i, newline)
                i = newline
            elif c in "<>" and nxt == "(":
                # Process substitution: its command runs; the word is a /dev/fd path.
                if word is None:
                    word = _Word()
                end = self._nested(i + 2, depth, ")")
                word.quoted(line[i:end])
                i = end
            elif c in "\n\r":
                end_command(i, i + 1)
                i += 1
                if c == "\n" and waiting_bodies:
                    i = self._heredoc_bodies(i, waiting_bodies)
                    start = i
            elif c == ")" and stop == ")" and parens == 0:
                end_command(i, i + 1)
                return i + 1
            elif c in "()":
                parens += 1 if c == "(" else -1 if parens else 0
                end_command(i, i + 1)
                i += 1
            elif c in ";|":
                width = 2 if c + nxt in (";;", "||", "|&") else 1
                end_command(i, i + width)
                i += width
            elif c == "&" and nxt != ">":
                width = 2 if nxt == "&" else 1
                end_command(i, i + width)
                i += width
            else:  # redirections: < > >> &> <> >& <<< << <<-
                if word is not None and not word.pieces and not word.braces \
                        and "".join(word.run).isdigit():
                    word = None  # the file descriptor in front of the operator
                end_word()
                j = i
                while j < n and line[j] in "<>&|" and j - i < 3:
                    j += 1
                op = line[i:j]
                if op == "<<<":
                    pending = "herestring"
                elif op == "<<":
                    pending = "heredoc"
                    heredoc_strip = j < n and line[j] == "-"
                    j += heredoc_strip
                elif op in ("<&", ">&") and j < n and line[j] == "-":
                    j += 1  # closes a descriptor, no target word
                    pending = None
                    i = j
                    continue
                else:
                    pending = "drop"
                i = j
        end_command(n, n)
        if waiting_bodies:
            for entry in waiting_bodies:
                entry[2] = ""
        if stop is not None:
            reading.problem(f"unclosed {'$(' if stop == ')' else stop}: "
                            f"the shell would refuse this line")
        return n

    def _heredoc_bodies(self, i: int, waiting: list[list]) -> int:
        """Reads the bodies of the heredocs opened on the line that just ended."""
        line, n = self.line, len(self.line)
        for entry in waiting:
            delimiter, strip = entry[0], entry[1]
            body = []
            while i < n:
                end = line.find("\n", i)
                end = n if end < 0 else end
                text = line[i:end]
                i = end + 1 if end < n else n
                if (text.lstrip("\t") if strip else text) == delimiter:
                    break
                body.append(text.lstrip("\t") if strip else text)
            entry[2] = "\n".join(body)
        waiting.clear()
        return i

    def _nested(self, i: int, depth: int, closer: str) -> int:
        """Reads the commands of a substitution opened before ``i``; the index after it."""
        if depth + 1 > MAX_DEPTH:
            self.reading.problem(f"nested more than {MAX_DEPTH} levels deep: the inner "
                                 f"commands were not checked")
            return _skip_nested(self.line, i, closer)
        return self.read(i, depth + 1, closer)

    def _dollar(self, i: int, depth: int, word: _Word) -> int:
        line, n = self.line, len(self.line)
        nxt = line[i + 1] if i + 1 < n else ""
        if nxt == "'":
            text, end = _ansi_c(line, i + 2)
            if end < 0:
                self.reading.problem("unbalanced quote: the shell would refuse this line")
                end = n
            word.quoted(text)
            return end
        if nxt == '"':
            return self._double_quoted(i + 2, depth, word)
        if nxt == "(":
            end = self._nested(i + 2, depth, ")")
            word.quoted(line[i:end])
            return end
        if nxt == "{":
            end = _skip_nested(line, i + 2, "}")
            word.quoted(line[i:end])
            return end
        word.quoted("$")
        return i + 1

    def _backticks(self, i: int, depth: int, word: _Word) -> int:
        line, n = self.line, len(self.line)
        j = i + 1
        inner = []
        while j < n and line[j] != "`":
            if line[j] == "\\" and j + 1 < n and line[j + 1] in "`$\\":
                inner.append(line[j + 1])
                j += 2
            else:
                inner.append(line[j])
                j += 1
        if j >= n:
            self.reading.problem("unclosed `: the shell would refuse this line")
        end = min(j + 1, n)
        word.quoted(line[i:end])
        if depth + 1 > MAX_DEPTH:
            self.reading.problem(f"nested more than {MAX_DEPTH} levels deep: the inner "
                                 f"commands were not checked")
        else:
            # The inner text differs from the line (escapes removed), so it is read on its own;
            # depth bounds how often a character can be read again.
            _Reader("".join(inner), self.reading, self.via).read(0, depth + 1, None)
        return end

    def _double_quoted(self, i: int, depth: int, word: _Word) -> int:
        line, n = self.line, len(self.line)
        buf: list[str] = []
        while i < n:
            c = line[i]
            if c == '"':
                word.quoted("".join(buf))
                return i + 1
            if c == "\\" and i + 1 < n and line[i + 1] in '$`"\\\n':
                if line[i + 1] != "\n":
                    buf.append(line[i + 1])
                i += 2
            elif c == "$" and i + 1 < n and line[i + 1] in "({":
                if line[i + 1] == "(":
                    end = self._nested(i + 2, depth, ")")
                else:
                    end = _skip_nested(line, i + 2, "}")
                buf.append(line[i:end])
                i = end
            elif c == "`":
                sub = _Word()
                i = self._backticks(i, depth, sub)
                buf.append("".join(p for p, _ in sub.finish()))
            else:
                buf.append(c)
                i += 1
        self.reading.problem("unbalanced quote: the shell would refuse this line")
        word.quoted("".join(buf))
        return n


# ---------------------------------------------------------------------------- brace expansion

def _expand_braces(pieces: list[tuple[str, bool]], text: str, reading: Reading) -> list[str]:
    """Bash's brace expansion of one word: ``{a,b}`` alternatives and ``{1..3}``/``{a..c}``
    ranges, nested; braces inside quotes are text. Bounded in count and depth."""
    # Tokens: literal strings, and the unquoted characters { , } as the markers 0, 1, 2.
    tokens: list = []
    for piece, is_quoted in pieces:
        if is_quoted:
            tokens.append(piece)
            continue
        run = []
        for c in piece:
            if c in "{,}":
                if run:
                    tokens.append("".join(run))
                    run = []
                tokens.append("{,}".index(c))
            else:
                run.append(c)
        if run:
            tokens.append("".join(run))
    # Match the braces with a stack (linear); unmatched ones are text.
    match: dict[int, int] = {}
    commas: dict[int, list[int]] = {}
    stack: list[int] = []
    for k, t in enumerate(tokens):
        if t == 0 and isinstance(t, int):
            stack.append(k)
            commas[k] = []
        elif isinstance(t, int) and t == 1 and stack:
            commas[stack[-1]].append(k)
        elif isinstance(t, int) and t == 2 and stack:
            match[stack.pop()] = k
    if not match:
        return [text]

    depth_exceeded = False

    def expand(lo: int, hi: int, depth: int) -> list[str] | None:
        """All words of tokens[lo:hi]; None when over the bound."""
        nonlocal depth_exceeded
        results = [""]
        k = lo
        while k < hi:
            t = tokens[k]
            if isinstance(t, int) and t == 0 and k in match and match[k] < hi:
                close = match[k]
                alternatives: list[str] | None = None
                if depth >= MAX_DEPTH:
                    depth_exceeded = True
                    return None
                if commas[k]:
                    alternatives = []
                    bounds = [k, *commas[k], close]
                    for a, b in zip(bounds, bounds[1:]):
                        part = expand(a + 1, b, depth + 1)
                        if part is None:
                            return None
                        alternatives.extend(part)
                        if len(alternatives) > MAX_BRACE_WORDS:
                            return None
                else:
                    inner = tokens[k + 1:close]
                    if len(inner) == 1 and isinstance(inner[0], str):
                        alternatives = _range(inner[0])
                    if alternatives is None:
                        part = expand(k + 1, close, depth + 1)
                        if part is None:
                            return None
                        alternatives = ["{" + p + "}" for p in part]
                if len(results) * len(alternatives) > MAX_BRACE_WORDS:
                    return None
                results = [r + a for r in results for a in alternatives]
                k = close + 1
                continue
            piece = t if isinstance(t, str) else "{,}"[t]
            results = [r + piece for r in results]
            k += 1
        return results

    words = expand(0, len(tokens), 0)
    if words is None or len(words) > reading.brace_left:
        reading.problem("brace expansion too large or too deep: the word was not expanded "
                        "and its names were not checked")
        return [text]
    reading.brace_left -= len(words)
    return words


def _range(text: str) -> list[str] | None:
    """``1..5``, ``a..e`` or ``1..9..2`` as bash expands them, or None if not a range."""
    parts = text.split("..")
    if len(parts) not in (2, 3) or not all(parts):
        return None
    step = 1
    if len(parts) == 3:
        if not _is_int(parts[2]):
            return None
        step = abs(int(parts[2])) or 1
    a, b = parts[0], parts[1]
    if _is_int(a) and _is_int(b):
        x, y = int(a), int(b)
        if abs(y - x) // step + 1 > MAX_BRACE_WORDS:
            return None
        width = max(len(a), len(b)) if (a.lstrip("-").startswith("0") and len(a.lstrip("-")) > 1) \
            or (b.lstrip("-").startswith("0") and len(b.lstrip("-")) > 1) else 0
        values = range(x, y + 1, step) if x <= y else range(x, y - 1, -step)
        return [str(v).zfill(width) if width else str(v) for v in values]
    if len(a) == 1 and len(b) == 1 and a.isascii() and b.isascii() and a.isalpha() and b.isalpha():
        x, y = ord(a), ord(b)
        values = range(x, y + 1, step) if x <= y else range(x, y - 1, -step)
        return [chr(v) for v in values]
    return None


def _is_int(text: str) -> bool:
    digits = text[1:] if text[:1] in "+-" else text
    return digits.isascii() and digits.isdigit() and len(digits) < 19


def read_line(line: str, reading: Reading | None = None, depth: int = 0,
              via: str | None = None) -> Reading:
    """Splits ``line`` into its simple commands, including those run by ``$(..)``, backticks
    and process substitutions."""
    reading = reading or Reading()
    first = len(reading.commands)
    reader = _Reader(line, reading, via)
    reader.read(0, depth, None)
    for command in reading.commands[first:]:
        command.stdin = [s if isinstance(s, str) else (s[2] or "") for s in command.stdin]
    return reading


# ------------------------------------------------------------------------------- unwrapping

SHELL_KEYWORDS = frozenset({"!", "{", "}", "if", "then", "else", "elif", "do", "while",
                            "until", "fi", "done", "esac", "[[", "function"})
SHELLS = frozenset({"sh", "bash", "zsh", "dash", "ksh", "ash", "mksh", "busybox-sh"})

# Options of each wrapper that take a value in the next word (or glued to a short option).
_SUDO = (frozenset("CDghprRtTUu"), frozenset({
    "--close-from", "--chdir", "--group", "--host", "--prompt", "--chroot", "--role",
    "--type", "--command-timeout", "--other-user", "--user"}))
_DOAS = (frozenset("Cu"), frozenset())
_ENV = (frozenset("uCS"), frozenset({"--unset", "--chdir", "--split-string"}))
_TIME = (frozenset("fo"), frozenset({"--format", "--output"}))
_NICE = (frozenset("n"), frozenset({"--adjustment"}))
_TIMEOUT = (frozenset("sk"), frozenset({"--signal", "--kill-after"}))
_STDBUF = (frozenset("ioe"), frozenset({"--input", "--output", "--error"}))
_EXEC = (frozenset("a"), frozenset())
_NONE = (frozenset(), frozenset())
UV_OPTIONS = (frozenset(), frozenset({
    "--directory", "--project", "--config-file", "--cache-dir", "--color",
    "--allow-insecure-host", "--python"}))
_SU = (frozenset("cCsgGw"), frozenset({"--command", "--session-command", "--shell", "--group",
                                       "--supp-group", "--whitelist-environment"}))
_XARGS = (frozenset("aEeIiLlnPsd"), frozenset({
    "--arg-file", "--eof", "--replace", "--max-lines", "--max-args", "--max-procs",
    "--max-chars", "--delimiter", "--process-slot-var"}))
_DOCKER_RUN_VALUES = frozenset({
    "-a", "--attach", "--add-host", "--annotation", "--blkio-weight", "--cap-add", "--cap-drop",
    "--cgroup-parent", "--cgroupns", "--cidfile", "--cpu-period", "--cpu-quota", "--cpu-shares",
    "-c", "--cpus", "--cpuset-cpus", "--cpuset-mems", "--device", "--dns", "--dns-option",
    "--dns-search", "--domainname", "--entrypoint", "-e", "--env", "--env-file", "--expose",
    "--gpus", "--group-add", "--health-cmd", "--health-interval", "--health-retries",
    "--health-start-period", "--health-timeout", "-h", "--hostname", "--ip", "--ip6", "--ipc",
    "--isolation", "-l", "--label", "--label-file", "--link", "--log-driver", "--log-opt",
    "--mac-address", "-m", "--memory", "--memory-reservation", "--memory-swap", "--mount",
    "--name", "--network", "--net", "--network-alias", "--pid", "--pids-limit", "--platform",
    "-p", "--publish", "--pull", "--restart", "--runtime", "--security-opt", "--shm-size",
    "--stop-signal", "--stop-timeout", "--storage-opt", "--sysctl", "--tmpfs", "-u", "--user",
    "--ulimit", "--userns", "--uts", "-v", "--volume", "--volume-driver", "--volumes-from",
    "-w", "--workdir", "--detach-keys", "--oom-score-adj", "--device-cgroup-rule",
    "--kernel-memory", "--memory-swappiness", "--cpu-rt-period", "--cpu-rt-runtime",
})
_DOCKERS = frozenset({"docker", "podman", "nerdctl"})


def is_assignment(word: str) -> bool:
    name, eq, _ = word.partition("=")
    return bool(eq) and bool(name) and (name[0].isalpha() or name[0] == "_") and \
        name.isascii() and name.replace("_", "a").isalnum()


def skip_options(words: list[str], options: tuple[frozenset[str], frozenset[str]]) -> list[str]:
    """Drops a program's leading options (and their values) from ``words``."""
    return words[skip_options_at(words, 0, options):]


def skip_options_at(words: list[str], i: int,
                    options: tuple[frozenset[str], frozenset[str]]) -> int:
    """The index of the first word from ``i`` on that is not an option of the program (nor
    the value of one). Wrappers are peeled by index: a copy of the rest of the words per
    wrapper would make ``sudo sudo ... sudo`` quadratic."""
    short_with_value, long_with_value = options
    while i < len(words):
        w = words[i]
        if w == "--":
            return i + 1
        if w.startswith("--"):
            takes_value = "=" not in w and w in long_with_value
            i += 2 if takes_value else 1
        elif w.startswith("-") and len(w) > 1:
            i += 1
            for pos, letter in enumerate(w[1:], start=1):
                if letter in short_with_value:
                    if pos == len(w) - 1:  # the value is the next word
                        i += 1
                    break
        else:
            break
    return min(i, len(words))


def program_name(word: str) -> str:
    return word.rsplit("/", 1)[-1]


def _shell_script(words: list[str]) -> tuple[str | None, bool]:
    """For ``bash [opts] -c STRING``: (STRING, True); for a shell reading its standard input:
    (None, True); for a shell running a script file or anything else: (None, False)."""
    i = 1
    while i < len(words):
        w = words[i]
        if w in ("-o", "+o", "-O", "+O", "--rcfile", "--init-file"):
            i += 2
            continue
        if w == "--":
            i += 1
            break
        if w.startswith("--"):
            i += 1
            continue
        if w[:1] in "-+" and len(w) > 1:
            if "c" in w[1:] and w[0] == "-":
                # The string is the first word after the options.
                j = i + 1
                while j < len(words) and words[j][:1] in "-+" and len(words[j]) > 1:
                    j += 1
                return (words[j] if j < len(words) else ""), True
            if "s" in w[1:]:
                return None, True
            i += 1
            continue
        break
    return None, i >= len(words)


def _su_command(words: list[str]) -> str | None:
    for i, w in enumerate(words[1:], start=1):
        if w in ("-c", "--command", "--session-command") and i + 1 < len(words):
            return words[i + 1]
        if w.startswith(("--command=", "--session-command=")):
            return w.split("=", 1)[1]
        if w.startswith("-c") and len(w) > 2 and not w.startswith("--"):
            return w[2:]
    return None


def _docker_command(words: list[str], at: int) -> tuple[list[str], int] | None:
    """The command of ``docker run [opts] IMAGE CMD...`` (or ``docker exec [opts] C CMD``)
    that starts at ``words[at]``: (the entrypoint's words, the index where CMD starts)."""
    i = at + 1
    if words[i:i + 1] == ["container"]:
        i += 1
    if i >= len(words) or words[i] not in ("run", "exec", "create"):
        return None
    i += 1
    entrypoint: list[str] = []
    while i < len(words):
        w = words[i]
        if w == "--":
            i += 1
            break
        if not w.startswith("-") or w == "-":
            break
        name = w.split("=", 1)[0]
        if name == "--entrypoint":
            value = w.split("=", 1)[1] if "=" in w else (words[i + 1] if i + 1 < len(words)
                                                         else "")
            entrypoint = [value] if value else []
        # A cluster of short flags (-itv) takes a value when its last letter does.
        clustered = len(w) > 2 and not w.startswith("--") and f"-{w[-1]}" in _DOCKER_RUN_VALUES
        if "=" not in w and (w in _DOCKER_RUN_VALUES or clustered):
            i += 2
        else:
            i += 1
    # words[i] is the image (run, create) or the container (exec); the command follows.
    return (entrypoint, i + 1) if i < len(words) else None


def _dockerfile_run(words: list[str], at: int) -> tuple[list[str] | None, int]:
    """A Dockerfile ``RUN`` at ``words[at]``: (None, index of its command) for the shell form,
    (the words, 0) for the exec form, a JSON array whose quotes are already removed."""
    i = at + 1
    while i < len(words) and words[i].startswith("--"):  # RUN --mount=... --network=...
        i += 1
    if i < len(words) and words[i].startswith("["):
        out = []
        for w in words[i:]:
            w = w.removeprefix("[").removesuffix("]").removesuffix(",").removesuffix("]")
            if w:
                out.append(w)
        return out, 0
    return None, i


# Wrappers that rewrite the words rather than drop some (env -S, docker --entrypoint, a
# Dockerfile's exec form) copy them; past this many, the rest is not read.
MAX_REWRITES = 64


def unwrap(command: Command, reading: Reading, depth: int = 0) -> list[Command]:
    """The commands that ``command`` runs, wrappers removed: sudo, env, nice, bash -c, eval,
    docker run, a Dockerfile RUN, a shell fed a heredoc... Bounded by MAX_DEPTH."""
    words = command.words
    i = 0  # words[i:] is the command once the wrappers before i are removed
    env = dict(command.env)
    out: list[Command] = []
    rewrites = 0
    steps = len(words) + 1
    from_input = False  # under xargs, which adds words of its input

    def rewrite(new: list[str]) -> bool:
        nonlocal words, i, rewrites, steps
        rewrites += 1
        if rewrites > MAX_REWRITES:
            reading.problem(f"{command.text[:80]}: more than {MAX_REWRITES} wrappers that "
                            f"rewrite the command: the rest was not checked")
            return False
        words, i = new, 0
        steps += len(new) + 1
        return True

    while steps > 0:
        steps -= 1
        if i >= len(words):
            return out
        first = words[i]
        program = program_name(first)
        if is_assignment(first):
            name, _, value = first.partition("=")
            env[name] = value
            i += 1
        elif first in SHELL_KEYWORDS:
            i += 1
        elif first == "RUN":
            exec_form, i = _dockerfile_run(words, i)
            if exec_form is not None and not rewrite(exec_form):
                return out
        elif program == "sudo":
            i = skip_options_at(words, i + 1, _SUDO)
        elif program == "doas":
            i = skip_options_at(words, i + 1, _DOAS)
        elif program == "env":
            split = _env_split_string(words, i + 1)
            if split is not None:
                if not rewrite(split):
                    return out
                continue
            i = skip_options_at(words, i + 1, _ENV)
        elif program == "time":
            i = skip_options_at(words, i + 1, _TIME)
        elif program in ("nohup", "builtin"):
            i = skip_options_at(words, i + 1, _NONE)
        elif program == "exec":
            i = skip_options_at(words, i + 1, _EXEC)
        elif program == "command":
            if any(w in ("-v", "-V") for w in words[i + 1:i + 2]):
                return out  # looks the name up, runs nothing
            i = skip_options_at(words, i + 1, _NONE)
        elif program == "nice":
            i += 1
            if i < len(words) and words[i][:1] == "-" and words[i][1:].isdigit():
                i += 1  # the old form, nice -10 CMD
            i = skip_options_at(words, i, _NICE)
        elif program == "timeout":
            i = skip_options_at(words, i + 1, _TIMEOUT) + 1  # the duration
        elif program == "stdbuf":
            i = skip_options_at(words, i + 1, _STDBUF)
        elif program in _DOCKERS:
            inner = _docker_command(words, i)
            if inner is None:
                break
            entrypoint, i = inner
            if entrypoint and not rewrite(entrypoint + words[i:]):
                return out
        elif program in SHELLS:
            script, reads_stdin = _shell_script(words[i:])
            if script is not None:
                out += _read_nested(script, f"{program} -c", command, reading, depth)
            elif reads_stdin:
                for body in command.stdin:
                    out += _read_nested(body, f"{program} <<", command, reading, depth)
                if not command.stdin:
                    reading.problem(f"{program} reads its commands from its standard input (a "
                                    f"pipe such as curl ... | {program}?), which korlo cannot "
                                    f"see: not checked")
            return out
        elif program == "su":
            script = _su_command(words[i:])
            if script is not None:
                out += _read_nested(script, "su -c", command, reading, depth)
            return out
        elif program == "xargs":
            # The arguments xargs adds come from its input, unknown here: a word that stands
            # for them makes every name they could be "only known at run time".
            i = skip_options_at(words, i + 1, _XARGS)
            if i >= len(words):
                return out
            from_input = True
        elif program == "eval":
            out += _read_nested(" ".join(words[i + 1:]), "eval", command, reading, depth)
            return out
        else:
            break
    if i < len(words):
        rest = words[i:] + ["$(xargs input)"] if from_input else words[i:]
        out.append(Command(rest, command.text, command.stdin, env, command.via))
    return out


def _env_split_string(words: list[str], i: int) -> list[str] | None:
    """``env -S 'pip install x'`` splits its string into words; ``words[i:]`` are env's."""
    while i < len(words):
        w = words[i]
        if w in ("-S", "--split-string"):
            if i + 1 >= len(words):
                return None
            value, after = words[i + 1], i + 2
        elif w.startswith("--split-string="):
            value, after = w.split("=", 1)[1], i + 1
        elif w.startswith("-S"):
            value, after = w[2:], i + 1
        elif w in ("-u", "-C", "--unset", "--chdir"):
            i += 2
            continue
        elif (w.startswith("-") and w != "-") or is_assignment(w):
            i += 1
            continue
        else:
            return None
        inner = read_line(value, Reading(), MAX_DEPTH)
        return (inner.commands[0].words if inner.commands else []) + words[after:]
    return None


def _read_nested(text: str, how: str, outer: Command, reading: Reading,
                 depth: int) -> list[Command]:
    if depth + 1 > MAX_DEPTH:
        reading.problem(f"commands nested more than {MAX_DEPTH} levels deep ({how}) were not "
                        f"checked")
        return []
    first = len(reading.commands)
    read_line(text, reading, depth + 1, via=how)
    inner = reading.commands[first:]
    del reading.commands[first:]
    out = []
    for command in inner:
        command.env = {**outer.env, **command.env}
        out += unwrap(command, reading, depth + 1)
    return out


def commands_of(line: str) -> tuple[list[Command], list[str]]:
    """Every command that running ``line`` would start, wrappers removed, and the problems
    met on the way (what could not be read is never reported as clean)."""
    reading = read_line(line)
    return unwrap_all(reading.commands, reading), reading.problems


def unwrap_all(commands: list[Command], reading: Reading) -> list[Command]:
    out: list[Command] = []
    for command in commands:
        out += unwrap(command, reading)
    return out
