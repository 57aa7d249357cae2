"""Every test sees an empty per-user cache and no per-user configuration: records or lists
that korlo update left in the real cache, or an allow list in the real configuration, must not
change what a check says."""

import pytest


@pytest.fixture(autouse=True)
def _empty_cache(tmp_path_factory, monkeypatch):
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path_factory.mktemp("cache")))
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path_factory.mktemp("config")))
