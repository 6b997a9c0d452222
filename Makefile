# The front door. CMake does the work; this file only orders the steps.
BUILD ?= build
JOBS ?= $(shell nproc)
PYTEST = /usr/bin/python3 -m pytest

.PHONY: all deps build check run install clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

check: build
	$(PYTEST) -n $(JOBS) -q tests

run: build
	@if [ -x platform/run ]; then platform/run $(BUILD); \
	else echo "make run: the boot image is not built yet (no platform/run)" >&2; exit 1; fi

install: build
	@test -n "$(DESTDIR)" || { echo "make install: set DESTDIR" >&2; exit 1; }
	@DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix / >/dev/null

clean:
	rm -rf $(BUILD)
