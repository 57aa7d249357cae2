"""parse_command seen from Python: which lines are install commands, the exact result
dictionary, white-space handling, and that no string ever makes it raise."""

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from korlo.korlo_core import parse_command

KEYS = [
    "ecosystem",
    "packages",
    "is_install",
    "is_dev",
    "force",
    "pre_release",
    "raw_command",
    "source",
]

# Every character with the Unicode White_Space property: trimmed at both ends of a line,
# ordinary inside it unless it is a blank or a tab.
WHITE_SPACE = (
    "\t\n\x0b\x0c\r \x85\xa0\u1680"
    + "".join(chr(c) for c in range(0x2000, 0x200B))
    + "\u2028\u2029\u202f\u205f\u3000"
)

PROPERTY_SETTINGS = settings(derandomize=True, deadline=None, max_examples=300, database=None)


def install(ecosystem, *packages, dev=False, force=False, pre=False, source="registry"):
    """The expected result without raw_command; a package is a name or (name, version)."""
    return {
        "ecosystem": ecosystem,
        "packages": [
            {"name": p, "version": None} if isinstance(p, str) else {"name": p[0], "version": p[1]}
            for p in packages
        ],
        "is_dev": dev,
        "force": force,
        "pre_release": pre,
        "source": source,
    }


def assert_shape(got, command):
    """A recognised command's dict: keys in order, exact Python types, the raw line."""
    assert list(got) == KEYS
    assert type(got["ecosystem"]) is str
    assert type(got["packages"]) is list
    for pkg in got["packages"]:
        assert type(pkg) is dict and list(pkg) == ["name", "version"]
        assert type(pkg["name"]) is str
        assert pkg["version"] is None or type(pkg["version"]) is str
    assert got["is_install"] is True
    for flag in ("is_dev", "force", "pre_release"):
        assert type(got[flag]) is bool
    assert type(got["raw_command"]) is str and got["raw_command"] == command
    assert type(got["source"]) is str


def assert_parses(command, expected):
    got = parse_command(command)
    if expected is None:
        assert got is None
        return
    assert_shape(got, command)
    want = {k: True if k == "is_install" else command if k == "raw_command" else expected[k]
            for k in KEYS}
    assert got == want


# The behaviours that matter most at the boundary: recognition, option walking,
# tokenising, the Python forms of pip, and raw_command.
RECOGNITION = [
    ("", None),
    (" \t  \t", None),
    ("pip", None),
    ("pip install", None),
    ("pip list x", None),
    ("npm install", None),
    ("npm ci", None),
    ("cargo build", None),
    ("apt remove x", None),
    ("PIP install x", None),
    ("pip INSTALL x", None),
    ("sudo pip install x", None),
    ("VAR=1 pip install x", None),
    ("/usr/local/bin/pip3 install x", install("python", "x")),
    ("/usr/bin/ install x", None),
    ("python3 -m pip install x", install("python", "x")),
    ("python -m pip3 install x", install("python", "x")),
    ("/opt/py/bin/python3 -m pip install x", install("python", "x")),
    ("python3 -mpip install x", None),
    ("python3.11 -m pip install x", None),
    ("python -m pip", None),
    ("python -m /usr/bin/pip install x", None),
    ("pip install -r requirements.txt", None),
    ("pip install -e .", install("python", source="path:.")),
    ("pip install -e", None),
    ("pip install -e ./a -e ./b", install("python", source="path:./b")),
    ("pip install a b==1 c", install("python", "a", ("b", "==1"), "c")),
    ("pip install x --pre", install("python", "x", pre=True)),
    ("pip install --pre --pre x", install("python", "x", pre=True)),
    ("pip install --index-url --pre x", install("python", "x")),
    ("pip install 'a b'", install("python", "a b")),
    ("pip install ''", install("python", "")),
    ("pip install 'x y", install("python", "x y")),
    ("pip install x'y z'", install("python", "x'y z")),
    ('pip install "a"b', install("python", "a", "b")),
    ("pip install \"it's\"", install("python", "it's")),
    ("pip install a && pip install b", install("python", "a", "&&", "pip", "install", "b")),
    ("npm i -D name@2.0.0", install("node", ("name", "2.0.0"), dev=True)),
    ("npm install -g", None),
    ("npm install owner/repo", install("node", source="git:owner/repo")),
    ("cargo add name --features f", install("rust", "name")),
    ("cargo install --path .", install("rust", source="path:.")),
    ("apt-get install -y pkg=1.2", install("system", ("pkg", "1.2"))),
    ("apt install --force-yes pkg", install("system", "pkg", force=True)),
    ("apt install -o Opt=1 pkg", install("system", ("Opt", "1"), "pkg")),
    ("  pip install x  ", install("python", "x")),
]


@pytest.mark.parametrize("command,expected", RECOGNITION)
def test_recognition(command, expected):
    assert_parses(command, expected)


# Token meaning per family, through to the Python values (absent vs empty version,
# source text forms), and the options of each family's table.
FAMILIES = [
    ("pip install pkg>=1.0,<2.0", install("python", ("pkg", ">=1.0,<2.0"))),
    ("pip install pkg<2.0,>=1.0", install("python", ("pkg<2.0,", ">=1.0"))),
    ("pip install ==1.0 pkg=1.0", install("python", "==1.0", "pkg=1.0")),
    ("pip install pkg[extra]>=2", install("python", ("pkg[extra]", ">=2"))),
    ("pip install git+https://h/r.git", install("python", source="git:git+https://h/r.git")),
    ("pip install http://h/p.tgz x", install("python", "x", source="url:http://h/p.tgz")),
    ("pip install git://h/r", install("python", "git://h/r")),
    ("pip install -e git+https://h/r", install("python", source="git:git+https://h/r")),
    ("pip install --editable git://h/r x", install("python", "x", source="git:git://h/r")),
    ("pip install -r -e x", install("python", "x")),
    ("pip install --no-deps -U x", install("python", "x")),
    ("pip3 install --force-reinstall x", install("python", "x", force=True)),
    ("pip install -D x --save-dev", install("python", "x")),
    ("npm install name@", install("node", ("name", ""))),
    ("npm install a@b@1", install("node", ("a@b", "1"))),
    ("yarn add @scope/name@1.2.0", install("node", ("@scope/name", "1.2.0"))),
    ("pnpm add @s/n@x@1 @scope/name", install("node", ("@s/n", "x@1"), "@scope/name")),
    ("bun add ./dir", install("node", source="git:./dir")),
    ("npx i owner/repo@1.0", install("node", ("owner/repo", "1.0"))),
    ("npm i https://h/p.tgz git://h/r", install("node", source="git:git://h/r")),
    ("npm i --save-dev --force --pre a", install("node", "a", dev=True, force=True)),
    ("npm i --registry x", install("node", "x")),
    ("cargo install name@1.0", install("rust", "name@1.0")),
    ("cargo install --git https://h/r", install("rust", source="git:https://h/r")),
    ("cargo install --git", None),
    ("cargo add -D serde --version 1 x", install("rust", "serde", "x", dev=True)),
    ("cargo install --force --path ./a --git g", install("rust", force=True, source="git:g")),
    ("apt install pkg==1 =1", install("system", ("pkg", "=1"), ("", "1"))),
    ("apt-get install --yes -q a --dev", install("system", "a")),
    ("apt install --force", None),
]


@pytest.mark.parametrize("command,expected", FAMILIES)
def test_families(command, expected):
    assert_parses(command, expected)


# Trimming uses every White_Space character; only blank and tab split tokens, and the
# characters Python's str.isspace adds (U+001C..U+001F) are not white space here.
WHITE_SPACE_CASES = [
    ("\u3000pip install x\u00a0", install("python", "x")),
    ("\u00a0\u2028\x85pip install x\u205f\r\n", install("python", "x")),
    ("pip\tinstall\t\tx", install("python", "x")),
    ("pip\u00a0install x", None),
    ("pip install\u3000x", None),
    ("pip install x\u00a0y", install("python", "x\u00a0y")),
    ("pip install a\nb", install("python", "a\nb")),
    ("pip install a\x0bb", install("python", "a\x0bb")),
    ("pip install x\x1c", install("python", "x\x1c")),
    ("pip install x\u200b", install("python", "x\u200b")),
    ("pip install x\u180e", install("python", "x\u180e")),
    ("pip install 'x\u3000'", install("python", "x\u3000")),
]


@pytest.mark.parametrize("command,expected", WHITE_SPACE_CASES)
def test_white_space(command, expected):
    assert_parses(command, expected)


def test_every_white_space_character_is_trimmed_and_kept_in_raw_command():
    command = WHITE_SPACE + "npm i a" + WHITE_SPACE
    assert_parses(command, install("node", "a"))


# Inputs no caller should send; each must come back as None or a dict.
HOSTILE = [
    ("pip install a\x00b", install("python", "a\x00b")),
    ("pip\x00 install x", None),
    ("\x00" * 1000, None),
    ("pip install \"", install("python", "")),
    ("pip install '''", install("python", "", "")),
    ("pip install ñandú==1 😀", install("python", ("ñandú", "==1"), "😀")),
    ("npm i @ß/名前@1", install("node", ("@ß/名前", "1"))),
    ("cargo install \ufffd\U0010ffff", install("rust", "\ufffd\U0010ffff")),
]


@pytest.mark.parametrize("command,expected", HOSTILE)
def test_hostile(command, expected):
    assert_parses(command, expected)


MEGABYTE = 1 << 20

# (command, expected package count or None, expected first name)
LONG = [
    ("pip install " + "a" * MEGABYTE, 1, "a" * MEGABYTE),
    ("pip install '" + "x y" * (MEGABYTE // 3), 1, "x y" * (MEGABYTE // 3)),
    ("pip install " + "-x " * (MEGABYTE // 3), None, None),
    ("pip install " + "-r " * (MEGABYTE // 3) + "x", None, None),
    (" " * MEGABYTE + "cargo add z" + "\t" * MEGABYTE, 1, "z"),
    ("npm i " + "@" * MEGABYTE, 1, "@"),
    ("x" * MEGABYTE, None, None),
    ("'" * MEGABYTE, None, None),
]


@pytest.mark.parametrize("command,count,first", LONG, ids=range(len(LONG)))
def test_megabyte_lines(command, count, first):
    got = parse_command(command)
    if count is None:
        assert got is None
        return
    assert_shape(got, command)
    assert len(got["packages"]) == count
    assert got["packages"][0]["name"] == first


@PROPERTY_SETTINGS
@given(st.text(max_size=200) | st.text(alphabet="pi3 nstal-'\"\t\x00é中=@/", max_size=60))
def test_any_string_gives_none_or_a_well_formed_dict(command):
    got = parse_command(command)
    if got is not None:
        assert_shape(got, command)


@PROPERTY_SETTINGS
@given(
    st.text(alphabet=WHITE_SPACE, max_size=4),
    st.sampled_from(["pip install", "npm add -D", "cargo install", "apt-get install"]),
    st.text(max_size=40),
    st.text(alphabet=WHITE_SPACE, max_size=4),
)
def test_surrounding_white_space_changes_only_raw_command(lead, prefix, rest, trail):
    line = prefix + " " + rest
    plain = parse_command(line)
    padded = parse_command(lead + line + trail)
    if plain is None:
        assert padded is None
        return
    assert padded["raw_command"] == lead + line + trail
    plain.pop("raw_command")
    padded.pop("raw_command")
    assert padded == plain


# Words a cargo line must hand back untouched: no separator, quote or white space, and
# not starting with "-" (that would be an option).
_WORD_CHARS = st.characters(
    exclude_characters=WHITE_SPACE + "'\"", exclude_categories=("Cs",)
)
_BARE = st.text(_WORD_CHARS, min_size=1, max_size=8).filter(lambda w: not w.startswith("-"))
_QUOTED = st.tuples(st.sampled_from("'\""), st.text(_WORD_CHARS | st.sampled_from(" \t"), max_size=8))


@PROPERTY_SETTINGS
@given(
    st.lists(_BARE | _QUOTED.filter(lambda q: not q[1].startswith("-")), min_size=1, max_size=6),
    st.lists(st.sampled_from([" ", "\t", "  ", " \t "]), min_size=6, max_size=6),
)
def test_cargo_tokens_round_trip(words, separators):
    parts, names = [], []
    for w in words:
        if isinstance(w, tuple):
            quote, body = w
            parts.append(quote + body + quote)
            names.append(body)
        else:
            parts.append(w)
            names.append(w)
    line = "cargo install"
    for sep, part in zip(separators, parts):
        line += sep + part
    assert_parses(line, install("rust", *names))
