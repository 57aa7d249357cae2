#!/usr/bin/env bash
# Prints the path of a working CPython 3.13: python3.13 on PATH, else a pyenv-installed
# 3.13, else Debian's. Exits 1 when there is none.
ok() { "$1" -c 'import sys, sysconfig; assert sys.version_info[:2] == (3, 13); assert sysconfig.get_paths()["include"]' >/dev/null 2>&1; }
candidates=()
command -v python3.13 >/dev/null 2>&1 && candidates+=("$(command -v python3.13)")
roots=()
command -v pyenv >/dev/null 2>&1 && roots+=("$(pyenv root 2>/dev/null)")
roots+=("${PYENV_ROOT:-}" "$HOME/.pyenv" /root/.pyenv /opt/pyenv)
for r in "${roots[@]}"; do
  [ -n "$r" ] || continue
  for p in "$r"/versions/3.13*/bin/python3.13; do
    [ -x "$p" ] && candidates+=("$p")
  done
done
candidates+=(/usr/bin/python3.13 /usr/local/bin/python3.13)
for c in "${candidates[@]}"; do
  if [ -x "$c" ] && ok "$c" && [ -f "$("$c" -c 'import sysconfig; print(sysconfig.get_paths()["include"])')/Python.h" ]; then
    echo "$c"
    exit 0
  fi
done
exit 1
