"""Morvik in a desktop test, started and driven one way: MorvikTestCase starts the program and hands
it over only once its main window is viewable, active and holds the X keyboard focus; it types an
entry, takes the program into tray mode, and works out a due minute from the fake clock with one
margin. The constants here are the ones the tests share, each with one value."""
import collections
import time

from clock import FakeClock
from session import SCREEN
from testcase import DesktopTestCase, require_program, require_qtprobe
from waiting import wait_for

# ----- the program's windows -----

TITLE = "Morvik 1.01"
ABOUT_TITLE = "About Morvik 1.01"
WIDTH, HEIGHT = 570, 132
# Where the main window stands on the session's default screen: centred.
SCREEN_W, SCREEN_H = SCREEN[:2]
CENTRED = ((SCREEN_W - WIDTH) // 2, (SCREEN_H - HEIGHT) // 2)  # 355, 446
# Control rectangles inside the main window (x, y, width, height): the day list, the hours field,
# the minutes field.
COMBOBOX1 = (288, 40, 145, 28)
EDIT1 = (480, 40, 33, 28)
EDIT2 = (520, 40, 33, 28)
# Centres of the caption buttons in window coordinates: 20 x 23 at 549/529/509, 1.
BUTTON_X = {"x": (559, 12), "-": (539, 12), "?": (519, 12)}
BUTTON_RECT = {"x": (549, 1, 20, 23), "-": (529, 1, 20, 23), "?": (509, 1, 20, 23)}
# The tray icon's menu, as (position from the top, text).
MENU_RESTORE = (0, "Изменить параметры")
MENU_CLOSE = (1, "Закрыть")
# WM_STATE's states.
WITHDRAWN, NORMAL, ICONIC = 0, 1, 3

# ----- the clock -----

# A Wednesday morning at real speed: the day list preselects "среду"; nothing is due.
WEDNESDAY = "@2026-12-16 10:00:00"
# The same Wednesday ten times as fast, for a due minute on a Wednesday (see FRIDAY_EVENING).
WEDNESDAY_FAST = "@2026-12-16 10:00:00 x10"
# A Friday morning at real speed, for tests of windows and the tray that wait for no due minute.
FRIDAY = "@2026-12-18 10:00:00"
# A Friday evening, ten times as fast, for tests that wait for a due minute: an entry typed from
# the start is due at 22:31 or 22:32 (TYPING_MARGIN), still on Friday, which the day list
# preselects, and 22 is typed as a user types an hour. At x10 a program minute lasts 6 real
# seconds and the timer's tick comes every 5.5 s.
FRIDAY_EVENING = "@2026-12-18 22:29:10 x10"
RATE = 10
# The program's timer, in its seconds.
TICK = 55
# Program seconds (at x10) that the keys of an entry, and a way back from the tray after it, may
# take: the due minute lies 60 to 120 s ahead, at least 6 real seconds for about a dozen xdotool
# calls and waits, several times what they take on a loaded two-core machine.
TYPING_MARGIN = 60
# Real seconds the mock logind may take to log a call, as an allowance for the clock's estimate.
LOG_LATENCY = 0.5


def due_minute(clock, after=0):
    """The first whole minute (program time) that an entry typed from now on is in before: after
    TYPING_MARGIN program seconds, and after that many more (a timer's first tick)."""
    return (int(clock.now() + TYPING_MARGIN + after) // 60 + 1) * 60


def estimate_late(clock):
    """How late, in program seconds, the estimate of a logged request's time may be: never early, late
    by at most the clock's lead over the program and the log's latency."""
    return clock.ahead + LOG_LATENCY * clock.rate


def hours_minutes(fake):
    """The hour and the minute of a program time, as an entry gives them."""
    return time.gmtime(fake)[3:5]


class Started(collections.namedtuple("Started", "program window clock")):
    """Morvik as MorvikTestCase.start_morvik() leaves it: its process, its main window holding the
    keys, and the fake clock it runs by (None when it runs by the real one), seen running."""


class MorvikTestCase(DesktopTestCase):
    """A DesktopTestCase whose tests start Morvik: skipped while it is not built."""

    @classmethod
    def setUpClass(cls):
        cls.program_path = require_program()
        super().setUpClass()

    def start_morvik(self, faketime=FRIDAY, lang="ru_RU.UTF-8", env=None, faketime_file=None, pointer=None,
                     timeout=15):
        """Starts the program and waits until its main window is viewable, active, holds the
        keyboard focus and is shown by the compositor: the first key and the first click then reach it. faketime: the FAKETIME setting, None for the
        real clock; faketime_file: see Session.env; env: more of its environment; pointer: (x, y)
        to move the mouse to first, where no hint or hover edge can show in the pictures. Notes the
        logind calls so far in self.calls_before."""
        s = self.session
        self.calls_before = len(s.poweroff_calls()) if s.logind is not None else 0
        if pointer is not None:
            s.move(*pointer)
        program = self.start_program(self.program_path, lang=lang, faketime=faketime, env=env,
                                     faketime_file=faketime_file)
        clock = FakeClock(faketime, program.pid) if faketime else None
        window = s.wait_window(pid=program.pid, timeout=timeout)
        if clock is not None:
            clock.seen_running()
        s.wait_focus(window, timeout, "the keyboard focus in the main window")
        # A click that comes before KWin 6 paints the new window goes to what lay beneath.
        if s.desktop is not None:
            s.desktop.wait_shown(window, timeout)
        return Started(program, window, clock)

    def type_entry(self, hours, minutes, day_keys="", then=("Tab", "Return")):
        """From the focus on "ОК": Tab to the day list, where day_keys are typed (none: today's
        day, preselected, stays), Tab to the hours, Tab to the minutes, and then the keys of then:
        back to "ОК" and Return; ("Tab",) stops on "ОК", () in the minutes field."""
        s = self.session
        if day_keys:
            s.key("Tab")
            s.type_text(day_keys)
            s.screenshot(f"day-list-typed-{day_keys}", region=s.geometry(s.focused_window()))
            s.key("Tab")
        else:
            s.key("Tab", "Tab")
        s.type_text(str(hours))
        s.key("Tab")
        s.type_text(str(minutes))
        if then:
            s.key(*then)

    def enter_tray_mode(self, program, window, hours=3, minutes=0, timeout=20):
        """Types today's entry at hours:minutes into the main window and presses "ОК"; waits until
        the window has left the screen and the taskbar and the program's icon is in the
        notification area, and gives the icon."""
        s = self.session
        s.wait_focus(window, 10, "the keyboard focus in the main window")
        self.type_entry(hours, minutes)
        s.wait_gone(window)
        wait_for(lambda: window not in s.client_list(), 10, "the taskbar entry to go")
        return wait_for(lambda: s.tray.icons_of(program), timeout, "the program's icon in the notification area")[0]

    def requests_since_start(self, clock):
        """The PowerOff calls since start_morvik() as (the program's time by the estimate, args)."""
        return [(clock.at(t), args) for t, args in self.session.poweroff_calls()[self.calls_before:]]

    def requests_through_due_minute(self, clock, due):
        """Waits until the program's clock has left the due minute and what it asked then is logged;
        gives requests_since_start()."""
        clock.wait_until(due + 60 + estimate_late(clock) + 2)
        return self.requests_since_start(clock)

    def assertFiredInMinute(self, calls, due, clock):
        """One or two plain requests (the ticks come 55 s apart), each in the due minute."""
        shown = [f"{clock.text(t)} {a}" for t, a in calls]
        self.assertTrue(1 <= len(calls) <= 2, f"one or two requests in the due minute, not {shown}")
        late = estimate_late(clock)
        for t, args in calls:
            self.assertEqual(args, "False", "a plain, unforced request")
            self.assertTrue(due <= t < due + 60 + late,
                            f"request at {clock.text(t)}, outside the due minute {clock.text(due)} "
                            f"(estimate late by up to {late:.1f} s): {shown}")

    def wait_dialog(self, program, window, timeout=10):
        """Waits for a window of program's other than window (the error dialog over the main
        window) and until it holds the keyboard focus; gives it."""
        s = self.session
        dialog = wait_for(lambda: [w for w in s.mapped_windows(program.pid) if w != window], timeout,
                          "the error dialog")[0]
        s.wait_focus(dialog, timeout, "the keyboard focus in the error dialog")
        return dialog

    def cover(self, window, activate=False):
        """Another program's window (the harness's Qt probe) over the main window's place, activated
        if activate is true; gives (its process, its window)."""
        s = self.session
        probe = self.start_program(require_qtprobe(), args=["--window", "--title", "covering"])
        other = s.wait_window(pid=probe.pid)
        x, y, _, _ = s.geometry(window)
        s.tool("xdotool", "windowmove", "--sync", str(other), str(x + 40), str(y + 20))
        if activate:
            s.activate(other)
            wait_for(lambda: s.active_window() == other, 10, "the other window to become active")
        return probe, other
