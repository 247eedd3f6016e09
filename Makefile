# The two commands: `make run` sets up, builds and starts Morvik; `make test` sets up, builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: deps configure build run test package bench clean

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo --log-level=WARNING >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/ui/morvik

# Every test: the in-process and X-session tests of the main build, then the hardening runs
# (sanitizer build, fuzzing) where the tree has them.
test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@if [ -x scripts/hardening.sh ]; then scripts/hardening.sh; fi

package: build
	@cmake --build $(BUILD) --target package

bench: build
	@bench/run.sh $(BUILD)

clean:
	@rm -rf $(BUILD)
