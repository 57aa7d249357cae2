"""analyze_python_setup on 4 KiB of real code and on the real setup.py files at hand, beside
the same analysis written in plain Python with the re module, and beside one text.encode() +
text.count("\\n") pass over the same text (what merely handing the text over costs), side by
side in one run. The Python analyzer gives exactly the module's findings on every text it
is timed on; texts where it does not are left out, and counted."""

import glob
import os
import re
import sys
import sysconfig

from corpus import real_source
from korlo.korlo_core import analyze_python_setup
from timing import median_ns

DASH = "\u2014"
LINE_RULES = [
    (r"\bexec\s*\(", "high", "code_execution", f"exec() call {DASH} dynamic code execution"),
    (r"\beval\s*\(", "high", "code_execution", f"eval() call {DASH} dynamic code evaluation"),
    (r"\bcompile\s*\(.*exec", "high", "code_execution", f"compile() with exec {DASH} dynamic code execution"),
    (r"subprocess\.(call|run|Popen|check_output|check_call)\s*\(", "high", "process_spawn",
     f"subprocess call {DASH} spawns external process"),
    (r"os\.(system|popen|exec[lv]?p?e?)\s*\(", "high", "process_spawn",
     f"os.system/popen/exec {DASH} spawns external process"),
    (r"__import__\s*\(", "medium", "dynamic_import", f"__import__() {DASH} dynamic module import"),
    (r"base64\.(b64decode|decodebytes)\s*\(", "medium", "obfuscation",
     f"base64 decode {DASH} potential obfuscated payload"),
    (r"codecs\.decode\s*\(", "medium", "obfuscation", f"codecs.decode {DASH} potential obfuscated payload"),
    (r"(?i)(requests|urllib|http\.client)\.(get|post|put)\s*\(", "medium", "network",
     "HTTP request in install script"),
    (r"socket\.socket\s*\(", "high", "network", "Raw socket creation"),
    (r"(?i)(\.ssh|\.aws|\.env|\.git/config|\.npmrc|\.pypirc)", "critical", "credential_access",
     "Access to credential/config files"),
    (r"(?i)(password|token|secret|api.key|private.key)\s*=", "medium", "credential_access",
     "Potential credential harvesting"),
    (r"open\s*\(.*['\"]/(etc/passwd|etc/shadow)", "critical", "system_access", "Reading system credential file"),
]
HEX_CHAIN = r"\\x[0-9a-fA-F]{2}(?:\\x[0-9a-fA-F]{2}){24,}"
BASE64 = r"['\"]\s*[A-Za-z0-9+/]{100,}={0,2}\s*['\"]"
CHAR_CODES = r"chr\(\d+\)\s*\+\s*chr\(\d+\)(\s*\+\s*chr\(\d+\)){3,}"


def finding(severity, category, description, file, line=None, snippet=None):
    return {"severity": severity, "category": category, "description": description,
            "file": file, "line": line, "snippet": snippet}


def truncate(line, limit):
    t = line.strip()
    if len(t.encode()) <= limit:
        return t
    return t.encode()[:limit].decode(errors="ignore") + "..."


COMPILED = [(re.compile(p), s, c, d) for p, s, c, d in LINE_RULES]
HEX_CHAIN_RE, BASE64_RE, CHAR_CODES_RE = re.compile(HEX_CHAIN), re.compile(BASE64), re.compile(CHAR_CODES)


def python_analyzer(content, filename):
    """The setup.py analysis in plain Python, its patterns compiled once: line rules line by
    line, the whole-text checks, then the long lines."""
    rules = COMPILED
    lines = content.split("\n")
    if content.endswith("\n"):
        lines.pop()
    findings = []
    for number, line in enumerate(lines, 1):
        if line.endswith("\r"):
            line = line[:-1]
        for rx, severity, category, description in rules:
            if rx.search(line):
                findings.append(finding(severity, category, description, filename, number, truncate(line, 120)))
    if HEX_CHAIN_RE.search(content):
        findings.append(finding("high", "obfuscation", "Long hex-encoded string", filename))
    if BASE64_RE.search(content):
        findings.append(finding("medium", "obfuscation", "Long base64-like string", filename))
    if CHAR_CODES_RE.search(content):
        findings.append(finding("high", "obfuscation", "Character code chain detected (string obfuscation)",
                                filename))
    for number, line in enumerate(lines, 1):
        if line.endswith("\r"):
            line = line[:-1]
        size = len(line.encode())
        if size <= 500 or line.startswith(("#", "//")) or "data:image" in line or "base64," in line:
            continue
        findings.append(finding("low", "obfuscation", f"Extremely long line ({size} chars) {DASH} possible obfuscation",
                                filename, number, truncate(line, 80)))
    return findings


def baseline(text):
    text.encode()
    text.count("\n")


def setup_files():
    roots = {sysconfig.get_paths()["purelib"], sysconfig.get_paths()["stdlib"]}
    texts = []
    for root in sorted(roots):
        for path in sorted(glob.glob(os.path.join(root, "**", "setup.py"), recursive=True))[:50]:
            try:
                with open(path, encoding="utf-8") as f:
                    texts.append(f.read())
            except (OSError, UnicodeDecodeError):
                continue
    return texts


def main():
    four = real_source(1 << 20)
    four = four[:four.rfind("\n", 0, 4096) + 1]
    cases = [("4 KiB of real code", [four])]
    files = setup_files()
    if files:
        cases.append((f"{len(files)} setup.py files", files))
    print(f"analyze_python_setup, median of 15, Python {sys.version.split()[0]}")
    print(f"{'text':<26}{'korlo':>11}{'pure Python':>14}{'ratio':>9}{'baseline':>12}{'ratio':>8}")
    for label, texts in cases:
        same = [t for t in texts if python_analyzer(t, "setup.py") == analyze_python_setup(t, "setup.py")]
        if len(same) < len(texts):
            print(f"({label}: {len(texts) - len(same)} where the Python analyzer differs are left out)")
        texts = same
        if not texts:
            continue
        calls = max(1, 400 // len(texts))

        def per_text(fn):
            def loop():
                for _ in range(calls):
                    for t in texts:
                        fn(t)
            return median_ns(loop, 15) / (calls * len(texts))

        k = per_text(lambda t: analyze_python_setup(t, "setup.py"))
        p = per_text(lambda t: python_analyzer(t, "setup.py"))
        b = per_text(baseline)
        print(f"{label:<26}{k / 1000:>8.2f} us{p / 1000:>11.1f} us{p / k:>8.1f}x{b / 1000:>9.2f} us{k / b:>7.1f}x")
    print("ratio: pure Python time / korlo time (target at least 100x); then korlo time / baseline time "
          "(target at most 2x)")


if __name__ == "__main__":
    main()
