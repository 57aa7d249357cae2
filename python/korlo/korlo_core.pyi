"""Type information for the native module korlo.korlo_core: signatures and result shapes."""

from collections.abc import Sequence
from typing import Literal, SupportsIndex, TypedDict

__all__ = [
    "parse_command",
    "check_typosquat",
    "analyze_python_setup",
    "analyze_package_json",
    "analyze_source_file",
    "calculate_risk_score",
    "match_patterns",
    "normalize_package_name",
]

Severity = Literal["critical", "high", "medium", "low", "info"]

Category = Literal[
    "network_exfiltration",
    "lifecycle_script",
    "remote_dependency",
    "parse_error",
    "code_execution",
    "process_spawn",
    "dynamic_import",
    "obfuscation",
    "network",
    "credential_access",
    "system_access",
]

class PackageSpec(TypedDict):
    """One package named by an install command."""

    name: str
    version: str | None

class ParsedCommand(TypedDict):
    """An install command as ``parse_command`` reads it."""

    ecosystem: Literal["python", "node", "rust", "system"]
    packages: list[PackageSpec]
    is_install: bool
    is_dev: bool
    force: bool
    pre_release: bool
    raw_command: str
    # "registry", or "git:", "url:" or "path:" followed by the token as written.
    source: str

class TyposquatResult(TypedDict):
    """The verdict of ``check_typosquat`` on one name."""

    query: str
    is_suspect: bool
    closest_match: str | None
    # 0.0 exact, 0.1 combosquat, 1 - similarity otherwise, 1.0 without a candidate.
    distance: float
    reason: str | None

class Finding(TypedDict):
    """One suspicious construct found by an analyzer."""

    severity: Severity
    category: Category
    description: str
    file: str
    line: int | None
    snippet: str | None

class PatternMatch(TypedDict):
    """One hit of one rule pattern in one line."""

    rule_name: str
    description: str
    # Free text from the rule; the built-in rules use "critical", "high" and "medium".
    severity: str
    file: str
    line: int
    matched_text: str

def parse_command(command: str) -> ParsedCommand | None:
    """Parse a shell command and extract package install info.
    Returns None if not a package install command."""

def check_typosquat(name: str, ecosystem: str, threshold: SupportsIndex = 2) -> TyposquatResult:
    """Check a package name for typosquatting."""

def analyze_python_setup(content: str, filename: str) -> list[Finding]:
    """Analyze a Python setup.py content for suspicious patterns."""

def analyze_package_json(content: str, filename: str) -> list[Finding]:
    """Analyze a package.json content for suspicious patterns."""

def analyze_source_file(content: str, filename: str) -> list[Finding]:
    """Analyze a generic source file for suspicious patterns."""

def calculate_risk_score(findings_count: Sequence[tuple[str, SupportsIndex]]) -> float:
    """Calculate risk score from findings (0.0 = safe, 1.0 = extremely dangerous)."""

def match_patterns(
    content: str, filename: str, custom_rules_yaml: str | None = None
) -> list[PatternMatch]:
    """Scan content against built-in pattern rules."""

def normalize_package_name(name: str) -> str:
    """Normalize a package name (lowercase, hyphens/dots → underscores)."""
