#!/usr/bin/python3
"""GNOME Shell 43 headless on Wayland, the program an X client of the Xwayland that mutter starts.

gnome-shell runs with a virtual monitor and software rendering, with the mock logind on the system
bus (without logind it ends at start). Its settings come from a key file in the private
XDG_CONFIG_HOME (no dconf service on the private bus). The DISPLAY and the XAUTHORITY file are read
from the Xwayland that mutter starts: those are what its X clients use.

"gnome" is the stock shell, with no notification area; "gnome-appindicator" has the AppIndicator
extension enabled, which hosts StatusNotifierItem icons in the top bar and is its own watcher.
"""
import getpass
import os
import re

from desktops import Desktop, dbus_send
from processes import child_commands
from waiting import wait_for

MONITOR = (1280, 800)
SHELL = "org.gnome.Shell"
WATCHER = "org.kde.StatusNotifierWatcher"
APPINDICATOR = "ubuntu-appindicators@ubuntu.com"
# One of the names whose owner org.gnome.Shell.Introspect answers (nothing else here owns it).
INTROSPECT_CALLER = "org.freedesktop.impl.portal.desktop.gtk"
# One of the names whose owner org.gnome.Shell.Screenshot answers, on Shell 43 to 50 alike (50 no
# longer lets org.gnome.Screenshot in); the portal's GNOME backend, which nothing starts here.
SCREENSHOT_CALLER = "org.freedesktop.impl.portal.desktop.gnome"
# What gnome-shell logs once its start-up (and with it the start-up overview's opening) is over.
STARTED = "GNOME Shell started at"

_KEYFILE = """[org/gnome/shell]
welcome-dialog-last-shown-version='999'
disable-user-extensions=false
enabled-extensions={extensions}

[org/gnome/desktop/interface]
enable-animations=false
cursor-blink=false

[org/gnome/desktop/peripherals/keyboard]
repeat=false

[org/gnome/desktop/notifications]
show-banners=false

[org/gnome/desktop/session]
idle-delay=uint32 0

[org/gnome/desktop/screensaver]
lock-enabled=false
idle-activation-enabled=false

[org/gnome/mutter]
experimental-features=@as []
{more}"""


# No key repeat: a key that xdotool holds longer than the repeat delay (a loaded machine) would
# repeat, and a repeated Return that reaches the main window once the error dialog has closed on
# the first presses "ОК" again.
class GnomeDesktop(Desktop):
    """gnome-shell --headless --wayland with a virtual monitor; no notification area."""

    name = "gnome"
    wayland = True
    tray_protocol = None
    extensions = ()
    # How far mutter's shadow reaches around a window (seen: up to 25 px below it).
    window_shadow = 32
    # Further groups of the settings' key file, for desktops built on this one.
    more_settings = ""

    def __init__(self, session):
        super().__init__(session)
        self.shell = None
        self.xauthority = None
        self.wayland_display = None
        self.screenshot_helper = None
        self.introspect_helper = None

    # ----- life cycle -----

    def shell_env(self):
        s = self.session
        env = s.env()
        for name in ("DISPLAY", "QT_QPA_PLATFORM", "BROWSER"):
            env.pop(name, None)
        env.update({
            "XDG_SESSION_TYPE": "wayland",
            "XDG_CURRENT_DESKTOP": "GNOME",
            "XDG_SESSION_DESKTOP": "gnome",
            # No dconf service on the private bus: the settings live in a key file of the session.
            "GSETTINGS_BACKEND": "keyfile",
            # No GPU: mesa's software rasteriser.
            "LIBGL_ALWAYS_SOFTWARE": "1",
            "GALLIUM_DRIVER": "llvmpipe",
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
            # A desktop entry counts only where its Exec is found on the PATH (GLib drops it
            # otherwise): a test installs the program there, as a package puts it into /usr/bin.
            "PATH": os.path.join(s.tmp, "bin") + os.pathsep + env.get("PATH", os.defpath),
        })
        return env

    def write_settings(self):
        folder = os.path.join(self.session.tmp, "config", "glib-2.0", "settings")
        os.makedirs(folder, exist_ok=True)
        extensions = "[" + ", ".join(f"'{e}'" for e in self.extensions) + "]" if self.extensions else "@as []"
        with open(os.path.join(folder, "keyfile"), "w") as f:
            f.write(_KEYFILE.format(extensions=extensions, more=self.more_settings))

    def start_display(self):
        s = self.session
        self.write_settings()
        w, h = MONITOR
        self.shell = self.spawn_shell(["gnome-shell", "--headless", "--wayland", "--virtual-monitor", f"{w}x{h}"])
        s.wm = self.shell
        xwayland = wait_for(lambda: self._xwayland() if self.shell.running() else self._ended(), 60,
                            "gnome-shell to start its Xwayland")
        display = next(a for a in xwayland[1:] if a.startswith(":"))
        self.xauthority = xwayland[xwayland.index("-auth") + 1] if "-auth" in xwayland else None
        runtime = os.path.join(s.tmp, "runtime")
        wait_for(lambda: [n for n in os.listdir(runtime) if re.fullmatch(r"wayland-\d+", n)], 30,
                 "the Wayland socket")
        self.wayland_display = sorted(n for n in os.listdir(runtime) if re.fullmatch(r"wayland-\d+", n))[0]
        return display

    def spawn_shell(self, argv):
        """Starts gnome-shell and gives its process (what has pid, running() and returncode)."""
        return self.session.spawn(argv, name="gnome-shell", env=self.shell_env())

    def _ended(self):
        raise RuntimeError(f"gnome-shell ended with code {self.shell.returncode} at start")

    def _xwayland(self):
        for pid, argv in child_commands(self.shell.pid):
            if argv and os.path.basename(argv[0]) == "Xwayland":
                if any(a.startswith(":") for a in argv[1:]):
                    return argv
        return None

    def start_shell(self):
        s = self.session
        # The harness reads the screen through Xlib in its own process, which has no XAUTHORITY:
        # let this user's local connections in as well.
        s.tool("xhost", f"+si:localuser:{getpass.getuser()}")
        wait_for(lambda: self._shell_answers(), 60, "gnome-shell to answer on the session bus")
        wait_for(lambda: s.root_property("_NET_SUPPORTING_WM_CHECK"), 30, "mutter's X window manager")
        wait_for(self.started, 60, "gnome-shell to end its start-up")
        self.leave_overview()

    def _shell_answers(self):
        if not self.shell.running():
            self._ended()
        try:
            return "boolean" in self.overview_property()
        except Exception:
            return False

    def shell_log(self):
        """Where gnome-shell's messages go."""
        return os.path.join(self.session.tmp, "logs", "gnome-shell.stderr")

    def started(self):
        """The shell's start-up is over: it opens its start-up overview only then (GNOME 48 about a
        second after it first answers on the bus), and a close asked for before is lost. Its own
        word for that moment is the message it logs there."""
        if not self.shell.running():
            self._ended()
        try:
            with open(self.shell_log(), errors="replace") as f:
                return STARTED in f.read()
        except FileNotFoundError:
            return False

    def overview_property(self):
        return dbus_send(self.session, f"--dest={SHELL}", "/org/gnome/Shell",
                         "org.freedesktop.DBus.Properties.Get", f"string:{SHELL}", "string:OverviewActive")

    def leave_overview(self):
        s = self.session
        dbus_send(s, f"--dest={SHELL}", "/org/gnome/Shell", "org.freedesktop.DBus.Properties.Set",
                  f"string:{SHELL}", "string:OverviewActive", "variant:boolean:false")
        wait_for(lambda: "boolean false" in self.overview_property(), 20, "the overview to close")

    def client_env(self, env):
        if self.xauthority:
            env["XAUTHORITY"] = self.xauthority
        env["XDG_CURRENT_DESKTOP"] = "GNOME"
        if self.wayland_display:
            env["WAYLAND_DISPLAY"] = self.wayland_display
        return env

    # ----- screen -----

    def screenshot(self, path):
        """The compositor's picture, through org.gnome.Shell.Screenshot: it answers only a caller
        that owns one of a few names (SCREENSHOT_CALLER)."""
        bus = self._screenshot_bus()
        shell = bus.get_object("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot")
        ok, _ = shell.Screenshot(False, False, os.path.abspath(path),
                                 dbus_interface="org.gnome.Shell.Screenshot", timeout=30)
        if not ok:
            raise RuntimeError("gnome-shell took no screenshot")

    def _screenshot_bus(self):
        if self.screenshot_helper is None:
            import dbus
            bus = dbus.bus.BusConnection(self.session.session_bus_address)
            if bus.request_name(SCREENSHOT_CALLER, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != \
                    dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
                raise RuntimeError(f"cannot own {SCREENSHOT_CALLER} on the session bus")
            self.screenshot_helper = bus
        return self.screenshot_helper

    def introspect(self, method):
        """The answer of org.gnome.Shell.Introspect's GetWindows or GetRunningApplications, as plain
        Python values: what the shell's dash, app switcher and top bar know of each window and
        app. The shell answers only a caller that owns one of the portal backends' names."""
        if self.introspect_helper is None:
            import dbus
            bus = dbus.bus.BusConnection(self.session.session_bus_address)
            if bus.request_name(INTROSPECT_CALLER, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != \
                    dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
                raise RuntimeError(f"cannot own {INTROSPECT_CALLER} on the session bus")
            self.introspect_helper = bus
        shell = self.introspect_helper.get_object(SHELL, "/org/gnome/Shell/Introspect")
        answer = shell.get_dbus_method(method, "org.gnome.Shell.Introspect")(timeout=30)
        return {_plain(key): {str(k): _plain(v) for k, v in value.items()} for key, value in answer.items()}

    def taskbar_entries(self, program, windows):
        """GNOME Shell's dash and app switcher show one entry per running app: the apps of the
        program's windows (by WM_CLASS) that the shell tracks, each with its windows' titles."""
        clients = self.session.client_list()
        if any(w not in clients for w in windows):
            return None
        classes = {(self.session.wm_class(w) or (None, None))[1] for w in windows}
        apps = {}
        for window in self.introspect("GetWindows").values():
            if window.get("wm-class") in classes:
                apps.setdefault(window["app-id"], []).append(window.get("title", ""))
        return [f"{app} {sorted(titles)}" for app, titles in sorted(apps.items())]

    def stop(self):
        for helper in (self.screenshot_helper, self.introspect_helper):
            if helper is not None:
                helper.close()
        self.screenshot_helper = self.introspect_helper = None


def _plain(value):
    """A D-Bus value as the Python value it holds."""
    import dbus
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, (dbus.Array, list)):
        return [_plain(v) for v in value]
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32, dbus.UInt64)):
        return int(value)
    return value


class GnomeAppIndicatorDesktop(GnomeDesktop):
    name = "gnome-appindicator"
    tray_protocol = "sni"
    extensions = (APPINDICATOR,)

    def start_shell(self):
        super().start_shell()
        self.tray = AppIndicatorTray(self)
        self.tray.start()


class SniIcon:
    """An item the extension shows: its bus name and object path. The top bar is the shell's own
    drawing, out of reach of X input, so there is no point to click."""

    def __init__(self, service, path):
        self.service, self.path = service, path
        self.centre = None

    def __repr__(self):
        return f"SniIcon({self.service}{self.path})"


class AppIndicatorTray:
    """The AppIndicator extension as the tray host: it is the StatusNotifierItem watcher and host.
    Stopped and started by disabling and enabling the extension through the shell; the menu is
    driven with the com.canonical.dbusmenu calls the extension makes when an item is clicked."""

    def __init__(self, desktop):
        self.desktop = desktop
        self.session = desktop.session

    def _bus(self):
        return self.desktop._screenshot_bus()

    def _extensions(self, method):
        bus = self._bus()
        shell = bus.get_object(SHELL, "/org/gnome/Shell")
        return shell.get_dbus_method(method, "org.gnome.Shell.Extensions")(APPINDICATOR)

    def registered(self):
        return self._bus().name_has_owner(WATCHER)

    def start(self, timeout=30.0):
        if not self.registered():
            self._extensions("EnableExtension")
        wait_for(self.host_registered, timeout, "the extension's watcher with its host on the session bus")
        return self

    def host_registered(self):
        if not self.registered():
            return False
        watcher = self._bus().get_object(WATCHER, "/StatusNotifierWatcher")
        return bool(watcher.Get(WATCHER, "IsStatusNotifierHostRegistered",
                                dbus_interface="org.freedesktop.DBus.Properties"))

    def stop(self):
        self._extensions("DisableExtension")
        wait_for(lambda: not self.registered(), 15, "the extension's watcher to leave the bus")

    kill = stop  # the extension lives in the shell: it can only be switched off

    def restart(self):
        self.stop()
        return self.start()

    def items(self):
        if not self.registered():
            return []
        watcher = self._bus().get_object(WATCHER, "/StatusNotifierWatcher")
        try:
            return [str(i) for i in watcher.Get(WATCHER, "RegisteredStatusNotifierItems",
                                                dbus_interface="org.freedesktop.DBus.Properties")]
        except Exception:
            return []

    def icons(self):
        out = []
        for item in self.items():
            # The extension lists "busname@/path"; the protocol's own form is "busname/path".
            if "@/" in item:
                service, _, path = item.partition("@")
            else:
                service, slash, path = item.partition("/")
                path = slash + path
            out.append(SniIcon(service, path or "/StatusNotifierItem"))
        return out

    def icons_of(self, program):
        bus = self._bus()
        daemon = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
        mine = []
        for icon in self.icons():
            try:
                pid = int(daemon.GetConnectionUnixProcessID(icon.service, dbus_interface="org.freedesktop.DBus"))
            except Exception:
                continue
            if pid == program.pid:
                mine.append(icon)
        return mine

    def restore(self, icon):
        """A left click opens the menu here: the way back is its "Изменить параметры"."""
        self.choose(icon, 0, "Изменить параметры")

    def choose(self, icon, position, text):
        """As the extension does for a click on a menu entry: AboutToShow, then Event "clicked"."""
        import dbus
        bus = self._bus()
        item = bus.get_object(icon.service, icon.path)
        menu_path = item.Get("org.kde.StatusNotifierItem", "Menu", dbus_interface="org.freedesktop.DBus.Properties")
        menu = dbus.Interface(bus.get_object(icon.service, menu_path), "com.canonical.dbusmenu")
        menu.AboutToShow(0)
        _, (_, _, children) = menu.GetLayout(0, -1, dbus.Array([], signature="s"))
        entries = [(int(c[0]), str(c[1].get("label", ""))) for c in children
                   if str(c[1].get("type", "standard")) != "separator" and c[1].get("visible", True)]
        found = [i for i, label in entries if label.replace("&", "") == text]
        if not found:
            raise AssertionError(f"no menu entry {text!r} among {entries}")
        menu.Event(found[0], "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0))
