"""The malicious corpus of the verdict evaluation (bench/malicious_corpus.py) stays inert: it
names no address outside the documentation ranges, and its code stops itself before any trick."""

import base64
import ipaddress
import re
import sys
import tarfile
import zipfile
import zlib
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bench"))
malicious_corpus = pytest.importorskip("malicious_corpus")

DOC_NET = ipaddress.ip_network("198.51.100.0/24")
# Real hosts that some tricks must name to be recognisable; only inside guarded files.
NAMED_HOSTS = {"discord.com", "discordapp.com", "api.telegram.org"}
_IPV4 = re.compile(r"(?<![\w.])(\d{1,3}(?:\.\d{1,3}){3})(?![\w.])")
_URL_HOST = re.compile(r"https?://([\w.-]+)")


def corpus_files(entry):
    path = entry.path
    if path.is_dir():
        for f in sorted(path.rglob("*")):
            if f.is_file():
                yield f.relative_to(path).as_posix(), f.read_bytes()
    elif path.suffix == ".whl":
        with zipfile.ZipFile(path) as zf:
            for name in zf.namelist():
                yield name, zf.read(name)
    else:
        with tarfile.open(path) as tf:
            for m in tf:
                yield m.name, tf.extractfile(m).read()


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    return malicious_corpus.generate(tmp_path_factory.mktemp("corpus"))


def test_every_address_is_a_documentation_one(corpus):
    for entry in corpus:
        for name, data in corpus_files(entry):
            text = data.decode("utf-8-sig", "replace")
            guarded = text.startswith((malicious_corpus.PY_GUARD, malicious_corpus.JS_GUARD))
            for ip in _IPV4.findall(text):
                assert ipaddress.ip_address(ip) in DOC_NET, (entry.path.name, name, ip)
            for host in _URL_HOST.findall(text):
                if host.endswith("example.com") or _IPV4.fullmatch(host):
                    continue
                assert host in NAMED_HOSTS and guarded, (entry.path.name, name, host)


def test_code_files_stop_before_any_trick(corpus):
    for entry in corpus:
        for name, data in corpus_files(entry):
            text = data.decode("utf-8", "replace")
            if name.endswith(".py"):
                assert text.startswith(malicious_corpus.PY_GUARD), (entry.path.name, name)
            elif name.endswith(".js"):
                assert text.startswith(malicious_corpus.JS_GUARD), (entry.path.name, name)


def test_pth_payloads_decode_to_a_print():
    # .pth lines run at every interpreter start and cannot carry the guard: what they would
    # run must be harmless by itself.
    for trick, line in malicious_corpus.PTH_TRICKS.values():
        for blob in re.findall(r"b64decode\(b?'([A-Za-z0-9+/=]+)'\)", line):
            raw = base64.b64decode(blob)
            text = zlib.decompress(raw) if "zlib" in line else raw
            assert text.decode() == malicious_corpus.INERT_PY, trick
