"""Pictures of what the user sees."""
import os

from pictures import Image


class Screen:
    """The screen part of a Session: needs its artifacts, desktop, screen and xlib."""

    def screenshot(self, name, region=None):
        """Saves the screen (or region (x, y, w, h) of it) as artifacts/<session>/<name>.png."""
        path = os.path.join(self.artifacts, name if name.endswith(".png") else name + ".png")
        if self.desktop is not None and self.desktop.wayland:
            # The compositor's picture: under Wayland the X root is not what the user sees.
            self.desktop.screenshot(path)
            if region:
                x, y, w, h = region
                Image.load(path).crop(x, y, w, h).save(path)
            return path
        self.screen_image(region).save(path)
        return path

    def screen_image(self, region=None):
        """The screen (or region (x, y, w, h) of it, clipped to the screen) as an Image, read from
        the X server in a few milliseconds."""
        if self.desktop is not None and self.desktop.wayland:
            # KWin's picture comes as pixels (from its output's X server on Plasma 6): no file in
            # between, whose writing and reading took seconds on a loaded machine.
            capture = getattr(self.desktop, "capture", None)
            if capture is None:
                return Image.load(self.screenshot("_current", region))
            image = capture()
            return image.crop(*region) if region else image
        w, h, _ = self.screen
        x, y, rw, rh = region or (0, 0, w, h)
        left, top = max(x, 0), max(y, 0)
        right, bottom = min(x + rw, w), min(y + rh, h)
        if right <= left or bottom <= top:
            raise ValueError(f"region {region} lies off the {w}x{h} screen")
        return self.xlib.root_image(left, top, right - left, bottom - top)

