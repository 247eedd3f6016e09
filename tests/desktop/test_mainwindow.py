"""The main window driven like a person would, with keys and clicks, in a real X session: what it
shows first, every text whole inside its control, the road from an entry to the shutdown request,
and the day under other regional settings. The clock is libfaketime's, sped up so that a due minute
passes in seconds."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from text_ink import Text, cut_texts, dark, lime  # noqa: E402
from xsession import DesktopTestCase, FakeClock, colour_class, diff_region, require_program, wait_for  # noqa: E402

WIDTH, HEIGHT = 570, 132
ORIGIN = ((1280 - WIDTH) // 2, (1024 - HEIGHT) // 2)  # 355, 446
# Control rectangles inside the window (x, y, width, height).
COMBOBOX1 = (288, 40, 145, 28)
EDIT1 = (480, 40, 33, 28)
EDIT2 = (520, 40, 33, 28)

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

WEDNESDAY = "@2026-12-16 10:00:00 x10"
FRIDAY_EVENING = "@2026-12-18 22:29:10 x10"

# Program seconds (x10) the keys of an entry may take: the due minute lies 60 to 120 s ahead, so
# the eight xdotool calls of an entry have at least 6 real seconds, several times what they take
# on a loaded two-core machine.
TYPING_MARGIN = 60
# Real seconds the mock logind may take to log a request, as an allowance for the estimate.
LOG_LATENCY = 0.5


def bind_letters(session, letters):
    """Gives each letter a keycode of its own in the session's keyboard map. xdotool would
    otherwise bind a spare keycode for each letter it types and unbind it right after, and a
    program that reads the changed map too late sees some of those keys as no letter at all."""
    out = session.tool("xmodmap", "-pke")
    free = [int(line.split()[1]) for line in out.splitlines() if line.strip().endswith("=")]
    free = [code for code in free if code > 8]
    if len(free) < len(letters):
        raise RuntimeError(f"only {len(free)} spare keycodes for {len(letters)} letters")
    exprs = []
    for code, letter in zip(free, letters):
        exprs += ["-e", f"keycode {code} = U{ord(letter):04X}"]
    session.tool("xmodmap", *exprs)


class MainWindow(DesktopTestCase):

    @classmethod
    def setUpClass(cls):
        cls.program_path = require_program()
        super().setUpClass()
        bind_letters(cls.session, "пяч")

    # ----- helpers -----

    def start_morvik(self, faketime, lang="ru_RU.UTF-8"):
        s = self.session
        self.calls_before = len(s.poweroff_calls())
        program = self.start_program(self.program_path, lang=lang, faketime=faketime)
        clock = FakeClock(faketime, program.pid)
        window = s.wait_window(pid=program.pid)
        clock.seen_running()
        # A window manager marks a window active before the X server gives it the keys.
        wait_for(lambda: s.active_window() == window and s.focused_window() == window, 10,
                 "the keyboard focus in the main window")
        return program, window, clock

    def due_minute(self, clock):
        """The first whole minute that an entry typed from now on is sure to be accepted before."""
        return (int(clock.now() + TYPING_MARGIN) // 60 + 1) * 60

    def type_entry(self, due, day_keys=""):
        """From the focus on "ОК": Tab to the day list (typing day_keys there), Tab to the hours,
        Tab to the minutes, Tab back to "ОК", Return. Gives the real time of the Return."""
        hours, minutes = time.gmtime(due)[3:5]
        s = self.session
        s.key("Tab")
        if day_keys:
            s.type_text(day_keys)
            s.screenshot(f"day-list-typed-{day_keys}", region=(ORIGIN[0], ORIGIN[1], WIDTH, HEIGHT))
        s.key("Tab")
        s.type_text(str(hours))
        s.key("Tab")
        s.type_text(str(minutes))
        s.key("Tab", "Return")
        return time.time()

    def wait_tray_mode(self, program, window):
        s = self.session
        s.wait_gone(window)
        return wait_for(lambda: [i for i in s.tray.icons() if i.window in s.mapped_windows(program.pid, False)],
                        10, "the program's icon to dock in the tray")

    def calls_through(self, clock, due):
        """Waits until the minute after the due one has passed (it holds at least one tick) and gives
        the PowerOff calls as (fake time, args)."""
        clock.wait_until(due + 120 + 2)
        calls = self.session.poweroff_calls()[self.calls_before:]
        return [(clock.at(t), args) for t, args in calls]

    def assertFiredInMinute(self, calls, due, clock):
        shown = [f"{clock.text(t)} {a}" for t, a in calls]
        self.assertTrue(1 <= len(calls) <= 2, f"one or two requests in the due minute, not {shown}")
        # The estimate of a request's time is never early, and late by at most the clock's lead and
        # the log's latency (a few program seconds; the ticks come 55 s apart).
        late = clock.ahead + LOG_LATENCY * clock.rate
        for t, args in calls:
            self.assertEqual(args, "False", "a plain, unforced request")
            self.assertTrue(due <= t < due + 60 + late,
                            f"request at {clock.text(t)}, outside the due minute {clock.text(due)} "
                            f"(estimate late by up to {late:.1f} s): {shown}")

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
        inside = image.crop(ORIGIN[0] + x + 3, ORIGIN[1] + y + 3, w - 6, h - 6)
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
        program, window, clock = self.start_morvik(WEDNESDAY)
        s.screenshot("wednesday-first-appearance", region=s.geometry(window))
        shown = s.screen_image()
        self.assertFieldEmpty(shown, EDIT1, "the hours field")
        self.assertFieldEmpty(shown, EDIT2, "the minutes field")

        # The focus is on "ОК": Return presses it, and two empty fields are an error.
        s.key("Return")
        dialog = wait_for(lambda: [w for w in s.mapped_windows(program.pid) if w != window], 10,
                          "the error dialog")[0]
        wait_for(lambda: s.active_window() == dialog, 10, "the error dialog to become active")
        self.assertTextsWhole(dialog, DIALOG_TEXTS, "error-dialog")
        s.key("Return")
        s.wait_gone(dialog)
        wait_for(lambda: s.active_window() == window, 10, "the main window to be active again")

        # Both fields were wrong, so the hours field has the focus: typing goes into it. The day is
        # the preselected one, so the entry fires on this Wednesday's minute and on no other.
        due = self.due_minute(clock)
        hours, minutes = time.gmtime(due)[3:5]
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
                program = self.start_program(self.program_path, faketime=faketime)
                window = s.wait_window(pid=program.pid)
                wait_for(lambda: s.active_window() == window, 10, "the main window to become active")
                s.key("Tab", "Tab")
                s.type_text("23")
                s.key("Tab")
                s.type_text("59")
                s.key("Tab")
                self.assertTextsWhole(window, MAIN_TEXTS, f"main-window-{day}")
                s.stop_program(program)
                self.assertCleanStderr(program)

    def test_accepted_entry_fires_only_with_russian_day_names(self):
        # On a Friday the Russian list preselects "пятницу"; German day names match no item, so
        # nothing is selected and the same keys store no day.
        for lang, fires in (("ru_RU.UTF-8", True), ("de_DE.UTF-8", False)):
            with self.subTest(lang=lang):
                s = self.session
                program, window, clock = self.start_morvik(FRIDAY_EVENING, lang)
                s.screenshot(f"friday-first-appearance-{lang.split('.')[0]}", region=s.geometry(window))
                due = self.due_minute(clock)
                returned = self.type_entry(due)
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
                due = self.due_minute(clock)
                returned = self.type_entry(due, day_keys=keys)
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
        program, window, clock = self.start_morvik(WEDNESDAY)
        s.screenshot("main-window-day-selected", region=s.geometry(window))
        x, y, w, h = COMBOBOX1
        s.click(ORIGIN[0] + x + w - 8, ORIGIN[1] + y + h // 2)
        popup = wait_for(lambda: [p for p in s.mapped_windows(program.pid) if p != window], 10,
                         "the drop-down list")[0]
        px, py, pw, ph = s.geometry(popup)
        self.assertEqual(px, ORIGIN[0] + x, "the list is aligned with the field")
        # The style lays the list's top border over the field's bottom one.
        self.assertIn(py - (ORIGIN[1] + y + h), (-1, 0), "the list drops down below the field")
        self.assertGreaterEqual(pw, w)
        s.screenshot("main-window-list-dropped-down",
                     region=(ORIGIN[0], ORIGIN[1], WIDTH, max(HEIGHT, py + ph - ORIGIN[1])))
        s.key("Escape")
        s.wait_gone(popup)
        self.assertTrue(s.viewable(window))
        self.assertCleanStderr(program)
