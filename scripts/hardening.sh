#!/bin/sh
# The hardening runs of `make test`: the in-process tests (label unit) again under AddressSanitizer
# and UndefinedBehaviorSanitizer, then a bounded libFuzzer run over the hours and minutes texts
# (MORVIK_FUZZ_SECONDS, default 60; 0 leaves it out). Any sanitizer report or fuzzer finding fails
# the run. Logs stay in build-asan/ and build-fuzz/.
#
#   scripts/hardening.sh [--build]
#
#   --build   only configure and build what the runs need (`make test` does that beside its ctest,
#             whose desktop sessions leave the cores mostly idle); a later run then builds nothing
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
fuzz_seconds=${MORVIK_FUZZ_SECONDS:-60}
build_only=false
case "${1:-}" in
  --build) build_only=true ;;
  "") ;;
  *) echo "$0: unknown argument '$1' (scripts/hardening.sh [--build])" >&2; exit 2 ;;
esac

# Runs a command with its output in a log; on failure shows the log's end and stops.
logged() {
  log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    echo "FAILED"
    tail -n 60 "$log"
    echo "(whole log: $log)"
    exit 1
  fi
}

warnings_in() {
  count=$(grep -c 'warning:' "$1" || true)
  [ "$count" -eq 0 ] || echo "  note: $count compiler warnings in $1"
}

sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"

# The executables the tests labelled unit run: those defined in the build folders the tests run in
# (their WORKING_DIRECTORY), with GoogleTest's not-yet-discovered tests named by their program. The
# X-session and container tests' helpers, the program and the package are not built here. Reads
# CMake's file API reply (the query is made before configuring) and the tests as CTest lists them;
# prints what the generator builds: with Makefiles each target's goal in CMakeFiles/Makefile2, where
# make builds them side by side (the top Makefile builds its goals one after another).
unit_targets() {
  /usr/bin/python3 - "$1" <<'PY'
import glob, json, os, subprocess, sys
build = os.path.abspath(sys.argv[1])
reply = os.path.join(build, ".cmake/api/v1/reply")
index = json.load(open(sorted(glob.glob(os.path.join(reply, "index-*.json")))[-1]))
model = json.load(open(os.path.join(reply, index["reply"]["codemodel-v2"]["jsonFile"])))
config = model["configurations"][0]
tests = json.loads(subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, check=True,
                                  capture_output=True, text=True).stdout)["tests"]
folders, named = set(), set()
for test in tests:
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    if test["name"].endswith("_NOT_BUILT"):
        named.add(test["name"][: -len("_NOT_BUILT")])
    elif "unit" in props.get("LABELS", []) and "WORKING_DIRECTORY" in props:
        folders.add(os.path.realpath(props["WORKING_DIRECTORY"]))
for target in config["targets"]:
    info = json.load(open(os.path.join(reply, target["jsonFile"])))
    folder = os.path.realpath(os.path.join(build, config["directories"][target["directoryIndex"]]["build"]))
    if info["type"] == "EXECUTABLE" and (folder in folders or target["name"] in named):
        if os.path.exists(os.path.join(build, "CMakeFiles", "Makefile2")):
            relative = os.path.relpath(folder, build)
            print(os.path.normpath(os.path.join(relative, "CMakeFiles", target["name"] + ".dir", "all")))
        else:
            print(target["name"])
PY
}

# --- sanitizer build of the in-process tests -------------------------------------------------
printf 'hardening: ASan+UBSan build of the unit tests (build-asan) ... '
mkdir -p build-asan/.cmake/api/v1/query
touch build-asan/.cmake/api/v1/query/codemodel-v2
logged build-asan/configure.log cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DMORVIK_TESTS=ON \
  -DCMAKE_CXX_FLAGS="-O1 $sanitizers" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" -DCMAKE_SHARED_LINKER_FLAGS="$sanitizers" \
  -DCMAKE_MODULE_LINKER_FLAGS="$sanitizers"
targets=$(unit_targets build-asan 2>build-asan/targets.log) || {
  echo "FAILED (finding the unit tests' targets)"; cat build-asan/targets.log; exit 1
}
[ -n "$targets" ] || { echo "FAILED (no unit test targets found)"; exit 1; }
# shellcheck disable=SC2086 # one word per target
if [ -f build-asan/CMakeFiles/Makefile2 ]; then
  logged build-asan/build.log make --no-print-directory -C build-asan -f CMakeFiles/Makefile2 -j "$jobs" $targets
else
  logged build-asan/build.log cmake --build build-asan -j "$jobs" --target $targets
fi
echo "built $(echo "$targets" | wc -l) targets"
warnings_in build-asan/build.log

build_fuzzer() {
  printf 'hardening: libFuzzer build with clang++ (build-fuzz) ... '
  mkdir -p build-fuzz
  logged build-fuzz/configure.log cmake -S . -B build-fuzz -DMORVIK_TESTS=ON -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVIK_FUZZ=ON
  logged build-fuzz/build.log cmake --build build-fuzz -j "$jobs" --target entry_fuzzer
  echo "built"
  warnings_in build-fuzz/build.log
}
if $build_only; then
  [ "$fuzz_seconds" -eq 0 ] || build_fuzzer
  exit 0
fi

reports="$root/build-asan/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
# Reports also go to files, so one in a child process whose exit status a test ignores still
# fails the run. Some tests preload libfaketime, which puts it ahead of the ASan runtime.
export ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:strict_string_checks=1:log_path=$reports/asan"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan-suppressions.txt:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:report_error_type=1:log_path=$reports/ubsan"
export QT_QPA_PLATFORM=offscreen
# Nothing in an in-process test may reach a real bus; a test that needs one starts its own.
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$root/build-asan/no-system-bus"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$root/build-asan/no-session-bus"

printf 'hardening: ctest -L unit under ASan+UBSan ... '
status=0
(cd build-asan && ctest -L unit --output-on-failure -j "$jobs") >build-asan/ctest.log 2>&1 || status=$?
summary=$(grep -E 'tests passed|tests failed' build-asan/ctest.log | tail -n 1 || true)
found=$(find "$reports" -type f | head -n 5)
if [ "$status" -ne 0 ] || [ -n "$found" ]; then
  echo "FAILED${summary:+ ($summary)}"
  grep -E '^\s*[0-9]+ - |Failed|SEGFAULT|Subprocess aborted' build-asan/ctest.log | tail -n 20 || true
  for f in $found; do
    echo "--- $f"
    head -n 40 "$f"
  done
  echo "(whole log: build-asan/ctest.log)"
  exit 1
fi
echo "${summary:-no unit tests found}"
unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS

# --- libFuzzer over the entry texts ---------------------------------------------------------
if [ "$fuzz_seconds" -eq 0 ]; then
  echo "hardening: libFuzzer run left out (MORVIK_FUZZ_SECONDS=0)"
  exit 0
fi
build_fuzzer

work=build-fuzz/fuzz-work
mkdir -p "$work/corpus"
rm -rf "$work/artifacts"
mkdir -p "$work/artifacts"
printf 'hardening: entry_fuzzer for %ss from tests/fuzz/corpus ... ' "$fuzz_seconds"
# The first folder takes what the fuzzer finds new; the committed corpus is only read.
status=0
build-fuzz/tests/fuzz/entry_fuzzer -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=1024 \
  -dict=tests/fuzz/entry.dict -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
  "$work/corpus" tests/fuzz/corpus >"$work/fuzz.log" 2>&1 || status=$?
artifacts=$(find "$work/artifacts" -type f | head -n 5)
if [ "$status" -ne 0 ] || [ -n "$artifacts" ]; then
  echo "FAILED (exit $status)"
  grep -E -A6 'entry property broken|ERROR: |runtime error|SUMMARY' "$work/fuzz.log" | head -n 40 || true
  for a in $artifacts; do
    echo "finding: $a (replay: build-fuzz/tests/fuzz/entry_fuzzer $a)"
  done
  echo "(whole log: $work/fuzz.log)"
  exit 1
fi
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/fuzz.log")
done_line=$(grep -E '^#[0-9]+\s+DONE' "$work/fuzz.log" | tail -n 1)
cov=$(echo "$done_line" | sed -n 's/.*cov: \([0-9]*\).*/\1/p')
corp=$(echo "$done_line" | sed -n 's/.*corp: \([0-9]*\).*/\1/p')
echo "no findings (${runs:-?} inputs, coverage ${cov:-?} edges, corpus ${corp:-?})"
