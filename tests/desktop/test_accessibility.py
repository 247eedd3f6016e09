"""What a screen reader sees of the program and what it can do there: at-spi2's bus launcher on the
session's private bus, the program with Qt's accessibility bridge on, and the tree read and driven
through at-spi2 (pyatspi, in atspi_reader.py) as a screen reader does. The caption buttons are
pressed, the about window's address opened, and the day list opened and the fields' texts changed,
by their at-spi2 actions and editable text alone."""
import json
import os
import subprocess
import unittest

from morvik import ABOUT_TITLE, ICONIC, WEDNESDAY, MorvikTestCase
from waiting import wait_for

READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_reader.py")
LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
ACCESSIBLE = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}
MESSAGE = "Неверно указано время выключения компьютера"
TARGET = "mailto:morvik@example.org"
SENTENCE = "Выключить компьютер в "

# The main window's controls in their order, as (role, name, what else a screen reader is told):
# actions, relations (type: names of the targets), description.
MAIN_WINDOW = [
    ("panel", "Morvik 1.01", {}),
    ("label", SENTENCE, {"relations": {"label-for": ["среду"]}}),
    ("combo box", "среду", {"relations": {"labelled-by": [SENTENCE]}, "description": "Выберите день недели"}),
    ("label", "в", {}),
    ("text", "часы", {"description": "часы"}),
    ("label", ":", {}),
    ("text", "минуты", {"description": "минуты"}),
    ("push button", "ОК", {"actions": ["Press", "SetFocus"]}),
]
# The title strip's caption buttons, right to left as they read: "x", "-", "?".
CAPTION_BUTTONS = [
    ("push button", "Закрыть", {"actions": ["Press"]}),
    ("push button", "Свернуть", {"actions": ["Press"]}),
    ("push button", "О программе", {"actions": ["Press"]}),
]

ABOUT_LINES = [
    "*****       Программа Morvik 1.0 предназначена для",
    "выключения компьютера в установленное Вами вре-",
    "мя.Пользоваться ею предельно просто: выберите ",
    "день (по умолчанию - сегодняшний) и время, затем",
    "жмите кнопку ОК и можете заниматься своими де-",
    "лами. Чтобы изменить параметры выключения - ще-",
    "лкните два раза по иконке программы в трее или вы-",
    "звав контекстное меню выберите пункт Изменить ",
    "параметры.",
    "",
    "Системные требования: Windows 95/98/Me.",
    "",
    "Т.к. это программное обеспечение бесплатно, то ",
    "весь риск относительно качества и эффективности",
    "программного обеспечения Вы берете на себя. Если",
    "использование данного программного обеспечения ",
    "приведет к сбоям и поломкам, то всю стоимость об-",
    "служивания Вы берете на себя.",
    "",
    None,  # the credit line, the program's own
    "",
    "Пожелания и предложения присылайте по адресу:",
]


def walk(tree):
    yield tree
    for child in tree["children"]:
        yield from walk(child)


class Accessibility(MorvikTestCase):

    @classmethod
    def setUpClass(cls):
        if not os.access(LAUNCHER, os.X_OK):
            raise unittest.SkipTest(f"{LAUNCHER} is missing: install at-spi2-core")
        super().setUpClass()
        s = cls.session
        # On the session's own bus, so the accessibility bus it starts is the session's alone.
        s.spawn([LAUNCHER, "--launch-immediately"], name="at-spi-bus-launcher")
        wait_for(lambda: subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
             "org.a11y.Bus.GetAddress"], env=s.env(), capture_output=True, timeout=30).returncode == 0,
            30, "at-spi2's bus launcher on the session bus")

    # ----- helpers -----

    def reader(self, *args):
        return subprocess.run(["/usr/bin/python3", READER, *args], env=self.session.env(),
                              capture_output=True, text=True, timeout=120)

    def tree(self, program):
        """The program's tree as the screen reader reads it now, or None while it has none."""
        result = self.reader("tree", str(program.pid))
        if result.returncode == 3:
            return None
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout)

    def window_tree(self, program, role, name):
        """Waits until the program's tree has that top-level window and gives the window's node."""
        def found():
            tree = self.tree(program)
            windows = [w for w in (tree or {"children": []})["children"] if (w["role"], w["name"]) == (role, name)]
            return windows[0] if windows else None
        return wait_for(found, 30, f"the {role} {name!r} in the screen reader's tree")

    def act(self, program, role, name, action="Press", window="frame"):
        """Does the action of the control with that role and name in the program's window of that role."""
        result = self.reader("do", str(program.pid), window, role, name, action)
        self.assertEqual(result.returncode, 0, f"{action} on the {role} {name!r}: {result.stderr}")

    def edit(self, program, role, name, *change, window="frame"):
        """Changes the text of the control with that role and name through its editable text:
        ("set", text) or ("insert", position, text)."""
        result = self.reader("edit", str(program.pid), window, role, name, *map(str, change))
        self.assertEqual(result.returncode, 0, f"{change[0]} on the {role} {name!r}: {result.stderr}")

    def main_controls(self, program):
        """The main window's day list, the list's own field and the hours field, as read now."""
        frame = [w for w in self.tree(program)["children"] if w["role"] == "frame"][0]
        combo = [n for n in frame["children"] if n["role"] == "combo box"][0]
        hours = [n for n in frame["children"] if (n["role"], n["name"]) == ("text", "часы")][0]
        return combo, [n for n in combo["children"] if n["role"] == "text"][0], hours

    def program_env(self):
        return dict(ACCESSIBLE)

    def start_morvik(self):
        program, window, _ = super().start_morvik(WEDNESDAY, env=self.program_env())
        return program, window

    def assertControls(self, nodes, expected):
        """The nodes are the expected controls, in order: role, name and what else the row gives."""
        self.assertEqual([(n["role"], n["name"]) for n in nodes], [(r, n) for r, n, _ in expected])
        for node, (role, name, extra) in zip(nodes, expected):
            with self.subTest(control=f"{role} {name!r}"):
                self.assertEqual(node["actions"], extra.get("actions", node["actions"]))
                for relation, targets in extra.get("relations", {}).items():
                    self.assertEqual(node["relations"].get(relation), targets)
                if "description" in extra:
                    self.assertEqual(node["description"], extra["description"])

    def wait_mail_calls(self, count):
        return wait_for(lambda: len(self.session.mail_calls()) - self.mail_before == count
                        and self.session.mail_calls()[self.mail_before:], 15, f"{count} call(s) of the mail handler")

    # ----- tests -----

    def test_every_control_of_the_main_window_has_its_role_and_name(self):
        program, _ = self.start_morvik()
        frame = self.window_tree(program, "frame", "Morvik 1.01")
        self.assertControls(frame["children"], MAIN_WINDOW)
        self.assertControls(frame["children"][0]["children"], CAPTION_BUTTONS)
        fillers = [(n["role"], n["name"]) for n in walk(self.tree(program)) if n["role"] == "filler"]
        self.assertEqual(fillers, [], "unnamed fillers in the tree")
        self.assertCleanStderr(program)

    def test_question_mark_opens_the_about_window_whose_address_opens_the_mail_link(self):
        s = self.session
        program, window = self.start_morvik()
        self.window_tree(program, "frame", "Morvik 1.01")
        self.mail_before = len(s.mail_calls())
        self.act(program, "push button", "О программе")
        about = s.wait_window(pid=program.pid, name=ABOUT_TITLE)
        wait_for(lambda: s.active_window() == about, 10, "the about window to be active")

        dialog = self.window_tree(program, "dialog", ABOUT_TITLE)
        self.assertEqual([(n["role"], n["name"]) for n in dialog["children"]][1:], [("link", "morvik@example.org")])
        text, link = dialog["children"]
        self.assertEqual(text["role"], "label")
        lines = text["text"].split("\n")
        self.assertEqual(len(lines), len(ABOUT_LINES))
        self.assertEqual([line for line, want in zip(lines, ABOUT_LINES) if want is not None],
                         [want for want in ABOUT_LINES if want is not None])
        self.assertEqual(text["name"], text["text"])
        self.assertEqual(link["actions"], ["Press", "jump"])

        # The main window's "Закрыть" and "ОК", blocked by the about window as clicks are, do
        # nothing: the link's press after them reaches the mail handler only once they have been
        # handled, and no error dialog has come up by the time the about window is closed. The
        # link's jump, as a screen reader follows a link, does what its press does.
        self.act(program, "push button", "ОК")
        self.act(program, "push button", "Закрыть")
        self.act(program, "link", "morvik@example.org", window="dialog")
        self.assertEqual(self.wait_mail_calls(1), [TARGET])
        self.assertTrue(program.running(), "a press on the blocked main window's \"x\" ended the program")
        self.assertTrue(s.viewable(about), "the about window stays open")
        self.act(program, "link", "morvik@example.org", action="jump", window="dialog")
        self.assertEqual(self.wait_mail_calls(2), [TARGET, TARGET])

        s.close(about)
        s.wait_gone(about)
        wait_for(lambda: s.active_window() == window, 10, "the main window active again")
        self.assertEqual(s.mapped_windows(program.pid), [window], "a window came up from the blocked main window")
        self.act(program, "push button", "Закрыть")
        self.assertEqual(program.wait(10), 0)
        self.assertCleanStderr(program)

    def test_minus_minimizes_the_window_to_its_taskbar_button(self):
        s = self.session
        program, window = self.start_morvik()
        self.window_tree(program, "frame", "Morvik 1.01")
        self.act(program, "push button", "Свернуть")
        wait_for(lambda: (s.prop(window, "WM_STATE", "32c") or [None])[0] == ICONIC, 10, "WM_STATE Iconic")
        self.assertIn(window, s.client_list(), "the taskbar button stays")
        self.assertEqual(s.tray.icons(), [])
        self.assertTrue(program.running())
        self.assertCleanStderr(program)

    def test_the_error_dialog_is_an_alert_with_its_message(self):
        s = self.session
        program, window = self.start_morvik()
        self.window_tree(program, "frame", "Morvik 1.01")
        self.act(program, "push button", "ОК")  # both fields empty: a wrong entry
        dialog = self.wait_dialog(program, window)
        alert = self.window_tree(program, "alert", "Morvik 1.01")
        # The message is its label's alone: as its description too, a screen reader says it twice.
        self.assertEqual(alert["description"], "")
        self.assertControls(alert["children"], [("label", MESSAGE, {}), ("push button", "ОК", {})])
        self.act(program, "push button", "ОК", window="alert")
        s.wait_gone(dialog)
        wait_for(lambda: s.active_window() == window, 10, "the main window active again")
        self.assertTrue(program.running())
        self.assertCleanStderr(program)

    def test_the_day_list_and_the_fields_act_only_while_no_dialog_blocks_them(self):
        s = self.session
        program, window = self.start_morvik()
        self.window_tree(program, "frame", "Morvik 1.01")
        self.edit(program, "text", "часы", "set", "25")
        self.assertEqual(self.main_controls(program)[2]["text"], "25")
        self.act(program, "push button", "ОК")  # 25 hours and no minutes: a wrong entry
        dialog = self.wait_dialog(program, window)
        self.window_tree(program, "alert", "Morvik 1.01")

        # Blocked by the dialog as clicks are: the list opens no popup, and no text changes. The
        # tree is read after the calls have been answered, so it shows what they did. Each press
        # is looked at alone: a second one would close what the first opened.
        for action in ("Press", "ShowMenu"):
            self.act(program, "combo box", "среду", action)
            self.assertNotIn("expanded", self.main_controls(program)[0]["states"], f"{action} opened the popup")
        self.edit(program, "text", "часы", "set", "07")
        self.edit(program, "text", "часы", "insert", 0, "1")
        self.edit(program, "text", "", "set", "пятницу")  # the day list's own field
        combo, day_field, hours = self.main_controls(program)
        self.assertEqual((combo["name"], day_field["text"], hours["text"]), ("среду", "среду", "25"))

        self.act(program, "push button", "ОК", window="alert")
        s.wait_gone(dialog)
        wait_for(lambda: s.active_window() == window, 10, "the main window active again")
        self.assertEqual(s.mapped_windows(program.pid), [window], "a popup came up from the blocked day list")

        # Unblocked, the same calls act.
        self.edit(program, "text", "часы", "set", "1")
        self.edit(program, "text", "часы", "insert", 1, "2")
        self.assertEqual(self.main_controls(program)[2]["text"], "12")
        self.act(program, "combo box", "среду")
        popup = wait_for(lambda: [p for p in s.mapped_windows(program.pid) if p != window], 10,
                         "the day list's popup")[0]
        self.assertIn("expanded", self.main_controls(program)[0]["states"])
        self.act(program, "combo box", "среду")
        s.wait_gone(popup)
        self.edit(program, "text", "", "set", "пятницу")
        combo, day_field, _ = self.main_controls(program)
        self.assertEqual((combo["name"], day_field["text"]), ("пятницу", "пятницу"))
        self.assertTrue(program.running())
        self.assertCleanStderr(program)


class AccessibilityOnXfce(Accessibility):
    """The same under Xfce: xfwm4, compositing, and xfce4-panel's StatusNotifierItem tray. There
    xdg-open hands a link to Xfce's own helper, which ignores the session's mail handler: the
    program finds an xdg-open first that records what it is asked to open, as the handler does."""
    session_options = {"desktop": "xfce"}

    def program_env(self):
        s = self.session
        shim = os.path.join(s.tmp, "xdg-open-shim")
        if not os.path.isdir(shim):
            os.makedirs(shim)
            with open(os.path.join(shim, "xdg-open"), "w") as f:
                f.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" >> '{s.mail_log}'\n")
            os.chmod(os.path.join(shim, "xdg-open"), 0o755)
        return {**ACCESSIBLE, "PATH": shim + os.pathsep + os.environ["PATH"]}

