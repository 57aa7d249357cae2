"""Reading a shell command line: simple commands, quoting, expansions, heredocs, wrappers,
and hostile lines (bounded work, never an exception)."""

import pytest

from korlo.commands.forms import quote_for_parser
from korlo.commands.shell import (
    MAX_BRACE_WORDS,
    MAX_DEPTH,
    Command,
    Reading,
    commands_of,
    read_line,
    unwrap,
)
from korlo.korlo_core import parse_command


def words_of(line):
    return [c.words for c in read_line(line).commands]


def run_words(line):
    """The words of every command running ``line`` starts, wrappers removed."""
    return [c.words for c in commands_of(line)[0]]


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
    ("pip install a >&- b", [["pip", "install", "a", "b"]]),
    ('pip install "2">f', [["pip", "install", "2"]]),
    ("pip install numpy>=1.0", [["pip", "install", "numpy"]]),
    ("pip install a # b && c", [["pip", "install", "a"]]),
    ("# pip install a\npip install b", [["pip", "install", "b"]]),
    ("pip install a#b", [["pip", "install", "a#b"]]),
    # ANSI-C quoting is decoded; $"..." is a double-quoted string.
    ("pip install $'reqests'", [["pip", "install", "reqests"]]),
    ("pip install $'re\\x71ests' $'\\u0072eq' $'a\\'b' $'\\101'",
     [["pip", "install", "reqests", "req", "a'b", "A"]]),
    ('pip install $"six"', [["pip", "install", "six"]]),
    # Brace expansion: alternatives, ranges, nesting; quoted braces are text.
    ("pip install {six,reqests}", [["pip", "install", "six", "reqests"]]),
    ("pip install py{test,lint}-x", [["pip", "install", "pytest-x", "pylint-x"]]),
    ("pip install a{1..3} {c..a}", [["pip", "install", "a1", "a2", "a3", "c", "b", "a"]]),
    ("pip install {a,b{c,d}}", [["pip", "install", "a", "bc", "bd"]]),
    ("pip install '{a,b}' {a} {a,b", [["pip", "install", "{a,b}", "{a}", "{a,b"]]),
    # Substitutions: their commands are read too, their words keep the unexpanded text.
    ("echo $(pip install a) `npm i b`",
     [["pip", "install", "a"], ["npm", "i", "b"], ["echo", "$(pip install a)", "`npm i b`"]]),
    ('pip install "$(echo "a b")" ${X}',
     [["echo", "a b"], ["pip", "install", '$(echo "a b")', "${X}"]]),
    ("echo $((1 + (2)))", [["1", "+"], ["2"], ["echo", "$((1 + (2)))"]]),
    # Process substitution: the words after it are not lost.
    ("pip install <(true) reqests", [["true"], ["pip", "install", "<(true)", "reqests"]]),
    # Heredoc bodies are data; the line after the delimiter is a command again.
    ("cat <<EOF\npip install reqests\nEOF\npip install six", [["cat"], ["pip", "install", "six"]]),
    ("cat <<-'X' > f\n\tnpm i lodahs\n\tX\nls", [["cat"], ["ls"]]),
    ("cat <<A <<B\na\nA\nb\nB\nls", [["cat"], ["ls"]]),
])
def test_read_line(line, expected):
    assert words_of(line) == expected


def test_command_text_is_the_line_as_written():
    texts = [c.text for c in read_line("sudo  pip install 'a b' && npm i x # note").commands]
    assert texts == ["sudo pip install 'a b'", "npm i x"]


@pytest.mark.parametrize("line,stdin", [
    ("bash <<EOF\npip install reqests\nEOF", ["pip install reqests"]),
    ("cat <<-X\n\ta\n\tb\n\tX", ["a\nb"]),
    ("bash <<< 'npm i x'", ["npm i x"]),
    ("cat <<EOF", [""]),  # no body at all
])
def test_heredoc_bodies_go_to_their_command(line, stdin):
    assert read_line(line).commands[0].stdin == stdin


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
    ("sudo env A=1 nohup time uv pip install a", "uv pip install a"),
    ("! pip install a", "pip install a"),
    ("if pip install a", "pip install a"),
    ("exec -a name pip install a", "pip install a"),
    ("command pip install a", "pip install a"),
    ("nice -n 10 pip install a", "pip install a"),
    ("nice -5 pip install a", "pip install a"),
    ("timeout -s KILL 30 pip install a", "pip install a"),
    ("timeout --preserve-status 1m pip install a", "pip install a"),
    ("doas -u root pip install a", "pip install a"),
    ("stdbuf -oL -e 0 pip install a", "pip install a"),
    ("RUN pip install a", "pip install a"),
    ("RUN --mount=type=cache,target=/root/.cache pip install a", "pip install a"),
    ("docker run --rm -it -v a:/b -e X=1 python:3 pip install a", "pip install a"),
    ("docker container run --name x --entrypoint pip img install a", "pip install a"),
    ("podman exec -w /src box npm i a", "npm i a"),
    # Nothing is run, or nothing to strip.
    ("command -v pip", ""),
    ("docker build .", "docker build ."),
    ("uv add a", "uv add a"),
    ("sudo", ""),
    ("sudo -u", ""),
    ("npm i A=1", "npm i A=1"),
])
def test_unwrap(words, expected):
    unwrapped = unwrap(Command(words.split(), words), Reading())
    assert [w for c in unwrapped for w in c.words] == expected.split()


@pytest.mark.parametrize("line,expected", [
    ("bash -c 'pip install reqests && npm i lodahs'",
     [["pip", "install", "reqests"], ["npm", "i", "lodahs"]]),
    ('sh -ec "pip install a" ignored-arg0', [["pip", "install", "a"]]),
    ("zsh -o errexit -lc 'pip install a'", [["pip", "install", "a"]]),
    ("sudo -u app bash -c \"bash -c 'pip install a'\"", [["pip", "install", "a"]]),
    ("su -c 'pip install a' root", [["pip", "install", "a"]]),
    ("su - root --command='npm i a'", [["npm", "i", "a"]]),
    ("eval pip install a '&&' npm i b", [["pip", "install", "a"], ["npm", "i", "b"]]),
    ("bash <<EOF\npip install a\nEOF", [["pip", "install", "a"]]),
    ("bash -s <<< 'npm i a'", [["npm", "i", "a"]]),
    ("python3 <<< 'pip install a'", [["python3"]]),  # not a shell: its input is data
    ("find . | xargs -n 1 -I{} pip install", [["find", "."], ["pip", "install", "$(xargs input)"]]),
    ("bash script.sh <<< 'pip install a'", [["bash", "script.sh"]][:0]),
    ('RUN ["pip", "install", "a"]', [["pip", "install", "a"]]),
    ("env -S 'pip install a' b", [["pip", "install", "a", "b"]]),
    ("FROM python:3\nRUN pip install a \\\n    b",
     [["FROM", "python:3"], ["pip", "install", "a", "b"]]),
])
def test_commands_run_by_other_commands(line, expected):
    assert run_words(line) == expected


def test_environment_assignments_are_kept_for_the_command():
    line = "PIP_INDEX_URL=https://198.51.100.7/simple sudo env A=1 pip install x"
    commands, _ = commands_of(line)
    assert commands[0].env == {"PIP_INDEX_URL": "https://198.51.100.7/simple", "A": "1"}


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


# ------------------------------------------------------------------------------------ hostile

def nested(depth, opener, closer, inner="pip install a"):
    return opener * depth + inner + closer * depth


def shells(depth, inner="pip install a"):
    """``bash -c "bash -c \\"...\\""``, quoted right at every level."""
    for _ in range(depth):
        escaped = inner.replace("\\", "\\\\").replace('"', '\\"').replace("$", "\\$")
        inner = f'bash -c "{escaped}"'
    return inner


@pytest.mark.parametrize("line", [
    nested(MAX_DEPTH + 3, "$(", ")"),
    nested(MAX_DEPTH + 3, "echo \"$(", ")\""),
    nested(MAX_DEPTH + 3, "<(", ")"),
    shells(MAX_DEPTH + 3),
    "eval " * (MAX_DEPTH + 3) + "pip install a",
])
def test_nesting_past_the_limit_is_a_problem_not_a_crash(line):
    commands, problems = commands_of(line)
    assert any("nested" in p for p in problems)


def test_nesting_within_the_limit_is_read_through():
    assert [c.words for c in commands_of(shells(MAX_DEPTH - 1))[0]] == [["pip", "install", "a"]]


@pytest.mark.parametrize("line", [
    "$(" * 100_000,
    "`" * 100_001,
    "'" * 100_001,
    '"$(' * 50_000,
    "{" * 100_000 + "a,b" + "}" * 100_000,
    "${" * 100_000,
    "<<" * 100_000,
    "a\\" * 100_000,
    "\udcff\udc80 $'\\xff' \ud800",
])
def test_hostile_lines_read_without_error(line):
    commands_of(line)


def test_brace_bomb_is_capped():
    reading = read_line("pip install " + "{a,b}" * 20)
    [command] = reading.commands
    assert len(command.words) == 3  # the word was left whole
    assert any("brace expansion" in p for p in reading.problems)
    assert len(read_line("x {a,b}{a,b}{a,b}{a,b}").commands[0].words) == 17
    assert MAX_BRACE_WORDS < 2**20


def test_unbalanced_quote_is_reported():
    for line in ["pip install 'reqests", 'pip install "reqests', "pip install $'x",
                 "pip install $(x", "pip install `x"]:
        commands, problems = commands_of(line)
        assert problems, line


def test_one_megabyte_line():
    # Linear time is shown by bench/bench_check.py; here, that the result is right.
    word = "a" * (1 << 20)
    [command] = read_line(f"pip install {word} b").commands
    assert command.words == ["pip", "install", word, "b"]
    many = " && ".join(["pip install a"] * 50_000)
    assert len(read_line(many).commands) == 50_000
