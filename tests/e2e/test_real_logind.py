#!/usr/bin/python3
"""The whole road on a real system: Morvik's Debian package, as built on this machine, installed in a
booted container of this machine's own Debian release (systemd, the real logind, D-Bus, polkit), started in a user's login session there (PAM
with pam_systemd, on seat0), an entry typed into its window under a fast fake clock; at the due
minute the container powers off. With a client of the session holding unsaved work, the container
stays up and the program stays in tray mode. README.md beside this file tells how it is built.

Needs root (it boots a container) and Debian's package mirror (one mmdebstrap run)."""
import ctypes
import glob
import json
import os
import platform
import re
import shlex
import shutil
import signal
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "support"))
from session_managers import xfce_failsafe_channel  # noqa: E402
from clock import FakeClock  # noqa: E402
from tray import tray_host  # noqa: E402
from waiting import wait_for  # noqa: E402

SKIPPED = 77
USER, UID = "tester", 1000
HOME = f"/home/{USER}"
OUT = f"{HOME}/e2e"  # what the session leaves for the test, as the container sees it
FAKETIME = "@2026-12-18 10:00:00 x10"  # a Friday, ten times as fast
RATE = 10
SM_IDLE = 1  # xfce4-session's state while the session runs

# Everything the container runs, in one download; the program's own dependencies come with its package.
# polkitd is polkit's daemon on both releases (Debian 12's policykit-1 only pulls it in, 13 has none);
# passwd brings useradd, which Debian 13's base system has no longer; mount, which systemd depended on
# up to Debian 13, systemd 262 only recommends. The tray host is the one of the machine's release
# (session.sh starts whichever it finds).
PACKAGES = ("systemd,systemd-sysv,dbus,polkitd,libpam-systemd,passwd,mount,"
            "xvfb,openbox,{tray},xfce4-session,locales,fonts-dejavu-core,libfaketime")

# The same failsafe session as the X-session tests give xfce4-session, not saved at the end.
CHANNEL = xfce_failsafe_channel(f"{OUT}/sm", save_on_exit=False)

LIVE = set()  # the containers booted and not yet stopped

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    # nspawn powers its container off on SIGTERM (--kill-signal), also when this test is killed.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)


def _unescape(path):
    """A path of /proc/self/mountinfo, with space, tab, newline and backslash as octal escapes."""
    return re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), path)


class Cgroup:
    """A control group of one container's own, made beside this test's in each hierarchy that systemd
    keeps its units in (cgroup2, and the named "systemd" one of a legacy or hybrid machine).

    With --keep-unit, nspawn puts itself into a "supervisor" and the container into a "payload" group
    below the group it was started in, and the container's systemd makes its units below that. Two
    containers started from one group (on a machine without systemd every process is in the root
    group) would share every unit's group: one's stop of dbus.service or of the user's session waits
    for the other's processes to leave it, which they do not (it cannot see them, nor kill them)."""

    _count = 0

    def __init__(self):
        Cgroup._count += 1
        self.name = f"morvik-e2e.{os.getpid()}.{Cgroup._count}"
        own = {}
        with open("/proc/self/cgroup") as f:
            for line in f:
                _, controllers, path = line.rstrip("\n").split(":", 2)
                own[controllers] = path
        self.dirs, seen = [], set()
        with open("/proc/self/mountinfo") as f:
            for line in f:
                left, right = line.split(" - ", 1)
                fields, (fstype, _, options) = left.split(), right.split()[:3]
                key = "" if fstype == "cgroup2" else "name=systemd" if (
                    fstype == "cgroup" and "name=systemd" in options.split(",")) else None
                root, point = _unescape(fields[3]), _unescape(fields[4])
                path = own.get(key)
                if key is None or path is None or not (path + "/").startswith(root.rstrip("/") + "/"):
                    continue
                parent = os.path.join(point, os.path.relpath(path, root))
                if os.path.isdir(parent) and key not in seen:
                    seen.add(key)
                    self.dirs.append(os.path.normpath(os.path.join(parent, self.name)))
        try:
            for d in self.dirs:
                os.mkdir(d)
        except OSError as e:
            self.remove()
            raise AssertionError(f"cannot make the container a control group of its own: {e}")

    def enter(self):
        """Moves the calling process into the group (in a child, before it runs nspawn)."""
        for d in self.dirs:
            with open(os.path.join(d, "cgroup.procs"), "w") as f:
                f.write("0")

    def remove(self):
        """Removes the group with what nspawn and the container made below it, once they have gone."""
        for d in self.dirs:
            _remove_tree(d)

    def remove_stale(self):
        """The groups beside this one that a killed earlier run left behind."""
        for d in self.dirs:
            for old in glob.glob(os.path.join(os.path.dirname(d), "morvik-e2e.*.*")):
                # Only an old one: in another pid namespace (a test in a new root) the pid says nothing.
                if not alive(int(old.rsplit(".", 2)[1])) and time.time() - os.stat(old).st_mtime > 3600:
                    _remove_tree(old)


def _remove_tree(group):
    # A group goes with rmdir once it has neither processes nor groups below it.
    for top, _, _ in sorted(os.walk(group), key=lambda w: -w[0].count("/")):
        try:
            os.rmdir(top)
        except OSError:
            pass


def alive(pid):
    """pid runs and is not a zombie."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def run(argv, timeout=120, check=True, **kwargs):
    result = subprocess.run(argv, capture_output=True, text=True, timeout=timeout, **kwargs)
    if check and result.returncode:
        raise AssertionError(f"{shlex.join(argv)} exited {result.returncode}:\n{result.stdout}{result.stderr}")
    return result.stdout


class Container:
    """One boot of the root with systemd-nspawn, kept off the machine's own bus (--register=no,
    --keep-unit) and network (--private-network: its X display and abstract sockets are its own)."""

    def __init__(self, root, artifacts, pid_file):
        self.root = root
        self.pid_file = pid_file
        self.console = os.path.join(artifacts, "console.log")
        self.notes = os.path.join(artifacts, "state.txt")  # what it was doing when it would not go down
        self.log = open(self.console, "wb")
        self.cgroup = Cgroup()
        self.cgroup.remove_stale()
        LIVE.add(self)

        def preexec():
            _die_with_parent()
            self.cgroup.enter()
        self.nspawn = subprocess.Popen(
            unified_cgroup_view() +
            ["systemd-nspawn", "--quiet", "--register=no", "--keep-unit", "--private-network",
             "--console=read-only", "--kill-signal=SIGRTMIN+4", "-D", root, "-b"],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT, preexec_fn=preexec)
        self.init = None
        self.killed = False
        try:
            self.init = wait_for(self._find_init, 60, "the container's init to start")
        except BaseException:
            self.stop()
            raise
        with open(pid_file, "w") as f:
            f.write(str(self.init))

    def _find_init(self):
        if self.nspawn.poll() is not None:
            raise AssertionError(f"systemd-nspawn exited {self.nspawn.returncode}; its output ({self.console}) "
                                 f"ends:\n{self.console_tail(10)}")
        for pid in _children(self.nspawn.pid):
            if _ns_pid(pid) == 1:
                return pid
        return None

    def running(self):
        return self.init is not None and alive(self.init)

    def ns_pid_namespace(self):
        return os.readlink(f"/proc/{self.init}/ns/pid")

    def host_pid(self, ns_pid):
        """The machine's pid of the container's process ns_pid."""
        ns = self.ns_pid_namespace()
        for name in os.listdir("/proc"):
            if name.isdigit():
                try:
                    if os.readlink(f"/proc/{name}/ns/pid") == ns and _ns_pid(int(name)) == ns_pid:
                        return int(name)
                except OSError:
                    pass
        return None

    def nsenter(self, *options):
        """The command that enters all the container's namespaces and its root: under a chroot nspawn
        moves the root instead of pivoting to it, and the mount namespace's own root is the machine's."""
        return ["nsenter", "-t", str(self.init), "-a", "-r", "-w", *options, "--"]

    def enter(self, argv, user=False, timeout=120, check=True, env=None):
        """Runs argv inside the container (all its namespaces), as root or as the user, without PAM:
        no login session of its own."""
        ids = ["-S", str(UID), "-G", str(UID)] if user else []
        base = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": HOME if user else "/root", "LANG": "C.UTF-8"}
        base.update(env or {})
        return run([*self.nsenter(*ids), "env", "-i",
                    *[f"{k}={v}" for k, v in base.items()], *argv], timeout=timeout, check=check)

    def x(self, *argv, check=True):
        """An X tool of the machine on the container's display (reached through its network namespace)."""
        return run(["nsenter", "-t", str(self.init), "-n", "--", "env", "DISPLAY=:0", *argv], timeout=60,
                   check=check)

    def wait_booted(self):
        # "offline" until its manager listens; then --wait returns once the boot has finished.
        def booted():
            state = self.enter(["systemctl", "is-system-running", "--wait"], timeout=300, check=False).strip()
            if state in ("running", "degraded"):
                return state
            if not self.running() or state not in ("offline", "initializing", "starting", ""):
                raise AssertionError(f"the container did not boot: {state!r}")
            return None
        wait_for(booted, 300, "the container to boot", interval=0.2)
        self.enter(["systemctl", "is-active", "dbus.service", "systemd-logind.service"])

    def processes(self):
        """The container's processes as the machine sees them: (pid, pid inside, parent's pid, state,
        what it waits in, command line). From /proc alone: it answers also when the container's
        manager does not."""
        found = []
        try:
            ns = self.ns_pid_namespace()
        except OSError:
            return found
        for name in os.listdir("/proc"):
            if not name.isdigit():
                continue
            try:
                if os.readlink(f"/proc/{name}/ns/pid") != ns:
                    continue
                with open(f"/proc/{name}/stat") as f:
                    state, ppid = f.read().rsplit(")", 1)[1].split()[0:2]
                with open(f"/proc/{name}/wchan") as f:
                    wchan = f.read().strip() or "-"
                with open(f"/proc/{name}/cmdline", "rb") as f:
                    cmdline = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
                found.append((int(name), _ns_pid(int(name)), int(ppid), state, wchan, cmdline))
            except (OSError, TypeError):
                pass
        return sorted(found, key=lambda p: p[1] or 0)

    def snapshot(self, path, why):
        """What the container is doing, for a failure to say why it did not go down: its processes,
        and, where its manager still answers, its pending jobs and the units still stopping or failed.
        Appended to path; gives the same text."""
        text = [f"=== {time.strftime('%H:%M:%S')} {why}",
                "--- processes (pid, inside, parent, state, waiting in, command)"]
        found = self.processes()
        text += ["%d %s %d %s %s %s" % p for p in found]
        # A process entered from outside (nsenter) is reaped by its parent there, and the namespace's
        # init cannot end before it has been.
        inside = {p[0] for p in found}
        for parent in sorted({p[2] for p in found if p[2] not in inside and p[1] != 1}):
            try:
                with open(f"/proc/{parent}/stat") as f:
                    state = f.read().rsplit(")", 1)[1].split()[0]
                with open(f"/proc/{parent}/cmdline", "rb") as f:
                    cmdline = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
                text.append(f"parent outside: {parent} {state} {cmdline}")
            except OSError:
                pass
        if self.running():
            for argv in (["systemctl", "list-jobs", "--no-pager"],
                         ["systemctl", "list-units", "--all", "--no-pager", "--state=deactivating,activating,failed"],
                         ["loginctl", "list-sessions", "--no-pager"]):
                text.append(f"--- {shlex.join(argv)}")
                try:
                    result = subprocess.run([*self.nsenter(), "env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                             "SYSTEMD_COLORS=0", *argv], capture_output=True, text=True, timeout=30)
                    text.append((result.stdout + result.stderr).rstrip())
                except subprocess.TimeoutExpired:
                    text.append("(no answer in 30 s)")
        else:
            text.append("--- its init has exited")
        text = "\n".join(text) + "\n"
        with open(path, "a") as f:
            f.write(text)
        return text

    def console_tail(self, lines=25):
        """The console's last lines, without its colours."""
        with open(self.console, "rb") as f:
            text = f.read().decode(errors="replace")
        text = re.sub(r"\x1b(\[[0-9;?]*[A-Za-z]|.)", "", text)
        # systemd redraws a line (after a carriage return) with a spinner and a clock while a job
        # waits: only the last of a run is kept.
        kept = []
        for line in re.split(r"[\r\n]+", text.strip()):
            if kept and _spinner(line) and _spinner(line) == _spinner(kept[-1]):
                kept[-1] = line
            else:
                kept.append(line)
        return "\n".join(kept[-lines:])

    def stop(self):
        """Powers the container off by its init (never by name), then makes sure nspawn has gone. Raises
        when the container could not be ended, after the rest of the cleanup, saying what it still ran."""
        notes = self.notes
        try:
            if self.running() and self.killed:
                # An earlier stop killed it already: once more only a short look whether it has ended.
                try:
                    wait_for(lambda: not self.running(), 30, "the killed init to end")
                except AssertionError:
                    raise AssertionError(f"the container (init {self.init}) could not be killed: "
                                         f"what it still runs is in {notes}") from None
            elif self.running():
                os.kill(self.init, signal.SIGRTMIN + 4)
                try:
                    wait_for(lambda: not self.running(), 120, "the container to power off")
                except AssertionError:
                    self.snapshot(notes, "not powered off 120 s after SIGRTMIN+4: killing its init")
                    os.kill(self.init, signal.SIGKILL)  # ends every process of its pid namespace
                    self.killed = True
                    try:
                        wait_for(lambda: not self.running(), 120, "the container's init to be killed")
                    except AssertionError:
                        # The init stays until every process of its namespace has been reaped.
                        self.snapshot(notes, "its init still there 120 s after SIGKILL")
                        raise AssertionError(f"the container (init {self.init}) could not be killed: "
                                             f"what it still runs is in {notes}")
        finally:
            try:
                if self.nspawn.poll() is None:
                    if not self.running():
                        try:
                            self.nspawn.wait(60)  # nspawn ends soon after its init
                        except subprocess.TimeoutExpired:
                            pass
                    if self.nspawn.poll() is None:
                        self.nspawn.terminate()
                        try:
                            self.nspawn.wait(60)
                        except subprocess.TimeoutExpired:
                            self.nspawn.kill()
                            self.nspawn.wait(30)
            finally:
                self.log.close()
                if not self.running():
                    if self.nspawn.poll() is not None:
                        self.cgroup.remove()
                    LIVE.discard(self)
                    if os.path.exists(self.pid_file):
                        os.remove(self.pid_file)


def _spinner(line):
    """A console line of systemd's that waits for a job, without its spinner and clock; else None."""
    m = re.match(r"^\[[ *]+\] (.*?)(?: \([^()]*/[^()]*\))?$", line)
    return m.group(1) if m else None


def unified_cgroup_view():
    """What nspawn is started under so that it finds cgroup2 on /sys/fs/cgroup: nothing where it is
    there, or where nspawn still takes a legacy or hybrid machine (systemd 257 and before). systemd
    258 and later refuse to run on one ("Detected host uses legacy cgroup v1 hierarchy, refusing"):
    there nspawn runs in a mount namespace of its own with the machine's cgroup2 mount (a hybrid
    machine's "unified" one, which holds the container's group too) bound onto /sys/fs/cgroup. The
    group the test makes is the same one, seen from there."""
    points = {}
    with open("/proc/self/mountinfo") as f:
        for line in f:
            left, right = line.split(" - ", 1)
            points.setdefault(right.split()[0], []).append(_unescape(left.split()[4]))
    unified = points.get("cgroup2", [])
    if "/sys/fs/cgroup" in unified or not unified:
        return []
    version = re.match(r"systemd (\d+)", run(["systemd-nspawn", "--version"]))
    if version is None or int(version.group(1)) < 258:
        return []
    return ["unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
            'mount --bind "$0" /sys/fs/cgroup && exec "$@"', unified[0]]


def _children(pid):
    found = []
    for path in glob.glob(f"/proc/{pid}/task/*/children"):
        try:
            with open(path) as f:
                found += [int(p) for p in f.read().split()]
        except OSError:
            pass
    return found


def _ns_pid(pid):
    """pid's number in its innermost pid namespace."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("NSpid:"):
                return int(line.split()[-1])
    return None


def host_release():
    """This machine's Debian release by its codename (bookworm, trixie): the package built here
    depends on the library packages of this release, so the container is of the same one."""
    try:
        fields = platform.freedesktop_os_release()
    except OSError as e:
        raise AssertionError(f"cannot read the machine's os-release: {e}")
    if fields.get("ID") != "debian" or not fields.get("VERSION_CODENAME"):
        raise AssertionError(f"not a Debian release with a codename: {fields.get('PRETTY_NAME')!r}")
    return fields["VERSION_CODENAME"]


def apt_options():
    """The machine's apt settings that the container's root needs too, as mmdebstrap options. Only
    a testing or unstable release (no VERSION_ID) has a Release file that is valid until a date:
    a machine of one made from a mirror's copy of some day is told not to check that date
    (scripts/test-in-new-root.sh says why), and the container, of the same release and from the
    same mirror, is told so too. A stable release's Release file has no such date."""
    if platform.freedesktop_os_release().get("VERSION_ID"):
        return []
    result = subprocess.run(["apt-config", "shell", "v", "Acquire::Check-Valid-Until/b"],
                            capture_output=True, text=True)
    if result.returncode == 0 and result.stdout.strip() == "v='false'":
        return ['--aptopt=Acquire::Check-Valid-Until "false"']
    return []


def mounts_under(path):
    """The mount points at or below path, as this mount namespace sees them."""
    path = os.path.realpath(path)
    found = []
    with open("/proc/self/mountinfo") as f:
        for line in f:
            point = _unescape(line.split()[4])  # the mount point is the fifth field
            if point == path or point.startswith(path + "/"):
                found.append(point)
    return found


def stop_leftover(work, root):
    """A container that a killed earlier run left behind: powered off by the pid of its init."""
    pid_file = os.path.join(work, "init.pid")
    try:
        with open(pid_file) as f:
            pid = int(f.read())
        if os.path.realpath(f"/proc/{pid}/root") == os.path.realpath(root):
            os.kill(pid, signal.SIGRTMIN + 4)
            try:
                wait_for(lambda: not alive(pid), 120, f"the container left by an earlier run (init {pid}) to stop")
            except AssertionError:
                os.kill(pid, signal.SIGKILL)
                wait_for(lambda: not alive(pid), 120, f"the container left by an earlier run (init {pid}) to be killed")
    except (OSError, ValueError):
        pass


class RealLogind(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.work = os.environ["MORVIK_E2E_WORK"]
        cls.artifacts = os.environ["MORVIK_ARTIFACTS_DIR"]
        cls.root = os.path.join(cls.work, "root")
        cls.release = host_release()
        os.makedirs(cls.work, exist_ok=True)
        shutil.rmtree(cls.artifacts, ignore_errors=True)
        os.makedirs(cls.artifacts)
        stop_leftover(cls.work, cls.root)
        cls.remove_root()
        debs = glob.glob(os.path.join(os.environ["MORVIK_DEB_DIR"], "morvik_*_amd64.deb"))
        if len(debs) != 1:
            raise AssertionError(f"expected one package in {os.environ['MORVIK_DEB_DIR']}, found {debs}")
        unsaved = os.environ["MORVIK_UNSAVED"]
        hooks = [
            'echo "ru_RU.UTF-8 UTF-8" > "$1/etc/locale.gen"',
            'chroot "$1" locale-gen',
            f'chroot "$1" useradd --create-home --uid {UID} --user-group {USER}',
            f'install -m 755 {shlex.quote(unsaved)} "$1/usr/local/bin/e2e_unsaved"',
            # A journal on disk: what the container did is still there after it has powered off.
            'mkdir -p "$1/var/log/journal"',
        ]
        # mmdebstrap in a mount namespace of its own: file-mirror-automount binds the package into the
        # root and only its customize hook unmounts it, which a failed install never reaches; a mount
        # left behind ends with the namespace instead of keeping the root from being removed.
        argv = ["unshare", "--mount", "--propagation", "private",
                "mmdebstrap", "--quiet", "--variant=apt", *apt_options(),
                f"--include={PACKAGES.format(tray=tray_host().name)}", f"--include={debs[0]}",
                "--hook-dir=/usr/share/mmdebstrap/hooks/file-mirror-automount"]
        argv += [f"--customize-hook={h}" for h in hooks]
        argv += [cls.release, cls.root]
        result = subprocess.run(argv, capture_output=True, text=True, timeout=1200)
        with open(os.path.join(cls.artifacts, "mmdebstrap.log"), "w") as f:
            f.write(result.stdout + result.stderr)
        if result.returncode:
            cls.remove_root()
            raise AssertionError(f"mmdebstrap exited {result.returncode}:\n{result.stderr[-3000:]}")

    @classmethod
    def tearDownClass(cls):
        cls.remove_root()

    @classmethod
    def remove_root(cls):
        if not os.path.exists(cls.root):
            return
        if LIVE:
            # Left for the next run, which stops that container by its init.pid first.
            print(f"the container's root is left in place: a container still runs on it (init "
                  f"{', '.join(str(c.init) for c in LIVE)})")
            return
        # --one-file-system: a mount found there is named below and never followed into.
        result = subprocess.run(["rm", "-rf", "--one-file-system", cls.root], capture_output=True, text=True)
        if result.returncode:
            raise AssertionError(f"the container's root cannot be removed ({result.stderr.strip()}); "
                                 f"mounts there: {mounts_under(cls.root)}")

    def setUp(self):
        self.container = None
        self.out = os.path.join(self.root, OUT.lstrip("/"))
        self.case_artifacts = os.path.join(self.artifacts, self._testMethodName)
        os.makedirs(self.case_artifacts)
        for left in LIVE:
            # The root is still that container's (nspawn would refuse it): the earlier case's failure.
            self.skipTest(f"the container of an earlier case (init {left.init}) could not be ended; "
                          f"what it still runs is in {left.notes}")

    def tearDown(self):
        # Each step runs whatever the one before it met: the artefacts are kept also when the
        # container would not go down, and the first error is the one raised.
        errors = []

        def step(action, *args):
            try:
                action(*args)
            except Exception as e:
                errors.append(e)

        if self.container is not None:
            if self.container.running():
                self.screenshot()
            step(self.container.stop)
        step(self.keep_artifacts)
        if errors:
            raise errors[0]

    def screenshot(self):
        """The container's screen as last.png, where its X server still answers."""
        try:
            self.container.x("import", "-window", "root", os.path.join(self.case_artifacts, "last.png"), check=False)
        except subprocess.TimeoutExpired:
            pass

    def keep_artifacts(self):
        if os.path.isdir(self.out):
            for name in os.listdir(self.out):
                shutil.copy(os.path.join(self.out, name), self.case_artifacts)
        journal = os.path.join(self.root, "var/log/journal")
        if os.path.isdir(journal):
            with open(os.path.join(self.case_artifacts, "journal.txt"), "w") as f:
                subprocess.run(["journalctl", "-D", journal, "-o", "short-precise", "--no-pager"], stdout=f,
                               stderr=subprocess.STDOUT, timeout=120)
            if self.container is None or not self.container.running():
                shutil.rmtree(journal)  # the next boot's journal starts empty
                os.makedirs(journal)

    # ----- helpers -----

    def boot(self):
        home = os.path.join(self.root, HOME.lstrip("/"))
        shutil.rmtree(self.out, ignore_errors=True)
        channels = os.path.join(home, ".config/xfce4/xfconf/xfce-perchannel-xml")
        os.makedirs(channels, exist_ok=True)
        with open(os.path.join(channels, "xfce4-session.xml"), "w") as f:
            f.write(CHANNEL)
        # Nothing of the installed desktop starts by itself: the session is the test's alone.
        autostart = os.path.join(home, ".config/autostart")
        os.makedirs(autostart, exist_ok=True)
        for entry in glob.glob(os.path.join(self.root, "etc/xdg/autostart/*.desktop")):
            with open(os.path.join(autostart, os.path.basename(entry)), "w") as f:
                f.write("[Desktop Entry]\nType=Application\nHidden=true\n")
        shutil.copy(os.path.join(HERE, "session.sh"), os.path.join(home, "session.sh"))
        for top, dirs, files in os.walk(home):
            for name in [top] + [os.path.join(top, n) for n in dirs + files]:
                os.lchown(name, UID, UID)
        self.container = Container(self.root, self.case_artifacts, os.path.join(self.work, "init.pid"))
        self.container.wait_booted()
        # Every PowerOff that reaches logind, with its argument; the file stays on the machine.
        self.monitor_path = os.path.join(self.case_artifacts, "poweroff-calls.log")
        monitor_log = open(self.monitor_path, "wb")
        self.addCleanup(monitor_log.close)
        monitor = subprocess.Popen(
            [*self.container.nsenter(), "dbus-monitor", "--system",
             "type='method_call',destination='org.freedesktop.login1',member='PowerOff'"],
            stdin=subprocess.DEVNULL, stdout=monitor_log, stderr=subprocess.STDOUT)
        self.addCleanup(monitor.wait, 60)
        # It reports its own name first, once it monitors.
        wait_for(lambda: "NameAcquired" in self.monitored(), 30, "dbus-monitor to watch the system bus")

    def monitored(self):
        with open(self.monitor_path) as f:
            return f.read()

    def poweroff_calls(self):
        """The arguments of the PowerOff calls seen so far."""
        calls = []
        for block in self.monitored().split("method call ")[1:]:
            if "member=PowerOff" in block:
                calls.append(block.split("\n", 1)[1].split()[:2])
        return calls

    def log_in(self, *session_args):
        """A login through PAM (runuser's login service, with pam_systemd) that runs the X session.
        XDG_SEAT puts it on seat0: logind then counts it as local, and polkit with it."""
        c = self.container
        command = shlex.join(["exec", "dbus-run-session", "--", "sh", f"{HOME}/session.sh", OUT, FAKETIME,
                              *session_args])
        login_log = open(os.path.join(self.case_artifacts, "login.log"), "wb")
        self.addCleanup(login_log.close)
        self.login = subprocess.Popen(
            [*c.nsenter(), "env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
             "XDG_SEAT=seat0", "XDG_SESSION_TYPE=x11", "XDG_SESSION_CLASS=user",
             "runuser", "-l", USER, "-c", command],
            stdin=subprocess.DEVNULL, stdout=login_log, stderr=subprocess.STDOUT)
        self.addCleanup(self.login.wait, 60)
        wait_for(lambda: self.read_out("morvik.pid"), 120, "the session to start the program")

        # Debian 13's logind (systemd 256 and later) also lists the session of the user's service manager,
        # of class "manager"; the login is the one other session, and all are the user's.
        ids = [line.split()[0] for line in c.enter(["loginctl", "list-sessions", "--no-legend"]).split("\n")
               if line.strip()]
        sessions = {i: dict(line.split("=", 1) for line in c.enter(
            ["loginctl", "show-session", i, "-p", "Name", "-p", "Seat", "-p", "Remote", "-p", "Class",
             "-p", "Active", "-p", "State"]).split("\n") if line) for i in ids}
        logins = [i for i, p in sessions.items() if not p.get("Class", "").startswith("manager")]
        self.assertEqual(len(logins), 1, f"logind's sessions: {sessions}")
        self.assertEqual({p.get("Name") for p in sessions.values()}, {USER}, f"logind's sessions: {sessions}")
        self.assertEqual(sessions[logins[0]], {"Name": USER, "Seat": "seat0", "Remote": "no", "Class": "user",
                                               "Active": "yes", "State": "active"}, "the user's login session")
        # The session's own processes are polkit's subject: asked from there, logind says "yes".
        self.assertEqual(self.read_out("can-power-off").strip(), 's "yes"', "CanPowerOff in the session")

        ns_pid = int(self.read_out("morvik.pid"))
        self.program_ns_pid = ns_pid
        self.program = wait_for(lambda: c.host_pid(ns_pid), 30, "the program's process")
        self.clock = FakeClock(FAKETIME, self.program)
        self.window = wait_for(lambda: self.visible_windows(), 60, "the program's window")[0]
        wait_for(lambda: self.active_window() == self.window, 30, "the program's window to become active")
        # Keys go where the X server has put the focus, which follows the window manager's activation.
        wait_for(lambda: self.focused_window() == self.window, 30, "the program's window to get the focus")
        self.clock.seen_running()
        wait_for(self.tray_panel, 30, "the tray host's panel")

    def read_out(self, name):
        try:
            with open(os.path.join(self.out, name)) as f:
                return f.read()
        except OSError:
            return ""

    def visible_windows(self):
        out = self.container.x("xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.program_ns_pid),
                               "--class", "morvik", check=False)
        return [int(w) for w in out.split()]

    def active_window(self):
        out = self.container.x("xdotool", "getactivewindow", check=False).strip()
        return int(out) if out else None

    def focused_window(self):
        out = self.container.x("xdotool", "getwindowfocus", "-f", check=False).strip()
        return int(out) if out else None

    def viewable(self, window):
        return "IsViewable" in self.container.x("xwininfo", "-id", str(window), check=False)

    def tray_panel(self):
        out = self.container.x("xdotool", "search", "--onlyvisible", "--classname", f"^{tray_host().panel_name}$",
                               check=False).split()
        return int(out[0]) if out else None

    def docked(self):
        """The program's icon is embedded in the tray host's panel."""
        panel = self.tray_panel()
        return panel is not None and '("morvik" "morvik")' in self.container.x("xwininfo", "-tree", "-id",
                                                                                 str(panel), check=False)

    def type_entry(self):
        """Today (preselected) at a minute two to three program minutes ahead; gives that minute."""
        due = (int(self.clock.now()) // 60) * 60 + 180
        hours, minutes = time.gmtime(due)[3:5]
        x = self.container.x
        x("xdotool", "key", "--clearmodifiers", "--delay", "40", "Tab", "Tab")
        x("xdotool", "type", "--clearmodifiers", "--delay", "40", str(hours))
        x("xdotool", "key", "--clearmodifiers", "--delay", "40", "Tab")
        x("xdotool", "type", "--clearmodifiers", "--delay", "40", f"{minutes:02d}")
        x("xdotool", "key", "--clearmodifiers", "--delay", "40", "Tab", "Return")
        self.assertLess(self.clock.now(), due, "the entry was typed too slowly for its minute")
        wait_for(lambda: not self.viewable(self.window), 30, "the main window to go into the tray")
        wait_for(self.docked, 30, "the program's icon to dock in the tray")
        return due

    def sm_state(self):
        out = self.container.enter(
            ["dbus-send", "--session", "--print-reply=literal", "--dest=org.xfce.SessionManager",
             "/org/xfce/SessionManager", "org.xfce.Session.Manager.GetState"],
            user=True, check=False, env={"DBUS_SESSION_BUS_ADDRESS": self.read_out("bus")})
        return int(out.split()[-1]) if out.split() else None

    def logind_property(self, name):
        return self.container.enter(["busctl", "get-property", "org.freedesktop.login1", "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", name]).strip()

    def journal_entries(self, text):
        """The container's journal entries (as JSON) whose message is text."""
        out = run(["journalctl", "-D", os.path.join(self.root, "var/log/journal"), "-o", "json", "--no-pager"])
        entries = [json.loads(line) for line in out.splitlines() if line.strip()]
        return [e for e in entries if e.get("MESSAGE") == text]

    def wait_powered_off(self, due):
        """Waits for the container's init to exit after the due minute and gives nspawn's exit code. Two
        states, each with a bound far above what a healthy system takes, so that only a hang fails: a
        PowerOff reaches logind by the due minute's end and the session's (until then the program's
        and the session manager's work); from there the shutdown ends (every stop job of systemd's
        has a timeout of its own, 90 s by default, after which it kills). A failure says what the
        container was still doing, with the end of its console."""
        c = self.container
        phase = "a PowerOff to reach logind"
        try:
            wait_for(lambda: not c.running() or self.poweroff_calls(), self.clock.real(due + 60) - time.time() + 300,
                     f"{phase} after the due minute")
            phase = "the container's init to exit after the PowerOff"
            called = time.monotonic()
            slow = []

            def down():
                if not c.running():
                    return True
                if not slow and time.monotonic() - called > 60:
                    # Healthy, it takes seconds: what it waits for is kept even if it ends well.
                    slow.append(c.snapshot(c.notes, "still running 60 s after the PowerOff"))
                    print(f"the container still runs 60 s after the PowerOff; see {c.notes}")
                return False
            wait_for(down, 480, phase)
        except AssertionError as e:
            state = c.snapshot(c.notes, str(e))
            head = "--- systemctl list-jobs --no-pager\n"
            jobs = state.split(head, 1)[1].split("\n--- ", 1)[0] if head in state else "(its init has exited)"
            raise AssertionError(
                f"{e}\nPowerOff calls so far: {self.poweroff_calls()}\n"
                f"systemd's jobs:\n{jobs}\n"
                f"the console ends:\n{c.console_tail()}\n"
                f"(the console, the journal and what the container ran are in {self.case_artifacts}: "
                f"{os.path.basename(c.console)}, journal.txt, {os.path.basename(c.notes)})") from None
        return c.nspawn.wait(60)

    def while_up(self, predicate, what):
        """predicate, with a failure that says so at once when the container goes down meanwhile."""
        def check():
            if not self.container.running():
                raise AssertionError(f"the container went down while waiting for {what}")
            return predicate()
        return check

    # ----- tests -----

    def test_the_due_minute_powers_the_container_off(self):
        self.boot()
        self.log_in()
        due = self.type_entry()

        self.assertEqual(self.wait_powered_off(due), 0, "systemd-nspawn's exit code (0: powered off)")
        self.assertEqual(self.read_out("morvik.exit").strip(), "0", "the program's exit code as the session ended")
        # Interactive: the session manager's own call, made once its clients had gone (the program's
        # own, only where there is no session manager, is not interactive).
        self.assertEqual(self.poweroff_calls(), [["boolean", "true"]], "the PowerOff calls that reached logind")
        down = self.journal_entries("System is powering down.")
        self.assertEqual(len(down), 1, "logind's power-off in the container's journal")
        asked = int(down[0]["__REALTIME_TIMESTAMP"]) / 1e6
        # The program's clock, estimated from the machine's, is never behind it: not before the minute.
        self.assertGreaterEqual(self.clock.at(asked), due, "logind powered off before the due minute")
        print(f"powered off at program time {FakeClock.text(self.clock.at(asked))} for "
              f"{FakeClock.text(due)} (the estimate runs ahead by up to {self.clock.ahead:.1f} s)")

    def test_unsaved_work_keeps_the_container_up(self):
        self.boot()
        self.log_in("unsaved")
        due = self.type_entry()
        deadline = self.clock.real(due + 60) - time.time() + 120

        wait_for(self.while_up(lambda: "cancelled" in self.read_out("unsaved.log"), "the client to be asked"),
                 deadline, "the client with unsaved work to be asked and cancel")
        wait_for(self.while_up(lambda: self.sm_state() == SM_IDLE, "the session to run on"), 60,
                 "xfce4-session to carry on with the session")
        # Past the due minute, when the program asks no more, and half a program minute after its
        # last tick there (a second one when the first fell in the minute's first seconds).
        self.clock.wait_until(due + 60 + self.clock.ahead + 30)
        wait_for(self.while_up(lambda: self.sm_state() == SM_IDLE, "the session to run on"), 60,
                 "xfce4-session to carry on with the session")

        self.assertTrue(self.container.running(), "the container went down")
        self.assertEqual(self.logind_property("PreparingForShutdown"), "b false")
        self.assertEqual(self.journal_entries("System is powering down."), [])
        self.assertEqual(self.poweroff_calls(), [], "the PowerOff calls that reached logind")
        self.assertTrue(alive(self.program), "the program ended")
        self.assertFalse(self.viewable(self.window), "the main window came back")
        self.assertTrue(self.docked(), "the program's icon left the tray")
        client = self.container.host_pid(int(self.read_out("unsaved.pid")))
        self.assertTrue(client and alive(client), "the client with unsaved work ended")
        print(f"the client cancelled {self.read_out('unsaved.log').count('cancelled')} time(s) in the due minute")


def main():
    if os.geteuid() != 0:
        print("needs root: it boots a container")
        return SKIPPED
    missing = [t for t in ("mmdebstrap", "systemd-nspawn", "nsenter", "xdotool", "xwininfo", "journalctl")
               if not shutil.which(t)]
    if missing:
        print(f"missing tools (scripts/install-deps.sh installs them): {missing}")
        return 1
    # A stop by CTest or by hand ends the run (unittest passes KeyboardInterrupt on, skipping the
    # other cases), and what it had running is stopped below.
    def interrupt(*_):
        raise KeyboardInterrupt
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, interrupt)
    try:
        result = unittest.main(exit=False, verbosity=2).result
        return 0 if result.wasSuccessful() else 1
    except KeyboardInterrupt:
        print("interrupted")
        return 1
    finally:
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(sig, signal.SIG_IGN)
        for container in list(LIVE):
            try:
                container.stop()
            except AssertionError as e:
                print(e)
        if hasattr(RealLogind, "root"):
            RealLogind.remove_root()


if __name__ == "__main__":
    sys.exit(main())
