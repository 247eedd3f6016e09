"""The hints of the day list and the time fields under real desktops: they show when the pointer rests
on the control, in the desktop's own tool-tip look (colours, font, frame), as another program's
tool-tips with the same text look there, and go again by themselves."""
import os

from morvik import MorvikTestCase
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
# What lies around a hint in its artefact.
MARGIN = 16

# Qt's record of the pointer as each program sees it (enter, motion, leave), timed, among the
# artefacts with the programs' output: a hint waits for a motion over its control.
POINTER_LOG = {"QT_LOGGING_RULES": "qt.qpa.input.events=true",
               "QT_MESSAGE_PATTERN": "%{if-debug}%{time hh:mm:ss.zzz} %{endif}%{if-category}%{category}: %{endif}%{message}"}
POINTER_LINES = [r"^\d\d:\d\d:\d\d\.\d{3} qt\.qpa\.input\.events: "]

# The program's hint goes 2.5 s after it shows (the other program's tool-tip after 10 s), and on two
# loaded cores the test's reading of a hint's place and pictures can take longer. Both programs run
# on a clock five times slower than the real one: a hint comes 2.5 s after the pointer rests and
# shows for 12.5 s.
SLOW_FRIDAY = "@2026-12-18 10:00:00 x0.2"
SHOWS = 12.5


def inside(picture):
    return picture.crop(EDGE, EDGE, picture.width - 2 * EDGE, picture.height - 2 * EDGE)


class Hints:
    """Mixed into one test class per desktop."""

    @classmethod
    def setUpClass(cls):
        cls.probe_path = require_qtprobe()
        super().setUpClass()

    def start_morvik(self):
        program, window, _ = super().start_morvik(SLOW_FRIDAY, env=POINTER_LOG)
        return program, window

    def hint_over(self, program, window, x, y, name):
        """Rests the pointer at (x, y) on the screen; gives the hint's window and its picture, and
        keeps the picture with what lies around it as the artefact name."""
        s = self.session
        s.desktop.wait_shown(window)
        s.move(x, y)
        try:
            tip = wait_for(lambda: [t for t in s.mapped_windows(program.pid) if t != window], 30,
                           "the hint to show")[0]
        except AssertionError as e:
            s.screenshot(f"{name}-no-hint")
            raise AssertionError(f"{e}; the pointer at {s.pointer()}, on the program's display "
                                 f"{s.tool('xdotool', 'getmouselocation').strip()} (see {name}-no-hint.png "
                                 f"and {program.name}.stderr among the artefacts)") from None
        # A hint may be shown before its first paint has reached the screen, and the program's goes by
        # itself soon after: its place is read once, and all else from the pictures taken while it shows.
        place = s.geometry(tip)
        picture, around = wait_for(lambda: self.still(tip, place), SHOWS, "the hint's picture to settle")
        around.save(os.path.join(s.artifacts, name + ".png"))
        return tip, picture

    def still(self, tip, place):
        """The picture of the tip at place and of what lies around it, once two in a row are alike,
        show the tip, and the tip still shows after them."""
        s = self.session
        x, y, w, h = place
        sw, sh, _ = s.screen
        left, top = max(x - MARGIN, 0), max(y - MARGIN, 0)
        region = (left, top, min(x + w + MARGIN, sw) - left, min(y + h + MARGIN, sh) - top)
        a, b = s.screen_image(region), s.screen_image(region)
        if diff_region(a, b) is not None or not s.viewable(tip):
            return None
        shown = b.crop(x - left, y - top, w, h)
        if not s.desktop.wayland:
            # A compositing manager (xfwm4's) puts a new window on the screen a frame or more after
            # it is mapped, and until then two pictures of what lies beneath are alike too: they
            # count once the screen shows the tip's own contents.
            try:
                own = s.xlib.root_image(0, 0, w, h, window=tip)
            except OSError:  # the tip has gone meanwhile
                return None
            if diff_region(inside(shown), inside(own)) is not None:
                return None
        return shown, b

    def away(self, tip):
        s = self.session
        s.move(2, 2)
        s.wait_gone(tip, timeout=2 * SHOWS)

    def test_hints_look_like_the_desktops_tool_tips(self):
        s = self.session
        program, window = self.start_morvik()
        wx, wy, _, _ = s.geometry(window)
        ours = {}
        for control, (x, y), _ in HINTS:
            # Qt shows the tool-tips of the active window only.
            s.activate(window)
            wait_for(lambda: s.active_window() == window, 10, "the main window to be active")
            tip, ours[control] = self.hint_over(program, window, wx + x, wy + y, f"hint-{control.replace(' ', '-')}")
            self.away(tip)
        self.assertCleanStderr(program, POINTER_LINES)
        # The program's window stays above others: the other program comes once it has gone.
        s.stop_program(program)
        for control, _, text in HINTS:
            with self.subTest(control):
                probe = self.start_program(self.probe_path, args=["--window", "--hint", text, "--title", "tip"],
                                           faketime=SLOW_FRIDAY, env=POINTER_LOG)
                other = s.wait_window(pid=probe.pid)
                wait_for(lambda: s.active_window() == other, 10, "the other program's window to be active")
                ox, oy, ow, oh = s.geometry(other)
                tip, theirs = self.hint_over(probe, other, ox + ow // 2, oy + oh // 2,
                                             f"tool-tip-{control.replace(' ', '-')}")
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
        tip, _ = self.hint_over(program, window, wx + x, wy + y, "hint-by-itself")
        s.wait_gone(tip, timeout=2 * SHOWS)
        self.assertCleanStderr(program, POINTER_LINES)


class OnOpenboxWithTrayer(Hints, MorvikTestCase):
    session_options = {"desktop": "openbox"}


class OnXfce(Hints, MorvikTestCase):
    session_options = {"desktop": "xfce"}


class OnKde(Hints, MorvikTestCase):
    session_options = {"desktop": "kde"}

