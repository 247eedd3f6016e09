#!/usr/bin/python3
"""KDE Plasma on Wayland: kwin_wayland with a rootless XWayland for the program, plasmashell with its
StatusNotifierItem tray, kded with its statusnotifierwatcher module (the watcher the tray registers
with) and kactivitymanagerd (plasmashell wants activities). Plasma 5.27 (kded5) and Plasma 6
(kded6) are told apart by their kded.

Nothing on the session bus is started by activation, so each service is started here, by pid. There
is no GPU. KWin 5.27 composites with OpenGL on Mesa's software rasteriser on a virtual output, and
its screenshot service gives the pictures. KWin 6 finds no render node for OpenGL there, composites
with QPainter and then has no screenshot service: it runs nested, its output a window on an Xvfb of
the screen's size, whose root is then the picture of what the user sees. Qt Quick draws in software.
plasmashell is a Wayland client that X input cannot reach, so the tray host makes the calls
plasmashell makes: the item's Activate and its menu's dbusmenu events."""
import itertools
import json
import os
import shlex
import shutil
import signal
import subprocess
import threading
import time

import dbus

from desktops import Desktop
from pictures import Image, diff_region
from waiting import wait_for
from xlib import Xlib

KWIN = "/usr/bin/kwin_wayland"
KACTIVITYMANAGERD = "/usr/lib/x86_64-linux-gnu/libexec/kactivitymanagerd"
WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
DBUSMENU = "com.canonical.dbusmenu"
WAYLAND_SOCKET = "wayland-morvik"
X11_SOCKETS = "/tmp/.X11-unix"
COLOR_SCHEMES = "/usr/share/color-schemes"
# KWin 6.7 lets XWayland's XTEST input (the keys and clicks of the tests, through libei) in only
# once the user allows it in its "Remote Control" dialog; this is the setting that dialog's
# answer for every X11 program stands for. Where KWin asks nothing (5.27, 6.3) it changes nothing.
_KWINRC = """[Xwayland]
XwaylandEisNoPrompt=true
"""


def plasma_version():
    """5 or 6: the Plasma whose kded is installed."""
    return 6 if shutil.which("kded6") else 5


# KWin's scripting: workspace.windowList() (KWin 6) or clientList() (5.27) holds the managed windows;
# print() goes to its log. KWin 6 gives a script no X window id: its windows are told apart by
# process, caption and the client area's place, as the X server has them too.
_KWIN_WINDOWS_SCRIPT = """\
var windows = workspace.windowList ? workspace.windowList() : workspace.clientList();
for (var i = 0; i < windows.length; i++) {
    var w = windows[i];
    var g = w.clientGeometry;
    print("TAG " + JSON.stringify({windowId: w.windowId, pid: w.pid, caption: w.caption,
        captionNormal: w.captionNormal, geometry: g ? [g.x, g.y, g.width, g.height] : null,
        resourceClass: String(w.resourceClass), skipTaskbar: w.skipTaskbar, minimized: w.minimized,
        transient: w.transient, modal: w.modal, desktopFileName: String(w.desktopFileName),
        desktopWindow: w.desktopWindow, dock: w.dock}));
}
print("TAG end");
"""


class KdeDesktop(Desktop):
    """kwin_wayland --xwayland (on a virtual output, or nested on an Xvfb for Plasma 6),
    kactivitymanagerd, kded and plasmashell."""

    name = "kde"
    wayland = True
    tray_protocol = "sni"

    def __init__(self, session):
        super().__init__(session)
        self.kwin = None
        self.bus = None
        self.plasma = plasma_version()
        self.kded = f"kded{self.plasma}"
        self.output = None  # the Xvfb KWin 6 shows its output on, an Xlib of it
        # KWin 6's pointer is the mouse of that Xvfb, as a user's: XTEST on XWayland would move
        # only XWayland's, and KWin's next motion there takes it back to where KWin has it.
        self.pointer_display = None
        self._scripts = itertools.count(1)

    # ----- start -----

    def start_display(self):
        s = self.session
        # Xvfb makes the folder of X sockets itself, KWin does not: on a fresh /tmp XWayland's
        # socket would have nowhere to go.
        if not os.path.isdir(X11_SOCKETS):
            os.makedirs(X11_SOCKETS, exist_ok=True)
            os.chmod(X11_SOCKETS, 0o1777)
        if self.plasma >= 6 and os.path.isdir(COLOR_SCHEMES):
            # What Plasma gives its programs: KDE's platform theme for Qt 6 reads the desktop's
            # colour schemes from XDG_DATA_DIRS, which is the session's own for a program under test.
            os.symlink(COLOR_SCHEMES, os.path.join(s.tmp, "system", "data", "color-schemes"))
        with open(os.path.join(s.tmp, "config", "kwinrc"), "w") as f:
            f.write(_KWINRC)
        # The packaged binary carries a file capability that a root process here may not take up,
        # and then cannot start at all; a plain copy (no extended attributes) runs.
        kwin = os.path.join(s.tmp, "bin", "kwin_wayland")
        shutil.copyfile(KWIN, kwin)
        os.chmod(kwin, 0o755)
        env = self.shell_env(display=False)
        w, h, _ = s.screen
        if self.plasma == 5:
            env.update({
                "KWIN_SCREENSHOT_NO_PERMISSION_CHECKS": "1",
                "KWIN_COMPOSE": "O2",  # the screenshot service is there only with OpenGL compositing
            })
            backend = ["--virtual"]
        else:
            output = s.start_xvfb()
            self.output = Xlib(output)
            self.pointer_display = output
            backend = ["--x11-display", output]
        # KWin picks a free display for its XWayland and gives it to the programs it starts; KWin 6
        # starts the server itself only when the first X client connects.
        display_file = os.path.join(s.tmp, "kwin-display")
        report = os.path.join(s.tmp, "bin", "report-kwin-display")
        with open(report, "w") as f:
            f.write(f"#!/bin/sh\nprintf %s \"$DISPLAY\" > {shlex.quote(display_file + '.new')} && "
                    f"mv {shlex.quote(display_file + '.new')} {shlex.quote(display_file)}\n")
        os.chmod(report, 0o755)
        self.kwin = s.spawn([kwin, *backend, "--xwayland", "--no-lockscreen", "--socket", WAYLAND_SOCKET,
                             "--width", str(w), "--height", str(h), report], name="kwin_wayland", env=env)
        self.bus = dbus.bus.BusConnection(s.session_bus_address)

        def reported():
            if not self.kwin.running():
                raise AssertionError(f"kwin_wayland ended with code {self.kwin.returncode}")
            if not os.path.exists(display_file):
                return None
            with open(display_file) as f:
                return f.read() or None
        display = wait_for(reported, 30, "KWin to give its XWayland display")
        # KWin's X11 window manager claims the screen once XWayland answers it.
        probe = dict(s.env(), DISPLAY=display)
        wait_for(lambda: "window id" in s.tool("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", env=probe,
                                               check=False), 30, "KWin to manage XWayland's screen")
        if self.plasma == 5:
            wait_for(lambda: self.has_owner("org.kde.KWin") and self._has_screenshots(), 30,
                     "KWin and its screenshot service on the session bus")
        else:
            wait_for(lambda: self.has_owner("org.kde.KWin"), 30, "KWin on the session bus")
        return display

    def _has_screenshots(self):
        xml = self.bus.get_object("org.kde.KWin", "/org/kde/KWin/ScreenShot2").Introspect(
            dbus_interface="org.freedesktop.DBus.Introspectable")
        return "CaptureWorkspace" in xml

    def start_shell(self):
        s = self.session
        env = self.shell_env()
        s.spawn([KACTIVITYMANAGERD], name="kactivitymanagerd", env=env)
        wait_for(lambda: self.has_owner("org.kde.ActivityManager"), 30, "kactivitymanagerd on the session bus")
        kded = self.kded
        s.spawn([kded], name=kded, env=env)
        wait_for(lambda: self.has_owner(f"org.kde.{kded}"), 30, f"{kded} on the session bus")
        # kded loads its modules on demand here: there is no session start-up to load them.
        self.bus.get_object(f"org.kde.{kded}", "/kded").loadModule(
            "statusnotifierwatcher", dbus_interface=f"org.kde.{kded}")
        wait_for(lambda: self.has_owner(WATCHER), 15, "the StatusNotifierItem watcher")
        self.tray = PlasmaTray(s, self)
        self.tray.start()

    def shell_env(self, display=True):
        """The environment of the desktop's own processes: Wayland clients of KWin."""
        env = self.session.env()
        for k in ("DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY"):
            env.pop(k, None)
        env.update({
            "XDG_SESSION_TYPE": "wayland",
            "XDG_CURRENT_DESKTOP": "KDE",
            "KDE_FULL_SESSION": "true",
            "KDE_SESSION_VERSION": str(self.plasma),
            "LIBGL_ALWAYS_SOFTWARE": "1",
            "QT_QUICK_BACKEND": "software",
        })
        if display:
            env.update({"WAYLAND_DISPLAY": WAYLAND_SOCKET, "QT_QPA_PLATFORM": "wayland",
                        "DISPLAY": self.session.display})
        return env

    def client_env(self, env):
        # What a program finds in a Plasma Wayland session; the harness still picks xcb for it.
        env.update({"XDG_CURRENT_DESKTOP": "KDE", "XDG_SESSION_TYPE": "wayland",
                    "WAYLAND_DISPLAY": WAYLAND_SOCKET, "KDE_FULL_SESSION": "true"})
        return env

    def has_owner(self, name):
        return bool(self.bus.name_has_owner(name))

    # ----- what KWin knows of the windows -----

    def kwin_windows(self):
        """KWin's own view of the windows it manages, each a dict with windowId (the X window of
        an XWayland client), pid, caption, skipTaskbar and more: a KWin script prints them, one
        JSON line each, to KWin's log."""
        s = self.session
        tag = f"morvik-windows-{next(self._scripts)}-{os.getpid()}"
        path = os.path.join(s.tmp, f"{tag}.js")
        with open(path, "w") as f:
            f.write(_KWIN_WINDOWS_SCRIPT.replace("TAG", tag))
        scripting = self.bus.get_object("org.kde.KWin", "/Scripting")
        scripting.loadScript(path, tag, signature="ss", dbus_interface="org.kde.kwin.Scripting")
        try:
            scripting.start(dbus_interface="org.kde.kwin.Scripting")
            log = os.path.join(s.tmp, "logs", "kwin_wayland.stderr")

            def printed():
                with open(log, errors="replace") as f:
                    lines = [line.split(tag + " ", 1)[1] for line in f if tag + " " in line]
                return lines if lines and lines[-1].strip() == "end" else None
            lines = wait_for(printed, 15, "KWin's script to list the windows")
        finally:
            scripting.unloadScript(tag, dbus_interface="org.kde.kwin.Scripting")
        return [json.loads(line) for line in lines[:-1]]

    def taskbar_entries(self, program, windows):
        """Plasma's task manager lists the windows KWin hands it, leaving out those KWin marks
        skip-taskbar."""
        known = self.kwin_windows()
        for w in windows:
            match = self._kwin_window(known, program, w)
            if match is None:
                return None
            match["windowId"] = w
        return [f"{k['windowId']:#x} {k['caption']}" if k.get("windowId") is not None else f"(no X id) {k['caption']}"
                for k in known if k.get("pid") == program.pid and not k.get("skipTaskbar")]

    def wait_shown(self, window, timeout=15.0):
        """KWin 6 gives its pointer only to windows it is ready to paint, and looks again only
        when the pointer moves: a pointer that arrives before then stays with what lies beneath,
        and the program never sees it come. KWin's picture of the window's place is the window's
        own contents once it paints it. (KWin 5.27's pointer here is XWayland's own, moved by XTEST.)"""
        if self.output is None:
            return
        s = self.session

        def painted():
            x, y, w, h = s.geometry(window)
            return diff_region(s.xlib.root_image(0, 0, w, h, window=window), self.output.root_image(x, y, w, h)) is None
        wait_for(painted, timeout, f"KWin to show window {window:#x}")

    def _kwin_window(self, known, program, window):
        """KWin's entry for the program's X window, or None while KWin does not list it."""
        if any(k.get("windowId") == window for k in known):
            return next(k for k in known if k.get("windowId") == window)
        s = self.session
        try:
            place, title = list(s.geometry(window)), s.title(window)
        except subprocess.CalledProcessError:  # the window is gone
            return None
        found = [k for k in known if k.get("windowId") is None and k.get("pid") == program.pid
                 and k.get("captionNormal", k.get("caption")) == title
                 and [round(v) for v in k.get("geometry") or []] == place]
        return found[0] if len(found) == 1 else None

    # ----- the screen -----

    def screenshot(self, path):
        """KWin's own picture of the whole workspace, written as PNG."""
        image = self.capture()
        image.save(path)

    def capture(self):
        """What KWin shows: on Plasma 6 its output window, the whole Xvfb screen; else its
        screenshot service's picture."""
        if self.output is not None:
            w, h, _ = self.session.screen
            return self.output.root_image(0, 0, w, h)
        read_fd, write_fd = os.pipe()
        chunks = []

        def read():
            with os.fdopen(read_fd, "rb") as f:
                chunks.append(f.read())
        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        try:
            meta = self.bus.get_object("org.kde.KWin", "/org/kde/KWin/ScreenShot2").CaptureWorkspace(
                {"native-resolution": True}, dbus.types.UnixFd(write_fd),
                dbus_interface="org.kde.KWin.ScreenShot2", timeout=30)
        finally:
            os.close(write_fd)
        reader.join(30)
        if reader.is_alive() or not chunks:
            raise RuntimeError("KWin wrote no screenshot")
        raw = chunks[0]
        width, height, stride = int(meta["width"]), int(meta["height"]), int(meta["stride"])
        if meta.get("type", "raw") != "raw" or len(raw) < stride * height:
            raise RuntimeError(f"unexpected screenshot from KWin: {dict(meta)}, {len(raw)} bytes")
        # QImage's 32-bit formats hold B, G, R, A in memory; the alpha of the workspace is opaque.
        rows = b"".join(raw[y * stride:y * stride + width * 4] for y in range(height))
        rgba = bytearray(len(rows))
        rgba[0::4], rgba[1::4], rgba[2::4] = rows[2::4], rows[1::4], rows[0::4]
        rgba[3::4] = b"\xff" * (width * height)
        return Image(width, height, rgba)

    def stop(self):
        if self.bus is not None:
            self.bus.close()
            self.bus = None


class SniIcon:
    """A StatusNotifierItem the host shows: its bus name and object path. plasmashell is a Wayland
    client, so there is no point X input could click."""

    centre = None

    def __init__(self, service, path):
        self.service, self.path = service, path

    def __eq__(self, other):
        return isinstance(other, SniIcon) and (self.service, self.path) == (other.service, other.path)

    def __repr__(self):
        return f"SniIcon({self.service}{self.path})"


class PlasmaTray:
    """plasmashell's system tray as the tray host: a StatusNotifierHost of the watcher kded5 runs."""

    def __init__(self, session, desktop):
        self.session = session
        self.desktop = desktop
        self.proc = None

    # ----- life cycle -----

    def start(self, timeout=60.0):
        if self.proc is not None and self.proc.running():
            raise RuntimeError("plasmashell is running already")
        s = self.session
        # plasmashell 5.27 takes the keyboard focus a moment after its tray has registered (half a
        # second here, longer on a loaded machine): a program started in between would lose it.
        # An X window holding the focus meanwhile shows when that has happened. plasmashell 6
        # leaves the focus where it is; its start ends with its desktop and panel shown.
        holder, holder_window = self._focus_holder()
        try:
            self.proc = s.spawn(["plasmashell", "--no-respawn"], name="plasmashell",
                                env=self.desktop.shell_env())
            wait_for(lambda: self._running() and self.desktop.has_owner("org.kde.plasmashell")
                     and self.desktop.has_owner(f"org.kde.StatusNotifierHost-{self.proc.pid}")
                     and self._watcher_property("IsStatusNotifierHostRegistered"), timeout,
                     "plasmashell's tray to register with the watcher as its host")
            if self.desktop.plasma == 5:
                wait_for(lambda: self._running() and s.active_window() != holder_window, timeout,
                         "plasmashell to take the focus at the end of its start")
            else:
                wait_for(lambda: self._running() and self._shell_shown(), timeout,
                         "KWin to show plasmashell's desktop and panel")
                if s.active_window() != holder_window:
                    raise AssertionError("plasmashell 6 took the focus at its start")
        finally:
            s.stop_program(holder)
        return self

    def _shell_shown(self):
        own = [w for w in self.desktop.kwin_windows() if w.get("pid") == self.proc.pid]
        return any(w.get("desktopWindow") for w in own) and any(w.get("dock") for w in own)

    def _focus_holder(self):
        s = self.session
        probe = os.environ.get("MORVIK_QTPROBE", "")
        if not os.access(probe, os.X_OK):
            raise RuntimeError("the KDE desktop needs the harness's qtprobe ($MORVIK_QTPROBE)")
        holder = s.start_program(probe, args=["--window", "--title", "focus-holder"])
        window = s.wait_window(pid=holder.pid)
        s.activate(window)
        wait_for(lambda: s.active_window() == window, 15, "the focus holder to be active")
        return holder, window

    def _running(self):
        if not self.proc.running():
            raise AssertionError(f"plasmashell ended with code {self.proc.returncode}")
        return True

    def stop(self):
        if self.proc is not None:
            pid = self.proc.pid
            self.proc.stop()
            wait_for(lambda: not self.desktop.has_owner(f"org.kde.StatusNotifierHost-{pid}"), 10,
                     "plasmashell's tray host to leave the bus")

    def kill(self):
        """Kills plasmashell outright, as a crash: nothing is handed back."""
        if self.proc is not None and self.proc.running():
            pid = self.proc.pid
            os.killpg(self.proc.pgid, signal.SIGKILL)
            self.proc.wait(5)
            wait_for(lambda: not self.desktop.has_owner(f"org.kde.StatusNotifierHost-{pid}"), 10,
                     "plasmashell's tray host to go with it")

    def restart(self):
        self.stop()
        return self.start()

    # ----- what it shows -----

    def _watcher_property(self, name):
        return self.desktop.bus.get_object(WATCHER, "/StatusNotifierWatcher").Get(
            WATCHER, name, dbus_interface="org.freedesktop.DBus.Properties")

    def icons(self):
        """The items the watcher hands to plasmashell, e.g. ':1.7/StatusNotifierItem'."""
        if self.proc is None or not self.proc.running():
            return []
        try:
            entries = [str(e) for e in self._watcher_property("RegisteredStatusNotifierItems")]
        except dbus.DBusException:
            return []
        icons = []
        for entry in entries:
            service, slash, path = entry.partition("/")
            icons.append(SniIcon(service, slash + path if slash else "/StatusNotifierItem"))
        return icons

    def icons_of(self, program):
        """The items of that program: those whose bus connection is the program's process."""
        own = []
        for icon in self.icons():
            try:
                pid = self.desktop.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus") \
                    .GetConnectionUnixProcessID(icon.service, dbus_interface="org.freedesktop.DBus")
            except dbus.DBusException:
                continue
            if pid == program.pid:
                own.append(icon)
        return own

    # ----- what the user does, as plasmashell passes it on -----

    def restore(self, icon):
        """A left click on the icon: plasmashell calls the item's Activate with the click's point."""
        self._item(icon).Activate(dbus.Int32(0), dbus.Int32(0), dbus_interface=ITEM)

    def choose(self, icon, position, text):
        """Opens the item's menu and clicks the entry labelled text, as plasmashell's menu does
        through dbusmenu; position is the program's order of entries, checked against the menu's."""
        bus = self.desktop.bus
        menu_path = self._item(icon).Get(ITEM, "Menu", dbus_interface="org.freedesktop.DBus.Properties")
        menu = bus.get_object(icon.service, menu_path)
        menu.AboutToShow(dbus.Int32(0), dbus_interface=DBUSMENU)
        _, layout = menu.GetLayout(dbus.Int32(0), dbus.Int32(-1), dbus.Array(["label", "visible"], "s"),
                                   dbus_interface=DBUSMENU)
        entries = [(int(item_id), str(props.get("label", "")).replace("&", ""))
                   for item_id, props, _ in layout[2] if props.get("visible", True)]
        labels = [label for _, label in entries]
        if text not in labels or labels.index(text) != position:
            raise AssertionError(f"no entry {text!r} at {position} in the tray menu {labels}")
        item_id = entries[position][0]
        stamp = dbus.UInt32(int(time.time()) & 0xFFFFFFFF)
        empty = dbus.String("", variant_level=1)
        # A menu closes before the chosen entry acts, so "closed" comes before "clicked".
        for target, event in ((0, "opened"), (0, "closed"), (item_id, "clicked")):
            menu.Event(dbus.Int32(target), event, empty, stamp, dbus_interface=DBUSMENU)

    def _item(self, icon):
        return self.desktop.bus.get_object(icon.service, icon.path)

