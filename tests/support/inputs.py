"""The user's keyboard and mouse, driven with xdotool."""


class Inputs:
    """The input part of a Session: needs its tool() and desktop."""

    def pointer_tool(self, *argv):
        """Runs a pointer tool where the user's mouse is: the X display, or the display a nested
        compositor takes its input from (desktop.pointer_display), which passes it on as a mouse's."""
        display = getattr(self.desktop, "pointer_display", None)
        return self.tool(*argv, env=dict(self.env(), DISPLAY=display) if display else None)

    def pointer(self):
        """Where the pointer is, as (x, y) on the screen."""
        out = self.pointer_tool("xdotool", "getmouselocation", "--shell")
        where = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(where["X"]), int(where["Y"])

    def move(self, x, y):
        # --sync waits for the pointer to arrive, which never happens when it is there already.
        if self.pointer() != (x, y):
            self.pointer_tool("xdotool", "mousemove", "--sync", str(x), str(y))

    def click(self, x, y, button=1, repeat=1):
        self.move(x, y)
        self.pointer_tool("xdotool", "click", "--repeat", str(repeat), "--delay", "80", str(button))

    def mouse_down(self, button=1):
        self.pointer_tool("xdotool", "mousedown", str(button))

    def mouse_up(self, button=1):
        self.pointer_tool("xdotool", "mouseup", str(button))

    def key(self, *keys):
        """Key presses (xdotool key names) to the focused window."""
        self.tool("xdotool", "key", "--clearmodifiers", "--delay", "40", *keys)

    def type_text(self, text):
        self.tool("xdotool", "type", "--clearmodifiers", "--delay", "40", text)

    def bind_letters(self, letters):
        """Gives each letter a keycode of its own in the session's keyboard map. xdotool would
        otherwise bind a spare keycode for each letter it types and unbind it right after, and a
        program that reads the changed map too late (on a loaded machine) sees some of those keys
        as no letter at all."""
        out = self.tool("xmodmap", "-pke")
        free = [int(line.split()[1]) for line in out.splitlines() if line.strip().endswith("=")]
        free = [code for code in free if code > 8]
        if len(free) < len(letters):
            raise RuntimeError(f"only {len(free)} spare keycodes for {len(letters)} letters")
        exprs = []
        for code, letter in zip(free, letters):
            exprs += ["-e", f"keycode {code} = U{ord(letter):04X}"]
        self.tool("xmodmap", *exprs)
