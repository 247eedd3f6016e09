"""The main window driven like a person would, with keys and clicks, in a real X session: what it
shows first, every text whole inside its control, the road from an entry to the shutdown request,
and the day under other regional settings. The clock is libfaketime's, sped up so that a due minute
passes in seconds."""
import os
import time

from morvik import (COMBOBOX1, EDIT1, EDIT2, FRIDAY_EVENING, HEIGHT, WEDNESDAY_FAST, WIDTH,
                    CENTRED, MorvikTestCase, due_minute, hours_minutes)
from pictures import colour_class, diff_region
from text_ink import Text, cut_texts, dark, lime
from waiting import wait_for

# Where each text of the main window is drawn (x, y, width, height, in the window): a label's own
# rectangle; a field's inside its 2-pixel border and the 2 pixels a line edit keeps free on either
# side; the day list's field left of its 16-pixel drop-down button; the button's face inside its frame.
MAIN_TEXTS = (
    Text("the title strip's caption", (1, 1, 508, 23), lime),
    Text('"?"', (509, 1, 20, 23), lime, centred=True),
    Text('"-"', (529, 1, 20, 23), lime, centred=True),
    Text('"x"', (549, 1, 20, 23), lime, centred=True),
    Text("Label1", (24, 40, 250, 24), lime),
    Text("the day list", (292, 42, 121, 24), lime),
    Text("the day list's arrow", (413, 42, 18, 24), lime, check=False),
    Text("Label2", (448, 40, 13, 24), lime),
    Text("the hours field", (484, 42, 25, 24), lime),
    Text("Label3", (512, 40, 7, 24), lime),
    Text("the minutes field", (524, 42, 25, 24), lime),
    Text('"ОК" with its picture', (226, 90, 101, 21), dark, centred=True),
)
# The error dialog's message and its button.
DIALOG_TEXTS = (
    Text("the message", (32, 8, 421, 20), lime),
    Text('"ОК" with its picture', (194, 50, 93, 21), dark, centred=True),
)
# The seven days, Monday to Sunday: each shows its item in the day list.
WEEK = [f"@2026-12-{day} 10:00:00" for day in range(14, 21)]


class MainWindow(MorvikTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.session.bind_letters("пяч")

    # ----- helpers -----

    def type_entry_for(self, due, day_keys=""):
        """The entry for due, day_keys typed into the day list; gives the real time of its Return."""
        self.type_entry(*hours_minutes(due), day_keys=day_keys)
        return time.time()

    def wait_tray_mode(self, program, window):
        s = self.session
        s.wait_gone(window)
        return wait_for(lambda: s.tray.icons_of(program), 10, "the program's icon to dock in the tray")

    def calls_through(self, clock, due):
        """Waits until the minute after the due one has passed (it holds at least one tick) and gives
        the PowerOff calls as (fake time, args)."""
        clock.wait_until(due + 120 + 2)
        calls = self.session.poweroff_calls()[self.calls_before:]
        return [(clock.at(t), args) for t, args in calls]

    def still_picture(self, window, timeout=5):
        """The window's picture once two in a row agree, with the pointer away from it and its hints."""
        s = self.session
        region = s.geometry(window)
        s.move(region[0] + region[2] // 2, region[1] + region[3] + 200)
        last, change = [None], ["no second picture"]

        def steady():
            now = s.screen_image(region)
            previous, last[0] = last[0], now
            change[0] = None if previous is None else diff_region(previous, now)
            return now if previous is not None and change[0] is None else None
        try:
            return wait_for(steady, timeout, "the window's picture to settle", interval=0.1)
        except AssertionError as e:
            raise AssertionError(f"{e}: the last two pictures differ: {change[0]} (pixels, box)") from None

    def assertTextsWhole(self, window, texts, name):
        picture = self.still_picture(window)
        problems = cut_texts(picture, texts)
        if problems:
            picture.save(os.path.join(self.session.artifacts, f"{name}-cut.png"))
        self.assertEqual(problems, [], f"texts not whole in their controls (see {name}-cut.png)")

    def assertFieldEmpty(self, image, rect, name):
        x, y, w, h = rect
        inside = image.crop(CENTRED[0] + x + 3, CENTRED[1] + y + 3, w - 6, h - 6)
        self.assertEqual(len(inside.colours()), 1, f"{name} shows something: {inside.colours()}")

    def assertOwl(self, icon):
        image = self.session.screen_image().crop(icon.x, icon.y, icon.width, icon.height)
        seen = {}
        for (r, g, b, _), n in image.colours().items():
            seen[colour_class(r, g, b)] = seen.get(colour_class(r, g, b), 0) + n
        for part in ("blue", "white", "orange", "black"):
            self.assertIn(part, seen, f"no {part} in the docked icon: {seen}")
        self.assertGreater(seen["blue"], icon.width * icon.height // 4, f"the owl is mostly blue: {seen}")

    # ----- tests -----

    def test_first_appearance_on_a_wednesday(self):
        s = self.session
        program, window, clock = self.start_morvik(WEDNESDAY_FAST)
        s.screenshot("wednesday-first-appearance", region=s.geometry(window))
        shown = s.screen_image()
        self.assertFieldEmpty(shown, EDIT1, "the hours field")
        self.assertFieldEmpty(shown, EDIT2, "the minutes field")

        # The focus is on "ОК": Return presses it, and two empty fields are an error.
        s.key("Return")
        dialog = self.wait_dialog(program, window)
        self.assertTextsWhole(dialog, DIALOG_TEXTS, "error-dialog")
        s.key("Return")
        s.wait_gone(dialog)
        s.wait_focus(window, 10, "the keyboard focus in the main window again")

        # Both fields were wrong, so the hours field has the focus: typing goes into it. The day is
        # the preselected one, so the entry fires on this Wednesday's minute and on no other.
        due = due_minute(clock)
        hours, minutes = hours_minutes(due)
        s.type_text(str(hours))
        s.key("Tab")
        s.type_text(str(minutes))
        s.key("Tab", "Return")
        accepted = clock.now()
        self.assertLess(accepted, due, "the entry was typed too slowly for its minute")
        self.wait_tray_mode(program, window)
        calls = self.calls_through(clock, due)
        self.assertFiredInMinute(calls, due, clock)
        self.assertEqual(time.strftime("%A", time.gmtime(calls[0][0])), "Wednesday")
        self.assertCleanStderr(program)

    def test_every_text_whole_inside_its_control(self):
        # Each day in the day list, and two digits in each field: the focus goes round to "ОК",
        # which leaves no caret blinking in the picture.
        s = self.session
        for faketime in WEEK:
            day = time.strftime("%A", time.strptime(faketime, "@%Y-%m-%d %H:%M:%S"))
            with self.subTest(day=day):
                program, window, _ = self.start_morvik(faketime)
                self.type_entry(23, 59, then=("Tab",))
                self.assertTextsWhole(window, MAIN_TEXTS, f"main-window-{day}")
                s.stop_program(program)
                self.assertCleanStderr(program)

    def test_accepted_entry_fires_only_with_russian_day_names(self):
        # On a Friday the Russian list preselects "пятницу"; German day names match no item, so
        # nothing is selected and the same keys store no day.
        for lang, fires in (("ru_RU.UTF-8", True), ("de_DE.UTF-8", False)):
            with self.subTest(lang=lang):
                s = self.session
                program, window, clock = self.start_morvik(FRIDAY_EVENING, lang=lang)
                s.screenshot(f"friday-first-appearance-{lang.split('.')[0]}", region=s.geometry(window))
                due = due_minute(clock)
                returned = self.type_entry_for(due)
                self.assertLess(clock.at(returned), due, "the entry was typed too slowly for its minute")

                icons = self.wait_tray_mode(program, window)
                self.assertEqual(s.mapped_windows(program.pid), [], "no window of the program is mapped")
                s.wait_managed(window, False)  # no taskbar entry in tray mode
                self.assertEqual(len(icons), 1, f"one icon of the program: {icons}")
                self.assertEqual(icons[0].res_class, "morvik")
                self.assertOwl(icons[0])

                calls = self.calls_through(clock, due)
                if fires:
                    self.assertFiredInMinute(calls, due, clock)
                else:
                    self.assertEqual(calls, [], "an entry without a day must never fire")
                self.assertTrue(program.running())
                s.stop_program(program)
                self.assertCleanStderr(program)

    def test_typical_road_day_typed_into_the_list(self):
        # "ч" picks "четверг", which must not fire on a Friday (so typing is not ignored); "пя"
        # goes through "понедельник" to "пятницу", which fires.
        for keys, fires in (("ч", False), ("пя", True)):
            with self.subTest(typed=keys):
                s = self.session
                program, window, clock = self.start_morvik(FRIDAY_EVENING)
                due = due_minute(clock)
                returned = self.type_entry_for(due, day_keys=keys)
                self.assertLess(clock.at(returned), due, "the entry was typed too slowly for its minute")
                self.wait_tray_mode(program, window)
                calls = self.calls_through(clock, due)
                if fires:
                    self.assertFiredInMinute(calls, due, clock)
                else:
                    self.assertEqual(calls, [], f"{keys!r} selects another day than today")
                s.stop_program(program)
                self.assertCleanStderr(program)

    def test_screenshots_day_selected_and_list_dropped_down(self):
        s = self.session
        program, window, _ = self.start_morvik(WEDNESDAY_FAST)
        s.screenshot("main-window-day-selected", region=s.geometry(window))
        x, y, w, h = COMBOBOX1
        s.click(CENTRED[0] + x + w - 8, CENTRED[1] + y + h // 2)
        popup = wait_for(lambda: [p for p in s.mapped_windows(program.pid) if p != window], 10,
                         "the drop-down list")[0]
        px, py, pw, ph = s.geometry(popup)
        self.assertEqual(px, CENTRED[0] + x, "the list is aligned with the field")
        # The style lays the list's top border over the field's bottom one.
        self.assertIn(py - (CENTRED[1] + y + h), (-1, 0), "the list drops down below the field")
        self.assertGreaterEqual(pw, w)
        s.screenshot("main-window-list-dropped-down",
                     region=(CENTRED[0], CENTRED[1], WIDTH, max(HEIGHT, py + ph - CENTRED[1])))
        s.key("Escape")
        s.wait_gone(popup)
        self.assertTrue(s.viewable(window))
        self.assertCleanStderr(program)
