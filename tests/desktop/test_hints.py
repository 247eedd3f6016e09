"""The hints of the day list and the time fields under real desktops: they show when the pointer rests
on the control, in the desktop's own tool-tip look (colours, font, frame), as another program's
tool-tips with the same text look there, and go again by themselves."""
from morvik import FRIDAY, MorvikTestCase
from pictures import diff_region
from testcase import require_qtprobe
from waiting import wait_for

# Where the pointer rests, inside the main window's client area, and the control's hint.
HINTS = [
    ("the day list", (348, 54), "Выберите день недели"),
    ("the hours field", (496, 54), "часы"),
    ("the minutes field", (536, 54), "минуты"),
]


# Plasma's tool-tips have rounded, translucent edges, where what lies beneath shows through: the
# pictures are compared inside them.
EDGE = 6


def inside(picture):
    return picture.crop(EDGE, EDGE, picture.width - 2 * EDGE, picture.height - 2 * EDGE)


class Hints:
    """Mixed into one test class per desktop."""

    @classmethod
    def setUpClass(cls):
        cls.probe_path = require_qtprobe()
        super().setUpClass()

    def start_morvik(self):
        program, window, _ = super().start_morvik(FRIDAY)
        return program, window

    def hint_over(self, program, window, x, y):
        """Rests the pointer at (x, y) on the screen; gives the hint's window and its picture."""
        s = self.session
        s.move(x, y)
        tip = wait_for(lambda: [t for t in s.mapped_windows(program.pid) if t != window], 10,
                       "the hint to show")[0]
        # A hint may be shown before its first paint has reached the screen.
        picture = wait_for(lambda: self.still(tip), 10, "the hint's picture to settle")
        return tip, picture

    def still(self, window):
        s = self.session
        a = s.screen_image(s.geometry(window))
        b = s.screen_image(s.geometry(window))
        return a if (a.width, a.height) == (b.width, b.height) and diff_region(a, b) is None else None

    def away(self, tip):
        s = self.session
        s.move(2, 2)
        s.wait_gone(tip)

    def test_hints_look_like_the_desktops_tool_tips(self):
        s = self.session
        program, window = self.start_morvik()
        wx, wy, _, _ = s.geometry(window)
        ours = {}
        for control, (x, y), _ in HINTS:
            # Qt shows the tool-tips of the active window only.
            s.activate(window)
            wait_for(lambda: s.active_window() == window, 10, "the main window to be active")
            tip, ours[control] = self.hint_over(program, window, wx + x, wy + y)
            s.screenshot(f"hint-{control.replace(' ', '-')}", self.around(tip))
            self.away(tip)
        self.assertCleanStderr(program)
        # The program's window stays above others: the other program comes once it has gone.
        s.stop_program(program)
        for control, _, text in HINTS:
            with self.subTest(control):
                probe = self.start_program(self.probe_path, args=["--window", "--hint", text, "--title", "tip"])
                other = s.wait_window(pid=probe.pid)
                wait_for(lambda: s.active_window() == other, 10, "the other program's window to be active")
                ox, oy, ow, oh = s.geometry(other)
                tip, theirs = self.hint_over(probe, other, ox + ow // 2, oy + oh // 2)
                s.screenshot(f"tool-tip-{control.replace(' ', '-')}", self.around(tip))
                self.away(tip)
                s.stop_program(probe)
                self.assertEqual((ours[control].width, ours[control].height), (theirs.width, theirs.height),
                                 f"{control}'s hint is not the size of the desktop's tool-tip with its text")
                self.assertIsNone(diff_region(inside(ours[control]), inside(theirs)),
                                  f"{control}'s hint is not drawn as the desktop's tool-tip with its text")

    def test_a_hint_goes_by_itself(self):
        s = self.session
        program, window = self.start_morvik()
        wx, wy, _, _ = s.geometry(window)
        _, (x, y), _ = HINTS[1]
        tip, _ = self.hint_over(program, window, wx + x, wy + y)
        s.wait_gone(tip, timeout=15)
        self.assertCleanStderr(program)

    def around(self, window):
        x, y, w, h = self.session.geometry(window)
        return x - 16, y - 16, w + 32, h + 32


class OnOpenboxWithTrayer(Hints, MorvikTestCase):
    session_options = {"desktop": "openbox"}


class OnXfce(Hints, MorvikTestCase):
    session_options = {"desktop": "xfce"}


class OnKde(Hints, MorvikTestCase):
    session_options = {"desktop": "kde"}

