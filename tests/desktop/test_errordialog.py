"""The error dialog under a real window manager: where it opens, that it stands above the main
window and blocks it while open, the ways it closes, and where the focus is afterwards."""
from morvik import CENTRED, COMBOBOX1, EDIT2, FRIDAY, SCREEN_H, SCREEN_W, TITLE, MorvikTestCase
from pictures import diff_region
from waiting import wait_for

DIALOG_SIZE = (490, 84)
DIALOG_OK = (192, 48, 97, 25)  # the dialog's "ОК", inside its client area
OK = (224, 88, 105, 25)  # the main window's "ОК"


def screen_rect(rect):
    x, y, w, h = rect
    return CENTRED[0] + x, CENTRED[1] + y, w, h


def click(session, x, y):
    """A click at (x, y). Unlike the session's click, it does not wait for the pointer to move,
    which xdotool never sees end when the pointer is already there."""
    session.tool("xdotool", "mousemove", str(x), str(y), "click", "1")


class ErrorDialog(MorvikTestCase):

    # ----- helpers -----

    def start_morvik(self):
        program, window, _ = super().start_morvik(FRIDAY)
        return program, window

    def wait_closed(self, dialog, window):
        s = self.session
        s.wait_gone(dialog)
        s.wait_focus(window, 10, "the keyboard focus in the main window again")
        wait_for(lambda: "_NET_WM_STATE_ABOVE" in s.wm_state(window), 10,
                 "the main window to be on top again")

    def type_wrong_entry(self):
        """From the focus on "ОК": hours '24', minutes '60', back to "ОК" and press it."""
        self.type_entry(24, 60)

    def crop(self, rect):
        return self.session.screen_image().crop(*screen_rect(rect))

    def ok_shows_focus(self):
        """Whether the main window's "ОК" is drawn with the focus: its frame is blue then."""
        return any(b > r + 40 for r, _, b, _ in self.crop(OK).colours())

    def back_to_ok(self, key):
        """From a control after "ОК", key brings the focus back to it; waits until the screen
        shows it there. The program paints what the keys before changed no later than that, so
        the screen then shows them all."""
        wait_for(lambda: not self.ok_shows_focus(), 10, '"ОК" drawn without the focus')
        self.session.key(key)
        wait_for(self.ok_shows_focus, 10, '"ОК" drawn with the focus')

    # ----- tests -----

    def test_dialog_stands_above_the_blocked_main_window(self):
        s = self.session
        program, window = self.start_morvik()
        # A day other than today's (Friday), so that a repeated activation step would show.
        s.key("Tab", "Up", "Up")
        self.back_to_ok("shift+Tab")
        day_before = self.crop(COMBOBOX1)
        self.type_entry(24, 60, then=())
        self.back_to_ok("Tab")
        minutes_before = self.crop(EDIT2)
        s.key("Return")
        dialog = self.wait_dialog(program, window)

        x, y, w, h = s.geometry(dialog)
        self.assertEqual((w, h), DIALOG_SIZE, "the dialog's client area")
        left, right, top, bottom = s.frame_extents(dialog) or (0, 0, 0, 0)
        self.assertGreater(top, 0, "the dialog has a caption bar")
        self.assertEqual(s.frame_geometry(dialog), (x - left, y - top, w + left + right, h + top + bottom))
        self.assertEqual(s.title(dialog), TITLE)
        self.assertIn("_NET_WM_STATE_MODAL", s.wm_state(dialog))
        stacking = s.root_property("_NET_CLIENT_LIST_STACKING")
        self.assertGreater(stacking.index(dialog), stacking.index(window), f"bottom to top: {stacking}")
        self.assertNotIn("_NET_WM_STATE_ABOVE", s.wm_state(window), "the main window gives up its top place")
        self.assertNotIn("_NET_WM_STATE_ABOVE", s.wm_state(dialog), "the dialog is a normal window")
        s.screenshot("error-dialog-over-main-window")

        # Clicks and keys on the main window's uncovered part of the minutes field do nothing.
        fx, fy, fw, fh = s.frame_geometry(dialog)
        ex, ey, ew, eh = screen_rect(EDIT2)
        self.assertGreater(ex + ew - 4, fx + fw, "part of the minutes field stays uncovered")
        click(s, ex + ew - 4, ey + eh // 2)
        s.type_text("5")
        s.key("BackSpace", "Return")
        ox, oy, ow, oh = DIALOG_OK
        click(s, x + ox + ow // 2, y + oy + oh // 2)
        self.wait_closed(dialog, window)
        # The main window draws the part the dialog covered once the X server reports it bare;
        # its "ОК" lay under the dialog's own, focused one, and the focus is now in the hours field.
        wait_for(lambda: not self.ok_shows_focus(), 10, 'the place the dialog covered redrawn')
        self.assertIsNone(diff_region(self.crop(EDIT2), minutes_before), "the minutes field changed")
        self.assertIsNone(diff_region(self.crop(COMBOBOX1), day_before), "the day list changed")

        # The hours field has the focus with '24' all selected, so "7" replaces it: the entry is
        # then accepted. Kept, the '24' (or a "7" added to it) would be rejected again.
        s.type_text("7")
        s.key("Tab")
        s.type_text("15")
        s.key("Tab", "Return")
        s.wait_gone(window)
        wait_for(lambda: s.tray.icons(), 10, "tray mode after the corrected entry")
        self.assertFalse(s.viewable(dialog))
        self.assertCleanStderr(program)

    def test_ways_to_close_the_dialog(self):
        s = self.session
        program, window = self.start_morvik()

        def ok_button(dialog):
            x, y, _, _ = s.geometry(dialog)
            ox, oy, ow, oh = DIALOG_OK
            click(s, x + ox + ow // 2, y + oy + oh // 2)

        def close_button(dialog):
            fx, fy, fw, _ = s.frame_geometry(dialog)
            top = s.frame_extents(dialog)[2]
            click(s, fx + fw - 1 - 10, fy + top // 2)  # openbox's close button, right in the caption

        ways = (
            ("its ОК clicked", ok_button),
            ("Enter", lambda d: s.key("Return")),
            ("Space", lambda d: s.key("space")),
            ("the caption's close button", close_button),
            ("Alt+F4", lambda d: s.close(d)),
        )
        first = None
        self.type_wrong_entry()
        for name, close in ways:
            with self.subTest(way=name):
                dialog = self.wait_dialog(program, window)
                if first is None:
                    first = dialog
                self.assertEqual(dialog, first, "the same dialog opens again")
                close(dialog)
                self.wait_closed(dialog, window)
                self.assertTrue(program.running())
                # The focus is in the hours field again: Tab, Tab reach "ОК" for the next round.
                s.key("Tab", "Tab", "Return")

        with self.subTest(way="Escape leaves it open"):
            dialog = self.wait_dialog(program, window)
            x, y, _, _ = s.geometry(dialog)
            ox, oy, ow, oh = DIALOG_OK
            button = (x + ox, y + oy, ow, oh)
            released = s.screen_image().crop(*button)
            s.key("Escape")
            # Holding Space shows the button pressed: once that is seen, the Escape before it has
            # been handled too, and the dialog must still be open.
            s.tool("xdotool", "keydown", "space")
            try:
                wait_for(lambda: diff_region(s.screen_image().crop(*button), released), 5,
                         "the dialog's ОК to look pressed")
                self.assertTrue(s.viewable(dialog), "Escape closed the dialog")
            finally:
                s.tool("xdotool", "keyup", "space")
            self.wait_closed(dialog, window)
        self.assertCleanStderr(program)

    def test_dialog_cannot_be_minimized(self):
        s = self.session
        program, window = self.start_morvik()
        self.type_wrong_entry()
        dialog = self.wait_dialog(program, window)
        allowed = s.prop(dialog, "_NET_WM_ALLOWED_ACTIONS", "32a") or []
        # Its caption's leftmost button, where openbox puts "iconify" (16 pixels a button).
        fx, fy, fw, _ = s.frame_geometry(dialog)
        top = s.frame_extents(dialog)[2]
        click(s, fx + fw - 1 - 10 - 2 * 16, fy + top // 2)
        # Had the click minimized it, the following click on its "ОК" would land on the blocked
        # main window and the dialog would never close.
        x, y, _, _ = s.geometry(dialog)
        ox, oy, ow, oh = DIALOG_OK
        click(s, x + ox + ow // 2, y + oy + oh // 2)
        self.wait_closed(dialog, window)
        # Openbox offers to minimize (and to go full screen) whatever the hints say: the dialog then
        # comes straight back, which the click on its "ОК" above proves.
        for action in ("_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT"):
            self.assertNotIn(action, allowed, "the window manager offers it on the dialog")

    def test_opens_centred_first_then_where_it_was_left(self):
        s = self.session
        program, window = self.start_morvik()
        self.type_wrong_entry()
        dialog = self.wait_dialog(program, window)
        fx, fy, fw, fh = s.frame_geometry(dialog)
        self.assertEqual((fx, fy), ((SCREEN_W - fw) // 2, (SCREEN_H - fh) // 2), "centred on the screen, frame included")

        s.tool("xdotool", "windowmove", "--sync", str(dialog), "100", "150")
        moved = wait_for(lambda: s.frame_geometry(dialog)[:2] != (fx, fy) and s.frame_geometry(dialog), 10,
                         "the dialog to move")
        s.key("Return")
        self.wait_closed(dialog, window)
        s.key("Tab", "Tab", "Return")
        self.assertEqual(self.wait_dialog(program, window), dialog)
        self.assertEqual(s.frame_geometry(dialog), moved, "the dialog opens where it was left")
        s.key("Return")
        self.wait_closed(dialog, window)
        self.assertCleanStderr(program)
