"""Type information for the native module korlo.ruleset: rules compiled once."""

from korlo.korlo_core import Finding, PatternMatch

class RuleSet:
    """The built-in rules and the custom rules of ``custom_rules_yaml``, compiled once.

    Raises ValueError with exactly match_patterns' message when the custom rules do not load.
    Immutable; one RuleSet may be used from several threads at once, and its methods let other
    threads run while they scan.
    """

    def __init__(self, custom_rules_yaml: str | None = None) -> None: ...
    @property
    def custom_rule_count(self) -> int: ...
    def match(self, content: str, filename: str) -> list[PatternMatch]:
        """Every rule match in the text, built-in rules first: what match_patterns(content, filename, custom_rules_yaml) returns."""
    def match_custom(self, content: str, filename: str) -> list[PatternMatch]:
        """The matches of the custom rules alone: the part of match() that follows the built-in rules' matches."""
    def analyze_source_file(self, content: str, filename: str) -> list[Finding]: ...
    def analyze_package_json(self, content: str, filename: str) -> list[Finding]: ...
    def analyze_python_setup(self, content: str, filename: str) -> list[Finding]: ...
