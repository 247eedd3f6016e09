"""The XEmbed tray host of the openbox desktops (trayer, or stalonetray where the release has no
trayer), and the icons docked in it."""
import collections
import os
import re
import shutil
import signal

from processes import proc_info
from waiting import wait_for


class DockedIcon:
    def __init__(self, window, res_name, res_class, x, y, width, height):
        self.window, self.res_name, self.res_class = window, res_name, res_class
        self.x, self.y, self.width, self.height = x, y, width, height

    @property
    def centre(self):
        return self.x + self.width // 2, self.y + self.height // 2

    def __repr__(self):
        return (f"DockedIcon({self.window:#x} {self.res_name!r}/{self.res_class!r} "
                f"{self.width}x{self.height}+{self.x}+{self.y})")


TREE_LINE = re.compile(
    r"^(\s*)(0x[0-9a-f]+) .*: \((.*)\)\s+(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+?(-?\d+)\+?(-?\d+)\s*$")


# An XEmbed tray host: its command line, the instance name (WM_CLASS) of the window icons are
# embedded in, the class its own windows in there carry, and whether that window names its process
# (_NET_WM_PID). Both make a 120x24 panel at the screen's top right, a dock without a strut, in grey.
TrayHost = collections.namedtuple("TrayHost", "name argv panel_name own_class panel_pid")

TRAYER = TrayHost("trayer", [
    "trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
    "--heighttype", "pixel", "--height", "24", "--SetDockType", "true", "--transparent", "false",
    "--tint", "0x808080", "--expand", "false"], "panel", "trayer", True)
# Debian has no trayer after 13. stalonetray's size is in slots of 24 pixels, each with an icon of
# 22 as trayer's panel gives it; it reads no configuration file of the user's (-c /dev/null), and
# --no-shrink keeps the panel's size as icons come and go.
# Its window has no _NET_WM_PID: a session has one tray host at a time, found by its name alone.
STALONETRAY = TrayHost("stalonetray", [
    "stalonetray", "-c", "/dev/null", "--geometry", "5x1-0+0", "--icon-size", "22", "--slot-size", "24",
    "--grow-gravity", "NE", "--icon-gravity", "NE", "--no-shrink", "--window-type", "dock",
    "--window-strut", "none", "--skip-taskbar", "--background", "#808080"],
    "stalonetray", "stalonetray", False)


def tray_host():
    """The tray host of this machine: trayer where the release still has it (Debian 12 and 13,
    so their runs stay as they were), stalonetray after; scripts/install-deps.sh installs it."""
    for host in (TRAYER, STALONETRAY):
        if shutil.which(host.argv[0]):
            return host
    raise RuntimeError("no XEmbed tray host here (trayer or stalonetray): "
                       "scripts/install-deps.sh test installs the release's")


class Tray:
    """The XEmbed tray host, as a handle that can be killed and started again."""

    def __init__(self, session):
        self.session = session
        self.proc = None
        self.host = tray_host()

    def start(self, timeout=15.0):
        name = self.host.name
        if self.proc is not None and self.proc.running():
            raise RuntimeError(f"{name} is running already")
        self.proc = self.session.spawn(list(self.host.argv), name=name)
        try:
            wait_for(lambda: self.owner() and self.window(), timeout,
                     f"{name} to own the tray selection and map its panel")
        except AssertionError as e:
            s = self.session
            windows = [(hex(int(w)), s.wm_class(int(w)), s.viewable(int(w)), hex(s.frame(int(w))))
                       for w in s.tool("xdotool", "search", "--all", "--pid", str(self.proc.pid),
                                       check=False).split()]
            raise AssertionError(f"{e}; {name} running: {self.proc.running()}, selection owner: "
                                 f"{self.owner():#x}, its windows (class, viewable, frame): {windows}, "
                                 f"managed: {[hex(w) for w in s.client_list()]}, "
                                 f"openbox {s.wm.pid}: {s.wm.running()} {proc_info(s.wm.pid)}, "
                                 f"_OPENBOX_PID: {s.root_property('_OPENBOX_PID')}") from None
        return self

    def stop(self):
        if self.proc is not None:
            self.proc.stop()
        wait_for(lambda: not self.owner(), 5, "the tray selection to be released")

    def kill(self):
        """Kills the tray host outright, as a crash would: it cannot release its selection or icons."""
        if self.proc is not None and self.proc.running():
            os.killpg(self.proc.pgid, signal.SIGKILL)
            self.proc.wait(5)
        wait_for(lambda: not self.owner(), 5, "the tray selection to go with its owner")

    def restart(self):
        self.stop()
        return self.start()

    def owner(self):
        """The window that owns the tray manager selection of screen 0, or 0."""
        return self.session.xlib.selection_owner("_NET_SYSTEM_TRAY_S0")

    def window(self):
        """The tray host's panel window, into which icons are embedded, or None."""
        if self.proc is None or not self.proc.running():
            return None
        found = self.session.search(pid=self.proc.pid if self.host.panel_pid else None,
                                    res_name=self.host.panel_name)
        return found[0] if found else None

    def icons_of(self, program):
        """The docked icons of that program (windows with its _NET_WM_PID)."""
        own = set(self.session.mapped_windows(program.pid, toplevel=False))
        return [icon for icon in self.icons() if icon.window in own]

    def restore(self, icon):
        """A left double-click, the way back on an XEmbed tray."""
        self.session.click(*self._placed(icon), repeat=2)

    def choose(self, icon, position, text):
        """The right button opens the program's own menu, which the keyboard then drives; its
        texts are the program's drawing, so the item is found by position."""
        s = self.session
        s.click(*self._placed(icon), button=3)
        wait_for(lambda: s.search(pid=self._icon_pid(icon)), 10, f"the menu holding {text!r}")
        s.key(*(["Down"] * (position + 1)), "Return")

    def _placed(self, icon):
        """The icon's centre once the tray host has laid it out: trayer maps a new icon first and
        moves it into its place after, so a position read at the docking may be gone by the click."""
        last = [None]

        def settled():
            now = [i.centre for i in self.icons() if i.window == icon.window]
            same = now and now == last[0]
            last[0] = now
            return now[0] if same else None
        return wait_for(settled, 10, "the icon's place in the tray", interval=0.1)

    def _icon_pid(self, icon):
        return (self.session.prop(icon.window, "_NET_WM_PID") or [None])[0]

    def icons(self):
        """The client windows docked into the tray host's panel that are mapped (in stalonetray
        each inside a frame of its own, which has no class)."""
        panel = self.window()
        if panel is None:
            return []
        tree = self.session.tool("xwininfo", "-tree", "-id", hex(panel))
        icons = []
        for line in tree.splitlines():
            m = TREE_LINE.match(line)
            if not m:
                continue
            names = re.findall(r'"([^"]*)"', m.group(3))
            if len(names) != 2 or names[1].lower() == self.host.own_class:
                continue  # the host's own windows carry no class or its own
            window = int(m.group(2), 16)
            if not self.session.viewable(window):
                continue
            icons.append(DockedIcon(window, names[0], names[1], int(m.group(6)), int(m.group(7)),
                                    int(m.group(4)), int(m.group(5))))
        return icons
