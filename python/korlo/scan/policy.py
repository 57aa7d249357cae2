"""The verdict policy: what each finding does to the exit status, by its severity and the
context it runs in, with exceptions by rule. Reads findings and nothing else.

Effects: "fail" makes the scan exit 1; "warn" is reported and leaves the verdict clean;
"quiet" is counted in the summary and listed only with --min-severity low or info.

Tune the policy here: the tables below are the whole of it, and README.md shows them.
"""

from __future__ import annotations

from korlo.scan.context import IMPORT, INSTALL, LIBRARY, RUN, TESTS

SEVERITIES = ("info", "low", "medium", "high", "critical")
FAIL, WARN, QUIET = "fail", "warn", "quiet"

# severity × context → effect. Code that runs when a package is installed is what an
# installer cannot take back; the same construct in library code is common in honest
# packages and only worth a look.
BY_SEVERITY: dict[str, dict[str, str]] = {
    #            install  import  run  library  tests
    "critical": {INSTALL: FAIL, IMPORT: WARN, RUN: WARN, LIBRARY: WARN, TESTS: QUIET},
    "high":     {INSTALL: FAIL, IMPORT: WARN, RUN: WARN, LIBRARY: WARN, TESTS: QUIET},
    "medium":   {INSTALL: WARN, IMPORT: WARN, RUN: QUIET, LIBRARY: QUIET, TESTS: QUIET},
    "low":      {INSTALL: QUIET, IMPORT: QUIET, RUN: QUIET, LIBRARY: QUIET, TESTS: QUIET},
    "info":     {INSTALL: QUIET, IMPORT: QUIET, RUN: QUIET, LIBRARY: QUIET, TESTS: QUIET},
}

# Exceptions by rule name (a module rule, an analyzer category or a front-end check), per
# context or "*" for every context. These win over the table above and over --fail-on.
NOT_ANALYZED = ("too_large", "unreadable", "undecodable", "link", "special_file",
                "archive_bound", "unsafe_member_path", "nested_archive")
BY_RULE: dict[str, dict[str, str]] = {
    # Whatever the scan meant to read and could not analyze fully is never clean, but for
    # test fixtures (deliberately broken archives, test data in other encodings) and
    # generated files too large to read in library code: neither runs at install or import,
    # so they are reported without failing.
    **{rule: {"*": FAIL, TESTS: WARN} for rule in NOT_ANALYZED},
    "too_large": {"*": FAIL, LIBRARY: WARN, RUN: WARN, TESTS: WARN},
    # A link to a file of the same package hides nothing: the file is scanned where it lies.
    "internal_link": {"*": WARN},
    # npm runs binding.gyp's build at install; only commands inside it are suspicious.
    "binding_gyp": {"*": QUIET},
    # Builds run compilers, read version files with exec and import their helpers: on real
    # packages these fire in honest setup.py files about as often as in malicious ones. The
    # front end's own rules (below) look for the malicious shapes of the same calls.
    "process_spawn": {INSTALL: WARN},
    "code_execution": {INSTALL: WARN},
    "dynamic_import": {INSTALL: WARN},
    # The built-in rules' exec( and subprocess calls: everywhere in honest libraries.
    "exec_eval": {"*": WARN, TESTS: QUIET},
    "subprocess_spawn": {"*": WARN, TESTS: QUIET},
    # A build has no business on the network: an HTTP request from setup.py is how host
    # data leaves and second stages arrive, whatever the severity its pattern carries.
    "network": {INSTALL: FAIL},
    "network_io": {INSTALL: FAIL},
}


# The front end's own rules (korlo/rules/*.yaml, names starting "korlo_") each name one
# malicious shape, precise enough to act on wherever the code runs but in tests.
OWN_RULE_PREFIX = "korlo_"
OWN_BY_SEVERITY: dict[str, dict[str, str]] = {
    #            install  import  run  library  tests
    "critical": {INSTALL: FAIL, IMPORT: FAIL, RUN: FAIL, LIBRARY: FAIL, TESTS: WARN},
    "high":     {INSTALL: FAIL, IMPORT: FAIL, RUN: WARN, LIBRARY: WARN, TESTS: QUIET},
    "medium":   {INSTALL: WARN, IMPORT: WARN, RUN: QUIET, LIBRARY: QUIET, TESTS: QUIET},
    "low":      {INSTALL: QUIET, IMPORT: QUIET, RUN: QUIET, LIBRARY: QUIET, TESTS: QUIET},
    "info":     {INSTALL: QUIET, IMPORT: QUIET, RUN: QUIET, LIBRARY: QUIET, TESTS: QUIET},
}

# Behaviours of the program model (names starting "py_"): what flows where, in the context
# the code really runs in. What runs at install or import fails; the critical ones (secrets
# or host identity sent out, downloaded or decoded code run, a reverse shell, a dropper) fail
# wherever they run but in tests.
BEHAVIOUR_PREFIXES = ("py_",)
BEHAVIOUR_BY_SEVERITY: dict[str, dict[str, str]] = {
    #            install  import  run  library  tests
    "critical": {INSTALL: FAIL, IMPORT: FAIL, RUN: FAIL, LIBRARY: FAIL, TESTS: QUIET},
    "high":     {INSTALL: FAIL, IMPORT: FAIL, RUN: WARN, LIBRARY: WARN, TESTS: QUIET},
    "medium":   {INSTALL: WARN, IMPORT: WARN, RUN: QUIET, LIBRARY: QUIET, TESTS: QUIET},
    "low":      {INSTALL: QUIET, IMPORT: QUIET, RUN: QUIET, LIBRARY: QUIET, TESTS: QUIET},
    "info":     {INSTALL: QUIET, IMPORT: QUIET, RUN: QUIET, LIBRARY: QUIET, TESTS: QUIET},
}


_RANK = {word: rank for rank, word in enumerate(SEVERITIES)}


def severity_rank(severity: str) -> int:
    """Position in SEVERITIES; words the risk score does not know rank as info."""
    rank = _RANK.get(severity)
    return rank if rank is not None else _RANK.get(severity.lower(), 0)


class Policy:
    def __init__(self, fail_on: str | None = None):
        self.fail_on = None if fail_on is None else severity_rank(fail_on)
        self._known: dict[tuple[str, str, str], str] = {}

    def effect(self, rule: str, severity: str, context: str) -> str:
        key = (rule, severity, context)
        effect = self._known.get(key)
        if effect is None:
            # Distinct keys are few (rules × severities × contexts); dict writes are atomic.
            effect = self._known[key] = self._decide(rule, severity, context)
        return effect

    def _decide(self, rule: str, severity: str, context: str) -> str:
        by_rule = BY_RULE.get(rule)
        if by_rule is not None:
            effect = by_rule.get(context, by_rule.get("*"))
            if effect is not None:
                return effect
        rank = severity_rank(severity)
        table = (OWN_BY_SEVERITY if rule.startswith(OWN_RULE_PREFIX) else
                 BEHAVIOUR_BY_SEVERITY if rule.startswith(BEHAVIOUR_PREFIXES) else BY_SEVERITY)
        effect = table[SEVERITIES[rank]].get(context, WARN)
        if self.fail_on is not None:
            # --fail-on replaces the fail column: at or above it fails in any context.
            if rank >= self.fail_on:
                return FAIL
            if effect == FAIL:
                return WARN
        return effect

