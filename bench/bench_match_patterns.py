"""Cost of match_patterns per call on one line and its throughput on real source code, with
the built-in rules alone and with ten custom rules, beside one text.encode() +
text.count("\\n") pass over the same text in the same run (what handing the text over and
finding its lines costs at the least)."""

import os
import re
import sys
import sysconfig

from corpus import real_source
from korlo.korlo_core import match_patterns
from timing import median_ns, medians_ns

REPEATS = 15
LINE = "    return self._cache.get(key, default)\n"
LINE_CALLS = 2000
SIZES = [("256 KiB", 256 << 10), ("8 MiB", 8 << 20)]

# Rules of the kind a guard's user adds: literals, alternations, counted classes, \b, (?i).
CUSTOM_RULES = r"""
- name: remote_script
  description: Fetches a script from a paste site or pipes a download into a shell
  severity: high
  patterns:
    - '(?i)https?://(pastebin\.com|paste\.ee)/raw/'
    - '\bcurl\s+[^|]*\|\s*(ba)?sh\b'
- name: npm_token
  description: Reads the npm token
  severity: critical
  patterns: ['NPM_TOKEN']
- name: aws_access_key
  description: An AWS access key id in the text
  severity: critical
  patterns: ['AKIA[0-9A-Z]{16}']
- name: private_key
  description: A private key in the text
  severity: critical
  patterns: ['-----BEGIN (RSA |EC |OPENSSH )?PRIVATE KEY-----']
- name: pickle_load
  description: Unpickles data
  severity: medium
  patterns: ['\bpickle\.loads?\s*\(']
- name: native_library
  description: Loads a native library
  severity: medium
  patterns: ['\bctypes\.(CDLL|windll|cdll)\b']
- name: environment_dump
  description: Copies the whole environment
  severity: high
  patterns: ['os\.environ\.copy\(\)', 'dict\(os\.environ\)']
- name: marshal_load
  description: Loads marshalled code
  severity: high
  patterns: ['\bmarshal\.loads\s*\(']
- name: tmp_executable
  description: Makes a file in /tmp executable
  severity: high
  patterns: ['(?i)chmod\s+(\+x|[0-7]*7[0-7]*)\s+/tmp/']
- name: github_token
  description: A GitHub token in the text
  severity: critical
  patterns: ['gh[pousr]_[A-Za-z0-9]{36}']
"""


def baseline(text):
    text.encode()
    text.count("\n")


def per_call_ns(fn, text, calls):
    def run():
        for _ in range(calls):
            fn(text)
    return median_ns(run, REPEATS) / calls


# The ten custom rules (30 patterns) shared by the benchmarks of this and other tools.
SHARED_RULES = os.environ.get("KORLO_CUSTOM_RULES", os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "bench", "custom_rules.yaml"))


def shared_patterns(text):
    """The single-quoted pattern items of the shared rule file, unquoted."""
    return [m.group(1).replace("''", "'") for m in re.finditer(r"^\s*- '(.*)'$", text, re.M)]


def python_engine(patterns, content):
    """The custom-rule part of a scan in Python: each pattern compiled for the call (the
    re module's cache emptied first), then searched line by line."""
    re.purge()
    compiled = [re.compile(p) for p in patterns]
    found = []
    for number, line in enumerate(content.split("\n"), 1):
        for r in compiled:
            m = r.search(line)
            if m:
                found.append((number, m.group()))
    return found


def shared_rules_section(big):
    try:
        with open(SHARED_RULES, encoding="utf-8") as f:
            rules = f.read()
    except OSError:
        print(f"(no {SHARED_RULES}: the shared custom rules are left out)")
        return
    patterns = shared_patterns(rules)
    four = big[:big.rfind("\n", 0, 4096) + 1]
    print(f"\nthe {len(patterns)} patterns of {os.path.normpath(SHARED_RULES)}, compiled per call "
          f"(the three timed in turn)")
    print(f"{'text':<20}{'korlo':>14}{'re, per call':>16}{'ratio':>8}{'baseline':>14}{'ratio':>8}")
    for label, text, calls in [("one line", LINE, 200), ("4 KiB", four, 50)]:
        def loop(fn, text=text, calls=calls):
            def run():
                for _ in range(calls):
                    fn(text)
            return run
        a, p, b = (m / calls for m in medians_ns([loop(lambda t: match_patterns(t, "mod.py", rules)),
                                                   loop(lambda t: python_engine(patterns, t)), loop(baseline)],
                                                  REPEATS))
        print(f"{label:<20}{a / 1000:>11.2f} us{p / 1000:>13.2f} us{p / a:>7.1f}x{b / 1000:>11.2f} us{a / b:>7.1f}x")
    print("re, per call: the patterns compiled by Python's re and searched line by line "
          "(no YAML, no built-in rules); ratio: re time / korlo time; then korlo time / baseline time")


def main():
    print(f"match_patterns, median of {REPEATS} runs, Python {sys.version.split()[0]}")
    print(f"{'rules':<20}{'text':>9}{'korlo':>14}{'baseline':>14}{'ratio':>8}{'target':>8}")
    big = real_source(max(size for _, size in SIZES))

    for label, custom in [("built-in", None), ("built-in + 10", CUSTOM_RULES)]:
        a = per_call_ns(lambda t, custom=custom: match_patterns(t, "mod.py", custom), LINE, LINE_CALLS)
        b = per_call_ns(baseline, LINE, LINE_CALLS)
        target = "10x" if custom is None else "180 us"
        print(f"{label:<20}{'one line':>9}{a / 1000:>11.2f} us{b / 1000:>11.2f} us"
              f"{a / b:>7.1f}x{target:>8}")
        for size_label, size in SIZES:
            text = big[:big.rfind("\n", 0, size) + 1]
            repeats = REPEATS if size <= 1 << 20 else 5
            a = median_ns(lambda text=text, custom=custom: match_patterns(text, "mod.py", custom), repeats)
            b = median_ns(lambda text=text: baseline(text), repeats)
            mb = len(text) / 1e6
            target = "5x" if custom is None and size_label == "8 MiB" else ""
            print(f"{label:<20}{size_label:>9}{mb / (a / 1e9):>9.1f} MB/s{mb / (b / 1e9):>9.1f} MB/s"
                  f"{a / b:>7.1f}x{target:>8}")
    print(f"text: real ASCII source ({sysconfig.get_paths()['stdlib']}/**/*.py); "
          f"one line: {LINE.strip()!r}")
    print('baseline: text.encode() + text.count("\\n"); ratio: korlo time / baseline time')
    shared_rules_section(big)


if __name__ == "__main__":
    main()
