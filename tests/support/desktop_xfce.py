#!/usr/bin/python3
"""Xfce (4.18, 4.20) on Xvfb: xfwm4 with its compositor, and xfce4-panel whose notification area (the
systray plugin, a process of its own) hosts StatusNotifierItem icons and, where no watcher is on the
session bus, XEmbed icons. The panel's configuration comes from xfconfd, started on the session bus
(nothing there is bus-activated), with a layout of our own written first: without one the panel takes
Debian's default (/etc/xdg/xfce4/panel/default.xml: two panels, launchers and a clock whose minute
change would show in screenshots); the first-run question comes only where that file is missing."""
import glob
import os
import re
import signal

from desktops import Desktop, dbus_send
from processes import child_commands
from tray import TREE_LINE, DockedIcon
from waiting import wait_for

XFCONFD = (sorted(glob.glob("/usr/lib/*/xfce4/xfconf/xfconfd")) or ["xfconfd"])[0]
WATCHER = "org.kde.StatusNotifierWatcher"
PANEL_HEIGHT = 26

# One panel along the top: the window buttons (the taskbar), room, and the notification area.
_PANEL_XML = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="icon-size" type="uint" value="16"/>
      <property name="size" type="uint" value="{height}"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
        <value type="int" value="3"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="tasklist"/>
    <property name="plugin-2" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-3" type="string" value="systray">
      <property name="square-icons" type="bool" value="true"/>
    </property>
  </property>
</channel>
"""


class XfceDesktop(Desktop):
    """Xvfb, xfconfd, xfwm4 --compositor=on and xfce4-panel with its systray plugin."""

    name = "xfce"
    tray_protocol = "sni"
    window_manager = "xfwm4"

    def __init__(self, session):
        super().__init__(session)
        self.wm = None
        self.xfconfd = None

    def start_display(self):
        return self.session.start_xvfb()

    def start_shell(self):
        s = self.session
        channel_dir = os.path.join(s.tmp, "config", "xfce4", "xfconf", "xfce-perchannel-xml")
        os.makedirs(channel_dir, exist_ok=True)
        with open(os.path.join(channel_dir, "xfce4-panel.xml"), "w") as f:
            f.write(_PANEL_XML.format(height=PANEL_HEIGHT))
        self.xfconfd = s.spawn([XFCONFD], name="xfconfd", env=self.shell_env())
        wait_for(lambda: bus_has_owner(s, "org.xfce.Xfconf"), 15, "xfconfd on the session bus")
        self.start_window_manager()
        self.tray = XfcePanelTray(s, self)
        self.tray.start()

    def start_window_manager(self):
        s = self.session
        self.wm = s.spawn(["xfwm4", "--compositor=on", "--sm-client-disable"], name="xfwm4",
                          env=self.shell_env())
        s.wm = self.wm
        wait_for(lambda: s.xlib.selection_owner("WM_S0") and s.xlib.selection_owner("_NET_WM_CM_S0")
                 and s.root_property("_NET_SUPPORTING_WM_CHECK"), 20,
                 "xfwm4 to own the screen and its compositing selection")
        wait_until_wm_answers(s)

    def shell_env(self):
        env = self.session.env()
        # No dconf service on this bus: GSettings keeps its values in memory instead of asking.
        env["GSETTINGS_BACKEND"] = "memory"
        return env

    def client_env(self, env):
        env["XDG_CURRENT_DESKTOP"] = "XFCE"
        return env


class OpenboxXfcePanelDesktop(XfceDesktop):
    """openbox (no compositor) with xfce4-panel's notification area."""

    name = "openbox-xfce4-panel"
    window_manager = "openbox"

    def start_window_manager(self):
        self.session.start_openbox()
        self.wm = self.session.wm

    def client_env(self, env):
        return env  # not an Xfce session: only its panel


def bus_has_owner(session, name):
    out = dbus_send(session, "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                    "org.freedesktop.DBus.NameHasOwner", f"string:{name}")
    return "boolean true" in out


def wait_until_wm_answers(session):
    """A window manager claims the screen before its event loop runs; only an answered request
    (a switch of workspaces and back) shows that it is listening."""
    def switched(desktop):
        session.tool("xdotool", "set_desktop", str(desktop))
        try:
            return wait_for(lambda: session.root_property("_NET_CURRENT_DESKTOP") == [desktop], 0.3)
        except AssertionError:
            return False
    for desktop in (1, 0):
        wait_for(lambda: switched(desktop), 15, f"the window manager to switch to workspace {desktop}")


class XfcePanelTray:
    """xfce4-panel as the tray host, with its systray plugin: StatusNotifierItem icons while its
    watcher is on the session bus (it brings its own), XEmbed icons otherwise."""

    def __init__(self, session, desktop):
        self.session = session
        self.desktop = desktop
        self.proc = None

    # ----- life cycle -----

    def start(self, timeout=30.0):
        s = self.session
        if self.proc is not None and self.proc.running():
            raise RuntimeError("xfce4-panel is running already")
        self.proc = s.spawn(["xfce4-panel", "--sm-client-disable"], name="xfce4-panel",
                            env=self.desktop.shell_env())
        wait_for(lambda: self.panel_window() and self.plugin_window() and self.owner()
                 and self.host_registered(), timeout,
                 "xfce4-panel to map its panel and its notification area to take icons")
        return self

    def stop(self):
        if self.proc is not None:
            self.proc.stop()
        wait_for(lambda: not self.owner() and not bus_has_owner(self.session, WATCHER), 10,
                 "the panel's tray selection and watcher to go")

    def kill(self):
        """Kills the panel and its plugin outright, as a crash: nothing is handed back."""
        if self.proc is not None and self.proc.running():
            for pid in [self.plugin_pid(), self.proc.pid]:
                if pid:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
            self.proc.wait(5)
        wait_for(lambda: not self.owner() and not bus_has_owner(self.session, WATCHER), 10,
                 "the panel's tray selection and watcher to go with it")

    def restart(self):
        self.stop()
        return self.start()

    # ----- what it shows -----

    def owner(self):
        """The window that owns the XEmbed tray selection of screen 0, or 0."""
        return self.session.xlib.selection_owner("_NET_SYSTEM_TRAY_S0")

    def host_registered(self):
        out = dbus_send(self.session, f"--dest={WATCHER}", "/StatusNotifierWatcher",
                        "org.freedesktop.DBus.Properties.Get", f"string:{WATCHER}",
                        "string:IsStatusNotifierHostRegistered")
        return "boolean true" in out

    def items(self):
        """The StatusNotifierItem services the watcher knows, e.g. ':1.7/StatusNotifierItem'."""
        try:
            out = dbus_send(self.session, f"--dest={WATCHER}", "/StatusNotifierWatcher",
                            "org.freedesktop.DBus.Properties.Get", f"string:{WATCHER}",
                            "string:RegisteredStatusNotifierItems")
        except Exception:
            return []
        return re.findall(r'string "([^"]+)"', out)

    def panel_window(self):
        if self.proc is None or not self.proc.running():
            return None
        found = [w for w in self.session.search(pid=self.proc.pid, toplevel=False)
                 if (self.session.wm_class(w) or ("", ""))[0] == "xfce4-panel"]
        return found[0] if found else None

    def plugin_pid(self):
        found = [pid for pid, argv in child_commands(self.proc.pid) if "systray" in " ".join(argv)] if self.proc else []
        return found[0] if found else None

    def plugin_window(self):
        pid = self.plugin_pid()
        if not pid:
            return None
        # The plug embedded into the panel, not a menu of the plugin's on the root.
        found = [w for w in self.session.search(pid=pid, toplevel=False) if self.session.frame(w) != w]
        return found[0] if found else None

    def watcher_pid(self):
        """The process that owns org.kde.StatusNotifierWatcher: the panel's systray plugin brings it."""
        return self._pid_of(WATCHER) if bus_has_owner(self.session, WATCHER) else None

    def icons_of(self, program):
        """The program's icons the panel shows now: its StatusNotifierItem buttons, or its XEmbed
        icons where it docked that way."""
        return [icon for icon in self.icons() if icon.pid == program.pid]

    def icons(self):
        """Every icon in the notification area, each with .pid, .centre and, for a
        StatusNotifierItem, .service and .menu (its dbusmenu object path)."""
        plug = self.plugin_window()
        if plug is None or not self.session.viewable(plug):
            return []
        px, py, pw, ph = self.session.geometry(plug)
        icons = self._xembed_icons(plug)
        items = []
        for entry in self.items():
            service, _, path = entry.partition("/")
            path = "/" + path if path else "/StatusNotifierItem"
            try:
                item_id = self._item_property(service, path, "Id")
                menu = self._item_property(service, path, "Menu")
                pid = self._pid_of(service)
            except Exception:
                continue  # gone meanwhile
            items.append((item_id, service, path, menu, pid))
        # An item the panel has not laid out yet has no place: its plug grows with each button.
        if items and pw >= len(items) * ph:
            # The buttons stand in the order of the plugin's list of known items, the XEmbed
            # icons after them, each square as high as the panel's row.
            known = self._known_items()
            items.sort(key=lambda i: known.index(i[0]) if i[0] in known else len(known))
            size = ph
            for n, (item_id, service, path, menu, pid) in enumerate(items):
                icon = DockedIcon(0, item_id, item_id, px + n * size, py, size, ph)
                icon.pid, icon.service, icon.path, icon.menu = pid, service, path, menu
                icons.append(icon)
        return icons

    def restore(self, icon):
        """A left click: the panel activates a StatusNotifierItem on it; an XEmbed icon gets the
        double-click the user gives there."""
        self.session.click(*icon.centre, repeat=1 if getattr(icon, "service", None) else 2)

    def choose(self, icon, position, text):
        """The right button opens the item's menu as the panel shows it (a GTK menu made from the
        item's dbusmenu); the item is found by its label there and picked with the keyboard."""
        s = self.session
        labels = self.menu_labels(icon) if getattr(icon, "service", None) else None
        if labels is not None:
            if text not in labels:
                raise AssertionError(f"no item {text!r} in the icon's menu {labels}")
            position = labels.index(text)
        before = set(s.search(pid=self.plugin_pid()) if labels is not None else [])
        s.click(*icon.centre, button=3)
        owner = self.plugin_pid() if labels is not None else icon.pid
        wait_for(lambda: set(s.search(pid=owner)) - before, 10, f"the menu holding {text!r}")
        s.key(*(["Down"] * (position + 1)), "Return")

    def menu_labels(self, icon):
        """The labels of the item's menu, top to bottom ([] for an item without one)."""
        if not icon.menu or icon.menu == "/NO_DBUSMENU":
            return []
        out = dbus_send(self.session, f"--dest={icon.service}", icon.menu, "com.canonical.dbusmenu.GetLayout",
                        "int32:0", "int32:1", "array:string:label")
        return re.findall(r'string "label"\s+variant\s+string "((?:[^"\\]|\\.)*)"', out)

    def _item_property(self, service, path, name):
        out = dbus_send(self.session, f"--dest={service}", path, "org.freedesktop.DBus.Properties.Get",
                        "string:org.kde.StatusNotifierItem", f"string:{name}")
        m = re.search(r'variant\s+(?:string|object path) "([^"]*)"', out)
        return m.group(1) if m else None

    def _pid_of(self, service):
        out = dbus_send(self.session, "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                        "org.freedesktop.DBus.GetConnectionUnixProcessID", f"string:{service}")
        return int(out.split("uint32")[1].split()[0])

    def _known_items(self):
        out = self.session.tool("xfconf-query", "-c", "xfce4-panel", "-p", "/plugins/plugin-3/known-items",
                                check=False, env={**self.desktop.shell_env(), "LANG": "C.UTF-8"})
        lines = [line.strip() for line in out.splitlines()]
        # The first line says how many values follow, in the user's language; then an empty line.
        return [line for line in lines[1:] if line]

    def _xembed_icons(self, plug):
        s = self.session
        icons = []
        for line in s.tool("xwininfo", "-tree", "-id", hex(plug)).splitlines():
            m = TREE_LINE.match(line)
            if not m:
                continue
            names = re.findall(r'"([^"]*)"', m.group(3))
            window = int(m.group(2), 16)
            if len(names) != 2 or window == plug or not s.viewable(window):
                continue
            pid = (s.prop(window, "_NET_WM_PID") or [None])[0]
            icon = DockedIcon(window, names[0], names[1], int(m.group(6)), int(m.group(7)),
                              int(m.group(4)), int(m.group(5)))
            icon.pid = pid
            icons.append(icon)
        return icons
