#!/usr/bin/python3
"""The desktops' real session managers in a harness session, headless, on its private buses: the
programs that ask every client before the session ends and then ask logind to power off.

Each is a small handle with the same shape:
    start()          a new session of it; returns once it runs (not for GNOME: see GnomeSessionDesktop)
    address          its XSMP address, what a client is given as SESSION_MANAGER
    client_env()     the environment a client of the session needs
    running()
    kill()           SIGKILL, as a crash: nothing is handed back
    shutdown()       what the desktop's own "Shut down" does without a dialog

The session managers run in real time; only the program under test runs under the fake clock.
xfce4-session (its own session, nothing of a desktop started), ksmserver 5.27 with plasma-shutdown,
lxqt-session and mate-session run beside openbox and trayer; ksmserver 6 in the KDE desktop, whose
KWin plasma-shutdown 6 needs; gnome-session is the GNOME desktop itself: it starts gnome-shell, so
it is a desktop of its own, "gnome-session" (see desktops.py).
"""
import functools
import glob
import os
import signal
import subprocess
import unittest

import dbus

from desktop_gnome import GnomeAppIndicatorDesktop
from desktop_kde import plasma_version
from desktop_xfce import XFCONFD
from processes import child_commands, is_running
from waiting import wait_for

GNOME_SESSION = "/usr/libexec/gnome-session-binary"  # gnome-session 43 and 48
# gnome-session 51: the leader a display manager starts; it has the user manager start the session's
# target, whose units are the session (the session manager, gnome-session-service, among them).
GNOME_SESSION_LEADER = "/usr/bin/gnome-session"
XFCE_IDLE = 1  # xfce4-session's state while the session runs
XFCE_CLIENT_SAVEDONE = 2  # a client's state once it has answered the question of a save

# A session of xfce4-session's own that starts nothing of a desktop: its failsafe session (there is
# no saved one) is a single command that writes down the address the session's clients are given.
# No ssh or gpg agent, no screen locking at logout.
_XFCE_CHANNEL = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-session" version="1.0">
  <property name="general" type="empty">
    <property name="FailsafeSessionName" type="string" value="Failsafe"/>
    <property name="SaveOnExit" type="bool" value="{save}"/>
  </property>
  <property name="startup" type="empty">
    <property name="ssh-agent" type="empty"><property name="enabled" type="bool" value="false"/></property>
    <property name="gpg-agent" type="empty"><property name="enabled" type="bool" value="false"/></property>
  </property>
  <property name="shutdown" type="empty">
    <property name="LockScreen" type="bool" value="false"/>
  </property>
  <property name="sessions" type="empty">
    <property name="Failsafe" type="empty">
      <property name="IsFailsafe" type="bool" value="true"/>
      <property name="Count" type="int" value="1"/>
      <property name="Client0_Command" type="array">
        <value type="string" value="sh"/>
        <value type="string" value="-c"/>
        <value type="string" value="printf %s &quot;$SESSION_MANAGER&quot; &gt; '{address}.new' &amp;&amp; mv '{address}.new' '{address}'"/>
      </property>
      <property name="Client0_Priority" type="int" value="15"/>
      <property name="Client0_PerScreen" type="bool" value="false"/>
    </property>
  </property>
</channel>
"""


def xfce_failsafe_channel(address_file, save_on_exit=True):
    """xfce4-session's settings channel (xfconf XML) for that session; the address goes to address_file."""
    return _XFCE_CHANNEL.format(address=address_file, save="true" if save_on_exit else "false")

# xfce4-session and mate-session ask logind only where /run/systemd/seats exists, as on every machine
# that systemd booted, and ConsoleKit otherwise; these machines may have no systemd. Each runs, as
# root, in a mount namespace of its own: $1 an empty folder of the session's, for the namespace's
# own files; $2 the folders made in /run, which is the machine's with them added (an overlay on a
# tmpfs); $3 the machine's power-off programs, each covered by a stand-in that refuses, so that a
# session manager whose logind call fails cannot switch the machine off by its fallback
# (xfce4-session runs its helper through pkexec, and the helper /sbin/shutdown); then the command.
_NAMESPACE = """set -e
ns=$1 folders=$2 hidden=$3
shift 3
mount -t tmpfs morvik-run "$ns"
mkdir "$ns/upper" "$ns/work"
mount -t overlay overlay -o "lowerdir=/run,upperdir=$ns/upper,workdir=$ns/work" /run
for folder in $folders; do mkdir -p "/run/$folder"; done
printf '#!/bin/sh\\necho "$0: refused, no power-off from a test session" >&2\\nexit 1\\n' > "$ns/refuse"
chmod 755 "$ns/refuse"
for program in $hidden; do
  mount --bind "$ns/refuse" "$program"
  cmp -s "$ns/refuse" "$program" || { echo "$program is not covered" >&2; exit 1; }
done
exec "$@"
"""
_POWER_OFF_PROGRAMS = ("shutdown", "poweroff", "halt", "reboot", "systemctl", "pkexec")
_POWER_OFF_HELPERS = ("/usr/lib/*/xfce4/session/xfsm-shutdown-helper",
                      "/usr/libexec/xfce4/session/xfsm-shutdown-helper")


def power_off_programs():
    """The files of the machine's programs that power it off, symbolic links followed."""
    found = set()
    for name in _POWER_OFF_PROGRAMS:
        for folder in ("/usr/sbin", "/usr/bin", "/sbin", "/bin"):
            path = os.path.join(folder, name)
            if os.path.exists(path):
                found.add(os.path.realpath(path))
    for pattern in _POWER_OFF_HELPERS:
        found.update(os.path.realpath(path) for path in glob.glob(pattern))
    return sorted(found)


def in_own_namespace(argv, folder, run_folders=("systemd/seats",)):
    """argv as it runs in a mount namespace of its own (see _NAMESPACE), with folder (an empty
    folder of the session's) for the namespace's files. The process stays argv's: nothing forks."""
    os.makedirs(folder, exist_ok=True)
    return ["unshare", "-m", "--propagation", "private", "sh", "-c", _NAMESPACE, "sh", folder,
            " ".join(run_folders), " ".join(power_off_programs()), *argv]


class SessionManagerBase:
    name = None
    needs_root = None  # why it needs root, where it does

    def __init__(self, session):
        if self.needs_root and os.geteuid() != 0:
            raise unittest.SkipTest(f"needs root: {self.needs_root}")
        self.session = session
        self.bus = dbus.bus.BusConnection(session.session_bus_address)
        self.proc = None
        self.address = None

    def client_env(self):
        return {"SESSION_MANAGER": self.address}

    def running(self):
        return self.proc is not None and self.proc.running()

    def kill(self):
        """SIGKILL to the session manager itself, as a crash; what it started stays."""
        os.kill(self.proc.pid, signal.SIGKILL)
        wait_for(lambda: not self.proc.running(), 10, f"{self.name} to die")

    def has_owner(self, name):
        return bool(self.bus.name_has_owner(name))


class XfceSessionManager(SessionManagerBase):
    """xfce4-session, with xfconfd (its settings) on the session's bus. The system's autostart
    entries are hidden, and the system's configuration folders are not read. It runs in a mount
    namespace of its own (in_own_namespace): it asks logind only where /run/systemd/seats exists."""

    name = "xfce4-session"
    needs_root = "xfce4-session runs in a mount namespace of its own"

    def __init__(self, session):
        super().__init__(session)
        folders = session.env()
        root = os.path.join(folders["XDG_RUNTIME_DIR"], "session-manager")
        self.address_file = os.path.join(root, "address")
        self.dirs = os.path.join(root, "xdg")
        self.namespace = os.path.join(root, "namespace")
        config = folders["XDG_CONFIG_HOME"]
        channels = os.path.join(config, "xfce4", "xfconf", "xfce-perchannel-xml")
        os.makedirs(channels, exist_ok=True)
        os.makedirs(self.dirs, exist_ok=True)
        with open(os.path.join(channels, "xfce4-session.xml"), "w") as f:
            f.write(xfce_failsafe_channel(self.address_file))
        # xfce4-session also looks in /etc/xdg/autostart whatever XDG_CONFIG_DIRS says.
        autostart = os.path.join(config, "autostart")
        os.makedirs(autostart, exist_ok=True)
        for entry in glob.glob("/etc/xdg/autostart/*.desktop"):
            with open(os.path.join(autostart, os.path.basename(entry)), "w") as f:
                f.write("[Desktop Entry]\nType=Application\nHidden=true\n")
        self.saved_dir = os.path.join(folders["XDG_CACHE_HOME"], "sessions")
        if not self.has_owner("org.xfce.Xfconf"):
            self.xfconfd = session.spawn([XFCONFD], name="xfconfd", env=self.env())
            wait_for(lambda: self.has_owner("org.xfce.Xfconf"), 15, "xfconfd on the session bus")

    def env(self):
        return self.session.env(extra={"XDG_CONFIG_DIRS": self.dirs})

    def start(self):
        """A new session: nothing saved from an earlier one; returns once it runs."""
        if self.proc is not None:
            self.proc.stop()  # one that a failed check left running
        for path in glob.glob(os.path.join(self.saved_dir, "*")) + [self.address_file]:
            if os.path.exists(path):
                os.remove(path)
        self.proc = self.session.spawn(in_own_namespace(["xfce4-session"], self.namespace),
                                       name="xfce4-session", env=self.env())

        def address():
            if not self.proc.running():
                raise AssertionError(f"xfce4-session ended with code {self.proc.returncode}")
            if not os.path.exists(self.address_file):
                return None
            with open(self.address_file) as f:
                return f.read()
        self.address = wait_for(address, 30, "xfce4-session to start its session")
        wait_for(lambda: self.state() == XFCE_IDLE, 30, "xfce4-session to be running")

    def manager(self):
        return dbus.Interface(self.bus.get_object("org.xfce.SessionManager", "/org/xfce/SessionManager"),
                              "org.xfce.Session.Manager")

    def state(self):
        try:
            return int(self.manager().GetState())
        except dbus.DBusException:
            return None

    def idle(self):
        """The session runs, with no shutdown under way."""
        return self.state() == XFCE_IDLE

    def clients(self):
        """The SM properties of each registered client."""
        result = []
        for path in self.manager().ListClients():
            client = dbus.Interface(self.bus.get_object("org.xfce.SessionManager", path),
                                    "org.xfce.Session.Client")
            result.append({str(k): v for k, v in client.GetAllSmProperties().items()})
        return result

    def client_state(self, program):
        """The state xfce4-session holds for the program's client (one client a program), or None."""
        for path in self.manager().ListClients():
            client = dbus.Interface(self.bus.get_object("org.xfce.SessionManager", path),
                                    "org.xfce.Session.Client")
            try:
                if str(client.GetAllSmProperties().get("Program", "")) == program.argv[0]:
                    return int(client.GetState())
            except dbus.DBusException:
                continue
        return None

    def wait_registered(self, program):
        """Until the program is a client that has told its name (Qt does so at the first save,
        which the session manager asks of every new client). Qt gives no process id: one client
        of each program at a time."""
        def registered():
            return any(str(c.get("Program", "")) == program.argv[0] for c in self.clients())
        wait_for(registered, 15, f"{program.name} to register with the session manager")

    def logout(self, *options):
        self.session.tool("xfce4-session-logout", "--logout", *options, env=self.env())

    def shutdown(self):
        self.session.tool("xfce4-session-logout", "--halt", env=self.env())

    def saved_programs(self):
        """The programs the saved session starts at the next login."""
        programs = []
        for path in glob.glob(os.path.join(self.saved_dir, "xfce4-session-*")):
            with open(path) as f:
                programs += [line.split("=", 1)[1].strip() for line in f
                             if line.startswith("Client") and "_Program=" in line]
        return programs


_KDE_SHUTDOWN_SERVICE = """[D-BUS Service]
Name=org.kde.Shutdown
Exec=/usr/bin/plasma-shutdown
"""


class KdeSessionManager(SessionManagerBase):
    """Plasma's ksmserver on the session's X display (xcb), with plasma-shutdown, which the session
    bus starts by activation as in a Plasma session: it ends after each shutdown that was cancelled
    and must be there again for the next. An empty session, no confirmation, no screen locker.
    ksmserver 6 keeps its clients' ICE cookies in a file of its own in XDG_RUNTIME_DIR, which a
    Plasma session hands its programs as ICEAUTHORITY; 5.27 adds them to ~/.ICEauthority."""

    name = "ksmserver"
    iceauthority = None

    def __init__(self, session):
        super().__init__(session)
        env = session.env()
        with open(os.path.join(env["XDG_CONFIG_HOME"], "ksmserverrc"), "w") as f:
            f.write("[General]\nloginMode=emptySession\nconfirmLogout=false\n")
        with open(os.path.join(session.bus_services, "org.kde.Shutdown.service"), "w") as f:
            f.write(_KDE_SHUTDOWN_SERVICE)
        self.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus").ReloadConfig(
            dbus_interface="org.freedesktop.DBus")
        # What the bus gives the services it starts: this desktop's display and the private logind.
        activation = {k: env[k] for k in ("DISPLAY", "DBUS_SYSTEM_BUS_ADDRESS", "XDG_RUNTIME_DIR",
                                          "XDG_CONFIG_HOME", "HOME")}
        activation.update(self.kde_env())
        self.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus").UpdateActivationEnvironment(
            activation, dbus_interface="org.freedesktop.DBus")

    @staticmethod
    def kde_env():
        return {"QT_QPA_PLATFORM": "xcb", "XDG_CURRENT_DESKTOP": "KDE", "KDE_FULL_SESSION": "true",
                "KDE_SESSION_VERSION": str(plasma_version())}

    def client_env(self):
        env = super().client_env()
        if self.iceauthority:
            env["ICEAUTHORITY"] = self.iceauthority
        return env

    def start(self):
        if self.proc is not None:
            self.proc.stop()
        runtime = self.session.env()["XDG_RUNTIME_DIR"]
        number = self.session.display.lstrip(":").split(".")[0]
        address_file = os.path.join(runtime, f"KSMserver__{number}")
        if os.path.exists(address_file):
            os.remove(address_file)
        self.proc = self.session.spawn(["ksmserver", "--no-lockscreen"], name="ksmserver",
                                       env=self.session.env(extra=self.kde_env()))

        def address():
            if not self.proc.running():
                raise AssertionError(f"ksmserver ended with code {self.proc.returncode}")
            with open(address_file) as f:
                return f.read().splitlines()[0]
        self.address = wait_for(address, 30, "ksmserver to write its address")
        wait_for(lambda: self.has_owner("org.kde.ksmserver"), 30, "ksmserver on the session bus")
        self.iceauthority = None
        if plasma_version() >= 6:
            self.iceauthority = wait_for(lambda: self._cookies_of(runtime, self.address), 30,
                                         "ksmserver's ICE cookies for its address")

    @staticmethod
    def _cookies_of(runtime, address):
        """ksmserver 6's file of ICE cookies (iceauth_XXXXXX) whose entries name its address."""
        network_ids = [a.encode() for a in address.split(",")]
        for path in glob.glob(os.path.join(runtime, "iceauth_*")):
            try:
                with open(path, "rb") as f:
                    data = f.read()
            except OSError:
                continue
            if all(n in data for n in network_ids):
                return path
        return None

    def idle(self):
        return self.running()

    def shutdown(self):
        self.bus.get_object("org.kde.Shutdown", "/Shutdown").logoutAndShutdown(dbus_interface="org.kde.Shutdown")


class _Child:
    """A process that another one started (gnome-shell, started by gnome-session)."""

    def __init__(self, pid):
        self.pid = pid
        self.returncode = None

    def running(self):
        return is_running(self.pid)


_GNOME_SESSION_FILE = """[GNOME Session]
Name=Morvik test session
RequiredComponents=morvik-test-shell;
"""

_GNOME_SHELL_ENTRY = """[Desktop Entry]
Type=Application
Name=GNOME Shell
Exec={exec}
NoDisplay=true
X-GNOME-Autostart-Phase=DisplayServer
X-GNOME-Provides=panel;windowmanager;
X-GNOME-AutoRestart=false
"""

# gnome-session 51 starts no component itself: each is a unit of gnome-session@<session>.target.
# The shell's unit is ordered as GNOME's own org.gnome.Shell@.service; the session's one component.
_GNOME_SHELL_UNIT = """[Unit]
Description=The test session's headless GNOME Shell
OnFailure=gnome-session-shutdown.target
OnFailureJobMode=replace-irreversibly
CollectMode=inactive-or-failed
After=gnome-session-manager.target
Requisite=gnome-session-initialized.target
PartOf=gnome-session-initialized.target
Before=gnome-session-initialized.target

[Service]
Type=notify
ExecStart={exec}
TimeoutStopSec=5
"""

_GNOME_SESSION_TARGET = """[Unit]
Requires=morvik-test-shell.service
"""


class GnomeSessionDesktop(GnomeAppIndicatorDesktop):
    """GNOME as a session: gnome-session with a session whose one required component is the
    headless gnome-shell, with the AppIndicator extension for the notification area. No prompt at
    logout (the user's setting), no saved session; the system's autostart entries are not read.

    gnome-session 43 runs on its own (--builtin). From 48 on it runs only under a systemd user
    manager (systemd_user.py): a leader, as a display manager starts it, asks the manager for
    gnome-session's units (gnome-session-wayland@morvik-test.target), whose service is the
    session manager; that one starts the shell, as a component of the session that no unit of
    systemd's stands for. gnome-session 51 starts no components: its leader (gnome-session, which
    hands over to gnome-session-init-worker) starts gnome-session@morvik-test.target, and the
    shell is a unit that the target requires (a drop-in of the session's), beside
    gnome-session-manager@morvik-test.service, the session manager (gnome-session-service)."""

    name = "gnome-session"
    more_settings = "\n[org/gnome/gnome-session]\nlogout-prompt=false\nauto-save-session=false\n"

    def __init__(self, session):
        super().__init__(session)
        self.user_manager = None
        self.leader = None

    @staticmethod
    @functools.cache
    def builtin():
        """Whether this gnome-session runs on its own, with no systemd user manager (43 does)."""
        if not os.path.exists(GNOME_SESSION):
            return False
        result = subprocess.run([GNOME_SESSION, "--help"], capture_output=True, text=True, timeout=30)
        return "--builtin" in result.stdout

    @staticmethod
    def units_only():
        """Whether the session is systemd's units alone, the components too (gnome-session 51)."""
        return not os.path.exists(GNOME_SESSION)

    @classmethod
    def why_not(cls):
        """Why this desktop cannot run on this machine, or None."""
        if cls.builtin():
            return None
        from systemd_user import why_not
        reason = why_not()
        return f"gnome-session runs only under a systemd user manager: {reason}" if reason else None

    def spawn_shell(self, argv):
        s = self.session
        sessions = os.path.join(s.tmp, "config", "gnome-session", "sessions")
        os.makedirs(sessions, exist_ok=True)
        with open(os.path.join(sessions, "morvik-test.session"), "w") as f:
            f.write(_GNOME_SESSION_FILE)
        if self.units_only():
            units = os.path.join(s.tmp, "config", "systemd", "user")
            os.makedirs(os.path.join(units, "gnome-session@morvik-test.target.d"), exist_ok=True)
            with open(os.path.join(units, "morvik-test-shell.service"), "w") as f:
                f.write(_GNOME_SHELL_UNIT.format(exec=" ".join(argv)))
            with open(os.path.join(units, "gnome-session@morvik-test.target.d", "morvik-test.conf"), "w") as f:
                f.write(_GNOME_SESSION_TARGET)
        else:
            with open(os.path.join(s.tmp, "data", "applications", "morvik-test-shell.desktop"), "w") as f:
                f.write(_GNOME_SHELL_ENTRY.format(exec=" ".join(argv)))
        env = self.shell_env()
        env["XDG_CONFIG_DIRS"] = s.system_config_dirs
        env["XDG_DATA_DIRS"] = "/usr/share"
        if self.builtin():
            self.gsm = s.spawn([GNOME_SESSION, "--builtin", "--session=morvik-test", "--debug"],
                               name="gnome-session", env=env)
            return _Child(self._wait_for_shell(lambda: child_commands(self.gsm.pid), [self.gsm]))
        reason = self.why_not()
        if reason:
            raise unittest.SkipTest(reason)
        from systemd_user import UserManager
        self.user_manager = UserManager(s, env).start()
        # 51's leader would first start itself again as a login shell of the user's.
        leader = [GNOME_SESSION_LEADER, "--no-reexec"] if self.units_only() else [GNOME_SESSION]
        self.leader = s.spawn([*leader, "--session=morvik-test", "--debug"], name="gnome-session", env=env)
        shell = self._wait_for_shell(self.user_manager.processes, [self.leader, self.user_manager.proc])
        # The session manager is the process that owns its name on the bus.
        bus = dbus.bus.BusConnection(s.session_bus_address)
        try:
            daemon = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
            self.gsm = _Child(int(daemon.GetConnectionUnixProcessID("org.gnome.SessionManager",
                                                                    dbus_interface="org.freedesktop.DBus")))
        finally:
            bus.close()
        return _Child(shell)

    def _wait_for_shell(self, processes, watched):
        """The pid of the gnome-shell among processes() once it runs, as long as watched do."""
        def shell():
            for proc in watched:
                if not proc.running():
                    raise RuntimeError(f"{proc.name} ended with code {proc.returncode} at start")
            for pid, command in processes():
                if command and os.path.basename(command[0]) == "gnome-shell":
                    return pid
            return None
        return wait_for(shell, 60, "gnome-session to start gnome-shell")

    def shell_log(self):
        name = "gnome-session" if self.user_manager is None else self.user_manager.name
        return os.path.join(self.session.tmp, "logs", f"{name}.stderr")

    def start_shell(self):
        super().start_shell()
        # The shutdown that gnome-session asks logind for waits for logind's word that it begins.
        self.session.logind.announce_shutdown()

    def stop(self):
        super().stop()
        if self.user_manager is not None:
            self.user_manager.stop()


class _GnomeInterface:
    """GNOME's session manager interface, which MATE's has too."""

    def manager(self):
        return dbus.Interface(self.bus.get_object("org.gnome.SessionManager", "/org/gnome/SessionManager"),
                              "org.gnome.SessionManager")

    def inhibited(self, flags=1):
        return bool(self.manager().IsInhibited(dbus.UInt32(flags)))


class GnomeSessionManager(_GnomeInterface, SessionManagerBase):
    """The gnome-session of a "gnome-session" desktop: it runs from the session's start."""

    name = "gnome-session"

    def __init__(self, session):
        super().__init__(session)
        self.desktop = session.desktop
        self.proc = self.desktop.gsm

    def start(self):
        wait_for(lambda: self.has_owner("org.gnome.SessionManager"), 30, "gnome-session on the session bus")
        with open(f"/proc/{self.desktop.shell.pid}/environ", "rb") as f:
            env = dict(e.split(b"=", 1) for e in f.read().split(b"\0") if b"=" in e)
        # gnome-session 51 is no XSMP server: its clients are those of its D-Bus interface alone.
        self.address = env[b"SESSION_MANAGER"].decode() if b"SESSION_MANAGER" in env else None

    def client_env(self):
        return {"SESSION_MANAGER": self.address} if self.address else {}

    def idle(self):
        return self.running() and self.desktop.shell.running()

    def shutdown(self):
        """Shutdown() answers only when the session ends: the call is left running."""
        return subprocess.Popen(
            ["gdbus", "call", "--session", "--dest", "org.gnome.SessionManager", "--object-path",
             "/org/gnome/SessionManager", "--method", "org.gnome.SessionManager.Shutdown",
             "--timeout", "600"], env=self.session.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class LxqtSessionManager(SessionManagerBase):
    """lxqt-session beside openbox and trayer, with no modules and a stand-in for its window
    manager (openbox runs already). It is no XSMP server: its powerOff asks no program, ends its
    own modules and asks logind."""

    name = "lxqt-session"

    def start(self):
        if self.proc is not None:
            self.proc.stop()
        env = self.session.env(extra={"XDG_CONFIG_DIRS": self.session.system_config_dirs})
        self.proc = self.session.spawn(["lxqt-session", "-w", "sleep infinity"], name="lxqt-session", env=env)

        def on_bus():
            if not self.proc.running():
                raise AssertionError(f"lxqt-session ended with code {self.proc.returncode}")
            return self.has_owner("org.lxqt.session")
        wait_for(on_bus, 30, "lxqt-session on the session bus")

    def client_env(self):
        return {}

    def idle(self):
        return self.running()

    def shutdown(self):
        self.bus.get_object("org.lxqt.session", "/LXQtSession").powerOff(dbus_interface="org.lxqt.session")


_MATE_SETTINGS = """
[org/mate/session]
required-components-list=@as []
default-session=@as []
gnome-compat-startup=@as []
logout-prompt=false
auto-save-session=false
"""

_MATE_ADDRESS_SCRIPT = """#!/bin/sh
printf %s "$SESSION_MANAGER" > '{address}.new' && mv '{address}.new' '{address}'
"""

_MATE_ADDRESS_ENTRY = """[Desktop Entry]
Type=Application
Name=Session address
Exec={script}
"""

class MateSessionManager(_GnomeInterface, SessionManagerBase):
    """mate-session beside openbox and trayer, with none of MATE's components (window manager,
    panel, file manager, settings daemon) and no autostart entry but one that writes down the
    address its clients are given. No prompt at logout, no saved session. Its D-Bus name is
    GNOME's; its Shutdown shows a dialog, RequestShutdown (its dialog's confirmation) asks the
    programs at once."""

    name = "mate-session"
    needs_root = "mate-session runs in a mount namespace of its own"

    def __init__(self, session):
        super().__init__(session)
        env = session.env()
        root = os.path.join(env["XDG_RUNTIME_DIR"], "mate-session")
        self.address_file = os.path.join(root, "address")
        self.autostart = os.path.join(root, "autostart")
        self.namespace = os.path.join(root, "namespace")
        os.makedirs(self.autostart, exist_ok=True)
        script = os.path.join(root, "address.sh")
        with open(script, "w") as f:
            f.write(_MATE_ADDRESS_SCRIPT.format(address=self.address_file))
        os.chmod(script, 0o755)
        with open(os.path.join(self.autostart, "morvik-test-address.desktop"), "w") as f:
            f.write(_MATE_ADDRESS_ENTRY.format(script=script))
        settings = os.path.join(env["XDG_CONFIG_HOME"], "glib-2.0", "settings")
        os.makedirs(settings, exist_ok=True)
        # No dconf service on the private bus: the settings live in a key file of the session.
        with open(os.path.join(settings, "keyfile"), "a") as f:
            f.write(_MATE_SETTINGS)

    def env(self):
        return self.session.env(extra={"GSETTINGS_BACKEND": "keyfile",
                                       "XDG_CONFIG_DIRS": self.session.system_config_dirs})

    def start(self):
        if self.proc is not None:
            self.proc.stop()
        if os.path.exists(self.address_file):
            os.remove(self.address_file)
        self.proc = self.session.spawn(
            in_own_namespace(["mate-session", "--debug", "-a", self.autostart], self.namespace),
            name="mate-session", env=self.env())

        def address():
            if not self.proc.running():
                raise AssertionError(f"mate-session ended with code {self.proc.returncode}")
            if not os.path.exists(self.address_file):
                return None
            with open(self.address_file) as f:
                return f.read()
        self.address = wait_for(address, 30, "mate-session to start its session")
        wait_for(self.idle, 30, "mate-session to be running")

    def idle(self):
        """The session runs, with no shutdown under way."""
        try:
            return self.running() and bool(self.manager().IsSessionRunning())
        except dbus.DBusException:
            return False

    def shutdown(self):
        """What MATE's own dialog sends once the user has chosen "Shut Down"."""
        self.manager().RequestShutdown()


# The session managers by name, each with the desktop it runs on. plasma-shutdown 6 ends the
# session only once KWin has closed its windows: Plasma 6's ksmserver runs in Plasma.
SESSION_MANAGERS = {
    "xfce": ("openbox", XfceSessionManager),
    "kde": ("kde" if plasma_version() >= 6 else "openbox", KdeSessionManager),
    "gnome": ("gnome-session", GnomeSessionManager),
    "lxqt": ("openbox", LxqtSessionManager),
    "mate": ("openbox", MateSessionManager),
}
