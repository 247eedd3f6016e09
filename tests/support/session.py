#!/usr/bin/python3
"""A real, private X session for desktop tests: Xvfb, a desktop (openbox and trayer unless a test
asks for another), a private session bus, the mock logind on a private system bus, a private HOME
with a recording mail handler. Every process is started by the session and stopped again by its pid
and process group, also when a test fails or the run is interrupted.

Run with Debian's /usr/bin/python3 (python3-dbusmock lives there). See tests/desktop/README.md.
"""
import atexit
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import home
from clock import libfaketime_path
from inputs import Inputs
from mocklogind import MockLogind
from processes import Proc, Program, become_subreaper, children_of, die_with_parent, is_running
from screen import Screen
from waiting import wait_for
from windows import Windows
from xlib import Xlib

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCREEN = (1280, 1024, 24)

_live_sessions = []
_handlers_installed = False


def stop_all_sessions():
    for session in list(_live_sessions):
        session.stop()


def _on_signal(signum, _frame):
    # Tear down first: the default action of these signals would skip every finally block.
    stop_all_sessions()
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)


def _install_handlers():
    global _handlers_installed
    if _handlers_installed:
        return
    _handlers_installed = True
    atexit.register(stop_all_sessions)
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, _on_signal)
    become_subreaper()


class Session(Windows, Inputs, Screen):
    """One private desktop. Use as a context manager, or start() and stop()."""

    def __init__(self, name="session", artifacts_dir=None, screen=SCREEN, tray=True, logind=True,
                 desktop="openbox", monitors=None):
        """desktop: a name from desktops.DESKTOPS. tray=False: openbox without a tray host.
        monitors: the X screen split into RandR monitors, [(name, x, y, width, height), ...], the
        first one primary (Xvfb runs with -noreset, so they stay when the last client leaves)."""
        self.name = name
        self.screen = screen
        self.monitors = monitors
        self.with_tray = tray
        self.desktop_name = desktop
        self.desktop = None
        self.with_logind = logind
        base = artifacts_dir or os.environ.get("MORVIK_ARTIFACTS_DIR") or os.path.join(
            REPO, "build", "artifacts", "desktop")
        self.artifacts = os.path.join(base, name)
        self.procs = []
        self.started_pids = []
        self.tmp = None
        self.display = None
        self.xlib = None
        self.tray = None
        self.logind = None
        self.session_bus = None
        self.bus_services = None
        self._program_count = 0
        self._children_before = set()

    # ----- life cycle -----

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        _install_handlers()
        self._children_before = {pid for pid in children_of(os.getpid()) if is_running(pid)}
        _live_sessions.append(self)
        try:
            self._start()
        except BaseException:
            self.stop()
            raise
        return self

    def _start(self):
        os.makedirs(self.artifacts, exist_ok=True)
        self.tmp = tempfile.mkdtemp(prefix="morvik-desktop-")
        for d in ("home", "data", "config", "cache", "runtime", "bin", "logs", "bus"):
            os.makedirs(os.path.join(self.tmp, d), mode=0o700)
        self.mail_log, self.bus_services = home.write(self.tmp)
        from desktops import make_desktop
        self.desktop = make_desktop(self.desktop_name, self)
        self._start_session_bus()
        # Before the desktop: shells want logind on the system bus.
        if self.with_logind:
            self.logind = MockLogind(os.path.join(self.tmp, "logs", "logind.log"),
                                     popen_kwargs=dict(start_new_session=True, preexec_fn=die_with_parent))
            self.logind.start()
            self.started_pids += [self.logind.bus.pid, self.logind.mock.pid]
        self.display = self.desktop.start_display()
        self.xlib = Xlib(self.display)
        if self.monitors:
            self.set_monitors(self.monitors)
        self.desktop.start_shell()
        self.tray = self.desktop.tray

    def start_xvfb(self):
        """Starts Xvfb on a free display and gives the display's name."""
        read_fd, write_fd = os.pipe()
        w, h, depth = self.screen
        try:
            xvfb = self.spawn(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{w}x{h}x{depth}",
                               "-nolisten", "tcp", "-noreset", "-dpi", "96"],
                              name="Xvfb", pass_fds=(write_fd,), base_env=True)
        finally:
            os.close(write_fd)
        try:
            number = b""
            deadline = time.monotonic() + 20
            os.set_blocking(read_fd, False)
            while not number.endswith(b"\n"):
                if not xvfb.running():
                    raise RuntimeError(f"Xvfb ended with code {xvfb.returncode} before it was ready")
                if time.monotonic() > deadline:
                    raise RuntimeError("Xvfb gave no display number")
                try:
                    chunk = os.read(read_fd, 16)
                except BlockingIOError:
                    time.sleep(0.02)
                    continue
                if not chunk:
                    raise RuntimeError("Xvfb closed its display pipe")
                number += chunk
        finally:
            os.close(read_fd)
        return ":" + number.decode().strip()

    def set_monitors(self, monitors):
        """Replaces the screen's monitors by monitors (see __init__)."""
        for line in self.tool("xrandr", "--listmonitors").splitlines()[1:]:
            name = line.split()[1]
            if not name.startswith("+"):  # the automatic monitor of the output goes by itself
                self.tool("xrandr", "--delmonitor", name.lstrip("*"))
        for i, (name, x, y, w, h) in enumerate(monitors):
            # The first takes over the screen's one output (and with it the automatic monitor).
            output = "screen" if i == 0 else "none"
            self.tool("xrandr", "--setmonitor", ("*" if i == 0 else "") + name,
                      f"{w}/{w * 254 // 960}x{h}/{h * 254 // 960}+{x}+{y}", output)
        listed = self.tool("xrandr", "--listmonitors")
        if f"Monitors: {len(monitors)}" not in listed:
            raise RuntimeError(f"the monitors were not set: {listed}")

    def _start_session_bus(self):
        self.session_bus = self.spawn(
            ["dbus-daemon", "--nofork", "--nopidfile", "--print-address=1",
             "--config-file=" + os.path.join(self.tmp, "bus", "session.conf")],
            name="dbus-session", stdout=subprocess.PIPE)
        self.session_bus_address = self.session_bus.popen.stdout.readline().decode().strip()
        if not self.session_bus_address:
            raise RuntimeError("the session bus gave no address")

    def start_openbox(self):
        self.wm = self.spawn(["openbox", "--sm-disable"], name="openbox")
        wait_for(lambda: self.root_property("_OPENBOX_PID") == [self.wm.pid]
                 and self.root_property("_NET_SUPPORTING_WM_CHECK"), 15, "openbox to claim the screen")
        # The session's first key through XTEST makes that device the core keyboard, and the X
        # server announces its map anew: openbox then ungrabs all its key bindings and grabs them
        # again, and a key that comes in between (the F4 of a first Alt+F4) reaches the focused
        # window. A key no binding uses does that now; openbox handles it before the switches below.
        self.tool("xdotool", "key", "shift")
        # Openbox announces itself before its event loop runs, and what reaches it in between
        # (seen: trayer's MapRequest when sessions start side by side) stays unread until the next
        # X event arrives. Only an answered request shows that it is listening, so keep asking to
        # switch desktops until it does, then switch back.
        def switched(desktop):
            self.tool("xdotool", "set_desktop", str(desktop))
            try:
                return wait_for(lambda: self.root_property("_NET_CURRENT_DESKTOP") == [desktop], 0.3)
            except AssertionError:
                return False
        for desktop in (1, 0):
            wait_for(lambda: switched(desktop), 15, f"openbox to switch to desktop {desktop}")

    def stop(self):
        """Stops everything this session started, newest first. Safe to call more than once."""
        if self.desktop is not None:
            try:
                self.desktop.stop()
            except Exception as e:
                print(f"session: stopping the desktop failed: {e}", file=sys.stderr)
            self.desktop = None
        for proc in reversed(self.procs):
            if proc.name == "Xvfb":
                continue
            try:
                proc.stop()
                if isinstance(proc, Program):
                    proc.remove_faketime_files()
            except Exception as e:  # keep tearing down whatever else is left
                print(f"session: stopping {proc.name} failed: {e}", file=sys.stderr)
        if self.logind is not None:
            self.logind.stop()
        for proc in self.procs:
            if proc.name == "Xvfb":
                proc.stop()
        self._reap_orphans()
        if self.session_bus is not None and self.session_bus.popen.stdout:
            self.session_bus.popen.stdout.close()
        self.procs = []
        if self.tmp:
            self._keep_logs()
            shutil.rmtree(self.tmp, ignore_errors=True)
            self.tmp = None
        if self in _live_sessions:
            _live_sessions.remove(self)

    def _keep_logs(self):
        logs = os.path.join(self.tmp, "logs")
        if os.path.isdir(self.artifacts) and os.path.isdir(logs):
            for name in os.listdir(logs):
                shutil.copy(os.path.join(logs, name), os.path.join(self.artifacts, name))

    def _reap_orphans(self):
        """Kills and reaps processes that were re-parented to us (we are a subreaper), leaving alone
        the children the harness had before this session started."""
        tracked = {p.pid for p in self.procs} | self._children_before
        if self.logind is not None:
            tracked |= {p.pid for p in (self.logind.bus, self.logind.mock) if p is not None}
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            orphans = [pid for pid in children_of(os.getpid()) if pid not in tracked]
            live = [pid for pid in orphans if is_running(pid)]
            for pid in live:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            for pid in orphans:
                try:
                    os.waitpid(pid, os.WNOHANG)
                except ChildProcessError:
                    pass
            if not orphans:
                return
            time.sleep(0.02)

    def all_pids(self):
        """Every pid this session has started, including those that have ended."""
        return list(self.started_pids)

    # ----- processes -----

    @property
    def system_config_dirs(self):
        """The session's own XDG_CONFIG_DIRS: no autostart entries or settings of the machine's."""
        return os.path.join(self.tmp, "system", "config")

    def env(self, lang="ru_RU.UTF-8", faketime=None, extra=None, program=False, faketime_file=None):
        """The environment of a desktop client in this session. program: a program under test, which
        sees only the session's own registrations and fonts (the desktop's processes see the
        system's: openbox finds its theme there). faketime_file: the clock's setting is read from
        there, written with faketime first, and its rate may change later (FakeClock.change_rate)."""
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("LC_", "QT_", "XDG_", "DBUS_", "FAKETIME", "GTK_", "KDE_", "GNOME_",
                                    "MATE_", "LXQT_", "FONTCONFIG_", "GIO_", "GSETTINGS_"))
               and k not in ("LANGUAGE", "LD_PRELOAD", "WAYLAND_DISPLAY", "DESKTOP_SESSION", "DESKTOP",
                             "SESSION_MANAGER", "BROWSER", "MOCK_LOGIND_LOG")}
        env.update({
            "DISPLAY": self.display or "",
            "HOME": os.path.join(self.tmp, "home"),
            "XDG_DATA_HOME": os.path.join(self.tmp, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.tmp, "config"),
            "XDG_CACHE_HOME": os.path.join(self.tmp, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.tmp, "runtime"),
            "XDG_SESSION_TYPE": "x11",
            "LANG": lang,
            "TZ": "UTC",
            "QT_QPA_PLATFORM": "xcb",
            # xdg-open falls back to $BROWSER when no handler takes a link: make that fall back fail.
            "BROWSER": "false",
            "NO_AT_BRIDGE": "1",
        })
        if self.session_bus is not None:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.session_bus_address
        if self.logind is not None:
            env = self.logind.env(env)
        if program:
            system = os.path.join(self.tmp, "system")
            env.update({
                "XDG_DATA_DIRS": os.path.join(system, "data"),
                "XDG_CONFIG_DIRS": self.system_config_dirs,
                "FONTCONFIG_FILE": os.path.join(system, "fonts.conf"),
            })
        if self.desktop is not None:
            env = self.desktop.client_env(env)
        if faketime:
            serialized = bool(faketime_file)
            lib = libfaketime_path(serialized=serialized)
            if not lib:
                raise RuntimeError(f"{'libfaketimeMT' if serialized else 'libfaketime'}.so.1 is not installed "
                                   "(package libfaketime)")
            env["LD_PRELOAD"] = lib
            if faketime_file:
                with open(faketime_file, "w") as f:
                    f.write(faketime + "\n")
                env["FAKETIME_TIMESTAMP_FILE"] = faketime_file
                # Read at every clock reading, and a new rate goes on from the time shown then.
                env["FAKETIME_NO_CACHE"] = "1"
                env["FAKETIME_XRESET"] = "1"
            else:
                env["FAKETIME"] = faketime
            # Children (xdg-open, the mail handler) go on from the program's fake time, not restart it.
            env["FAKETIME_DONT_RESET"] = "1"
        if extra:
            env.update(extra)
        return env

    def spawn(self, argv, name=None, env=None, stdout=subprocess.DEVNULL, stderr=None, pass_fds=(),
              base_env=False):
        """Starts a process in its own group, stopped again by stop()."""
        if env is None:
            env = dict(os.environ) if base_env else self.env()
        if stderr is None:
            stderr = open(os.path.join(self.tmp, "logs", f"{name or os.path.basename(argv[0])}.stderr"), "ab")
        try:
            proc = Proc(name or os.path.basename(argv[0]), argv, env, stdout=stdout, stderr=stderr,
                        pass_fds=pass_fds)
        finally:
            if hasattr(stderr, "close"):
                stderr.close()
        self.procs.append(proc)
        self.started_pids.append(proc.pid)
        return proc

    def start_program(self, path, args=(), lang="ru_RU.UTF-8", faketime=None, env=None, name=None,
                      faketime_file=None):
        """Starts a Qt program in this session with its output captured; see Program."""
        self._program_count += 1
        name = name or f"{os.path.basename(path)}-{self._program_count}"
        proc = Program(name, [path, *args], self.env(lang, faketime, env, program=True, faketime_file=faketime_file),
                       os.path.join(self.tmp, "logs"))
        self.procs.append(proc)
        self.started_pids.append(proc.pid)
        return proc

    def stop_program(self, program):
        program.stop()
        program.remove_faketime_files()
        self._reap_orphans()
        if program in self.procs:
            self.procs.remove(program)
            self._keep_logs()

    def tool(self, *argv, check=True, env=None):
        """Runs an X tool against this display and gives its stdout."""
        result = subprocess.run(argv, env=env or self.env(), capture_output=True, text=True, timeout=30)
        if check and result.returncode != 0:
            raise subprocess.CalledProcessError(result.returncode, argv, result.stdout, result.stderr)
        return result.stdout

    # ----- recorders -----

    def mail_calls(self):
        """The addresses the recording mail handler was asked to open, in order."""
        with open(self.mail_log, encoding="utf-8") as f:
            return [line.rstrip("\n") for line in f if line.strip()]

    def poweroff_calls(self):
        """The PowerOff calls the mock logind received, as (time, args) pairs."""
        return [(t, args) for t, _, args in self.logind.calls("PowerOff")]


