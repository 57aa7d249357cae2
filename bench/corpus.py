"""Real source text for the benchmarks: the standard library's own pure-ASCII .py files."""

import glob
import os
import sysconfig


def real_source(limit):
    """The stdlib's .py files that are pure ASCII, concatenated, cut at a line end."""
    stdlib = sysconfig.get_paths()["stdlib"]
    parts, total = [], 0
    for path in sorted(glob.glob(os.path.join(stdlib, "**", "*.py"), recursive=True)):
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
        except (OSError, UnicodeDecodeError):
            continue
        if not text.isascii():
            continue
        parts.append(text if text.endswith("\n") else text + "\n")
        total += len(parts[-1])
        if total >= limit:
            break
    text = "".join(parts)
    while 0 < len(text) < limit:  # a small stdlib: repeat it
        text += text
    return text[:text.rfind("\n", 0, limit) + 1]
