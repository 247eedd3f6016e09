"""Pictures: RGBA images, as read from the X server or from files, and their comparison."""
import subprocess


class Image:
    """An RGBA image, 8 bits per channel, rows from the top."""

    def __init__(self, width, height, rgba):
        if len(rgba) != width * height * 4:
            raise ValueError("image data does not match its size")
        self.width, self.height, self.rgba = width, height, bytes(rgba)

    @classmethod
    def load(cls, path):
        size = subprocess.run(["identify", "-format", "%w %h", path + "[0]"], check=True,
                              capture_output=True, text=True).stdout.split()
        data = subprocess.run(["convert", path + "[0]", "-depth", "8", "-alpha", "on", "rgba:-"],
                              check=True, capture_output=True).stdout
        return cls(int(size[0]), int(size[1]), data)

    @classmethod
    def from_argb(cls, width, height, values):
        """From _NET_WM_ICON's data: one 32-bit ARGB value per pixel."""
        out = bytearray()
        for v in values:
            out += bytes(((v >> 16) & 255, (v >> 8) & 255, v & 255, (v >> 24) & 255))
        return cls(width, height, out)

    def pixel(self, x, y):
        i = (y * self.width + x) * 4
        return tuple(self.rgba[i:i + 4])

    def crop(self, x, y, width, height):
        if x < 0 or y < 0 or x + width > self.width or y + height > self.height:
            raise ValueError(f"crop {width}x{height}+{x}+{y} leaves the {self.width}x{self.height} image")
        rows = [self.rgba[((y + r) * self.width + x) * 4:((y + r) * self.width + x + width) * 4]
                for r in range(height)]
        return Image(width, height, b"".join(rows))

    def colours(self):
        """The distinct RGBA values, with their pixel counts."""
        counts = {}
        for i in range(0, len(self.rgba), 4):
            key = self.rgba[i:i + 4]
            counts[key] = counts.get(key, 0) + 1
        return {tuple(k): n for k, n in counts.items()}

    def save(self, path):
        subprocess.run(["convert", "-size", f"{self.width}x{self.height}", "-depth", "8", "rgba:-", path],
                       input=self.rgba, check=True)


def colour_class(r, g, b):
    """A coarse name for a pixel colour: enough to tell the owl's parts apart."""
    if max(r, g, b) < 60:
        return "black"
    if min(r, g, b) > 200:
        return "white"
    if b > 120 and b > r + 40 and b > g:
        return "blue"
    if r > 180 and 60 < g < 200 and b < 100:
        return "orange"
    return "other"


def diff_region(a, b, tolerance=0):
    """Compares two images of the same size. Gives None when they agree, else (count, (x, y, w, h)):
    the number of differing pixels and the box around them. A channel may differ by tolerance."""
    if (a.width, a.height) != (b.width, b.height):
        raise ValueError(f"sizes differ: {a.width}x{a.height} and {b.width}x{b.height}")
    stride = a.width * 4
    count, box = 0, None
    for y in range(a.height):
        ra, rb = a.rgba[y * stride:(y + 1) * stride], b.rgba[y * stride:(y + 1) * stride]
        if ra == rb:
            continue
        for x in range(a.width):
            pa, pb = ra[x * 4:x * 4 + 4], rb[x * 4:x * 4 + 4]
            if pa != pb and max(abs(p - q) for p, q in zip(pa, pb)) > tolerance:
                count += 1
                if box is None:
                    box = [x, y, x, y]
                else:
                    box = [min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y)]
    if not count:
        return None
    return count, (box[0], box[1], box[2] - box[0] + 1, box[3] - box[1] + 1)
