"""What the X server and the window manager say about windows, read with the X tools."""
import re

from pictures import Image
from waiting import wait_for


class Windows:
    """The window part of a Session: needs its tool()."""

    def search(self, res_class=None, res_name=None, name=None, pid=None, visible=True, toplevel=True):
        """Window ids matching every given condition exactly (res_class/res_name: the two parts of
        WM_CLASS; name: the title). visible: only viewable windows. toplevel: only windows the window
        manager manages or that sit on the root (menus), not those embedded elsewhere (tray icons)."""
        argv = ["xdotool", "search", "--all"]
        if visible:
            argv.append("--onlyvisible")
        if pid is not None:
            argv += ["--pid", str(pid)]
        # xdotool takes one pattern for all its text conditions, so it filters by one and we by the rest.
        if res_class is not None:
            argv += ["--class", "^" + re.escape(res_class) + "$"]
        elif res_name is not None:
            argv += ["--classname", "^" + re.escape(res_name) + "$"]
        elif name is not None:
            argv += ["--name", "^" + re.escape(name) + "$"]
        elif pid is None:
            argv += ["--name", ""]
        out = self.tool(*argv, check=False)
        clients = self.client_list() if toplevel else []
        found = []
        # xdotool may name a window twice (seen under GNOME's XWayland): each window counts once.
        for w in dict.fromkeys(int(x) for x in out.split()):
            cls = self.wm_class(w)
            if res_class is not None and (cls is None or cls[1] != res_class):
                continue
            if res_name is not None and (cls is None or cls[0] != res_name):
                continue
            if name is not None and self.title(w) != name:
                continue
            if toplevel and w not in clients and self.frame(w) != w:
                continue
            found.append(w)
        return found

    def wait_window(self, timeout=15.0, **conditions):
        """Waits for exactly one window matching search(**conditions) and gives its id."""
        def one():
            found = self.search(**conditions)
            if len(found) > 1:
                raise AssertionError(f"more than one window matches {conditions}: {found}")
            return found[0] if found else None
        return wait_for(one, timeout, f"a window with {conditions}")

    def wait_gone(self, window, timeout=10.0):
        wait_for(lambda: not self.viewable(window), timeout, f"window {window:#x} to disappear")

    def wait_managed(self, window, managed=True, timeout=10.0):
        """Waits until the window manager lists window in _NET_CLIENT_LIST (managed=False: no longer
        lists it). The X server maps and unmaps at once, the window manager follows when it has
        read the event: what xwininfo or the tray host sees says nothing yet about the list."""
        wait_for(lambda: (window in self.client_list()) == managed, timeout,
                 f"the window manager to {'list' if managed else 'drop'} window {window:#x}")

    def mapped_windows(self, pid, toplevel=True):
        """The viewable windows whose _NET_WM_PID is pid (with toplevel=False also its docked tray icons)."""
        return self.search(pid=pid, toplevel=toplevel)

    def client_list(self):
        """_NET_CLIENT_LIST: the windows openbox manages, oldest first."""
        return self.root_property("_NET_CLIENT_LIST") or []

    def viewable(self, window):
        out = self.tool("xwininfo", "-id", hex(window), check=False)
        return "Map State: IsViewable" in out

    def prop(self, window, name, fmt="32c"):
        """A property as a list of values (numbers, or atom names for fmt "32a"), a str for string
        formats, or None when the property is not set."""
        target = ["-root"] if window == "root" else ["-id", hex(window)]
        out = self.tool("xprop", *target, "-notype", "-f", name, fmt, "=$0+", name, check=False)
        line = out.strip()
        if not line.startswith(name + "="):
            return None
        value = line[len(name) + 1:]
        if fmt.endswith(("s", "u", "t")):
            strings = re.findall(r'"((?:[^"\\]|\\.)*)"', value)
            return bytes(strings[0], "utf-8").decode("unicode_escape").encode("latin-1").decode("utf-8") \
                if strings else ""
        if fmt.endswith("a"):
            return [v.strip() for v in value.split(",") if v.strip()]
        if fmt.endswith(("c", "i", "x")):
            return [int(v, 0) for v in value.replace(",", " ").split()]
        return value

    def root_property(self, name, fmt="32c"):
        return self.prop("root", name, fmt)

    def wm_state(self, window):
        """_NET_WM_STATE as atom names, e.g. ["_NET_WM_STATE_ABOVE"]."""
        return self.prop(window, "_NET_WM_STATE", "32a") or []

    def wm_class(self, window):
        """WM_CLASS as (res_name, res_class), or None."""
        out = self.tool("xprop", "-id", hex(window), "-notype", "WM_CLASS", check=False)
        names = re.findall(r'"([^"]*)"', out)
        return (names[0], names[1]) if len(names) >= 2 else None

    def title(self, window):
        """_NET_WM_NAME, or WM_NAME where that is not set."""
        net = self.prop(window, "_NET_WM_NAME", "8u")
        return net if net is not None else self.prop(window, "WM_NAME", "8s")

    def net_wm_icon(self, window):
        """The images of _NET_WM_ICON as {(width, height): Image}."""
        values = self.prop(window, "_NET_WM_ICON", "32c") or []
        images, i = {}, 0
        while i + 2 <= len(values):
            w, h = values[i], values[i + 1]
            data = values[i + 2:i + 2 + w * h]
            if w <= 0 or h <= 0 or len(data) != w * h:
                raise ValueError("malformed _NET_WM_ICON")
            images[(w, h)] = Image.from_argb(w, h, data)
            i += 2 + w * h
        return images

    def geometry(self, window):
        """(x, y, width, height) of the window itself, without frame, in root coordinates."""
        out = self.tool("xwininfo", "-id", hex(window))
        get = lambda key: int(re.search(rf"{key}:\s+(-?\d+)", out).group(1))  # noqa: E731
        return (get("Absolute upper-left X"), get("Absolute upper-left Y"), get("Width"), get("Height"))

    def frame(self, window):
        """The window manager's frame of window: its ancestor that is a child of the root."""
        current = window
        while True:
            out = self.tool("xwininfo", "-children", "-id", hex(current))
            root = int(re.search(r"Root window id: (0x[0-9a-f]+)", out).group(1), 16)
            parent = int(re.search(r"Parent window id: (0x[0-9a-f]+)", out).group(1), 16)
            if parent in (root, 0):
                return current
            current = parent

    def frame_geometry(self, window):
        """(x, y, width, height) of the window with its frame."""
        return self.geometry(self.frame(window))

    def frame_extents(self, window):
        """_NET_FRAME_EXTENTS as (left, right, top, bottom), or None."""
        values = self.prop(window, "_NET_FRAME_EXTENTS")
        return tuple(values) if values else None

    def focused_window(self):
        """The window with the keyboard focus (xdotool getwindowfocus)."""
        return int(self.tool("xdotool", "getwindowfocus", "-f").split()[0])

    def active_window(self):
        """_NET_ACTIVE_WINDOW, or None when no window is active."""
        values = self.root_property("_NET_ACTIVE_WINDOW")
        return values[0] if values and values[0] else None

    def wait_focus(self, window, timeout=10.0, what=None):
        """Waits until window is the active window and holds the X keyboard focus, where keys then
        go. A window manager marks a window active (_NET_ACTIVE_WINDOW) before the X server gives it
        the keys, and a key sent in between goes elsewhere: every wait before keys is this one."""
        wait_for(lambda: self.active_window() == window and self.focused_window() == window, timeout,
                 what or f"the keyboard focus in window {window:#x}")

    def activate(self, window):
        self.tool("xdotool", "windowactivate", "--sync", str(window))

    def close(self, window):
        """Activates window and presses Alt+F4: openbox then sends it WM_DELETE_WINDOW."""
        self.tool("xdotool", "windowactivate", "--sync", str(window))
        # openbox closes the window with the keyboard focus, which the X server may give it only
        # after the window manager has marked it active.
        try:
            wait_for(lambda: self.focused_window() == window, 10, "the keyboard focus in the window")
        except AssertionError:
            pass  # a window whose focus goes elsewhere (to a dialog over it) gets the keys as before
        self.tool("xdotool", "key", "--clearmodifiers", "alt+F4")

