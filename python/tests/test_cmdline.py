"""Reading a shell command line: simple commands, quoting, redirections and install wrappers."""

import pytest

from korlo.cmdline import quote_for_parser, split_commands, strip_wrappers
from korlo.korlo_core import parse_command


def words_of(line):
    return [c.words for c in split_commands(line)]


@pytest.mark.parametrize("line,expected", [
    ("", []),
    ("   \t ", []),
    ("pip install a", [["pip", "install", "a"]]),
    ("a && b || c ; d | e & f", [["a"], ["b"], ["c"], ["d"], ["e"], ["f"]]),
    ("a&&b||c;d|e", [["a"], ["b"], ["c"], ["d"], ["e"]]),
    ("a\nb\r\nc", [["a"], ["b"], ["c"]]),
    ("a |& b", [["a"], ["b"]]),
    ("(cd x && pip install y)", [["cd", "x"], ["pip", "install", "y"]]),
    # Separators inside quotes or escaped are text.
    ("echo 'a && b; c'", [["echo", "a && b; c"]]),
    ('echo "a | b" x\\;y', [["echo", "a | b", "x;y"]]),
    ('pip install "a\\"b"', [["pip", "install", 'a"b']]),
    ("pip install \\\n  reqests", [["pip", "install", "reqests"]]),
    ("pip install 'x", [["pip", "install", "x"]]),
    ("pip install ''", [["pip", "install", ""]]),
    ("pip install a'b c'd", [["pip", "install", "ab cd"]]),
    # Redirections and their targets are not arguments; a quoted number stays a word.
    ("pip install a 2>/dev/null >log b", [["pip", "install", "a", "b"]]),
    ("pip install a > log 2>&1 | tee x", [["pip", "install", "a"], ["tee", "x"]]),
    ("pip install a &>out b", [["pip", "install", "a", "b"]]),
    ("pip install a <in", [["pip", "install", "a"]]),
    ('pip install "2">f', [["pip", "install", "2"]]),
    ("pip install numpy>=1.0", [["pip", "install", "numpy"]]),
    ("pip install a # b && c", [["pip", "install", "a"]]),
    ("# pip install a\npip install b", [["pip", "install", "b"]]),
    ("pip install a#b", [["pip", "install", "a#b"]]),
])
def test_split_commands(line, expected):
    assert words_of(line) == expected


def test_command_text_is_the_line_as_written():
    texts = [c.text for c in split_commands("sudo  pip install 'a b' && npm i x # note")]
    assert texts == ["sudo pip install 'a b'", "npm i x"]


@pytest.mark.parametrize("words,expected", [
    ("pip install a", "pip install a"),
    ("sudo pip install a", "pip install a"),
    ("sudo -H -u root pip install a", "pip install a"),
    ("sudo -uroot -E pip install a", "pip install a"),
    ("sudo --user=root --group wheel -- pip install a", "pip install a"),
    ("/usr/bin/sudo pip install a", "pip install a"),
    ("env pip install a", "pip install a"),
    ("env -i -u HOME PATH=/bin A=1 npm i a", "npm i a"),
    ("A=1 B= pip install a", "pip install a"),
    ("time -p nohup pip install a", "pip install a"),
    ("uv pip install a", "pip install a"),
    ("uv --directory d pip install a", "pip install a"),
    ("sudo env A=1 nohup time uv pip install a", "pip install a"),
    ("! pip install a", "pip install a"),
    # uv's own installer commands are not pip's; nothing is stripped.
    ("uv add a", "uv add a"),
    ("uv", "uv"),
    ("sudo", ""),
    ("sudo -u", ""),
    ("npm i A=1", "npm i A=1"),
])
def test_strip_wrappers(words, expected):
    assert strip_wrappers(words.split()) == expected.split()


@pytest.mark.parametrize("words", [
    ["pip", "install", "a b"],
    ["pip", "install", ""],
    ["pip", "install", 'a"b'],
    ["pip", "install", "a'b"],
    ["pip", "install", "x\ty", "z"],
])
def test_quoting_round_trips_through_parse_command(words):
    parsed = parse_command(quote_for_parser(words))
    assert [p["name"] for p in parsed["packages"]] == words[2:]
