# The two commands: `make run` sets up, builds and starts Morvik; `make test` sets up, builds and runs every test.
# The build runs make under make: its "Entering directory" lines say nothing here.
MAKEFLAGS += --no-print-directory
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Seconds of the libFuzzer run in `make test` (0 leaves it out); `make soak`'s runs of each test and
# the tests it picks (a regular expression of their names, as ctest -R).
FUZZ_SECONDS ?= 60
N ?= 10
R ?=

# What scripts/install-deps.sh installs, and whether the tests must build (AUTO: when their packages are
# there). A target's own values hold for what it depends on too: `make test` installs the tests' packages
# before it configures, `make run` only the program's.
DEPS = program
TESTS = AUTO
test check soak bench: DEPS = test
test check soak: TESTS = ON
package: DEPS = package

.PHONY: deps deps-package deps-test configure build run test check soak package bench clean

deps:
	@scripts/install-deps.sh $(DEPS)

# Only the installing: the packages of `make package` and of `make test`.
deps-package:
	@scripts/install-deps.sh package
deps-test:
	@scripts/install-deps.sh test

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVIK_TESTS=$(TESTS) --log-level=WARNING >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/ui/morvik

# Every test: the in-process and X-session tests of the main build, then the hardening runs
# (sanitizer build, fuzzing) where the tree has them, whether or not a test failed. Their builds go on
# beside the tests, at the lowest priority and on half the jobs: the desktop sessions spend their time
# waiting for a window or a fake clock (on two cores a ctest run keeps them a fifth busy), so the
# compilers take the idle time and the tests still get a core when they wake. They run in a session of
# their own, so that an interrupted run stops them too; where the kernel schedules by session
# (autogroup), that session's group takes the lowest priority as well, or it would get as much of
# the cores as all the tests together.
HARDENING_BUILD_JOBS = $(shell echo $$(( ($(JOBS) + 1) / 2 )))
test: build
	@status=0; \
	if [ -x scripts/hardening.sh ]; then \
	  MORVIK_FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(HARDENING_BUILD_JOBS) setsid sh -c \
	    'echo 19 >/proc/self/autogroup 2>/dev/null; exec nice -n 19 scripts/hardening.sh --build' \
	    >$(BUILD)/hardening-build.log 2>&1 & \
	  trap "kill -TERM -- -$$! 2>/dev/null; exit 130" INT TERM HUP; \
	fi; \
	(cd $(BUILD) && ctest --output-on-failure -j $(JOBS)) || status=$$?; \
	wait; \
	if [ -x scripts/hardening.sh ]; then MORVIK_FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/hardening.sh || status=$$?; fi; \
	exit $$status

# The tests that need no desktop session and no container (every label but desktop and e2e), in a
# couple of minutes: the quick answer while working. `make test` is still what proves a change.
check: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE 'desktop|e2e'

# The X-session and container tests N times each, JOBS at a time, beside busy loops: how many runs of
# each failed, and the first line of each failure (scripts/soak.py).
soak: build
	@/usr/bin/python3 scripts/soak.py --runs '$(N)' --jobs '$(JOBS)' --regex '$(R)' '$(BUILD)'

package: build
	@cmake --build $(BUILD) --target package

bench: build
	@bench/run.sh $(BUILD)

clean:
	@rm -rf $(BUILD)

# `make test` again in a new Debian 13 root, on a fresh clone of the committed HEAD (CI's second half;
# needs root and Debian's mirror): scripts/test-in-new-root.sh. The libFuzzer run is left out there:
# it runs the schedule's own C++ on the standard library alone, which the release does not change.
# The root's packages and build go first at a lower priority: in CI they run beside the machine's
# own tests, which keep their cores that way; the tests then run as anywhere.
.PHONY: test-debian13
test-debian13:
	@scripts/test-in-new-root.sh --suite trixie -- sh -c 'nice -n 10 make build TESTS=ON DEPS=test && make test FUZZ_SECONDS=0'

# The same in a new root of Debian's next release, forky (testing); not part of CI, where it would add a
# third of its time. The README's table of releases says what differs there.
.PHONY: test-forky
test-forky:
	@scripts/test-in-new-root.sh --suite forky -- make test FUZZ_SECONDS=0
