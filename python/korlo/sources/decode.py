"""Bytes to text the way the runtimes that will run the file read it, reporting what could not
be read faithfully instead of giving up on the file.

Python honours a byte-order mark and a coding declaration in the first two lines; node and
npm strip a leading UTF-8 BOM; PowerShell and Windows tools write UTF-16 with a BOM. Whatever
does not decode is replaced (U+FFFD) so the rest of the file is still analyzed, and the
replacement is reported, since an attacker can hide a line behind one bad byte otherwise.
"""

from __future__ import annotations

import codecs
import re
from dataclasses import dataclass, field

# The declaration as the Python tokenizer looks for it (PEP 263).
_CODING = re.compile(rb"^[ \t\f]*#.*?coding[:=][ \t]*([-\w.]+)")
_BLANK_OR_COMMENT = re.compile(rb"^[ \t\f]*(?:[#\r\n]|$)")

# Longest first: the UTF-32 LE mark starts with the UTF-16 LE one.
_BOMS = (
    (codecs.BOM_UTF32_LE, "utf-32-le"),
    (codecs.BOM_UTF32_BE, "utf-32-be"),
    (codecs.BOM_UTF8, "utf-8"),
    (codecs.BOM_UTF16_LE, "utf-16-le"),
    (codecs.BOM_UTF16_BE, "utf-16-be"),
)


@dataclass
class Decoded:
    text: str
    encoding: str
    # Why the text is not exactly what the file says, each a short sentence; empty when it is.
    problems: list[str] = field(default_factory=list)


def _line_of(data: bytes, offset: int) -> int:
    return data.count(b"\n", 0, offset) + 1


def _python_declaration(data: bytes) -> str | None:
    first, _, rest = data.partition(b"\n")
    m = _CODING.match(first)
    if m:
        return m.group(1).decode("ascii", "replace")
    # The second line counts only when the first is blank or a comment.
    if _BLANK_OR_COMMENT.match(first):
        m = _CODING.match(rest.partition(b"\n")[0])
        if m:
            return m.group(1).decode("ascii", "replace")
    return None


def decode(data: bytes, python: bool = False) -> Decoded:
    """The text of a file; ``python`` reads a coding declaration as the interpreter does."""
    problems: list[str] = []
    encoding = "utf-8"
    body = data
    for bom, name in _BOMS:
        if data.startswith(bom):
            encoding, body = name, data[len(bom):]
            break
    else:
        if python:
            declared = _python_declaration(data)
            if declared is not None:
                try:
                    info = codecs.lookup(declared)
                except LookupError:
                    info = None
                # Python accepts text encodings only (not rot13, zlib or base64).
                if info is None or not getattr(info, "_is_text_encoding", True):
                    problems.append(f"coding declaration {declared!r} that Python does not "
                                    f"accept, read as UTF-8")
                else:
                    encoding = info.name
    try:
        text = body.decode(encoding)
    except UnicodeDecodeError as err:
        where = err.start + (len(data) - len(body))
        problems.append(f"invalid {encoding} bytes (first at line {_line_of(data, where)}), "
                        f"analyzed with replacement characters")
        try:
            text = body.decode(encoding, "replace")
        except (LookupError, UnicodeError, ValueError):
            encoding, text = "utf-8", body.decode("utf-8", "replace")
    except (LookupError, UnicodeError, ValueError) as err:
        # Codecs such as idna fail in ways of their own.
        problems.append(f"encoding {encoding!r} cannot decode it ({err}), read as UTF-8 with "
                        f"replacement characters")
        encoding, text = "utf-8", body.decode("utf-8", "replace")
    return _finish(text, encoding, problems)


def _finish(text: str, encoding: str, problems: list[str]) -> Decoded:
    if "\0" in text:
        count = text.count("\0")
        first = text.index("\0")
        problems.append(f"{count} NUL byte{'' if count == 1 else 's'} (first at line "
                        f"{text.count(chr(10), 0, first) + 1}) in a text file, analyzed with "
                        f"replacement characters")
        text = text.replace("\0", "\ufffd")
    return Decoded(text, encoding, problems)
