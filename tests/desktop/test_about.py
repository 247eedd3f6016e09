"""The about window, opened by the main window's "?" in a real X session: its place above the
disabled main window, its text, the mail link through the desktop's handler, and the ways it
closes and minimizes (with a taskbar entry of its own only while minimized)."""
import os

from desktops import ewmh_taskbar_entries
from morvik import ABOUT_TITLE, BUTTON_X, CENTRED, HEIGHT, ICONIC, SCREEN_H, SCREEN_W, WIDTH, MorvikTestCase
from test_titlebar import MainWindowDriver
from text_ink import Text, blue, cut_texts, lime
from waiting import wait_for

CLIENT = (572, 522)
TARGET = "mailto:morvik@example.org"
# The main window, dragged up out of the way of the centred about window (frame 240..783 high).
UP = (CENTRED[0], 40)
# The text block: 22 lines of 20 pixels from 64, 16; the address below it at 216, 472.
TEXT_LEFT, TEXT_TOP, LINE_HEIGHT, LINES = 64, 16, 20, 22
EMPTY_LINES = {10, 12, 19, 21}
ADDRESS = (216, 472)
# The text's block as the window was laid out for it, and the address, sized to its text, with the
# rest of the window to its right.
ABOUT_TEXTS = (
    Text("the about text", (TEXT_LEFT, TEXT_TOP, 458, LINES * LINE_HEIGHT), lime),
    Text("the address", (*ADDRESS, CLIENT[0] - ADDRESS[0], 24), blue),
)

# Where a user reaches an xdg-open that reports how it ended, for the case of no mail program.
_XDG_OPEN_SHIM = """#!/bin/sh
/usr/bin/xdg-open "$@"
printf '%s %s\\n' "$?" "$*" >> '{log}'
"""


def is_lime(p):
    return p[1] > 160 and p[0] < 100 and p[2] < 100


def is_blue(p):
    return p[2] > 160 and p[0] < 100 and p[1] < 100


class AboutWindow(MainWindowDriver, MorvikTestCase):

    def start_with_room(self, env=None):
        """The program with its main window dragged up, so that the about window leaves it in view."""
        s = self.session
        program, window = self.start_settled(env)
        wx, wy = CENTRED
        self.drag((wx + 100, wy + 10), (UP[0] + 100, UP[1] + 10))
        wait_for(lambda: s.geometry(window)[:2] == UP, 5, "the main window to move up")
        s.move(UP[0] + 100, UP[1] + 300)
        # The session's mail handler log runs on across the tests of the class.
        self.mail_before = len(s.mail_calls())
        return program, window

    def open_about(self, program, window):
        s = self.session
        x, y, _, _ = s.geometry(window)
        s.click(x + BUTTON_X["?"][0], y + BUTTON_X["?"][1])
        about = s.wait_window(pid=program.pid, name=ABOUT_TITLE)
        s.wait_focus(about, 5, "the keyboard focus in the about window")
        s.move(x + 100, y + 300)
        return about

    def click_address(self, about):
        x, y, _, _ = self.session.geometry(about)
        self.session.click(x + ADDRESS[0] + 40, y + ADDRESS[1] + 11)

    def wait_mail_calls(self, count):
        """Waits for count calls of the mail handler since the program started; gives them."""
        def calls():
            new = self.session.mail_calls()[self.mail_before:]
            return new if len(new) == count else None
        return wait_for(calls, 10, f"{count} call(s) of the mail handler")

    def frame_button(self, about, which):
        """The centre of a button of openbox's title bar (iconify, maximize, close from the right)."""
        fx, fy, fw, _ = self.session.frame_geometry(about)
        return fx + fw - {"close": 11, "maximize": 27, "iconify": 43}[which], fy + 10

    def test_opens_centred_and_above_the_main_window_which_takes_no_input(self):
        s = self.session
        program, window = self.start_with_room()
        self.enter_fields(window)
        before = self.state_picture(window)  # the focus moved on to "ОК"
        s.key("shift+Tab")                   # and back to the minutes field
        s.key("End")

        about = self.open_about(program, window)
        x, y, w, h = s.geometry(about)
        self.assertEqual((w, h), CLIENT)
        left, right, top, bottom = s.frame_extents(about)
        self.assertGreater(top, 0, "framed: a title bar")
        fx, fy, fw, fh = s.frame_geometry(about)
        self.assertEqual((fx, fy), ((SCREEN_W - fw) // 2, (SCREEN_H - fh) // 2), "the frame centred")
        self.assertEqual(s.title(about), ABOUT_TITLE)
        wait_for(lambda: "_NET_WM_STATE_ABOVE" not in s.wm_state(window), 5, "the main window to leave the top")
        self.assertNotIn("_NET_WM_STATE_ABOVE", s.wm_state(about), "a normal window")
        stacking = s.root_property("_NET_CLIENT_LIST_STACKING")
        self.assertGreater(stacking.index(about), stacking.index(window), "the about window above")

        # Clicks and keys on the main window go nowhere: a click in the hours field, typing, "x".
        region = (*UP, WIDTH, HEIGHT)
        main_before = self.shot().crop(*region)
        s.click(UP[0] + 496, UP[1] + 54)
        s.type_text("7")
        s.click(UP[0] + BUTTON_X["x"][0], UP[1] + BUTTON_X["x"][1])
        # The program handles its input in order: once the address click shows, the rest is done.
        self.click_address(about)
        self.wait_mail_calls(1)
        self.assertTrue(program.running(), "\"x\" on the disabled main window ended the program")
        self.assertEqual(self.shot().crop(*region).rgba, main_before.rgba, "the main window changed")
        self.assertTrue(s.viewable(about))

        s.close(about)
        s.wait_gone(about)
        wait_for(lambda: "_NET_WM_STATE_ABOVE" in s.wm_state(window), 5, "the main window on top again")
        s.wait_focus(window, 5, "the keyboard focus in the main window again")
        # Day, fields and focus as before: Tab from the minutes field gives the same picture.
        picture = self.state_picture(window)
        if picture.rgba != before.rgba:
            picture.save(os.path.join(s.artifacts, "after-about.png"))
            before.save(os.path.join(s.artifacts, "before-about.png"))
            self.fail("the main window differs after the about window (see *-about.png)")
        self.assertCleanStderr(program)

    def test_shows_the_22_lines_and_the_address(self):
        s = self.session
        program, window = self.start_with_room()
        about = self.open_about(program, window)
        x, y, w, h = s.geometry(about)
        client = self.wait_still((x, y, w, h)).crop(x, y, w, h)
        client.save(os.path.join(s.artifacts, "about-window.png"))
        # Every line inside the block, the address inside the window, none cut off.
        self.assertEqual(cut_texts(client, ABOUT_TEXTS), [], "texts not whole (see about-window.png)")
        lime = [(i, j) for j in range(h) for i in range(w) if is_lime(client.pixel(i, j))]
        blue = [(i, j) for j in range(h) for i in range(w) if is_blue(client.pixel(i, j))]
        self.assertTrue(lime and blue)
        # The text lies in its block: 440 pixels high from 16, from 64 to at most 458 wide.
        self.assertGreaterEqual(min(i for i, _ in lime), TEXT_LEFT)
        self.assertLess(max(i for i, _ in lime), TEXT_LEFT + 458)
        self.assertGreaterEqual(min(j for _, j in lime), TEXT_TOP)
        self.assertLess(max(j for _, j in lime), TEXT_TOP + LINES * LINE_HEIGHT)
        # One line per 20-pixel band, none wrapped: text in every band but the four empty ones.
        rows = {j for _, j in lime}
        with_text = {n for n in range(1, LINES + 1)
                     if any(TEXT_TOP + (n - 1) * LINE_HEIGHT <= j < TEXT_TOP + n * LINE_HEIGHT for j in rows)}
        self.assertEqual(with_text, set(range(1, LINES + 1)) - EMPTY_LINES)
        # Line 1 begins with the asterisks at the block's left; line 9 ("параметры.") is short.
        band = lambda n: [i for i, j in lime if TEXT_TOP + (n - 1) * LINE_HEIGHT <= j < TEXT_TOP + n * LINE_HEIGHT]  # noqa: E731
        self.assertLess(min(band(1)), TEXT_LEFT + 3)
        self.assertLess(max(band(9)) - TEXT_LEFT, 120)
        # The address in blue below, from 216, 472, on one line.
        self.assertGreaterEqual(min(i for i, _ in blue), ADDRESS[0])
        self.assertGreaterEqual(min(j for _, j in blue), ADDRESS[1])
        self.assertLess(max(j for _, j in blue), ADDRESS[1] + 25)
        self.assertCleanStderr(program)

    def test_address_click_reaches_the_mail_handler_each_time(self):
        s = self.session
        program, window = self.start_with_room()
        about = self.open_about(program, window)
        self.click_address(about)
        self.assertEqual(self.wait_mail_calls(1), [TARGET])
        self.assertTrue(s.viewable(about), "the about window stays open")
        self.click_address(about)
        self.assertEqual(self.wait_mail_calls(2), [TARGET, TARGET])
        self.assertTrue(s.viewable(about))
        self.assertEqual(s.active_window(), about)
        s.close(about)
        s.wait_gone(about)
        self.assertCleanStderr(program)

    def test_address_click_without_a_mail_program_changes_nothing(self):
        s = self.session
        shim_dir = os.path.join(s.tmp, "shim")
        opened_log = os.path.join(s.tmp, "logs", "xdg-open.log")
        os.makedirs(shim_dir, exist_ok=True)
        with open(os.path.join(shim_dir, "xdg-open"), "w") as f:
            f.write(_XDG_OPEN_SHIM.format(log=opened_log))
        os.chmod(os.path.join(shim_dir, "xdg-open"), 0o755)
        registration = [os.path.join(s.tmp, "config", "mimeapps.list"),
                        os.path.join(s.tmp, "data", "applications", "morvik-test-mail.desktop")]
        for path in registration:
            os.rename(path, path + ".off")
        try:
            program, window = self.start_with_room(env={"PATH": shim_dir + os.pathsep + os.environ["PATH"]})
            about = self.open_about(program, window)
            windows = sorted(s.client_list())
            self.click_address(about)
            # xdg-open was asked, found no mail program and ended unsuccessfully.
            ended = wait_for(lambda: os.path.exists(opened_log) and open(opened_log).read().splitlines(), 15,
                             "xdg-open to be asked and to end")
            self.assertEqual(len(ended), 1)
            code, url = ended[0].split(" ", 1)
            self.assertEqual(url, TARGET)
            self.assertNotEqual(code, "0")
            self.assertEqual(s.mail_calls()[self.mail_before:], [])
            self.assertTrue(program.running())
            self.assertTrue(s.viewable(about))
            self.assertEqual(sorted(s.client_list()), windows, "no window of the program's or anyone's")
            s.close(about)
            s.wait_gone(about)
            self.assertTrue(program.running())
            # xdg-open says so on the stderr it shares with the program: the system's message.
            self.assertCleanStderr(program, allowed=[r"^xdg-open: no method available for opening 'mailto:"])
        finally:
            for path in registration:
                os.rename(path + ".off", path)

    def test_closes_by_the_close_button_and_alt_f4_but_not_escape(self):
        s = self.session
        program, window = self.start_with_room()
        for how in ("close button", "Alt+F4"):
            with self.subTest(how=how):
                about = self.open_about(program, window)
                # Escape does nothing: the address click after it still finds the window open.
                s.key("Escape")
                calls = len(s.mail_calls()) - self.mail_before
                self.click_address(about)
                self.wait_mail_calls(calls + 1)
                self.assertTrue(s.viewable(about), "Escape closed the about window")
                if how == "Alt+F4":
                    s.close(about)
                else:
                    s.click(*self.frame_button(about, "close"))
                s.wait_gone(about)
                wait_for(lambda: "_NET_WM_STATE_ABOVE" in s.wm_state(window), 5, "the main window on top")
                wait_for(lambda: s.active_window() == window, 5, "the main window active again")
                self.assertTrue(program.running())
        self.assertCleanStderr(program)

    def test_minimized_it_keeps_the_main_window_disabled_until_restored_and_closed(self):
        s = self.session
        program, window = self.start_with_room()
        about = self.open_about(program, window)
        place = s.geometry(about)
        self.assertEqual(len(ewmh_taskbar_entries(s, program.pid, [window, about])), 1,
                         "shown, it has no taskbar entry of its own")
        s.click(*self.frame_button(about, "iconify"))
        s.wait_gone(about)
        wait_for(lambda: (s.prop(about, "WM_STATE", "32c") or [None])[0] == ICONIC, 5, "WM_STATE Iconic")
        self.assertTrue(s.viewable(window), "the main window stays in view")
        self.assertNotIn("_NET_WM_STATE_ABOVE", s.wm_state(window))
        # Minimized, it has nowhere else to be brought back from.
        wait_for(lambda: any(e.startswith(f"{about:#x} ") for e in ewmh_taskbar_entries(s, program.pid, [about])),
                 5, "a taskbar entry of its own while minimized")

        # "x" on the main window: nothing, since the modal loop goes on.
        s.click(UP[0] + BUTTON_X["x"][0], UP[1] + BUTTON_X["x"][1])
        s.tool("xdotool", "windowactivate", "--sync", str(about))
        # Openbox animates the frame on its way back: wait until it stands where it was.
        wait_for(lambda: s.viewable(about) and s.active_window() == about and s.geometry(about) == place, 10,
                 "the about window restored in its place")
        self.wait_still(place)
        wait_for(lambda: len(ewmh_taskbar_entries(s, program.pid, [window, about])) == 1, 5,
                 "its own taskbar entry to go once it is back")
        self.click_address(about)
        self.wait_mail_calls(1)
        self.assertTrue(program.running(), "the disabled main window took the click")

        s.close(about)
        s.wait_gone(about)
        wait_for(lambda: s.active_window() == window, 5, "the main window active again")
        s.click(UP[0] + BUTTON_X["x"][0], UP[1] + BUTTON_X["x"][1])
        self.assertEqual(program.wait(10), 0, "\"x\" works again once the about window is closed")
        self.assertCleanStderr(program)

    def test_opened_again_it_shows_where_it_was_left(self):
        s = self.session
        program, window = self.start_with_room()
        about = self.open_about(program, window)
        fx, fy, fw, fh = s.frame_geometry(about)
        # Moved by its title bar, as a user would.
        s.move(fx + 200, fy + 10)
        s.mouse_down(1)
        for i in range(1, 6):
            s.move(fx + 200 - 30 * i, fy + 10 + 20 * i)
        s.mouse_up(1)
        wait_for(lambda: s.frame_geometry(about)[:2] == (fx - 150, fy + 100), 5, "the about window to move")
        s.close(about)
        s.wait_gone(about)
        again = self.open_about(program, window)
        self.assertEqual(again, about, "the same window shown again")
        self.assertEqual(s.frame_geometry(again), (fx - 150, fy + 100, fw, fh))
        self.assertEqual(s.geometry(again)[2:], CLIENT)
        s.close(again)
        s.wait_gone(again)
        self.assertCleanStderr(program)

