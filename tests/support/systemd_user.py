#!/usr/bin/python3
"""A systemd user manager inside a harness session, for programs that run only under one
(gnome-session 48 and later).

The machine need not be booted with systemd: the manager runs as root in a mount namespace whose
/run shows a systemd machine (on an overlay of /run with a tmpfs, as mate-session's namespace has
it: /run/systemd/system, without which a user manager refuses to start, and /run/systemd/seats,
without which gnome-session takes logind for absent and never asks it), in a cgroup of its own under the harness's that is the root of a
cgroup namespace, with cgroup2 mounted on /sys/fs/cgroup there. It inherits the session's
environment, and its units get it: the session bus, the mock logind's system bus, the private
XDG folders. Its own user bus (dbus.socket) listens in the session's runtime folder and stays
unused. Its units' output goes to its own stderr, the session's log (there is no journal).

Stopped by pid: SIGTERM, on which it stops its units; whatever is left in its cgroup is then
killed by pid and the cgroup removed.
"""
import os
import re
import signal
import time

from processes import is_running
from waiting import wait_for

SYSTEMD = "/usr/lib/systemd/systemd"
USER_BUS_UNIT = "/usr/lib/systemd/user/dbus.service"

# What the manager starts instead of default.target: only its own user bus, as systemd goes onto
# the session bus ($DBUS_SESSION_BUS_ADDRESS, the harness's) only once that runs. The machine's units
# for a user's login (a sound server that opens the machine's devices, a crash reporter) stay off,
# as in the harness's other desktops; the rest starts only when asked for.
START_UNIT = "morvik-test.target"
_START_TARGET = """[Unit]
Description=The harness's session: the user bus, nothing of a login
Wants=dbus.socket dbus.service
"""

# $MORVIK_CGROUP: the cgroup to make and enter; $MORVIK_NS: a folder for /run's overlay; then the command.
_NAMESPACE = """set -e
mkdir "$MORVIK_CGROUP"
echo $$ > "$MORVIK_CGROUP/cgroup.procs"
exec unshare -m -C --propagation private sh -c '
set -e
mount -t tmpfs morvik-run "$MORVIK_NS"
mkdir "$MORVIK_NS/upper" "$MORVIK_NS/work"
mount -t overlay overlay -o "lowerdir=/run,upperdir=$MORVIK_NS/upper,workdir=$MORVIK_NS/work" /run
mkdir -p /run/systemd/system /run/systemd/seats
mount -t cgroup2 cgroup2 /sys/fs/cgroup
exec "$@"' sh "$@"
"""


def cgroup2_folder():
    """The folder of this process's own cgroup in the machine's cgroup2 hierarchy, or None where
    none is mounted (a machine with only cgroup v1)."""
    own = None
    with open("/proc/self/cgroup") as f:
        for line in f:
            number, _, path = line.rstrip("\n").split(":", 2)
            if number == "0":
                own = path
    if own is None:
        return None
    with open("/proc/self/mountinfo") as f:
        for line in f:
            left, _, right = line.partition(" - ")
            if right.split()[0] == "cgroup2":
                fields = left.split()
                root, mount_point = fields[3], fields[4]
                rel = os.path.relpath(own, root)
                if not rel.startswith(".."):
                    return mount_point if rel == "." else os.path.join(mount_point, rel)
    return None


def why_not():
    """Why a user manager cannot run here, or None."""
    if os.geteuid() != 0:
        return "a systemd user manager without a booted systemd needs root (namespaces, a cgroup)"
    if not os.access(SYSTEMD, os.X_OK):
        return f"{SYSTEMD} is not installed"
    folder = cgroup2_folder()
    if folder is None:
        return "the machine has no cgroup2 hierarchy"
    if not os.access(folder, os.W_OK):
        return f"no cgroup can be made in {folder}"
    return None


def _descendants(pid):
    """Every live descendant of pid, as (pid, argv)."""
    from processes import child_commands
    out, todo = [], [pid]
    while todo:
        for child, argv in child_commands(todo.pop()):
            out.append((child, argv))
            todo.append(child)
    return out


class UserManager:
    """systemd --user in the session, in its namespaces and cgroup (see the module's text)."""

    def __init__(self, session, env, name="systemd-user"):
        self.session = session
        self.env = dict(env)
        self.name = name
        root = os.path.join(session.tmp, "systemd-user")
        self.namespace = os.path.join(root, "namespace")
        os.makedirs(self.namespace, exist_ok=True)
        units = os.path.join(env["XDG_CONFIG_HOME"], "systemd", "user")
        os.makedirs(units, exist_ok=True)
        with open(os.path.join(units, START_UNIT), "w") as f:
            f.write(_START_TARGET)
        parent = cgroup2_folder()
        _remove_stale_cgroups(parent)
        self.cgroup = os.path.join(parent, f"morvik-{os.getpid()}-{os.path.basename(session.tmp)}")
        self.proc = None

    def start(self):
        if not os.path.exists(USER_BUS_UNIT):
            raise RuntimeError(f"{USER_BUS_UNIT} is missing: the tests need dbus-user-session")
        env = dict(self.env, MORVIK_NS=self.namespace, MORVIK_CGROUP=self.cgroup)
        self.proc = self.session.spawn(
            ["sh", "-c", _NAMESPACE, "sh", SYSTEMD, "--user", f"--unit={START_UNIT}",
             "--default-standard-output=inherit", "--default-standard-error=inherit"],
            name=self.name, env=env)
        import dbus
        bus = dbus.bus.BusConnection(self.session.session_bus_address)
        try:
            def on_bus():
                if not self.proc.running():
                    raise RuntimeError(f"systemd --user ended with code {self.proc.returncode} at start")
                return bus.name_has_owner("org.freedesktop.systemd1")
            wait_for(on_bus, 60, "the systemd user manager on the session bus")
        finally:
            bus.close()
        return self

    def processes(self):
        """The live processes the manager started, as (pid, argv)."""
        return _descendants(self.proc.pid) if self.proc is not None else []

    def running(self):
        return self.proc is not None and self.proc.running()

    def stop(self, timeout=30.0):
        """Ends the manager with its units, then whatever is left in its cgroup; removes the cgroup."""
        if self.proc is not None and self.proc.running():
            self.proc.send(signal.SIGTERM)
            try:
                wait_for(lambda: not self.proc.running(), timeout, "the systemd user manager to end")
            except AssertionError:
                self.proc.send(signal.SIGKILL)
        _remove_cgroup(self.cgroup, kill=True)


def _cgroup_pids(folders):
    pids = []
    for folder in folders:
        try:
            with open(os.path.join(folder, "cgroup.procs")) as f:
                pids += [int(p) for p in f.read().split()]
        except OSError:
            pass
    return pids


def _remove_cgroup(cgroup, kill):
    """Removes cgroup and the groups below it; kill: first kills by pid what runs in them."""
    if not os.path.isdir(cgroup):
        return
    deadline = time.monotonic() + 10
    while True:
        folders = [d for d, _, _ in os.walk(cgroup)]
        pids = _cgroup_pids(folders)
        if not pids:
            break
        if not kill or time.monotonic() > deadline:
            return
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.05)
    for folder in sorted(folders, key=len, reverse=True):
        try:
            os.rmdir(folder)
        except OSError:
            pass


def _remove_stale_cgroups(parent):
    """The empty cgroups that runs of the harness killed outright left behind (their pid is gone)."""
    for name in os.listdir(parent):
        match = re.fullmatch(r"morvik-(\d+)-.*", name)
        if match and not is_running(int(match.group(1))):
            _remove_cgroup(os.path.join(parent, name), kill=False)
