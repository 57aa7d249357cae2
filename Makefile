# Set-up, build and tests. Every target installs what it needs on a fresh Debian machine.
SHELL := /bin/bash
.SHELLFLAGS := -eu -o pipefail -c
VENV := .venv
PY := $(VENV)/bin/python
JOBS ?= $(shell nproc)
RELEASE := build/wheel
ASAN := build/asan
export CMAKE_BUILD_PARALLEL_LEVEL := $(JOBS)

.PHONY: all setup deps venv build test test-cpp test-py test-asan test-fuzz fuzz-long run bench clean

all: test

deps:
	scripts/install-deps.sh

venv: deps
	scripts/make-venv.sh $(VENV)

setup: venv

# Builds the core, its C++ tests and the module, and installs the package into .venv.
build: setup
	$(PY) -m pip install -q --no-build-isolation . \
	  -Cbuild-dir=$(RELEASE) -Ccmake.define.KORLO_BUILD_TESTS=ON \
	  -Ccmake.define.CMAKE_CXX_COMPILER_LAUNCHER=$$(command -v ccache || true)

test-cpp: build
	ctest --test-dir $(RELEASE) --output-on-failure

test-py: build
	cd python/tests && ../../$(PY) -m pytest -q -p no:cacheprovider .

# The same C++ tests and Python tests against an AddressSanitizer + UBSan build.
test-asan: setup
	scripts/asan.sh $(ASAN) $(PY)

test-fuzz: setup
	scripts/fuzz.sh replay

test: test-cpp test-py test-asan test-fuzz
	@echo "all tests passed"

# The example package is suspicious on purpose: exit status 1 is its expected outcome.
run: build
	$(PY) examples/demo.py
	$(VENV)/bin/korlo scan examples/suspicious-package || test $$? -eq 1
	$(VENV)/bin/korlo check "sudo pip install reqests && npm i lodahs" || test $$? -eq 1

bench: build
	scripts/bench.sh $(PY)

clean:
	rm -rf build $(VENV)

# Each harness for ten minutes on a growing working corpus (fuzz/corpus-work, not committed).
fuzz-long: setup
	scripts/fuzz.sh long 600
