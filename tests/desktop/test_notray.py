"""Tray mode where the desktop has no notification area when "ОК" is pressed (openbox without a tray
host): the window is iconified and keeps its taskbar button, the timer runs, bringing the window
back from a taskbar or pager acts as "Изменить параметры", and a tray host that starts later takes
the icon, after which the program is in tray mode as on any desktop with one; the same on GNOME
Shell when its AppIndicator extension is switched on later."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
from xsession import DesktopTestCase, FakeClock, require_program, wait_for  # noqa: E402

FRIDAY_EVENING = "@2026-12-18 22:29:10 x10"
# Fake seconds (at x10) an entry's keys take at most, with room for a loaded two-core machine.
TYPING_MARGIN = 40
ICONIC, WITHDRAWN = 3, 0


class WithoutNotificationArea(DesktopTestCase):
    session_options = {"tray": False}

    @classmethod
    def setUpClass(cls):
        cls.program_path = require_program()
        super().setUpClass()

    def tearDown(self):
        super().tearDown()
        if self.session.tray.proc is not None and self.session.tray.proc.running():
            self.session.tray.stop()

    # ----- helpers -----

    def start_morvik(self):
        s = self.session
        self.calls_before = len(s.poweroff_calls())
        program = self.start_program(self.program_path, faketime=FRIDAY_EVENING)
        window = s.wait_window(pid=program.pid)
        wait_for(lambda: s.active_window() == window, 15, "the main window to become active")
        return program, window

    def enter(self, program):
        """Types today's entry for the next minute but one and presses "ОК"; gives the due time."""
        s = self.session
        clock = FakeClock(FRIDAY_EVENING, program.pid)
        due = (int(clock.now() + TYPING_MARGIN) // 60 + 1) * 60
        hours, minutes = time.gmtime(due)[3:5]
        s.key("Tab", "Tab")
        s.type_text(str(hours))
        s.key("Tab")
        s.type_text(str(minutes))
        s.key("Tab", "Return")
        self.assertLess(clock.now(), due, "the entry was typed too slowly for its minute")
        return clock, due

    def wm_state(self, window):
        return (self.session.prop(window, "WM_STATE", "32c") or [None])[0]

    def wait_iconic_with_taskbar_button(self, window):
        s = self.session
        s.wait_gone(window)
        wait_for(lambda: self.wm_state(window) == ICONIC, 10, "WM_STATE Iconic")
        self.assertIn(window, s.client_list(), "the taskbar entry stays as the way back")

    def wait_back_active_above(self, window):
        s = self.session
        wait_for(lambda: s.viewable(window) and s.active_window() == window, 10, "the window to come back")
        wait_for(lambda: "_NET_WM_STATE_ABOVE" in s.wm_state(window), 10, "the window kept above again")
        self.assertIn(window, s.client_list())

    def requests_since_start(self):
        return self.session.poweroff_calls()[self.calls_before:]

    # ----- tests -----

    def test_taskbar_and_pager_bring_the_window_back_with_the_timer_off(self):
        s = self.session
        ways = {
            "activation (_NET_ACTIVE_WINDOW), as a taskbar or the overview":
                lambda window: s.activate(window),
            "a map request (ICCCM de-iconify), as a pager": lambda window: s.tool("xdotool", "windowmap", str(window)),
        }
        for name, way_back in ways.items():
            with self.subTest(way=name):
                program, window = self.start_morvik()
                clock, due = self.enter(program)
                self.wait_iconic_with_taskbar_button(window)
                way_back(window)
                self.wait_back_active_above(window)
                # As "Изменить параметры": the timer is off, the due minute passes unheeded.
                clock.wait_until(due + 62)
                self.assertEqual(self.requests_since_start(), [], "the timer must be off after the way back")
                self.assertTrue(s.viewable(window))
                self.assertCleanStderr(program)
                s.stop_program(program)
                self._programs.remove(program)

    def test_the_timer_runs_while_the_taskbar_button_waits(self):
        program, window = self.start_morvik()
        clock, due = self.enter(program)
        self.wait_iconic_with_taskbar_button(window)
        clock.wait_until(due + 62)
        calls = [(clock.at(t), args) for t, args in self.requests_since_start()]
        shown = [f"{clock.text(t)} {a}" for t, a in calls]
        self.assertTrue(1 <= len(calls) <= 2, f"one or two requests in the due minute, not {shown}")
        for t, args in calls:
            self.assertEqual(args, "False")
            self.assertTrue(due <= t < due + 60, f"a request outside the due minute: {shown}")
        self.assertEqual(self.wm_state(window), ICONIC)
        self.assertCleanStderr(program)

    def test_a_tray_host_that_comes_later_takes_the_icon_and_the_window_leaves_the_taskbar(self):
        s = self.session
        program, window = self.start_morvik()
        self.enter(program)
        self.wait_iconic_with_taskbar_button(window)
        s.tray.start()
        icon = wait_for(lambda: s.tray.icons_of(program), 20, "the icon docked in the new tray")[0]
        wait_for(lambda: window not in s.client_list(), 10, "the taskbar entry to go")
        wait_for(lambda: self.wm_state(window) in (WITHDRAWN, None), 10, "the window withdrawn")
        s.screenshot("docked-later")
        # From here on it is tray mode as any: the tray's way back, then a new "ОК" withdraws at once.
        s.tray.restore(icon)
        wait_for(lambda: not s.tray.icons_of(program), 10, "the icon to leave")
        self.wait_back_active_above(window)
        s.key("Return")
        s.wait_gone(window)
        wait_for(lambda: window not in s.client_list(), 10, "the taskbar entry to go at once")
        wait_for(lambda: s.tray.icons_of(program), 20, "the icon in the tray")
        self.assertCleanStderr(program)


class LaterAreaOnGnome(DesktopTestCase):
    """GNOME Shell without its AppIndicator extension at first: the taskbar button (the overview's
    entry) stays; the extension switched on later brings a notification area (its XEmbed tray, as
    the program chose XEmbed when no StatusNotifierItem host was there at its start), which takes
    the icon, and the window leaves the overview."""

    session_options = {"desktop": "gnome-appindicator"}

    @classmethod
    def setUpClass(cls):
        cls.program_path = require_program()
        super().setUpClass()

    def tearDown(self):
        super().tearDown()
        if not self.session.tray.registered():
            self.session.tray.start()

    def embedded_icons(self, program, window):
        """The program's windows embedded by a tray host: viewable, not managed, with XEmbed info."""
        s = self.session
        return [w for w in s.mapped_windows(program.pid, toplevel=False)
                if w != window and w not in s.client_list() and s.prop(w, "_XEMBED_INFO") is not None]

    def test_the_extension_switched_on_later_takes_the_icon(self):
        s = self.session
        s.tray.stop()
        program = self.start_program(self.program_path, faketime=FRIDAY_EVENING)
        window = s.wait_window(pid=program.pid)
        wait_for(lambda: s.active_window() == window, 15, "the main window to become active")
        s.key("Tab", "Tab")
        s.type_text("3")
        s.key("Tab")
        s.type_text("0")
        s.key("Tab", "Return")
        wait_for(lambda: (s.prop(window, "WM_STATE", "32c") or [None])[0] == ICONIC, 10, "WM_STATE Iconic")
        self.assertIn(window, s.client_list(), "the overview's entry stays as the way back")
        self.assertEqual(self.embedded_icons(program, window), [])
        s.tray.start()
        wait_for(lambda: window not in s.client_list(), 15, "the window to leave the overview")
        wait_for(lambda: self.embedded_icons(program, window), 15, "the icon embedded in the new area")
        s.screenshot("icon-in-the-top-bar", region=(980, 0, 300, 32))
        self.assertCleanStderr(program)


if __name__ == "__main__":
    import unittest
    unittest.main()
