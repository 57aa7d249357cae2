"""Every test sees an empty per-user cache: records or lists that korlo update left in the
real one must not change what a check says."""

import pytest


@pytest.fixture(autouse=True)
def _empty_cache(tmp_path_factory, monkeypatch):
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path_factory.mktemp("cache")))
