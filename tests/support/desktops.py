#!/usr/bin/python3
"""The desktops a Session can run: what the user sees and what the program talks to.

A desktop starts, through its session's spawn() (own process group, stopped by pid), the display that
X clients use, the window manager and the notification area, and says how the user's screen is
photographed. The session starts, in this order: the private HOME and XDG folders, the session bus,
the mock logind on a private system bus, Desktop.start_display(), Desktop.start_shell().

Tray hosts are duck-typed objects with:
    start(), stop(), kill() (as a crash: nothing handed back), restart()
    icons_of(program)          the icons of that program the host shows now, each with .centre:
                               an (x, y) screen point X input can click, or None where it cannot
    restore(icon)              the user's primary way back on this host: on an XEmbed tray a left
                               double-click, on a StatusNotifierItem host its activation
    choose(icon, position, text)
                               opens the icon's menu the host's way and picks the item at position
                               (0 is the top) whose label is text; hosts that show the menu
                               themselves find it by text, others (an XEmbed icon's menu is the
                               program's own window) by position
"""

import xsession
from xsession import Tray, wait_for

# name: (module, class), imported only when a session asks for that desktop.
DESKTOPS = {
    "openbox": ("desktops", "OpenboxDesktop"),
    "xfce": ("desktop_xfce", "XfceDesktop"),
    "openbox-xfce4-panel": ("desktop_xfce", "OpenboxXfcePanelDesktop"),
    "kde": ("desktop_kde", "KdeDesktop"),
    "gnome": ("desktop_gnome", "GnomeDesktop"),
    "gnome-appindicator": ("desktop_gnome", "GnomeAppIndicatorDesktop"),
    "gnome-session": ("session_managers", "GnomeSessionDesktop"),
}


def make_desktop(name, session):
    if name not in DESKTOPS:
        raise ValueError(f"no desktop named {name!r}; known: {', '.join(DESKTOPS)}")
    module_name, class_name = DESKTOPS[name]
    module = __import__(module_name)
    return getattr(module, class_name)(session)


class Desktop:
    """The base: an X server and nothing else. Subclasses start what a user's desktop has."""

    name = "bare"
    # The program is an XWayland client of a Wayland compositor: the X root is not the screen.
    wayland = False
    # "xembed", "sni" or None: how the notification area, if there is one, takes the program's icon.
    tray_protocol = None

    def __init__(self, session):
        self.session = session
        self.tray = None

    def start_display(self):
        """Starts what X clients talk to and gives its DISPLAY."""
        raise NotImplementedError

    def start_shell(self):
        """Starts the window manager and the notification area, each answering when this returns."""

    def client_env(self, env):
        """The environment of a program started in the session."""
        return env

    def screenshot(self, path):
        """Saves a PNG of what the user sees at path."""
        self.session.tool("import", "-window", "root", path)

    def stop(self):
        """Ends what the session's own teardown would not; runs before it stops the processes."""


class OpenboxDesktop(Desktop):
    """Xvfb, openbox and, unless the session is without a tray, trayer (XEmbed)."""

    name = "openbox"
    tray_protocol = "xembed"

    def __init__(self, session):
        super().__init__(session)
        # A session without a tray still has trayer at hand for tests that start it later.
        self.tray = Tray(session)
        if not session.with_tray:
            self.tray_protocol = None

    def start_display(self):
        return self.session.start_xvfb()

    def start_shell(self):
        self.session.start_openbox()
        if self.session.with_tray:
            self.tray.start()


def dbus_send(session, *args, system=False):
    """dbus-send --print-reply on the session's own bus (or its private system bus); gives stdout."""
    env = session.env()
    bus = "--system" if system else "--session"
    return session.tool("dbus-send", bus, "--print-reply", *args, env=env)


__all__ = ["DESKTOPS", "Desktop", "OpenboxDesktop", "make_desktop", "dbus_send", "wait_for", "xsession"]
