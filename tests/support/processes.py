"""The processes a session starts, each in a process group of its own and stopped again by its pid
and group, and what /proc tells about them."""
import ctypes
import os
import re
import signal
import subprocess
import time

# Lines a Qt program may print on stderr in this session without that being a fault, as
# (regex, reason) pairs. Keep it short: every entry says why the line is harmless here, and matches
# that one line whole.
STDERR_ALLOWLIST = [
    (re.compile(r'^qt\.qpa\.theme\.gnome: dbus reply error: \[ "org\.freedesktop\.DBus\.Error\.ServiceUnknown" \] '
                r'"The name org\.freedesktop\.portal\.Desktop was not provided by any \.service files"$'),
     "Qt 6.11's GNOME theme (the GTK theme's base) asks the desktop portal for its settings and logs "
     "the answer when there is none: the session's private bus starts nothing by activation, so no "
     "portal answers there, where a desktop's bus starts one. It is Qt's own call, not the program's."),
    (re.compile(r'^qt\.qpa\.services: Failed to register with host portal '
                r'QDBusError\("org\.freedesktop\.DBus\.Error\.ServiceUnknown", '
                r'"The name org\.freedesktop\.portal\.Desktop was not provided by any \.service files"\)$'),
     "Qt 6.11 registers an application that runs outside a sandbox with the portal's host registry "
     "at its start, and logs that no portal answers: the same absent portal as above, Qt's own call."),
    (re.compile(r'^qt\.accessibility\.atspi: AtSpiAdaptor::applicationInterface does not implement '
                r'"GetApplicationBusAddress" "/org/a11y/atspi/accessible/root"$'),
     "at-spi2 2.62 (Debian after 13) asks each application for a bus of its own, to talk to it "
     "directly; Qt 6.11's at-spi2 bridge has no such call, logs the question and answers with an "
     "error, and at-spi2 goes on through the accessibility bus. The question is at-spi2's (the "
     "screen reader's side), the bridge Qt's."),
]

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1
_PR_SET_CHILD_SUBREAPER = 36


def die_with_parent():
    # If the harness itself is killed outright, nothing it started may outlive it.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)


def become_subreaper():
    """Orphans of what we start (xdg-open is started detached) become our children, so a session's
    stop() finds and reaps them instead of leaving them to an init that may never do so."""
    _libc.prctl(_PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def process_state(pid):
    """The state letter of a process from /proc ("R", "S", "Z", ...), or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return None


def is_running(pid):
    """True while the process exists and is not a zombie."""
    return process_state(pid) not in (None, "Z")


def _proc_stats():
    """Every live process as (pid, command, the fields of /proc/<pid>/stat after the command)."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        yield int(entry), stat[stat.index("(") + 1:stat.rindex(")")], stat[stat.rindex(")") + 2:].split()


def processes_in_groups(pgids):
    """Live (non-zombie) processes whose process group is one of pgids, as (pid, command) pairs."""
    pgids = set(pgids)
    return [(pid, comm) for pid, comm, fields in _proc_stats() if int(fields[2]) in pgids and fields[0] != "Z"]


def proc_info(pid):
    info = []
    for name in ("wchan", "syscall"):
        try:
            with open(f"/proc/{pid}/{name}") as f:
                info.append(f.read().strip())
        except OSError as e:
            info.append(str(e))
    return info


def children_of(pid):
    return [child for child, _, fields in _proc_stats() if int(fields[1]) == pid]


def child_commands(pid):
    """The live children of pid as (pid, argv) pairs, argv a list of strings."""
    out = []
    for child in children_of(pid):
        try:
            with open(f"/proc/{child}/cmdline", "rb") as f:
                argv = f.read().decode(errors="replace").split("\0")
        except OSError:
            continue
        out.append((child, argv[:-1] if argv and argv[-1] == "" else argv))
    return out


class Proc:
    """A process the session started, in a process group of its own."""

    def __init__(self, name, argv, env, stdout=None, stderr=None, pass_fds=(), cwd=None):
        self.name = name
        self.argv = list(argv)
        self.popen = subprocess.Popen(
            self.argv, env=env, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
            pass_fds=pass_fds, cwd=cwd, start_new_session=True, preexec_fn=die_with_parent)
        self.pid = self.popen.pid
        self.pgid = self.pid

    @property
    def returncode(self):
        return self.popen.poll()

    def running(self):
        return self.popen.poll() is None

    def send(self, sig):
        """Sends sig to the process itself, as a user's kill would."""
        if self.running():
            os.kill(self.pid, sig)

    def wait(self, timeout=10.0):
        """The exit code (negative: killed by that signal); fails if the process is still running."""
        try:
            return self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"{self.name} (pid {self.pid}) did not exit within {timeout:g} s")

    def stop(self, timeout=5.0):
        """Ends the whole process group: SIGTERM, then SIGKILL for what is left."""
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(self.pgid, sig)
            except ProcessLookupError:
                pass
            try:
                self.popen.wait(timeout)
            except subprocess.TimeoutExpired:
                continue
            # The leader is gone; give stragglers of its group a moment, then kill them.
            deadline = time.monotonic() + timeout
            while processes_in_groups([self.pgid]) and time.monotonic() < deadline:
                time.sleep(0.02)
            if not processes_in_groups([self.pgid]):
                break
        return self.popen.returncode


class Program(Proc):
    """The program under test, with its stdout and stderr kept in files."""

    def __init__(self, name, argv, env, log_dir):
        self.stdout_path = os.path.join(log_dir, name + ".stdout")
        self.stderr_path = os.path.join(log_dir, name + ".stderr")
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            super().__init__(name, argv, env, stdout=out, stderr=err)

        self.faketime = "FAKETIME" in env or "FAKETIME_TIMESTAMP_FILE" in env

    def remove_faketime_files(self):
        """libfaketime keeps its clock in shared memory named after the first faked process and
        removes it only on a normal exit: a program ended by a signal leaves it in /dev/shm."""
        if self.faketime and not self.running():
            for name in (f"faketime_shm_{self.pid}", f"sem.faketime_sem_{self.pid}"):
                try:
                    os.remove(os.path.join("/dev/shm", name))
                except FileNotFoundError:
                    pass

    def stdout_text(self):
        with open(self.stdout_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stderr_text(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def unexpected_stderr(self, allowed=()):
        """stderr lines that neither STDERR_ALLOWLIST nor the extra regexes in allowed account for."""
        patterns = [p for p, _ in STDERR_ALLOWLIST] + [re.compile(a) for a in allowed]
        return [line for line in self.stderr_text().splitlines()
                if line.strip() and not any(p.search(line) for p in patterns)]

