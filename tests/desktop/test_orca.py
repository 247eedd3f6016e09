"""What a blind user hears of the program: Orca, GNOME's screen reader, running as a real client of
the session (tests/support/orca.py), the program under Russian settings, Orca speaking English, and
the keyboard driven as such a user drives it: Tab through the window, the error dialog and its
"ОК", Orca's flat review to reach the caption buttons, and Orca's own commands to read. Each step
waits for what Orca must say and then looks at all it said; what it said at each step is printed
and kept in the artefacts (orca-speech.txt beside Orca's whole debug log)."""
import os
import subprocess
import unittest

import orca
from morvik import MorvikTestCase
from waiting import wait_for

READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_reader.py")
SATURDAY = "@2026-12-19 10:00:00"
MESSAGE = "Неверно указано время выключения компьютера"
ADDRESS = "morvik@example.org"
SENTENCE = "Выключить компьютер в "
ABOUT_FIRST_LINE = "*****       Программа Morvik 1.0 предназначена для"
ABOUT_LAST_LINE = "Пожелания и предложения присылайте по адресу:"


class Utterance:
    """An utterance told by a test rather than spelled out: what it is, and how to tell it."""

    def __init__(self, what, test):
        self.what, self.test = what, test

    def __call__(self, said):
        return self.test(said)

    def __repr__(self):
        return f"<{self.what}>"


def roles():
    """Orca's words for the roles, which follow at-spi2's names: 2.56 (Debian 13) says "button"
    where 2.46 says "push button". Orca 51 names the window it moves into without its role, a
    plain Qt window too ("" for no word)."""
    version = orca.orca_version() or (0, 0)
    return {
        "button": "push button" if version < (45, 0) else "button",
        "frame": "frame" if version < (51, 0) else "",
        "combo": "editable combo box",
        "text": "text",
        "alert": "alert",
        "dialog": "dialog",
        "link": "link",
    }


def day_list_hint():
    """The day list's hint as Orca speaks it. Orca 51 speaks a control's mnemonic before its
    description, and takes for it the key binding of the control's first action: Qt's own combo
    box gives the Down key's name, in the program's language, for its show-menu and press
    actions."""
    version = orca.orca_version() or (0, 0)
    return "Выберите день недели." if version < (51, 0) else "Вниз Выберите день недели."


def caption_line():
    """How Orca's flat review begins the window's top line: with the caption buttons, and from
    Orca 51 on, which reads a named panel as a zone of its own, with the title strip's caption
    before them, as they are drawn."""
    version = orca.orca_version() or (0, 0)
    return "О программе" if version < (51, 0) else "Morvik 1.01 О программе"


class ScreenReaderSession(MorvikTestCase):
    """A session with Orca running from its start and the program started in it once. Each test
    class has a session of its own: Orca, like a user's, runs for one run of the program (with the
    program started again in the same session it waits on the ended one and falls silent)."""

    @classmethod
    def setUpClass(cls):
        why = orca.missing()
        if why:
            raise unittest.SkipTest(why)
        cls.role = roles()
        super().setUpClass()
        try:
            orca.start_accessibility_bus(cls.session)
            cls.reader = orca.ScreenReader(cls.session)
            cls.reader.start()
        except BaseException:
            super().tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "reader", None) is not None:
            cls.reader.stop()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.start_mark = self.reader.mark()
        self.program, self.window, _ = self.start_morvik(SATURDAY, env={"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"})
        said = self.reader.wait_spoken([self.said("frame", "Morvik 1.01"), self.said("button", "ОК")],
                                       since=self.start_mark)
        self.reader.wait_caught_up()
        self.reader.note(f"{self._testMethodName}: start", said)

    # ----- helpers -----

    def said(self, role, name):
        """An object as Orca names it when it takes the focus: its name, then its role. Orca 51
        names a window it moves into without its role on most of its ways there, and with it on
        others (once when it came to the main window before it echoed the Alt of the Alt+F4 that
        closed the about window): either is the window, its name and role being the program's."""
        words = " ".join(word for word in (name, self.role[role]) if word) + "."
        if role == "frame" and not self.role[role]:
            with_role = f"{name} frame."
            return Utterance(f"{words!r} or {with_role!r}",
                             lambda said: orca.same(said, words) or orca.same(said, with_role))
        return words

    def step(self, what, do, expected, keys=0):
        """Does something and waits until Orca has said each of expected, in order, and has caught
        up with the step's keys (keys of them reach the program) and all they caused; gives what it
        said."""
        mark, log_mark = self.reader.mark(), self.reader.log_mark()
        do()
        self.reader.wait_caught_up(log_mark, keys)
        said = self.reader.wait_spoken(expected, since=mark)
        self.reader.note(what, said)
        return said

    def keys(self, *keys):
        return lambda: self.session.key(*keys)

    def review(self, key):
        """Orca's review command Insert+key, held as a user holds a key: until Orca has acted on the
        press. Orca 51 keeps its review's place for the next command only when no key came between
        the two as it sees them when it acts, and it acts on a press after it has taken in keys
        that came since: a release 12 ms after the press (xdotool's), taken in first on a loaded
        machine, sent it back to the window's first object."""
        def do():
            s, mark = self.session, self.reader.log_mark()
            s.tool("xset", "r", "off")  # a held key repeats otherwise, and Orca counts the repeats
            try:
                s.tool("xdotool", "keydown", "Insert+" + key)
                try:
                    wait_for(lambda: self.reader.acted_on_press(key, mark), 90,
                             f"Orca to act on Insert+{key} (debug log: {self.reader.debug_file})", interval=0.05)
                finally:
                    s.tool("xdotool", "keyup", "Insert+" + key)
            finally:
                s.tool("xset", "r", "on")
        return do

    def press(self, role, name, window="frame"):
        """Does the press action of a control through at-spi2, as a screen reader's own review does."""
        def do():
            result = subprocess.run(["/usr/bin/python3", READER, "do", str(self.program.pid), window, role, name,
                                     "Press"], env=self.session.env(), capture_output=True, text=True, timeout=120)
            self.assertEqual(result.returncode, 0, result.stderr)
        return do

    # Qt hands each key to the screen reader first and waits a moment for its answer; Orca, busy
    # (under load, or with a command of its own), may answer late: Qt then says so, gives the key
    # to the program as it would without a screen reader, and says so again when the late answer
    # comes.
    LATE_KEY_ANSWER = (r"^QSpiApplication::(keyEventError .*NoReply"
                       r"|notifyKeyboardListenerCallback with no queued key called)")
    # Orca 48 asks Qt 6.8's bridge for events the bridge does not know (Window:Destroy), and the
    # bridge says so for each.
    UNKNOWN_SUBSCRIPTION = r"^qt\.accessibility\.atspi: Subscription string not handled"

    def assertOnce(self, said, line):
        self.assertEqual(len([s for s in said if orca.same(s, line)]), 1, f"{line!r} in {said!r}")

    def assertNotSaid(self, said, line):
        self.assertEqual([s for s in said if orca.same(s, line)], [], f"{line!r} in {said!r}")


class MainWindowAndErrorDialog(ScreenReaderSession):

    def test_the_window_its_fields_and_the_error_dialog_are_heard_as_seen(self):
        s, r = self.session, self.role
        # The day list by its label and role, the day it shows, and its hint. (Orca 43 says the
        # day after the role, Orca 48 also between label and role.)
        said = self.step("Tab to the day list", self.keys("Tab"), [
            Utterance("the day list's label and role",
                      lambda u: u.startswith(SENTENCE) and f"{r['combo']}" in u),
            day_list_hint()], keys=1)
        heard = " ".join(said[[u.startswith(SENTENCE) for u in said].index(True):])
        self.assertIn("субботу", heard[len(SENTENCE):], said)

        # The first Tab into each field names it: nothing of the field had been said before.
        said = self.step("Tab to the hours field", self.keys("Tab"), [self.said("text", "часы")], keys=1)
        self.step("type 25", lambda: s.type_text("25"), [], keys=2)
        self.step("Tab to the minutes field", self.keys("Tab"), [self.said("text", "минуты")], keys=1)
        self.step("type 30", lambda: s.type_text("30"), [], keys=2)

        # Back in a field its whole text is selected, and so it is read: "25", not "2".
        said = self.step("Shift+Tab back to the hours field", self.keys("shift+Tab"),
                         [self.said("text", "часы"), "25 selected."], keys=1)
        self.assertNotSaid(said, "2 selected.")
        said = self.step("Tab to the minutes field again", self.keys("Tab"),
                         [self.said("text", "минуты"), "30 selected."], keys=1)
        self.assertNotSaid(said, "3 selected.")
        self.step("Tab to ОК", self.keys("Tab"), [self.said("button", "ОК")], keys=1)

        # 25 hours: the error dialog, its message said once, then its button.
        said = self.step("Return on ОК: the error dialog", self.keys("Return"),
                         [f"{r['alert']} Morvik 1.01.", MESSAGE + ".", self.said("button", "ОК")], keys=1)
        dialog_said = said[[orca.same(u, f"{r['alert']} Morvik 1.01.") for u in said].index(True):]
        self.assertOnce(dialog_said, MESSAGE + ".")
        dialog = self.wait_dialog(self.program, self.window)

        # Return on its "ОК" closes it, and the hours field has the focus again.
        self.step("Return closes the error dialog", self.keys("Return"),
                  [self.said("frame", "Morvik 1.01"), self.said("text", "часы"), "25 selected."], keys=1)
        s.wait_gone(dialog)
        self.assertTrue(self.program.running())
        self.assertCleanStderr(self.program, allowed=[self.LATE_KEY_ANSWER, self.UNKNOWN_SUBSCRIPTION])


class AboutWindow(ScreenReaderSession):

    def test_the_about_window_is_heard_however_it_opens_and_its_address_is_a_link(self):
        s, r = self.session, self.role

        about = Utterance("the about window's title, role and whole text", lambda said: (
            said.startswith(f"About Morvik 1.01 {r['dialog']} {ABOUT_FIRST_LINE}") and said.endswith(ABOUT_LAST_LINE)))
        # After a key of its own Orca 48 reads a window whose one text is all it holds by that text.
        about_text = Utterance("the about window's whole text", lambda said: (
            ABOUT_FIRST_LINE in said and said.endswith(ABOUT_LAST_LINE)))

        # Opened by the caption button's action, as a screen reader's review presses it.
        said = self.step("the \"?\" button's press action", self.press("push button", "О программе"), [about])
        self.assertEqual(len([u for u in said if about(u)]), 1, said)
        about_window = s.wait_window(pid=self.program.pid, name="About Morvik 1.01")
        # Orca's review at the window's end is on the address, which reads as a link. (Orca 51
        # takes a link that has neither the focus nor a "jump" action for the web's anchor, and
        # names no role for it.)
        self.step("review: the end of the window", self.review("KP_Page_Up"), [ADDRESS])
        self.step("review: the object there", self.review("KP_Begin"), [self.said("link", ADDRESS)])
        self.step("Alt+F4 closes it", lambda: s.close(about_window),
                  [self.said("frame", "Morvik 1.01"), self.said("button", "ОК")])
        s.wait_gone(about_window)

        # Opened right after a key of Orca's own (its review moved to the caption buttons), which
        # makes Orca skip the activation of the window that follows. (Orca's left click on the
        # reviewed "?", KP_Divide, is no steadier way there: when its synthesized click does move
        # the pointer, Orca handles the click only once the window has opened, takes the window
        # for the focus without a word, and then says nothing of it, whatever the window does.)
        self.step("review: the top of the window", self.review("KP_Home"),
                  [Utterance("the caption buttons' line", lambda u: u.startswith(caption_line()))])
        said = self.step("the \"?\" button's press action after Orca's key", self.press("push button", "О программе"),
                         [about_text])
        self.assertEqual(len([u for u in said if about_text(u)]), 1, said)
        about_window = s.wait_window(pid=self.program.pid, name="About Morvik 1.01")
        self.step("Alt+F4 closes it", lambda: s.close(about_window),
                  [self.said("frame", "Morvik 1.01"), self.said("button", "ОК")])
        s.wait_gone(about_window)
        self.assertTrue(self.program.running())
        self.assertCleanStderr(self.program, allowed=[self.LATE_KEY_ANSWER, self.UNKNOWN_SUBSCRIPTION])
