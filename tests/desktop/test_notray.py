"""Tray mode where the desktop has no notification area when "ОК" is pressed (openbox without a tray
host): the window is iconified and keeps its taskbar button, the timer runs, bringing the window
back from a taskbar or pager acts as "Изменить параметры", and a tray host that starts later takes
the icon, after which the program is in tray mode as on any desktop with one; the same on GNOME
Shell when its AppIndicator extension is switched on later."""
from morvik import FRIDAY_EVENING, ICONIC, WITHDRAWN, MorvikTestCase, due_minute, hours_minutes
from waiting import wait_for


class WithoutNotificationArea(MorvikTestCase):
    session_options = {"tray": False}

    def tearDown(self):
        super().tearDown()
        if self.session.tray.proc is not None and self.session.tray.proc.running():
            self.session.tray.stop()

    # ----- helpers -----

    def enter(self, clock):
        """Types today's entry for the next minute but one and presses "ОК"; gives the due time."""
        due = due_minute(clock)
        self.type_entry(*hours_minutes(due))
        self.assertLess(clock.now(), due, "the entry was typed too slowly for its minute")
        return due

    def wm_state(self, window):
        return (self.session.prop(window, "WM_STATE", "32c") or [None])[0]

    def wait_iconic_with_taskbar_button(self, window):
        s = self.session
        s.wait_gone(window)
        wait_for(lambda: self.wm_state(window) == ICONIC, 10, "WM_STATE Iconic")
        self.assertIn(window, s.client_list(), "the taskbar entry stays as the way back")

    def wait_back_active_above(self, window):
        s = self.session
        wait_for(lambda: s.viewable(window), 10, "the window to come back")
        s.wait_focus(window, 10, "the keyboard focus in the window come back")
        wait_for(lambda: "_NET_WM_STATE_ABOVE" in s.wm_state(window), 10, "the window kept above again")
        self.assertIn(window, s.client_list())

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
                program, window, clock = self.start_morvik(FRIDAY_EVENING)
                due = self.enter(clock)
                self.wait_iconic_with_taskbar_button(window)
                way_back(window)
                self.wait_back_active_above(window)
                # As "Изменить параметры": the timer is off, the due minute passes unheeded.
                self.assertEqual(self.requests_through_due_minute(clock, due), [],
                                 "the timer must be off after the way back")
                self.assertTrue(s.viewable(window))
                self.assertCleanStderr(program)
                s.stop_program(program)
                self._programs.remove(program)

    def test_the_timer_runs_while_the_taskbar_button_waits(self):
        program, window, clock = self.start_morvik(FRIDAY_EVENING)
        due = self.enter(clock)
        self.wait_iconic_with_taskbar_button(window)
        self.assertFiredInMinute(self.requests_through_due_minute(clock, due), due, clock)
        self.assertEqual(self.wm_state(window), ICONIC)
        self.assertCleanStderr(program)

    def test_a_tray_host_that_comes_later_takes_the_icon_and_the_window_leaves_the_taskbar(self):
        s = self.session
        program, window, clock = self.start_morvik(FRIDAY_EVENING)
        self.enter(clock)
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


class LaterAreaOnGnome(MorvikTestCase):
    """GNOME Shell without its AppIndicator extension at first: the taskbar button (the overview's
    entry) stays; the extension switched on later brings a notification area (its XEmbed tray, as
    the program chose XEmbed when no StatusNotifierItem host was there at its start), which takes
    the icon, and the window leaves the overview."""

    session_options = {"desktop": "gnome-appindicator"}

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
        program, window, _ = self.start_morvik(FRIDAY_EVENING)
        self.type_entry(3, 0)
        wait_for(lambda: (s.prop(window, "WM_STATE", "32c") or [None])[0] == ICONIC, 10, "WM_STATE Iconic")
        self.assertIn(window, s.client_list(), "the overview's entry stays as the way back")
        self.assertEqual(self.embedded_icons(program, window), [])
        s.tray.start()
        wait_for(lambda: window not in s.client_list(), 15, "the window to leave the overview")
        wait_for(lambda: self.embedded_icons(program, window), 15, "the icon embedded in the new area")
        s.screenshot("icon-in-the-top-bar", region=(980, 0, 300, 32))
        self.assertCleanStderr(program)

