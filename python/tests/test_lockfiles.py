"""korlo check and lockfiles: every package a lock resolves is checked (the transitive
dependencies too), by --file and by the installs that read the lock; a lock korlo cannot read
is never clean; and a lock of hundreds of packages makes a short report."""

import json
import shutil
from pathlib import Path

import pytest

from test_check import as_json, korlo, packages

LOCKS = Path(__file__).parent / "data" / "locks"


def verdicts(report):
    return {(p["name"], p.get("alias")): p["verdict"] for p in packages(report)}


def flagged(report):
    return [p["name"] for p in packages(report) if p["verdict"] == "suspicious"]


# Each fixture is written in the shape its tool writes: (fixture, format, every package found
# with its verdict, the package planted with a typo, the typo).
FIXTURES = [
    ("package-lock.json", "package-lock.json",
     {("@types/node", None): "ok", ("debug", None): "ok", ("lodash", "fast"): "ok",
      ("lodash", None): "ok", ("ms", None): "ok", ("undici-types", None): "ok"},
     '"node_modules/debug"', '"node_modules/debgu"'),
    ("npm-shrinkwrap.json", "package-lock.json",  # lockfileVersion 1, nested
     {("debug", None): "ok", ("express", None): "ok", ("ms", None): "ok",
      ("lodash", "fast"): "ok"},
     '"ms": {\n          "version": "2.0.0"', '"lodahs": {\n          "version": "2.0.0"'),
    ("yarn.lock", "yarn.lock",
     {("@babel/code-frame", None): "ok", ("@babel/highlight", None): "ok",
      ("debug", None): "ok", ("lodash", "fast"): "ok", ("ms", None): "ok",
      ("picocolors", None): "ok"},
     "\nms@2.1.2:", "\nlodahs@2.1.2:"),
    ("yarn-berry.lock", "yarn.lock",
     {("debug", None): "ok", ("lodash", "fast"): "ok", ("ms", None): "ok",
      ("resolve", None): "ok"},
     'resolution: "ms@npm:2.1.2"', 'resolution: "lodahs@npm:2.1.2"'),
    ("pnpm-lock.yaml", "pnpm-lock.yaml",
     {("@babel/code-frame", None): "ok", ("@babel/highlight", None): "ok",
      ("debug", None): "ok", ("lodash", None): "ok", ("ms", None): "ok",
      ("picocolors", None): "ok"},
     "\n  ms@2.1.2:", "\n  lodahs@2.1.2:"),
    ("poetry.lock", "poetry.lock",
     {("certifi", None): "ok", ("charset-normalizer", None): "ok", ("idna", None): "ok",
      ("mylib", None): "skipped", ("requests", None): "ok", ("urllib3", None): "ok"},
     'name = "idna"', 'name = "reqests"'),
    ("uv.lock", "uv.lock",
     {("certifi", None): "ok", ("demo", None): "skipped", ("iniconfig", None): "ok",
      ("pytest", None): "ok", ("requests", None): "ok"},
     'name = "iniconfig"\nversion', 'name = "pytset"\nversion'),
    ("pdm.lock", "pdm.lock",
     {("certifi", None): "ok", ("requests", None): "ok", ("toolkit", None): "ok"},
     'name = "certifi"', 'name = "reqests"'),
    ("pylock.toml", "pylock.toml",
     {("certifi", None): "ok", ("demo", None): "skipped", ("requests", None): "ok"},
     'name = "certifi"', 'name = "reqests"'),
    ("Pipfile.lock", "Pipfile.lock",
     {("certifi", None): "ok", ("requests", None): "ok", ("pytest", None): "ok"},
     '"pytest": {', '"pytset": {'),
    ("Cargo.lock", "Cargo.lock",
     {("demo", None): "skipped", ("itoa", None): "ok", ("proc-macro2", None): "ok",
      ("serde", None): "ok", ("serde_json", None): "ok", ("unicode-ident", None): "ok"},
     'name = "itoa"', 'name = "serde_jsno"'),
]
IDS = [f[0] for f in FIXTURES]
# The name each kind has on disk (the Berry fixture is a yarn.lock too).
DISK_NAME = {"yarn-berry.lock": "yarn.lock"}


@pytest.mark.parametrize("fixture,fmt,expected,_planted,_typo", FIXTURES, ids=IDS)
def test_realistic_lock_comes_out_as_expected(fixture, fmt, expected, _planted, _typo):
    result = korlo("check", "--json", "--file", str(LOCKS / fixture))
    report = as_json(result)
    [file] = report["files"]
    assert file["format"] == fmt
    assert file["problems"] == [] and file["warnings"] == []
    assert verdicts(report) == expected
    assert result.returncode == 0


def planted(tmp_path, fixture, planted_text, typo_text, name=None):
    text = (LOCKS / fixture).read_text()
    assert planted_text in text
    path = tmp_path / (name or DISK_NAME.get(fixture, fixture))
    path.write_text(text.replace(planted_text, typo_text, 1))
    return path


@pytest.mark.parametrize("fixture,fmt,_expected,planted_text,typo_text", FIXTURES, ids=IDS)
@pytest.mark.parametrize("by", ["name", "content"])
def test_planted_typosquat_is_found(tmp_path, fixture, fmt, _expected, planted_text, typo_text,
                                    by):
    # By content: a lock under a name that does not tell its format.
    odd_name = "deps.json" if fixture.endswith(".json") else "deps.lock"
    path = planted(tmp_path, fixture, planted_text, typo_text,
                   odd_name if by == "content" else None)
    result = korlo("check", "--json", "--file", str(path))
    report = as_json(result)
    assert report["files"][0]["format"] == fmt
    [typo] = flagged(report)
    assert typo in typo_text and typo not in planted_text
    assert result.returncode == 1


# The installs that read a lock: (command line, {file on disk: (fixture, planted, typo)}).
CLEAN_PACKAGE_JSON = json.dumps({"name": "demo-app", "dependencies": {"debug": "^4.3.4"}})
CLEAN_PYPROJECT = '[project]\nname = "demo"\nversion = "0.1.0"\ndependencies = ["requests"]\n'
NODE = {"package.json": CLEAN_PACKAGE_JSON}
PY = {"pyproject.toml": CLEAN_PYPROJECT}
INSTALLS = [
    ("npm ci", NODE, "package-lock.json", 0),
    ("npm install", NODE, "package-lock.json", 0),
    ("npm i --no-audit", NODE, "package-lock.json", 0),
    ("npm ci", NODE, "npm-shrinkwrap.json", 1),  # shrinkwrap is read before package-lock
    ("yarn", NODE, "yarn.lock", 2),
    ("yarn install --immutable", NODE, "yarn-berry.lock", 3),
    ("pnpm install --frozen-lockfile", NODE, "pnpm-lock.yaml", 4),
    ("pnpm i", NODE, "pnpm-lock.yaml", 4),
    ("uv sync --frozen", PY, "uv.lock", 6),
    ("uv sync", PY, "uv.lock", 6),
    ("poetry install --no-root", PY, "poetry.lock", 5),
    ("poetry sync", PY, "poetry.lock", 5),
    ("pdm install", PY, "pdm.lock", 7),
    ("pdm sync -G dev", PY, "pdm.lock", 7),
    ("pipenv sync", {"Pipfile": '[packages]\nrequests = "*"\n'}, "Pipfile.lock", 9),
    ("pipenv install --deploy", {"Pipfile": '[packages]\nrequests = "*"\n'}, "Pipfile.lock", 9),
]


@pytest.mark.parametrize("line,manifests,lock,fixture_index", INSTALLS)
def test_install_reads_the_lock_it_installs_from(tmp_path, line, manifests, lock,
                                                 fixture_index):
    for name, text in manifests.items():
        (tmp_path / name).write_text(text)
    fixture, _, _, planted_text, typo_text = FIXTURES[fixture_index]
    if lock == "npm-shrinkwrap.json":
        shutil.copy(LOCKS / "package-lock.json", tmp_path / "package-lock.json")
    planted(tmp_path, fixture, planted_text, typo_text, DISK_NAME.get(lock, lock))
    result = korlo("check", "--json", line, cwd=tmp_path)
    report = as_json(result)
    assert len(flagged(report)) == 1, report
    assert result.returncode == 1


def test_pdm_reads_the_lock_named_by_lockfile(tmp_path):
    (tmp_path / "pyproject.toml").write_text(CLEAN_PYPROJECT)
    shutil.copy(LOCKS / "pdm.lock", tmp_path / "pdm.lock")
    planted(tmp_path, "pdm.lock", 'name = "certifi"', 'name = "reqests"', "ci.lock")
    report = as_json(korlo("check", "--json", "pdm install -L ci.lock", cwd=tmp_path))
    assert flagged(report) == ["reqests"]


def test_requirements_lock_is_a_requirements_file(tmp_path):
    (tmp_path / "requirements-dev.lock").write_text("# generated by rye\npandsa==2.2.2\n")
    report = as_json(korlo("check", "--json", "--file", "requirements-dev.lock", cwd=tmp_path))
    assert report["files"][0]["format"] == "requirements"
    assert flagged(report) == ["pandsa"]


def test_without_a_lock_the_manifest_is_checked(tmp_path):
    (tmp_path / "package.json").write_text(json.dumps({"dependencies": {"lodahs": "^4"}}))
    report = as_json(korlo("check", "--json", "npm ci", cwd=tmp_path))
    assert flagged(report) == ["lodahs"]
    assert [f["path"] for c in report["commands"] for f in c["files"]] == ["package.json"]


@pytest.mark.parametrize("line,table", [
    ("uv sync", '[tool.uv]\ndev-dependencies = ["pytset>=8"]\n'),
    ("pdm install", '[tool.pdm.dev-dependencies]\ntest = ["pytset>=8"]\n'),
])
def test_dev_dependency_tables_of_uv_and_pdm(tmp_path, line, table):
    (tmp_path / "pyproject.toml").write_text(CLEAN_PYPROJECT + table)
    report = as_json(korlo("check", "--json", line, cwd=tmp_path))
    assert flagged(report) == ["pytset"]


@pytest.mark.parametrize("version,key,name", [
    ("5.4", "/@babel/core/7.24.7_supports-color@8.1.1", "@babel/core"),
    ("5.4", "/lodahs/4.17.21", "lodahs"),
    ("'6.0'", "/lodahs@4.17.21(react@18.3.1)", "lodahs"),
    ("'6.0'", "/@babel/core@7.24.7", "@babel/core"),
    ("'9.0'", "'@babel/core@7.24.7'", "@babel/core"),
])
def test_pnpm_lock_key_forms(tmp_path, version, key, name):
    path = tmp_path / "pnpm-lock.yaml"
    path.write_text(f"lockfileVersion: {version}\n\npackages:\n\n  {key}:\n"
                    f"    resolution: {{integrity: sha512-AAAA}}\n    dev: false\n")
    report = as_json(korlo("check", "--json", "--file", str(path)))
    assert [p["name"] for p in packages(report)] == [name]


@pytest.mark.parametrize("name,content,why", [
    ("package-lock.json", '{"lockfileVersion": 3, "packages": {', "not valid JSON"),
    ("package-lock.json", '{"name": "x"}', "no lockfileVersion"),
    ("package-lock.json", '{"lockfileVersion": 3, "packages": {"node_modules/x": 1}}',
     "not an object"),
    ("yarn.lock", "# yarn lockfile v1\n\nlodash@^4.17.21\n  version \"4.17.21\"\n",
     "not a yarn.lock entry"),
    ("pnpm-lock.yaml", "packages:\n  lodash@4.17.21:\n    resolution: {}\n",
     "no lockfileVersion"),
    ("poetry.lock", '[[package]\nname = "x"\n', "not valid TOML"),
    ("uv.lock", "version = 1\npackage = 3\n", "not an array of tables"),
    ("Cargo.lock", 'version = 3\n[[package]]\nversion = "1.0.0"\n', "without a name"),
    ("Pipfile.lock", '{"_meta": {"pipfile-spec": 6}}', "neither default nor develop"),
    ("pylock.toml", 'lock-version = "1.0"\n[[packages]]\nversion = "1"\n', "without a name"),
    ("deps.lock", "anything at all\n", "not a file korlo knows"),
    ("uv.lock", b"\xff\xfe", "not UTF-8"),
])
def test_a_lock_korlo_cannot_read_is_not_checked(tmp_path, name, content, why):
    path = tmp_path / name
    path.write_bytes(content if isinstance(content, bytes) else content.encode())
    result = korlo("check", "--json", "--file", str(path))
    report = as_json(result)
    assert any(why in p for f in report["files"] for p in f["problems"]), report
    assert report["unchecked"] >= 1
    assert result.returncode == 1


def big_lock(n, typo=None):
    names = [f"pkg-{i:04d}-x" for i in range(n)]
    if typo:
        names[n // 2] = typo
    return json.dumps({"name": "big", "lockfileVersion": 3, "packages": {
        "": {"name": "big"},
        **{f"node_modules/{name}": {"version": "1.0.0"} for name in names}}})


def test_a_large_lock_makes_a_short_report(tmp_path):
    (tmp_path / "package-lock.json").write_text(big_lock(1000, typo="lodahs"))
    result = korlo("check", "--file", "package-lock.json", cwd=tmp_path)
    out = result.stdout.decode()
    assert result.returncode == 1
    assert len(out.splitlines()) < 10, out
    assert "lodahs (node)" in out and "999 ok (--verbose lists them)" in out
    verbose = korlo("check", "--verbose", "--file", "package-lock.json", cwd=tmp_path)
    assert len(verbose.stdout.decode().splitlines()) > 1000


def test_columns_are_not_padded_to_the_longest_label(tmp_path):
    long_name = "a" * 90 + "-reqests"
    (tmp_path / "requirements.txt").write_text(f"{long_name}\nreqests\n")
    out = korlo("check", "--file", "requirements.txt", cwd=tmp_path).stdout.decode()
    short = next(line for line in out.splitlines() if " reqests (python)" in line)
    assert short.index("SUSPICIOUS") < 60, out
