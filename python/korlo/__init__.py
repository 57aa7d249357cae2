"""KORLO: the analysis core of a package-installation security guard.

The work is done by the native module :mod:`korlo.korlo_core`; its functions are
re-exported here for convenience, beside :class:`korlo.ruleset.RuleSet` (rules compiled once,
for scanning many texts). They are loaded on first use, so that the ``korlo`` command can
start (and answer ``korlo run -- true``) without loading either module.
"""

__all__ = [
    "parse_command",
    "check_typosquat",
    "analyze_python_setup",
    "analyze_package_json",
    "analyze_source_file",
    "calculate_risk_score",
    "match_patterns",
    "normalize_package_name",
    "RuleSet",
]


def __getattr__(name: str):
    if name == "RuleSet":
        from korlo.ruleset import RuleSet

        return RuleSet
    if name in __all__:
        from korlo import korlo_core

        return getattr(korlo_core, name)
    raise AttributeError(f"module 'korlo' has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted([*globals(), *__all__])
