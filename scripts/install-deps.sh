#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, skipping what is present.
set -euo pipefail

packages=(g++ clang cmake ninja-build pkg-config libyaml-dev libicu-dev libgtest-dev libre2-dev
          ccache binutils)
# The sanitizer runtimes and libFuzzer for the installed clang.
clang_major=""
if command -v clang >/dev/null 2>&1; then
  clang_major=$(clang -dumpversion | cut -d. -f1)
else
  clang_major=$(apt-cache depends clang 2>/dev/null | sed -n 's/.*Depends: clang-\([0-9]*\).*/\1/p' | head -1)
fi
[ -n "$clang_major" ] && packages+=("libclang-rt-${clang_major}-dev")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# Debian's own Python 3.13 is used only where no other 3.13 is found.
if ! scripts/find-python.sh >/dev/null 2>&1; then
  missing+=(python3.13 python3.13-dev python3.13-venv)
fi

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
# clang's runtime package name depends on the clang just installed.
if [ -z "$clang_major" ] && command -v clang >/dev/null 2>&1; then
  clang_major=$(clang -dumpversion | cut -d. -f1)
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "libclang-rt-${clang_major}-dev"
fi
