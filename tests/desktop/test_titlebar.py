"""The main window's title strip in a real X session: the drag by its inverting dotted outline, seen
pixel by pixel on the screen, and the three caption buttons."""
import os

from morvik import (ABOUT_TITLE, BUTTON_RECT, BUTTON_X, CENTRED, HEIGHT, ICONIC, SCREEN_H, SCREEN_W, WEDNESDAY,
                    WIDTH, MorvikTestCase)
from pictures import diff_region
from testcase import require_qtprobe
from waiting import wait_for


def outline_pixels(rect):
    """The pixels the inverting dotted rectangle touches: its 1-pixel border, on the screen's fixed
    checker of pixels whose x + y is even, clipped to the screen."""
    x, y, w, h = rect
    border = set()
    for i in range(x, x + w):
        border.add((i, y))
        border.add((i, y + h - 1))
    for j in range(y, y + h):
        border.add((x, j))
        border.add((x + w - 1, j))
    return {(i, j) for i, j in border
            if (i + j) % 2 == 0 and 0 <= i < SCREEN_W and 0 <= j < SCREEN_H}


def changed_pixels(a, b):
    """{(x, y): (pixel in a, pixel in b)} for every pixel that differs."""
    stride = a.width * 4
    out = {}
    for y in range(a.height):
        ra, rb = a.rgba[y * stride:(y + 1) * stride], b.rgba[y * stride:(y + 1) * stride]
        if ra == rb:
            continue
        for x in range(a.width):
            pa, pb = ra[x * 4:x * 4 + 3], rb[x * 4:x * 4 + 3]
            if pa != pb:
                out[(x, y)] = (tuple(pa), tuple(pb))
    return out


def inside(point, rect):
    x, y, w, h = rect
    return x <= point[0] < x + w and y <= point[1] < y + h


def outline_fault(before, during, rect):
    """None when `during` is `before` with exactly the dotted outline of rect inverted, else what is
    wrong, briefly."""
    changed = changed_pixels(before, during)
    expected = outline_pixels(rect)
    missing = expected - changed.keys()
    extra = changed.keys() - expected
    not_inverted = [p for p in expected & changed.keys()
                    if changed[p][1] != tuple(255 - c for c in changed[p][0])]
    if not (missing or extra or not_inverted):
        return None
    return (f"outline of {rect}: {len(expected)} pixels expected, {len(changed)} changed; "
            f"missing e.g. {sorted(missing)[:4]} ({len(missing)}), extra e.g. {sorted(extra)[:4]} "
            f"({len(extra)}), not inverted e.g. {not_inverted[:2]} ({len(not_inverted)})")


def differences_outside(a, b, rects):
    """The pixels that differ between a and b outside every rectangle of rects."""
    return [p for p in changed_pixels(a, b) if not any(inside(p, r) for r in rects)]


class MainWindowDriver:
    """What the tests of the main window's strip and of the about window share: the program
    started and settled, another program's window, pictures of the screen and of the window."""

    def setUp(self):
        super().setUp()
        self._probes = []

    def tearDown(self):
        for probe in self._probes:
            self.session.stop_program(probe)
        super().tearDown()

    def start_settled(self, env=None):
        """The program started on a Wednesday and settled, as the pictures of these tests need it."""
        s = self.session
        # The pointer away from where the window shows: no hint, no hover edge in the pictures.
        program, window, _ = self.start_morvik(WEDNESDAY, env=env, pointer=(CENTRED[0] + 100, CENTRED[1] + 300))
        self.assertEqual(s.geometry(window), (*CENTRED, WIDTH, HEIGHT))
        # "ОК" shows its focus differently once the focus has come to it by the keyboard, as it does
        # after the tests' Tab and Shift+Tab: start from that look.
        s.key("Tab")
        s.key("shift+Tab")
        self.wait_still(s.geometry(window))
        return program, window

    def start_probe(self, x, y, title="under-the-outline"):
        """A window of another program, framed by openbox, its client area's top-left at x, y."""
        s = self.session
        probe = s.start_program(require_qtprobe(), args=["--window", "--title", title])
        self._probes.append(probe)
        window = s.wait_window(pid=probe.pid)
        s.tool("xdotool", "windowmove", "--sync", str(window), str(x), str(y))
        wait_for(lambda: s.geometry(window)[:2] == (x, y), 5, "the probe window to move")
        return probe, window

    def shot(self):
        return self.session.screen_image()

    def wait_still(self, region=None, timeout=5):
        """Waits until two screenshots in a row agree (in region, or all of the screen), and gives
        the last one. Only for a state that holds still: a focused text field's caret blinks (Qt's
        generic theme under xcb reads no desktop setting that would stop it), so a test settles
        with the focus on "ОК" or compares what it is about."""
        last, change = [None], ["no second picture"]

        def steady():
            now = self.shot()
            part = now.crop(*region) if region else now
            previous, last[0] = last[0], part
            if previous is None:
                return None
            change[0] = diff_region(previous, part)
            return now if change[0] is None else None
        try:
            return wait_for(steady, timeout, "the screen to settle", interval=0.1)
        except AssertionError as e:
            raise AssertionError(f"{e}: the last two pictures differ: {change[0]} (pixels, box)") from None

    def wait_outline(self, before, rect, what):
        fault = [None]

        def shown():
            fault[0] = outline_fault(before, self.shot(), rect)
            return fault[0] is None
        try:
            wait_for(shown, 5, what, interval=0.05)
        except AssertionError as e:
            self.session.screenshot(self.id().rsplit(".", 1)[-1] + "-outline")
            raise AssertionError(f"{e}: {fault[0]}") from None

    def wait_screen(self, expected, what, outside=()):
        """Waits for the screen to equal expected outside the rectangles of outside."""
        diff = [None]

        def equal():
            diff[0] = differences_outside(expected, self.shot(), outside)
            return not diff[0]
        try:
            wait_for(equal, 5, what, interval=0.05)
        except AssertionError as e:
            raise AssertionError(f"{e}: {len(diff[0])} pixels differ, e.g. {sorted(diff[0])[:6]}") from None

    def focus_marker(self, window, before):
        """A key press the program answers visibly (Tab moves the focus from "ОК" to the day list).
        X delivers input in order, so once its effect shows, every earlier mouse event has been
        handled."""
        x, y, _, _ = self.session.geometry(window)
        self.session.key("Tab")
        region = (x, y, WIDTH, HEIGHT)
        wait_for(lambda: self.shot().crop(*region).rgba != before.crop(*region).rgba, 5,
                 "the focus to move (the program has handled the input before it)")

    def drag(self, start, end, steps=6):
        """Left press at start, moves in steps, release at end (screen coordinates)."""
        s = self.session
        s.move(*start)
        s.mouse_down(1)
        for i in range(1, steps + 1):
            s.move(start[0] + (end[0] - start[0]) * i // steps, start[1] + (end[1] - start[1]) * i // steps)
        s.mouse_up(1)

    def enter_fields(self, window):
        """Friday, 22 and 30, the focus left in the minutes field ("пя" auto-completes to "пятницу")."""
        self.type_entry(22, 30, day_keys="пя", then=())

    def state_picture(self, window):
        """The window with the focus moved on by Tab from wherever it is: equal pictures mean equal
        texts, day and focused control (the minutes field's Tab goes to "ОК", which has no caret)."""
        s = self.session
        x, y, _, _ = s.geometry(window)
        s.move(x + 100, y + 300)  # away from the buttons' hover edge and the hints
        s.key("Tab")
        return self.wait_still((x, y, WIDTH, HEIGHT)).crop(x, y, WIDTH, HEIGHT)


class TitleBar(MainWindowDriver, MorvikTestCase):

    # ----- the drag -----

    def test_drag_moves_the_window_by_the_distance_and_the_outline_follows(self):
        s = self.session
        program, window = self.start_settled()
        wx, wy = CENTRED
        # Another program's window under the outline's path, below the main window.
        _, probe = self.start_probe(700, 600)
        # The probe took the activation; the press would give it back and repaint the window.
        s.activate(window)
        wait_for(lambda: s.active_window() == window, 5, "the main window to be active again")
        before = self.wait_still()

        s.move(wx + 100, wy + 10)
        s.mouse_down(1)
        # At the press the outline stands on the window itself.
        self.wait_outline(before, (wx, wy, WIDTH, HEIGHT), "the outline on the window at the press")
        for i in range(1, 7):
            s.move(wx + 100 + 10 * i, wy + 10 + 5 * i)
        self.assertEqual(s.geometry(window)[:2], CENTRED, "the window does not follow during the drag")
        self.wait_outline(before, (wx + 60, wy + 30, WIDTH, HEIGHT), "the outline moved by (60, 30)")
        s.screenshot("drag-outline-60-30")

        # Further, over the other program's window and below the main window's rectangle.
        s.move(wx + 100 + 150, wy + 10 + 250)
        self.wait_outline(before, (wx + 150, wy + 250, WIDTH, HEIGHT), "the outline over the probe window")
        s.screenshot("drag-outline-over-another-window")
        # And off the screen's right and bottom edges: clipped, nothing else touched.
        s.move(wx + 100 + 600, wy + 10 + 500)
        self.wait_outline(before, (wx + 600, wy + 500, WIDTH, HEIGHT), "the outline past the screen's edges")

        s.move(wx + 160, wy + 40)
        self.wait_outline(before, (wx + 60, wy + 30, WIDTH, HEIGHT), "the outline back at (60, 30)")
        s.mouse_up(1)
        wait_for(lambda: s.geometry(window)[:2] == (wx + 60, wy + 30), 5, "the window to land at (415, 476)")
        self.assertEqual(s.geometry(window), (wx + 60, wy + 30, WIDTH, HEIGHT))
        # The pressed point of the strip is under the mouse.
        location = s.tool("xdotool", "getmouselocation", "--shell")
        self.assertIn(f"X={wx + 160}\n", location)
        self.assertIn(f"Y={wy + 40}\n", location)

        # Nothing of the outline is left, anywhere outside the window's old and new places.
        old, new = (wx, wy, WIDTH, HEIGHT), (wx + 60, wy + 30, WIDTH, HEIGHT)
        self.wait_screen(before, "the screen as before, but for the moved window", outside=(old, new))
        after = self.shot()
        # The window shows as it did, only moved: no dotted pixel left on it either.
        self.assertEqual(after.crop(*new).rgba, before.crop(*old).rgba, "the window's pixels after the move")
        self.assertTrue(program.running())
        self.assertIn(probe, s.client_list())
        self.assertCleanStderr(program)

    def test_press_and_release_at_one_point_changes_nothing(self):
        s = self.session
        program, window = self.start_settled()
        wx, wy = CENTRED
        before = self.wait_still()
        s.click(wx + 100, wy + 10)
        self.focus_marker(window, before)
        self.assertEqual(s.geometry(window), (wx, wy, WIDTH, HEIGHT))
        self.assertEqual(differences_outside(before, self.shot(), [(wx, wy, WIDTH, HEIGHT)]), [])
        # A double-click is two presses: each drag ends at its release, nothing stays.
        s.click(wx + 200, wy + 12, repeat=2)
        s.key("shift+Tab")
        self.wait_screen(before, "the screen as before the clicks, focus back on \"ОК\"")
        self.assertEqual(s.geometry(window), (wx, wy, WIDTH, HEIGHT))
        self.assertCleanStderr(program)

    def test_right_and_middle_presses_show_no_outline(self):
        s = self.session
        wx, wy = CENTRED
        for button in (3, 2):
            with self.subTest(button=button):
                program, window = self.start_settled()
                before = self.wait_still()
                s.move(wx + 100, wy + 10)
                s.mouse_down(button)
                for i in range(1, 7):
                    s.move(wx + 100 + 10 * i, wy + 10 + 5 * i)
                self.focus_marker(window, before)
                self.assertEqual(differences_outside(before, self.shot(), [(wx, wy, WIDTH, HEIGHT)]), [],
                                 "an outline outside the window")
                s.mouse_up(button)
                s.key("shift+Tab")
                self.wait_screen(before, "the screen as before, focus back on \"ОК\"")
                self.assertEqual(s.geometry(window), (wx, wy, WIDTH, HEIGHT))
                self.assertCleanStderr(program)
                s.stop_program(program)

    def test_right_release_during_a_left_drag_cancels_it(self):
        # X keeps the implicit grab of the left press while the right button goes down and up, so
        # both the right press and the right release reach the strip (buttons Left|Right, then
        # Left), and the left release comes last. The right release ends the drag: outline removed,
        # window left where it is; the moves and the left release that follow do nothing.
        s = self.session
        program, window = self.start_settled()
        wx, wy = CENTRED
        before = self.wait_still()
        s.move(wx + 100, wy + 10)
        s.mouse_down(1)
        for i in range(1, 7):
            s.move(wx + 100 + 10 * i, wy + 10 + 5 * i)
        self.wait_outline(before, (wx + 60, wy + 30, WIDTH, HEIGHT), "the outline of the left drag")
        s.mouse_down(3)
        s.mouse_up(3)
        self.wait_screen(before, "the outline to go at the right release")
        s.move(wx + 200, wy + 80)
        s.move(wx + 220, wy + 90)
        s.mouse_up(1)
        self.focus_marker(window, before)
        self.assertEqual(s.geometry(window), (wx, wy, WIDTH, HEIGHT), "the window stays where it was")
        self.assertEqual(differences_outside(before, self.shot(), [(wx, wy, WIDTH, HEIGHT)]), [])

        # The strip is ready for the next drag.
        s.key("shift+Tab")
        self.drag((wx + 100, wy + 10), (wx + 110, wy + 20))
        wait_for(lambda: s.geometry(window)[:2] == (wx + 10, wy + 10), 5, "the next drag to move the window")
        self.assertCleanStderr(program)

    def test_release_at_the_left_screen_edge_leaves_the_window_partly_off_screen(self):
        s = self.session
        program, window = self.start_settled()
        wx, wy = CENTRED
        before = self.wait_still()
        self.drag((wx + 300, wy + 10), (0, wy + 10), steps=8)
        wait_for(lambda: s.geometry(window)[:2] == (-300, wy), 5, "the window's left to be -300")
        self.assertEqual(s.geometry(window), (-300, wy, WIDTH, HEIGHT))
        self.wait_screen(before, "no outline left behind", outside=((wx, wy, WIDTH, HEIGHT), (0, wy, WIDTH, HEIGHT)))
        self.assertTrue(program.running())
        self.assertCleanStderr(program)

    # ----- the caption buttons -----

    def press_button_release_away(self, window, caption, away):
        s = self.session
        x, y, _, _ = s.geometry(window)
        bx, by = BUTTON_X[caption]
        s.move(x + bx, y + by)
        s.mouse_down(1)
        s.move(x + away[0], y + away[1])
        s.mouse_up(1)

    def test_a_button_released_away_does_nothing(self):
        s = self.session
        wx, wy = CENTRED
        for caption in ("x", "-", "?"):
            # Released elsewhere on the strip, and off the window altogether.
            for away in ((300, 12), (450, -200)):
                with self.subTest(caption=caption, away=away):
                    program, window = self.start_settled()
                    s.move(wx + 100, wy + 200)
                    before = self.wait_still()
                    self.press_button_release_away(window, caption, away)
                    s.move(wx + 100, wy + 200)
                    self.focus_marker(window, before)
                    self.assertTrue(program.running())
                    self.assertEqual(s.geometry(window), (wx, wy, WIDTH, HEIGHT), "no drag from a button")
                    self.assertTrue(s.viewable(window))
                    self.assertEqual(s.mapped_windows(program.pid, toplevel=False), [window],
                                     "no other window (the about window) opened")
                    s.key("shift+Tab")
                    self.wait_screen(before, "the screen as before: no outline, the button at rest")
                    self.assertCleanStderr(program)
                    s.stop_program(program)

    def test_x_ends_the_program_with_code_0(self):
        s = self.session
        program, window = self.start_settled()
        x, y = CENTRED
        s.click(x + BUTTON_X["x"][0], y + BUTTON_X["x"][1])
        self.assertEqual(program.wait(10), 0)
        s.wait_gone(window)
        self.assertEqual(s.tray.icons(), [])
        self.assertCleanStderr(program)

    def test_minus_minimizes_to_the_taskbar_button_and_comes_back_unchanged(self):
        s = self.session
        program, window = self.start_settled()
        wx, wy = CENTRED
        self.enter_fields(window)
        reference = self.state_picture(window)
        s.key("shift+Tab")  # back into the minutes field, its text highlighted
        region = (wx, wy, WIDTH, HEIGHT)
        wait_for(lambda: self.shot().crop(*region).rgba != reference.rgba, 5, "the focus back in the minutes field")
        s.key("End")

        s.click(wx + BUTTON_X["-"][0], wy + BUTTON_X["-"][1])
        s.wait_gone(window)
        self.assertEqual(s.mapped_windows(program.pid, toplevel=False), [], "no window and no tray icon mapped")
        self.assertIn(window, s.client_list(), "the taskbar button stays")
        wait_for(lambda: (s.prop(window, "WM_STATE", "32c") or [None])[0] == ICONIC, 5, "WM_STATE Iconic")
        self.assertIn("_NET_WM_STATE_HIDDEN", s.wm_state(window))
        self.assertEqual(s.tray.icons(), [])
        self.assertTrue(program.running())

        # Back through the window manager, as a taskbar does.
        s.tool("xdotool", "windowactivate", "--sync", str(window))
        wait_for(lambda: s.viewable(window), 10, "the window to come back")
        s.wait_focus(window, 10, "the keyboard focus in the window come back")
        self.assertEqual(s.geometry(window), (wx, wy, WIDTH, HEIGHT))
        self.assertIn("_NET_WM_STATE_ABOVE", s.wm_state(window))
        self.assertNotIn(window, [i.window for i in s.tray.icons()])
        self.assertEqual(s.tray.icons(), [])
        # Day, fields and focus as they were; the first-activation step did not run again (it would
        # put today, "среду", back and the focus on "ОК").
        s.move(wx + 100, wy + 200)
        picture = self.state_picture(window)
        if picture.rgba != reference.rgba:
            picture.save(os.path.join(s.artifacts, "minimize-after.png"))
            reference.save(os.path.join(s.artifacts, "minimize-before.png"))
            self.fail("the window differs after minimize and restore (see minimize-*.png)")
        self.assertCleanStderr(program)

    def test_question_mark_opens_the_about_window_above_and_gives_input_back(self):
        s = self.session
        program, window = self.start_settled()
        wx, wy = CENTRED
        region = (wx, wy, WIDTH, HEIGHT)
        before = self.wait_still(region)  # the focus on "ОК", which has no caret
        s.click(wx + BUTTON_X["?"][0], wy + BUTTON_X["?"][1])
        about = s.wait_window(pid=program.pid, name=ABOUT_TITLE)
        wait_for(lambda: s.active_window() == about, 5, "the about window to be active")
        wait_for(lambda: "_NET_WM_STATE_ABOVE" not in s.wm_state(window), 5, "the main window to leave the top")
        stacking = s.root_property("_NET_CLIENT_LIST_STACKING")
        self.assertGreater(stacking.index(about), stacking.index(window), "the about window is above")

        s.close(about)
        s.wait_gone(about)
        wait_for(lambda: "_NET_WM_STATE_ABOVE" in s.wm_state(window), 5, "the main window on top again")
        s.wait_focus(window, 5, "the keyboard focus in the main window again")
        self.assertTrue(program.running())
        # It takes input: Tab moves the focus on to the day list, Shift+Tab back to "ОК" and to the
        # picture from before, the pointer away from "?" again.
        s.move(wx + 100, wy + 300)
        self.focus_marker(window, before)
        s.key("shift+Tab")
        wait_for(lambda: self.shot().crop(*region).rgba == before.crop(*region).rgba, 5,
                 "the window as before the about window, focus on \"ОК\"")
        self.assertCleanStderr(program)

    # ----- the hover look -----

    def test_hover_edge_only_while_the_program_is_active(self):
        s = self.session
        program, window = self.start_settled()
        wx, wy = CENTRED
        bx, by, bw, bh = BUTTON_RECT["?"]
        region = (wx + bx, wy + by, bw, bh)
        s.move(wx + 100, wy + 200)
        rest = self.wait_still(region).crop(*region)
        # At rest: no edge, only the caption on black.
        edge = [rest.pixel(i, j)[:3] for i in range(bw) for j in (0, bh - 1)] + \
               [rest.pixel(i, j)[:3] for i in (0, bw - 1) for j in range(bh)]
        self.assertEqual(set(edge), {(0, 0, 0)}, "no edge at rest")
        self.assertIn((0, 255, 0), {c[:3] for c in rest.colours()}, "the lime caption")

        s.move(wx + BUTTON_X["?"][0], wy + BUTTON_X["?"][1])
        hover = wait_for(lambda: (lambda c: c if c.rgba != rest.rgba else None)(self.shot().crop(*region)),
                         5, "the raised edge")
        hover.save(os.path.join(s.artifacts, "hover-raised.png"))
        top = {hover.pixel(i, 0)[:3] for i in range(bw - 1)} | {hover.pixel(0, j)[:3] for j in range(bh - 1)}
        bottom = {hover.pixel(i, bh - 1)[:3] for i in range(bw)} | {hover.pixel(bw - 1, j)[:3] for j in range(bh)}
        self.assertEqual(len(top), 1, f"top and left lines in one colour: {top}")
        self.assertEqual(len(bottom), 1, f"bottom and right lines in one colour: {bottom}")
        light, dark = top.pop(), bottom.pop()
        self.assertGreater(sum(light), sum(dark), "raised: light above and left, dark below and right")
        self.assertNotEqual(dark, (0, 0, 0))
        # The caption does not move: inside the edge the picture is the one at rest.
        self.assertEqual(hover.crop(1, 1, bw - 2, bh - 2).rgba, rest.crop(1, 1, bw - 2, bh - 2).rgba)

        # Another program active: the main window stays on top, the pointer over "?", but no edge.
        _, probe = self.start_probe(20, 20, title="another-program")
        s.activate(probe)
        wait_for(lambda: s.active_window() == probe, 5, "the probe to be active")
        s.move(wx + BUTTON_X["?"][0] + 1, wy + BUTTON_X["?"][1])
        wait_for(lambda: self.shot().crop(*region).rgba == rest.rgba, 5, "the edge to go")
        # Back to the program: the edge shows again.
        s.activate(window)
        s.move(wx + BUTTON_X["?"][0], wy + BUTTON_X["?"][1])
        wait_for(lambda: self.shot().crop(*region).rgba == hover.rgba, 5, "the edge to come back")
        self.assertCleanStderr(program)

