"""The toolkit's standard error box, shown for an exception that escapes an event handler, under real
window managers and their taskbars: it stands over the program's windows without an entry of its
own, as the program's other dialogs do, and goes with its "OK"."""
import os
import unittest

from testcase import DesktopTestCase
from waiting import wait_for


class ErrorBox:
    """Mixed into one test class per desktop."""

    @classmethod
    def setUpClass(cls):
        cls.errorbox_path = os.environ.get("MORVIK_ERRORBOX", "")
        if not os.access(cls.errorbox_path, os.X_OK):
            raise unittest.SkipTest("needs the toolkit's error box program ($MORVIK_ERRORBOX); run through CTest")
        super().setUpClass()

    def test_the_error_box_has_no_taskbar_entry_of_its_own(self):
        s = self.session
        program = self.start_program(self.errorbox_path)

        def kind(w):
            return "box" if "_NET_WM_WINDOW_TYPE_DIALOG" in (s.prop(w, "_NET_WM_WINDOW_TYPE", "32a") or []) else "main"
        windows = wait_for(lambda: {kind(w): w for w in s.mapped_windows(program.pid)}.keys() == {"main", "box"}
                           and {kind(w): w for w in s.mapped_windows(program.pid)}, 15,
                           "the main window and the error box")
        window, box = windows["main"], windows["box"]
        self.assertEqual(s.title(box), "errorbox")
        s.wait_focus(box, 10, "the keyboard focus in the error box")
        entries = wait_for(lambda: s.desktop.taskbar_entries(program, [window, box]), 15,
                           "the desktop to take in both windows")
        s.screenshot("error-box")
        self.assertEqual(entries, [f"{window:#x} errorbox"],
                         "the main window's entry alone while the error box is shown")
        s.key("Return")
        s.wait_gone(box)
        self.assertEqual(wait_for(lambda: s.desktop.taskbar_entries(program, [window]), 15,
                                  "the desktop to take in the main window"),
                         [f"{window:#x} errorbox"])
        self.assertCleanStderr(program)


class OnOpenboxWithTrayer(ErrorBox, DesktopTestCase):
    session_options = {"desktop": "openbox"}


class OnXfce(ErrorBox, DesktopTestCase):
    session_options = {"desktop": "xfce"}

