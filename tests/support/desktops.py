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

from tray import Tray
from waiting import wait_for

# name: (module, class), imported only when a session asks for that desktop.
DESKTOPS = {
    "openbox": ("desktops", "OpenboxDesktop"),
    "openbox-picom": ("desktops", "OpenboxPicomDesktop"),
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

    def wait_shown(self, window, timeout=15.0):
        """Waits until the pointer over a mapped window reaches it: on an X server at once."""

    def screenshot(self, path):
        """Saves a PNG of what the user sees at path."""
        self.session.tool("import", "-window", "root", path)

    def stop(self):
        """Ends what the session's own teardown would not; runs before it stops the processes."""

    def taskbar_entries(self, program, windows):
        """The entries the desktop's taskbar shows for program, each as a short description,
        once the desktop has taken in the given windows of it (None until then). On an X11
        window manager: the EWMH rule of libwnck, the library of xfce4-panel's window buttons."""
        return ewmh_taskbar_entries(self.session, program.pid, windows)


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


class OpenboxPicomDesktop(OpenboxDesktop):
    """openbox and trayer under picom, a compositing manager of its own (no shadows, no fading):
    root-window drawing does not show there. Unlike xfwm4 it leaves windows where they ask to be
    on monitors that RandR lists without an output (Xvfb has only one)."""

    name = "openbox-picom"

    def start_shell(self):
        s = self.session
        s.start_openbox()
        # Every frame painted whole: picom 12's xrender backend, painting only what it takes as
        # damaged, paints black the part of a window that moved translucent windows enclose
        # (the outline's edges round the main window); picom 9 does not.
        self.compositor = s.spawn(["picom", "--backend", "xrender", "--no-use-damage", "--config", "/dev/null"],
                                  name="picom")
        wait_for(lambda: s.xlib.selection_owner("_NET_WM_CM_S0"), 15, "picom to own the compositing selection")
        if s.with_tray:
            self.tray.start()


# Window types libwnck gives no entry at all, and those it leaves out when they are transient for
# a window that has one.
_NO_ENTRY_TYPES = {"_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_SPLASH"}
_OWNED_TYPES = {"_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_TOOLBAR",
                "_NET_WM_WINDOW_TYPE_MENU"}
_KNOWN_TYPES = _NO_ENTRY_TYPES | _OWNED_TYPES | {"_NET_WM_WINDOW_TYPE_NORMAL"}


def ewmh_taskbar_entries(session, pid, windows):
    """The windows of process pid that a taskbar of the EWMH desktop gives an entry, as
    "0x... title" (None while the window manager does not list all of windows): those in
    _NET_CLIENT_LIST without _NET_WM_STATE_SKIP_TASKBAR, of no desktop, dock or splash type, and
    no dialog, utility, toolbar or menu transient for a window with an entry (libwnck's rule)."""
    clients = session.client_list()
    if any(w not in clients for w in windows):
        return None

    def window_type(w):
        # The first type the taskbar knows; a window with none is normal.
        return next((t for t in session.prop(w, "_NET_WM_WINDOW_TYPE", "32a") or [] if t in _KNOWN_TYPES),
                    "_NET_WM_WINDOW_TYPE_NORMAL")

    def has_entry(w, depth=0):
        if "_NET_WM_STATE_SKIP_TASKBAR" in session.wm_state(w) or window_type(w) in _NO_ENTRY_TYPES:
            return False
        if window_type(w) in _OWNED_TYPES and depth < 8:
            owner = (session.prop(w, "WM_TRANSIENT_FOR", "32x") or [None])[0]
            if owner in clients and owner != w and has_entry(owner, depth + 1):
                return False
        return True
    return [f"{w:#x} {session.title(w)}" for w in clients
            if (session.prop(w, "_NET_WM_PID") or [None])[0] == pid and has_entry(w)]


def dbus_send(session, *args, system=False):
    """dbus-send --print-reply on the session's own bus (or its private system bus); gives stdout."""
    env = session.env()
    bus = "--system" if system else "--session"
    return session.tool("dbus-send", bus, "--print-reply", *args, env=env)


__all__ = ["DESKTOPS", "Desktop", "OpenboxDesktop", "OpenboxPicomDesktop", "make_desktop", "dbus_send",
           "ewmh_taskbar_entries", "wait_for"]
