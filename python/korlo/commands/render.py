"""The text report of korlo check and korlo run (JSON is the report dictionary itself)."""

from __future__ import annotations

from korlo.commands.check import CLOSE


def show(text: str) -> str:
    """``text`` safe for a terminal: control and format characters escaped (a hostile name
    cannot move the cursor or reorder what is shown), and bytes that were not UTF-8 (lone
    surrogates from argv) shown as ``\\xNN``."""
    if text.isascii() and text.isprintable():
        return text
    category = None
    out = []
    for ch in text:
        code = ord(ch)
        if 0xDC80 <= code <= 0xDCFF:  # a byte that was not UTF-8 (surrogateescape)
            out.append(f"\\x{code - 0xDC00:02x}")
        elif code < 0x20 or 0x7F <= code < 0xA0:
            out.append(f"\\x{code:02x}")
        elif code < 0x7F:
            out.append(ch)
        else:
            if category is None:
                from unicodedata import category
            if category(ch) in ("Cc", "Cf", "Cs", "Co", "Cn", "Zl", "Zp"):
                out.append(f"\\u{code:04x}" if code < 0x10000 else f"\\U{code:08x}")
            else:
                out.append(ch)
    return "".join(out)


def _plural(n: int, word: str, plural: str | None = None) -> str:
    return f"{n} {word if n == 1 else (plural or word + 's')}"


def _scanned(pkg: dict) -> tuple[str, list[str]]:
    scan = pkg["scan"]
    files = _plural(scan["files"], "file")
    if scan["verdict"] == "clean":
        return "ok", [f"scanned before install: clean ({files})"]
    about = [f"scanned before install: {_plural(scan['failing_count'], 'failing finding')} "
             f"({files})"]
    for f in scan["failing"]:
        about.append(f"{f['path']}: {f['description']} ({f['severity']}, {f['context']})")
    if scan["failing_count"] > len(scan["failing"]):
        about.append(f"... korlo scan {pkg['name']} lists them all")
    return "SUSPICIOUS", about


def _words(pkg: dict) -> tuple[str, list[str]]:
    """(verdict, lines of explanation) of one package."""
    verdict = pkg["typosquat"]
    about: list[str] = []
    if pkg["verdict"] == "malicious":
        found = pkg["malicious"]
        about = [f"known malicious ({found['id']})"]
        if found.get("summary"):
            about.append(found["summary"])
        return "MALICIOUS", about
    if pkg.get("scan") is not None and pkg["verdict"] != "unchecked":
        return _scanned(pkg)
    if pkg["verdict"] in ("skipped", "unchecked"):
        return ("NOT CHECKED" if pkg["verdict"] == "unchecked" else "skipped"), [pkg["note"]]
    closest = verdict["closest_match"]
    swapped = pkg["transposition"]
    if pkg.get("established"):
        from korlo.commands.established import ESTABLISHED_AS_OF
        like = swapped["popular"] if swapped is not None and not verdict["is_suspect"] \
            else closest
        about = [f"an established package (most downloaded, {ESTABLISHED_AS_OF}), "
                 f"not a typosquat of {like}"]
    elif verdict["is_suspect"]:
        about = [f"closest popular name: {closest}", verdict["reason"]]
    elif swapped is not None:
        about = [f"closest popular name: {swapped['popular']}", swapped["reason"]]
    elif verdict["distance"] == 0.0:
        about = ["a popular package"]
    elif closest is not None and verdict["distance"] < CLOSE:
        about = [f"closest popular name: {closest}"]
    else:
        about = ["no similar popular name"]
    if pkg["verdict"] == "allowed":
        return "allowed", [f"allowed by {pkg['allowed_by']}", *about]
    return ("SUSPICIOUS" if pkg["verdict"] == "suspicious" else "ok"), about


# Up to this many ok packages of one command or file are listed; more (a lockfile's hundreds)
# are folded into one "N ok" line, unless --verbose.
FOLD_OK = 10
# Labels longer than this push their verdict right rather than widening every line.
MAX_LABEL_WIDTH = 48


def _label(pkg: dict, header: str | None) -> str:
    extra = [pkg["ecosystem"]]
    if pkg.get("alias"):
        extra.append(f"installed as {pkg['alias']}")
    label = f"{pkg['name']} ({', '.join(extra)})"
    # Under a file's own heading, a package of that very file needs no prefix.
    if pkg.get("file") and pkg["file"] != header:
        return f"{pkg['file']}: {label}"
    return label


def _shown(packages: list[dict], verbose: bool) -> tuple[list[dict], int]:
    """(the packages listed, the number of ok ones folded away)."""
    folds = [p["verdict"] == "ok" and not p.get("listed_malicious") for p in packages]
    ok = sum(folds)
    if verbose or ok <= FOLD_OK:
        return packages, 0
    return [p for p, fold in zip(packages, folds) if not fold], ok


# The colour of each verdict word on a terminal.
_VERDICT_STYLES = {"MALICIOUS": "bad", "SUSPICIOUS": "bad", "NOT CHECKED": "warn",
                   "allowed": "warn", "ok": "good"}


def _packages(packages: list[dict], folded: int, header: str | None, out: list[str],
              width: int, colour: bool = False) -> None:
    from korlo.colour import paint
    for pkg in packages:
        label = show(_label(pkg, header))
        verdict, about = _words(pkg)
        word = paint(f"{verdict:<11}", _VERDICT_STYLES.get(verdict), colour)
        out.append(f"  {label:<{width}}  {word}  {show(about[0])}\n")
        for more in about[1:]:
            out.append(f"  {'':<{width}}  {'':<11}  {show(more)}\n")
        if pkg.get("listed_malicious"):
            out.append(f"  {'':<{width}}  {'':<11}  other versions of this name are known "
                       f"malicious ({show(', '.join(pkg['listed_malicious']))})\n")
        if pkg.get("source") and pkg["verdict"] != "skipped":
            out.append(f"  {'':<{width}}  {'':<11}  installs from {show(pkg['source'])}\n")
    if folded:
        out.append(f"  {folded} ok (--verbose lists them)\n")


def render(report: dict, verbose: bool = False, colour: bool = False) -> str:
    out: list[str] = []
    groups = [(c, None, *_shown(c["packages"], verbose)) for c in report["commands"]]
    groups += [(f, f["path"], *_shown(f["packages"], verbose)) for f in report["files"]]
    # One column for the verdicts of the whole report, so that they read as a table.
    width = min(MAX_LABEL_WIDTH, max((len(show(_label(p, header))) for _, header, shown, _ in
                                      groups for p in shown), default=0))
    listed = {id(group): (shown, folded) for group, _, shown, folded in groups}
    for command in report["commands"]:
        via = f"  (run by {command['via']})" if command.get("via") else ""
        out.append(f"{show(command['command'])}{via}\n")
        if not command["packages"] and command["parsed"] is not None:
            out.append(f"  installs from {show(command['parsed']['source'])} (no package "
                       f"names to check)\n")
        _packages(*listed[id(command)], None, out, width, colour)
        for warning in command["warnings"]:
            out.append(f"  warning: {show(warning)}\n")
        for problem in command["problems"]:
            out.append(f"  not checked: {show(problem)}\n")
    for file in report["files"]:
        out.append(f"{show(file['path'])} ({file['format']})\n")
        if "steps" in file:
            what = "RUN instruction" if file["format"] == "Dockerfile" else "run step"
            out.append(f"  {_plural(file['steps'], what)} read, "
                       f"{_plural(file['installs'], 'install command')} (listed above)\n")
        elif not file["packages"] and not file["problems"]:
            out.append("  no dependencies listed\n")
        _packages(*listed[id(file)], file["path"], out, width, colour)
        for warning in file["warnings"]:
            out.append(f"  warning: {show(warning)}\n")
        for problem in file["problems"]:
            out.append(f"  not checked: {show(problem)}\n")
    for problem in report["problems"]:
        out.append(f"not checked: {show(problem)}\n")
    for warning in report.get("warnings", ()):
        out.append(f"warning: {show(warning)}\n")
    if not report["commands"] and not report["files"]:
        if report["command_line"] is not None:
            unchecked = f", {report['unchecked']} not checked" if report["unchecked"] else ""
            out.append(f"No package installation found in the command line{unchecked}.\n")
        out.append(f"Risk score: {report['risk_score']:.2f}\n")
        return "".join(out)
    where = []
    if report["commands"]:
        where.append(_plural(len(report["commands"]), "install command"))
    if report["files"]:
        where.append(_plural(len(report["files"]), "file"))
    summary = (f"\n{_plural(report['suspicious_packages'], 'suspicious package')} in "
               f"{' and '.join(where)}")
    if report.get("malicious_packages"):
        summary += f" ({report['malicious_packages']} known malicious)"
    if report["unchecked"]:
        summary += f", {report['unchecked']} not checked"
    if report.get("allowed"):
        summary += f", {report['allowed']} allowed"
    out.append(f"{summary}. Risk score: {report['risk_score']:.2f}\n")
    return "".join(out)
