"""The drag outline on two monitors of different scale (QT_SCREEN_SCALE_FACTORS), side by side on one
wide Xvfb screen split by RandR monitors: at every step of a drag exactly one outline, the rectangle
the window will land on in the device pixels of its monitor, with the 1-pixel dots on the screen's
checker; the window lands on the last one. On openbox the outline inverts the root window; under
picom, a compositing manager, it is the overlay. (Xfce's xfwm4 knows only monitors with an output,
and Xvfb has one: it moves every window onto it.)

Each case names the scales, a monitor to land the window on (by a drag from where it is) and then
a drag of six steps on that monitor. Steps are multiples of 6 device pixels, whole logical pixels at
every scale used."""
import os

from morvik import HEIGHT, WEDNESDAY, WIDTH, MorvikTestCase
from waiting import wait_for

SCREEN = (3200, 1024, 24)
STRIP = (100, 10)  # a point of the title strip, window coordinates (logical pixels)
STEPS = [(18 * i, 30 * i) for i in range(1, 7)]
# Generous: what the screen shows waits for the X server and, under picom, for its frames.
OUTLINE_TIMEOUT = 60

# Monitor A, the primary, and B right of it, as (name, x, y, width, height); each layout has the
# window start wholly on one monitor, centred on all of them together (a window manager may move a
# window that starts across the seam: xfwm4 does).
WIDE_RIGHT = [("A", 0, 0, 1280, 1024), ("B", 1280, 0, 1920, 1024)]
EVEN = [("A", 0, 0, 1280, 1024), ("B", 1280, 0, 1280, 1024)]
NARROW_RIGHT = [("A", 0, 0, 1280, 1024), ("B", 1280, 0, 1000, 1024)]
# (QT_SCREEN_SCALE_FACTORS, monitors, [(monitor, landing target or None to stay), ...]). The
# landing target is where the window's top-left goes in Qt's coordinates, which keep each monitor's
# top-left corner and divide its size by its scale.
CASES = [
    ("A=2;B=1", WIDE_RIGHT, [("B", None), ("A", (10, 10))]),
    ("A=1.5;B=1", WIDE_RIGHT, [("B", None), ("A", (10, 10))]),
    ("A=1;B=2", EVEN, [("A", None), ("B", (1290, 20))]),
    ("A=1;B=1.5", NARROW_RIGHT, [("A", None), ("B", (1290, 20))]),
]


def scales(factors):
    return {name: float(f) for name, f in (part.split("=") for part in factors.split(";"))}




def border(rect):
    x, y, w, h = rect
    pixels = set()
    for i in range(x, x + w):
        pixels |= {(i, y), (i, y + h - 1)}
    for j in range(y, y + h):
        pixels |= {(x, j), (x + w - 1, j)}
    return pixels


def outline_fault(before, during, rect, region, inverting):
    """None when during equals before inside region but for exactly one dotted outline of rect (in
    device pixels): its border's pixels whose x + y is even inverted (root) or white (overlay), the
    others untouched (root) or black (overlay). Else what is wrong, briefly."""
    rx, ry, rw, rh = region
    want = bytearray(before.rgba)
    for i, j in border(rect):
        if not (rx <= i < rx + rw and ry <= j < ry + rh):
            continue
        k = ((j - ry) * rw + (i - rx)) * 4
        even = (i + j) % 2 == 0
        if inverting:
            if even:
                want[k:k + 3] = bytes(255 - c for c in want[k:k + 3])
        else:
            want[k:k + 3] = b"\xff\xff\xff" if even else b"\0\0\0"
    stride, wrong, examples = rw * 4, 0, []
    for j in range(rh):
        a, b = want[j * stride:(j + 1) * stride], during.rgba[j * stride:(j + 1) * stride]
        if a == b:
            continue
        for i in range(rw):
            if a[i * 4:i * 4 + 3] != b[i * 4:i * 4 + 3]:
                wrong += 1
                if len(examples) < 4:
                    examples.append(((rx + i, ry + j), tuple(b[i * 4:i * 4 + 3]), tuple(a[i * 4:i * 4 + 3])))
    return None if not wrong else f"{wrong} pixels wrong for the outline at {rect}, e.g. {examples}"


def clip(region):
    x, y, w, h = region
    left, top = max(x, 0), max(y, 0)
    return (left, top, min(x + w, SCREEN[0]) - left, min(y + h, SCREEN[1]) - top)


class MixedScale:
    desktop = "openbox"

    @classmethod
    def setUpClass(cls):
        cls.session_options = {"desktop": cls.desktop, "screen": SCREEN, "monitors": WIDE_RIGHT}
        super().setUpClass()

    def inverting(self):
        return not self.session.xlib.selection_owner("_NET_WM_CM_S0")

    def settled(self, window, region):
        """The screen inside region once two pictures agree and the window shows its lime text."""
        s = self.session

        def still():
            first, second = s.screen_image(region), s.screen_image(region)
            if first.rgba != second.rgba:
                return None
            x, y, w, h = s.geometry(window)
            inner = clip((x, y, w, h))
            part = second.crop(inner[0] - region[0], inner[1] - region[1], inner[2], inner[3])
            lime = any(g > 160 and r < 100 and b < 100 for r, g, b, _ in part.colours())
            return second if lime else None
        return wait_for(still, 15, "the window drawn and the screen settled")

    def drag(self, window, scale, moves, expect):
        """Presses the strip, makes the moves (device pixels from the press) and checks the outline
        after each: expect(n, dx, dy) gives the rectangles one of which must show, none where only
        the last counts. Releases, and gives the region looked at, its picture before the drag and
        the last outline seen."""
        s = self.session
        x, y, w, h = s.geometry(window)
        start = (x + round(STRIP[0] * scale), y + round(STRIP[1] * scale))
        far = max(abs(dx) for dx, _ in moves), max(abs(dy) for _, dy in moves)
        region = clip((x - far[0] - 4, y - far[1] - 4, w + 2 * far[0] + 8, h + 2 * far[1] + 8))
        before = self.settled(window, region)
        s.move(*start)
        s.mouse_down(1)
        try:
            last = self.follow(region, before, start, moves, expect)
        finally:
            s.mouse_up(1)
        return region, before, last

    def follow(self, region, before, start, moves, expect):
        s = self.session
        inverting = self.inverting()
        fault, last = [None], None
        for n, (dx, dy) in enumerate([(0, 0)] + moves):
            if n:
                s.move(start[0] + dx, start[1] + dy)
            rects = expect(n, dx, dy)
            if not rects:
                continue

            def one_outline():
                nonlocal last
                now = seen[0] = s.screen_image(region)
                faults = [outline_fault(before, now, rect, region, inverting) for rect in rects]
                if None in faults:
                    last = rects[faults.index(None)]
                    return True
                fault[0] = min(faults, key=lambda f: int(f.split()[0]))
                return False
            seen = [None]
            try:
                # The program draws at once; under picom the screen shows it once the X server has
                # composited the frames it is given, which on a loaded machine took over 10 s.
                wait_for(one_outline, OUTLINE_TIMEOUT, f"exactly one outline at step {n}")
            except AssertionError as e:
                name = f"{self.id().rsplit('.', 1)[-1]}-{self.factors.replace(';', '_')}-step-{n}"
                s.screenshot(name + "-failure")
                # What the comparison saw: the region before the press and at the last look.
                before.save(os.path.join(s.artifacts, name + "-before.png"))
                seen[0].save(os.path.join(s.artifacts, name + "-seen.png"))
                # Where the X server has every window then (the overlay's edges among them).
                with open(os.path.join(s.artifacts, name + "-windows.txt"), "w") as f:
                    f.write(s.tool("xwininfo", "-root", "-tree", check=False))
                raise AssertionError(f"{e}, the pointer at {s.pointer()}: the nearest {fault[0]}") from None
        return last

    def monitor(self, name):
        return next(m for m in self.monitors if m[0] == name)

    def run_case(self, factors, route):
        s = self.session
        f = scales(factors)
        program, window, _ = self.start_morvik(WEDNESDAY, env={"QT_SCREEN_SCALE_FACTORS": factors})
        for name, target in route:
            with self.subTest(factors=factors, monitor=name):
                self.on_monitor(window, f, name, target)
        self.assertCleanStderr(program)
        s.stop_program(program)

    def on_monitor(self, window, f, name, target):
        """Lands the window on monitor name (target: see CASES), then drags it in six steps there."""
        s = self.session
        _, mx, my, mw, mh = self.monitor(name)
        size = (round(WIDTH * f[name]), round(HEIGHT * f[name]))
        if target is not None:
            # Onto the monitor by a drag: where the last outline stood, the window lands.
            x, y, _, _ = s.geometry(window)
            here = wait_for(lambda: self.scale_of(window), 10, "the window's scale")
            logical = (x - self.origin_of(window)[0]) / here + self.origin_of(window)[0], \
                (y - self.origin_of(window)[1]) / here + self.origin_of(window)[1]
            delta = (round((target[0] - logical[0]) * here), round((target[1] - logical[1]) * here))
            moves = [(delta[0] * i // 4, delta[1] * i // 4) for i in range(1, 5)]
            landing = (mx + round((target[0] - mx) * f[name]), my + round((target[1] - my) * f[name]))
            # Qt's logical place of a window across the seam between monitors of different
            # scale is rounded: the window may land a pixel off the place worked out here.
            near = [(landing[0] + i, landing[1] + j, *size) for i in (0, -1, 1) for j in (0, -1, 1)]
            _, _, last = self.drag(window, here, moves, lambda n, dx, dy: near if n == len(moves) else [])
            self.wait_landed(window, last)
        x, y, w, h = s.geometry(window)
        self.assertEqual(self.monitor_of(window)[0], name, f"the window {(x, y, w, h)} on monitor {name}")
        self.assertEqual((w, h), size, f"the window's size on monitor {name} at {f[name]}")
        self.assertTrue(mx <= x and x + w <= mx + mw and my <= y and y + h <= my + mh,
                        f"the window {(x, y, w, h)} wholly on monitor {name}")
        region, before, last = self.drag(window, f[name], STEPS,
                                         lambda n, dx, dy: [(x + dx, y + dy, w, h)])
        self.wait_landed(window, last)
        s.screenshot(f"{self.factors.replace(';', '_')}-on-{name}-after", region=region)

    def wait_landed(self, window, outline):
        seen = [None]

        def landed():
            seen[0] = self.session.geometry(window)
            return seen[0] == outline
        try:
            wait_for(landed, 10, f"the window to land on the outline {outline}")
        except AssertionError as e:
            raise AssertionError(f"{e}: it stands at {seen[0]}") from None

    def scale_of(self, window):
        """The scale of the monitor holding the window's centre, as Qt takes it."""
        return scales(self.factors)[self.monitor_of(window)[0]]

    def origin_of(self, window):
        return self.monitor_of(window)[1:3]

    def monitor_of(self, window):
        x, y, w, h = self.session.geometry(window)
        cx, cy = x + w // 2, y + h // 2
        return next(m for m in self.monitors if m[1] <= cx < m[1] + m[3] and m[2] <= cy < m[2] + m[4])

    def test_outline_on_each_monitor_at_each_scale(self):
        for factors, monitors, route in CASES:
            self.factors, self.monitors = factors, monitors
            self.session.set_monitors(monitors)
            self.run_case(factors, route)


class MixedScaleRoot(MixedScale, MorvikTestCase):
    desktop = "openbox"


class MixedScaleOverlay(MixedScale, MorvikTestCase):
    desktop = "openbox-picom"

