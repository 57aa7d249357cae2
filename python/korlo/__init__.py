"""KORLO: the analysis core of a package-installation security guard.

The work is done by the native module :mod:`korlo.korlo_core`; its functions are
re-exported here for convenience, beside :class:`korlo.ruleset.RuleSet` (rules compiled once,
for scanning many texts).
"""

from korlo.korlo_core import (
    analyze_package_json,
    analyze_python_setup,
    analyze_source_file,
    calculate_risk_score,
    check_typosquat,
    match_patterns,
    normalize_package_name,
    parse_command,
)
from korlo.ruleset import RuleSet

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
