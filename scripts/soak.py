#!/usr/bin/python3
"""Runs the X-session and container tests (CTest labels desktop and e2e) many times on a busy
machine, to find the ones that fail now and then, and says for each how many runs failed and how.

  scripts/soak.py [--runs N] [--regex RE] [--jobs J] [--busy B] [BUILD]    (make soak N=... R=...)

  BUILD     the configured and built tree (default: build)
  --runs    runs of each test (default 10)
  --regex   only the tests whose names match (as ctest -R)
  --jobs    runs at a time (default: the machine's cores)
  --busy    busy loops (`while :; do :; done`) beside them (default: one per two runs at a time, at
            least one: with the default jobs, a core in two is taken by a busy loop)

Each test's command runs as CTest would run it (its environment and working folder, its timeout),
but every run gets folders of its own for what it leaves (MORVIK_ARTIFACTS_DIR, MORVIK_E2E_WORK), so
runs never overwrite each other's. A failed run's output and artefacts stay in BUILD/soak/<test>/<run>/
(output.log); a run that passes or is skipped leaves nothing, and a soak begins by removing what the
last one left. A run does not stop the others: every
test gets its N runs. The container tests need root and are left out without it; runs of one of them
go one at a time (each boots a whole Debian system from the mirror), and the runs of a fixture's
set-up (e2e.package) all end before a test that needs it starts. Exit status 1 when any run failed.
"""
import argparse
import json
import math
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

EXCEPTION = re.compile(r"^[A-Za-z_][\w.]*(Error|Exception|Failure|Exit|Interrupt|Timeout)\b:?")
HEADER = re.compile(r"^(FAIL|ERROR): (\S+)")


def first_failure(text):
    """The line that says what failed: the exception of the first FAIL/ERROR block of unittest's
    report (with the test method's name), else the last exception line, else the last line."""
    lines = text.splitlines()
    for i, line in enumerate(lines):
        m = HEADER.match(line)
        if not m:
            continue
        for later in lines[i + 1:]:
            if HEADER.match(later):
                break
            if EXCEPTION.match(later):
                return f"{m.group(2)}: {later.strip()}"
        return line.strip()
    for line in reversed(lines):
        if EXCEPTION.match(line.strip()):
            return line.strip()
    for line in reversed(lines):
        if line.strip():
            return line.strip()
    return "(no output)"


class Test:
    def __init__(self, entry):
        self.name = entry["name"]
        self.command = entry.get("command")
        props = {p["name"]: p["value"] for p in entry.get("properties", [])}
        self.env = dict(v.split("=", 1) for v in props.get("ENVIRONMENT", []))
        self.cwd = props.get("WORKING_DIRECTORY")
        self.timeout = float(props.get("TIMEOUT", 1500))
        self.skip_code = props.get("SKIP_RETURN_CODE")
        self.labels = props.get("LABELS", [])
        self.cost = float(props.get("COST", 0))
        self.locks = set(props.get("RESOURCE_LOCK", []))
        self.setup_of = set(props.get("FIXTURES_SETUP", []))
        self.requires = set(props.get("FIXTURES_REQUIRED", []))
        if "e2e" in self.labels:
            self.locks.add("run:" + self.name)  # one boot of a whole system at a time
        self.results = []  # (run, status, seconds, first line, log)


class Soak:
    def __init__(self, build, tests, runs, jobs):
        self.build = build
        self.tests = tests
        self.runs = runs
        self.jobs = jobs
        self.folder = os.path.join(build, "soak")
        self.pending = [(t, k) for k in range(1, runs + 1)
                        for t in sorted(tests, key=lambda t: -t.cost)]
        self.held = set()
        self.running = {}  # pid -> (test, run)
        self.done = queue.Queue()
        self.finished = 0
        self.total = len(self.pending)

    def setups_for(self, test):
        return [t for t in self.tests if t.setup_of & test.requires]

    def ready(self, test):
        if test.locks & self.held:
            return False
        # A fixture's set-up runs all its runs before the tests that need it.
        return all(len(s.results) == self.runs for s in self.setups_for(test))

    def start(self, test, run):
        folder = os.path.join(self.folder, test.name, str(run))
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        env = dict(os.environ)
        env.update(test.env)
        for var, sub in (("MORVIK_ARTIFACTS_DIR", "artifacts"), ("MORVIK_E2E_WORK", "work")):
            if var in env:
                env[var] = os.path.join(folder, sub)
        log = os.path.join(folder, "output.log")
        self.held |= test.locks
        failed_setups = [s.name for s in self.setups_for(test)
                         if not any(r[1] == "passed" for r in s.results)]
        thread = threading.Thread(target=self.run_one, daemon=True,
                                  args=(test, run, env, folder, log, failed_setups))
        thread.start()

    def run_one(self, test, run, env, folder, log, failed_setups):
        began = time.monotonic()
        if failed_setups:
            self.done.put((test, run, "failed", 0, f"not run: its set-up {', '.join(failed_setups)} "
                           "failed in every run", None, folder))
            return
        with open(log, "w") as out:
            out.write(f"$ {' '.join(test.command)}\n(in {test.cwd}; run {run} of {self.runs})\n")
            out.flush()
            # A session of its own: on a timeout the whole tree the test started is ended.
            proc = subprocess.Popen(test.command, cwd=test.cwd, env=env, stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
            self.running[proc.pid] = proc
            timed_out = False
            try:
                rc = proc.wait(timeout=test.timeout)
            except subprocess.TimeoutExpired:
                timed_out = True
                stop_group(proc)
                rc = proc.returncode
            del self.running[proc.pid]
        seconds = time.monotonic() - began
        if timed_out:
            status, line = "failed", f"timed out after {test.timeout:g} s"
            with open(log, "a") as out:
                out.write(f"\nsoak: {line}; ended\n")
        elif rc == 0:
            status, line = "passed", ""
        elif test.skip_code is not None and rc == int(test.skip_code):
            status, line = "skipped", ""
        else:
            with open(log, errors="replace") as f:
                line = first_failure(f.read())
            status = "failed"
            if rc < 0:
                line = f"killed by signal {-rc}; {line}"
        self.done.put((test, run, status, seconds, line, log, folder))

    def loop(self):
        while self.pending or self.held or self.finished < self.total:
            for item in list(self.pending):
                if self.jobs_running() >= self.jobs:
                    break
                if self.ready(item[0]):
                    self.pending.remove(item)
                    self.start(*item)
            test, run, status, seconds, line, log, folder = self.done.get()
            self.held -= test.locks
            self.finished += 1
            if status == "failed":
                shown = os.path.relpath(log, os.getcwd()) if log else ""
                test.results.append((run, status, seconds, line, shown))
                print(f"[{self.finished}/{self.total}] {test.name} run {run}: FAILED after {seconds:.0f} s: "
                      f"{line}{' (' + shown + ')' if shown else ''}", flush=True)
            else:
                test.results.append((run, status, seconds, "", ""))
                shutil.rmtree(folder, ignore_errors=True)
                print(f"[{self.finished}/{self.total}] {test.name} run {run}: {status} ({seconds:.0f} s)",
                      flush=True)

    def jobs_running(self):
        return self.total - self.finished - len(self.pending)

    def stop(self):
        for proc in list(self.running.values()):
            stop_group(proc)


def stop_group(proc):
    """Ends the process group the run started (its session), TERM first, then KILL."""
    for sig, wait in ((signal.SIGTERM, 10), (signal.SIGKILL, 10)):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            return
        try:
            proc.wait(timeout=wait)
            return
        except subprocess.TimeoutExpired:
            continue


def table(tests, runs):
    rows = [("test", "runs", "failed", "first lines of the failures (run: line, its output)")]
    for t in tests:
        failures = [r for r in t.results if r[1] == "failed"]
        skipped = sum(1 for r in t.results if r[1] == "skipped")
        done = f"{len(t.results)}" + (f" ({skipped} skipped)" if skipped else "")
        first = [f"{r[0]}: {r[3]}" + (f" ({r[4]})" if r[4] else "") for r in sorted(failures)]
        rows.append((t.name, done, str(len(failures)), first[0] if first else ""))
        rows.extend(("", "", "", more) for more in first[1:])
    widths = [max(len(r[i]) for r in rows) for i in range(3)]
    out = []
    for i, r in enumerate(rows):
        out.append(f"{r[0]:<{widths[0]}}  {r[1]:>{widths[1]}}  {r[2]:>{widths[2]}}  {r[3]}".rstrip())
        if i == 0:
            out.append("-" * min(120, sum(widths) + 6 + len(r[3])))
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--runs", "-n", type=int, default=10)
    parser.add_argument("--regex", "-R", default="")
    parser.add_argument("--jobs", "-j", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--busy", type=int, default=None)
    parser.add_argument("--labels", "-L", default="desktop|e2e")
    args = parser.parse_args()
    cores = len(os.sched_getaffinity(0))
    busy = args.busy if args.busy is not None else max(1, math.ceil(args.jobs / 2))
    build = os.path.abspath(args.build)
    if args.runs < 1 or args.jobs < 1 or busy < 0:
        parser.error("--runs and --jobs are at least 1, --busy at least 0")

    listed = ["ctest", "--show-only=json-v1", "-L", args.labels] + (["-R", args.regex] if args.regex else [])
    found = subprocess.run(listed, cwd=build, capture_output=True, text=True)
    if found.returncode:
        sys.exit(f"soak: {' '.join(listed)} failed in {build}:\n{found.stderr}")
    tests = [Test(e) for e in json.loads(found.stdout)["tests"]]
    missing = [t.name for t in tests if not t.command]
    if missing:
        sys.exit(f"soak: not built: {', '.join(missing)} (make soak builds them first)")
    if os.geteuid() != 0:
        left = [t.name for t in tests if "e2e" in t.labels]
        if left:
            print(f"soak: left out, they need root (a booted container): {', '.join(left)}")
        tests = [t for t in tests if "e2e" not in t.labels]
    if not tests:
        sys.exit("soak: no test to run" + (f" matches '{args.regex}'" if args.regex else ""))

    soak = Soak(build, tests, args.runs, args.jobs)
    print(f"soak: {len(tests)} tests x {args.runs} runs, {args.jobs} at a time on {cores} cores, "
          f"{busy} busy loop{'s' if busy != 1 else ''} beside them; failed runs stay in "
          f"{os.path.relpath(soak.folder, os.getcwd())}/<test>/<run>/", flush=True)
    shutil.rmtree(soak.folder, ignore_errors=True)  # what an earlier soak left
    loops = [subprocess.Popen(["/bin/sh", "-c", "while :; do :; done"]) for _ in range(busy)]
    began = time.monotonic()
    interrupted = False
    try:
        soak.loop()
    except KeyboardInterrupt:
        interrupted = True
        print("soak: interrupted; ending the runs", flush=True)
        soak.stop()
    finally:
        for loop in loops:
            loop.kill()
            loop.wait()
    for t in tests:
        try:
            os.rmdir(os.path.join(soak.folder, t.name))  # only when no run of it failed
        except OSError:
            pass
    minutes = (time.monotonic() - began) / 60
    print(f"\nsoak: {soak.finished} runs in {minutes:.1f} min" + (" (interrupted)" if interrupted else ""))
    print(table(tests, args.runs))
    failed = sum(1 for t in tests for r in t.results if r[1] == "failed")
    return 1 if failed or interrupted else 0


if __name__ == "__main__":
    sys.exit(main())
