#!/usr/bin/env bash
# Creates .venv with CPython 3.13 and the Python packages the build and the tests use.
set -euo pipefail
venv=${1:-.venv}
if [ ! -x "$venv/bin/python" ] || ! "$venv/bin/python" -c 'import sys; assert sys.version_info[:2] == (3, 13)' 2>/dev/null; then
  py=$(scripts/find-python.sh) || { echo "no CPython 3.13 found" >&2; exit 1; }
  rm -rf "$venv"
  "$py" -m venv "$venv"
fi
stamp="$venv/.requirements-installed"
if [ ! -f "$stamp" ] || ! cmp -s requirements-dev.txt "$stamp"; then
  "$venv/bin/python" -m pip install -q --upgrade pip
  "$venv/bin/python" -m pip install -q -r requirements-dev.txt
  cp requirements-dev.txt "$stamp"
fi
