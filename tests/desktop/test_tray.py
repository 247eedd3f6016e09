"""Tray mode under trayer, a real XEmbed tray host: the icon's menu, the ways back to the main
window and out of the program, a restarted tray host, and ends by signal and by close request."""
import os
import signal
import unittest

from morvik import FRIDAY, FRIDAY_EVENING, MorvikTestCase, due_minute, hours_minutes
from pictures import diff_region
from waiting import wait_for


def click(session, x, y, button=1, repeat=1):
    """A click at (x, y). Unlike the session's click, it does not wait for the pointer to move,
    which xdotool never sees end when the pointer is already there."""
    session.tool("xdotool", "mousemove", str(x), str(y), "click", "--repeat", str(repeat),
                 "--delay", "80", str(button))


class TrayMode(MorvikTestCase):

    # ----- helpers -----

    def icons_of(self, program):
        return self.session.tray.icons_of(program)

    def wait_icon(self, program):
        return wait_for(lambda: self.icons_of(program), 15, "the program's icon to dock in the tray")[0]

    def wait_no_icon(self, program):
        wait_for(lambda: not self.icons_of(program), 10, "the program's icon to leave the tray")

    def wait_no_morvik_icon(self, what):
        # The process has ended when wait() returns; the X server drops its windows once it has
        # read the closed connection, so the tray's view is waited for.
        wait_for(lambda: not [i for i in self.session.tray.icons() if i.res_class == "morvik"], 10, what)

    def open_menu(self, program, icon):
        s = self.session
        click(s, *icon.centre, button=3)
        return wait_for(lambda: s.mapped_windows(program.pid), 10, "the tray menu")[0]

    def controls_image(self, window):
        """The window above "ОК": title strip, sentence, day list and fields. (The button itself
        shows its focus frame only after keyboard use, which Qt forgets when the window hides.)"""
        x, y, w, _ = self.session.geometry(window)
        return self.session.screen_image().crop(x, y, w, 88)

    # ----- tests -----

    def test_menu_and_its_close_item(self):
        s = self.session
        program, window, _ = self.start_morvik(FRIDAY)
        icon = self.enter_tray_mode(program, window)
        self.assertEqual(icon.res_class, "morvik")

        # A single click does nothing; the menu that the right click opens after it shows that the
        # click has been handled by then.
        click(s, *icon.centre)
        menu = self.open_menu(program, icon)
        self.assertFalse(s.viewable(window), "a single click brought the window back")
        self.assertEqual([i.window for i in self.icons_of(program)], [icon.window])
        mx, my, mw, mh = s.geometry(menu)
        self.assertGreater(mh, 2 * 16, f"two items: {mw}x{mh}")
        s.screenshot("tray-menu", region=(min(mx, icon.x), 0, 1280 - min(mx, icon.x), my + mh + 4))

        # "Закрыть" is the second item.
        s.key("Down", "Down", "Return")
        self.assertEqual(program.wait(10), 0, "exit code after Закрыть")
        self.wait_no_morvik_icon("no icon left behind")
        self.assertCleanStderr(program)

    def test_ways_back_to_the_main_window(self):
        s = self.session

        def menu_item(program, icon):
            self.open_menu(program, icon)
            s.key("Down", "Return")  # "Изменить параметры", the first item

        def double_click(program, icon):
            click(s, *icon.centre, repeat=2)

        for name, way_back in (("Изменить параметры", menu_item), ("double-click", double_click)):
            with self.subTest(way=name):
                program, window, clock = self.start_morvik(FRIDAY_EVENING)
                # Due in today's next minute: it would fire if the timer kept running.
                due = due_minute(clock)
                self.type_entry(*hours_minutes(due), then=("Tab",))
                before = self.controls_image(window)
                s.key("Return")
                s.wait_gone(window)
                icon = self.wait_icon(program)

                way_back(program, icon)
                wait_for(lambda: s.viewable(window), 10, "the main window to come back")
                returned = clock.now()
                wait_for(lambda: window in s.client_list(), 10, "its taskbar entry to come back")
                s.wait_focus(window, 10, "the keyboard focus in the main window")
                self.wait_no_icon(program)
                self.assertLess(returned, due, "too slow to come back before the due minute")
                after = self.controls_image(window)
                before.save(os.path.join(s.artifacts, f"before-tray-{name}.png"))
                after.save(os.path.join(s.artifacts, f"back-from-tray-{name}.png"))
                self.assertIsNone(diff_region(after, before),
                                  "day or fields changed on the way back")

                # The estimate may run ahead: wait until the program's own clock has passed the minute.
                clock.wait_until(due + 60 + 2 + clock.ahead)
                self.assertEqual(s.poweroff_calls()[self.calls_before:], [],
                                 "the due minute passed with the window open: the timer must be off")
                # The focus is back on "ОК" and the entry unchanged: Return accepts it again.
                s.key("Return")
                s.wait_gone(window)
                self.wait_icon(program)
                s.stop_program(program)
                self.assertCleanStderr(program)

    def test_restarted_tray_host_gets_the_icon_only_in_tray_mode(self):
        s = self.session
        program, window, _ = self.start_morvik(FRIDAY)
        self.enter_tray_mode(program, window)
        s.tray.restart()
        self.wait_icon(program)
        s.tray.kill()  # as a crash would: no selection released, no icon handed back
        s.tray.start()
        self.wait_icon(program)
        s.stop_program(program)
        self.assertCleanStderr(program)

        probe_path = os.environ.get("MORVIK_QTPROBE", "")
        if not os.access(probe_path, os.X_OK):
            raise unittest.SkipTest("normal mode needs the harness's qtprobe ($MORVIK_QTPROBE)")
        program, window, _ = self.start_morvik(FRIDAY)
        # Another Qt program's icon re-docks as the new host appears: once it has, Morvik has
        # seen the same announcement.
        probe = self.start_program(probe_path, args=["--tray"])
        self.wait_icon(probe)
        s.tray.restart()
        self.wait_icon(probe)
        self.assertEqual(self.icons_of(program), [], "an icon docked in normal mode")
        self.assertTrue(s.viewable(window))
        # The new host takes the icon once tray mode is entered.
        s.activate(window)
        self.enter_tray_mode(program, window)
        self.assertCleanStderr(program)

    def test_sigterm_in_tray_mode(self):
        program, window, _ = self.start_morvik(FRIDAY)
        self.enter_tray_mode(program, window)
        program.send(signal.SIGTERM)
        self.assertEqual(program.wait(10), 0, "exit code after SIGTERM")
        self.wait_no_morvik_icon("no icon left behind after SIGTERM")
        self.assertCleanStderr(program)

    def test_close_request_in_normal_mode_hides_the_window(self):
        s = self.session
        program, window, _ = self.start_morvik(FRIDAY)
        s.close(window)
        s.wait_gone(window)
        self.assertTrue(program.running(), "Alt+F4 ended the program")
        self.assertEqual(s.mapped_windows(program.pid, toplevel=False), [], "nothing of it is shown")
        program.send(signal.SIGTERM)
        self.assertEqual(program.wait(10), 0)
        self.assertCleanStderr(program)
