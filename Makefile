# The front door. CMake does the work; this file only orders the steps.
BUILD ?= build
JOBS ?= $(shell nproc)
PYTEST = /usr/bin/python3 -m pytest
CMAKE ?= cmake
RUNNER ?= platform/run
CONFIGURE = $(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
COMPILE = $(CMAKE) --build $(BUILD) -j $(JOBS)

.PHONY: all deps build check run install clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	@$(CONFIGURE) >/dev/null
	@$(COMPILE)

check: build
	$(PYTEST) -n $(JOBS) -q tests

# The operator came for the console: the build's output is shown only when
# the build failed, and kept in a log otherwise.
run: deps
	@mkdir -p $(BUILD)
	@echo "make run: building (output in $(BUILD)/build.log)" >&2
	@if ! { $(CONFIGURE) && $(COMPILE); } >$(BUILD)/build.log 2>&1; then \
	  cat $(BUILD)/build.log >&2; echo "make run: the build failed" >&2; exit 1; fi
	@if [ -x $(RUNNER) ]; then $(RUNNER) $(BUILD); \
	else echo "make run: the boot image is not built yet (no $(RUNNER))" >&2; exit 1; fi

install: build
	@test -n "$(DESTDIR)" || { echo "make install: set DESTDIR" >&2; exit 1; }
	@DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix / >/dev/null

clean:
	rm -rf $(BUILD)
