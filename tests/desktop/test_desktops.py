"""What a user sees of Morvik on each desktop people use: the same behaviours, proven on the desktop
named by $MORVIK_DESKTOP (a name from tests/support/desktops.py; openbox with trayer when unset).
CTest runs this file once per desktop, as desktop.on.<name>.

Pictures come from the desktop's own screenshot (under Wayland the compositor's, not the X root), and
every check of two processes' views (the window manager's, the tray host's) waits for each state."""
import os
import shutil
import subprocess
import unittest

from morvik import (ABOUT_TITLE, BUTTON_X, FRIDAY_EVENING, HEIGHT, ICONIC, MENU_CLOSE, MENU_RESTORE, WIDTH,
                    MorvikTestCase, due_minute, hours_minutes)
from waiting import wait_for

DESKTOP = os.environ.get("MORVIK_DESKTOP", "openbox")
STRIP = (100, 10)  # a point of the title strip away from its caption and buttons
APP_ID = "org.example.Morvik"


def outline_fault(before, during, rect, region, inverting):
    """None when `during` equals `before` inside region except for exactly one dotted outline of
    rect: with inverting drawing the border's pixels whose x + y is even are inverted and the others
    untouched; with the overlay they are white and black. Else what is wrong, briefly."""
    rx, ry, rw, rh = region
    x, y, w, h = rect
    border = set()
    for i in range(x, x + w):
        border |= {(i, y), (i, y + h - 1)}
    for j in range(y, y + h):
        border |= {(x, j), (x + w - 1, j)}
    wrong, examples = 0, []
    for j in range(ry, ry + rh):
        for i in range(rx, rx + rw):
            b = before.pixel(i, j)[:3]
            d = during.pixel(i, j)[:3]
            if (i, j) in border:
                even = (i + j) % 2 == 0
                if inverting:
                    want = tuple(255 - c for c in b) if even else b
                else:
                    want = (255, 255, 255) if even else (0, 0, 0)
            else:
                want = b
            if d != want:
                wrong += 1
                if len(examples) < 4:
                    examples.append(((i, j), d, want))
    return None if not wrong else f"{wrong} pixels wrong for the outline at {rect}, e.g. {examples}"


class OnDesktop(MorvikTestCase):
    session_options = {"desktop": DESKTOP}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        s = cls.session
        out = s.tool("xwininfo", "-root")
        get = lambda key: int(out.split(key + ":")[1].split()[0])  # noqa: E731
        cls.screen = (get("Width"), get("Height"))
        cls.centred = ((cls.screen[0] - WIDTH) // 2, (cls.screen[1] - HEIGHT) // 2)

    # ----- helpers -----

    def start_morvik(self):
        # The pointer where the window will not be: no hint shows and goes in the pictures.
        return super().start_morvik(FRIDAY_EVENING, pointer=(self.centred[0] + 100, self.centred[1] + HEIGHT + 150))

    def wait_on_top(self, window, what):
        """Waits for the window to be kept above others: _NET_WM_STATE_ABOVE, and in the stacking
        order nothing above it but panels (docks) and other windows kept above."""
        s = self.session
        seen = [None]

        def on_top():
            stacking = s.root_property("_NET_CLIENT_LIST_STACKING") or []
            state = s.wm_state(window)
            above = stacking[stacking.index(window) + 1:] if window in stacking else None
            covering = [w for w in above or []
                        if "_NET_WM_WINDOW_TYPE_DOCK" not in (s.prop(w, "_NET_WM_WINDOW_TYPE", "32a") or [])
                        and "_NET_WM_STATE_ABOVE" not in s.wm_state(w)]
            seen[0] = f"state {state}, above it {[hex(w) for w in above] if above is not None else 'not stacked'}"
            return "_NET_WM_STATE_ABOVE" in state and above is not None and not covering
        try:
            wait_for(on_top, 10, what)
        except AssertionError as e:
            raise AssertionError(f"{e}: {seen[0]}") from None

    def cover_with_another_window(self, window):
        """Another program's window over the main window's place, activated: a window kept above
        others must stay above it."""
        if not os.access(os.environ.get("MORVIK_QTPROBE", ""), os.X_OK):
            self.fail("the harness's qtprobe ($MORVIK_QTPROBE) is needed")
        return self.cover(window, activate=True)

    def wait_back(self, program, window):
        s = self.session
        wait_for(lambda: s.viewable(window), 10, "the main window to come back")
        wait_for(lambda: window in s.client_list(), 10, "its taskbar entry to come back")
        wait_for(lambda: s.active_window() == window, 10, "the main window to be active")
        wait_for(lambda: not s.tray.icons_of(program) if s.tray else True, 10, "the icon to leave")

    def wait_off_screen(self, window):
        """Waits for the window to leave the screen: unmapped, or iconic (mutter keeps iconic
        windows mapped, for its overview)."""
        s = self.session
        wait_for(lambda: not s.viewable(window) or (s.prop(window, "WM_STATE", "32c") or [None])[0] == ICONIC,
                 10, f"window {window:#x} to leave the screen")

    # ----- tests -----

    def test_start_centred_above_active_with_today_and_the_road_to_the_request(self):
        s = self.session
        program, window, clock = self.start_morvik()
        self.assertEqual(s.geometry(window), (*self.centred, WIDTH, HEIGHT), "centred on the screen")
        self.wait_on_top(window, "the main window kept above the others")
        s.screenshot("first-appearance", region=(*self.centred, WIDTH, HEIGHT))

        # Today, Friday, is preselected: an entry of only the time fires in its minute today.
        due = due_minute(clock)
        self.type_entry(*hours_minutes(due))
        self.assertLess(clock.now(), due, "the entry was typed too slowly for its minute")
        self.wait_off_screen(window)
        if s.tray is not None:
            wait_for(lambda: window not in s.client_list(), 10, "the taskbar entry to go")
            wait_for(lambda: s.tray.icons_of(program), 20, "the program's icon in the notification area")
        self.assertFiredInMinute(self.requests_through_due_minute(clock, due), due, clock)
        self.assertCleanStderr(program)

    def test_drag_of_several_steps_shows_one_outline_and_leaves_nothing(self):
        s = self.session
        program, window, _ = self.start_morvik()
        wx, wy = self.centred
        steps = [(15 * i, 10 * i) for i in range(1, 7)]  # to (90, 60) in six moves
        dx, dy = steps[-1]
        region = (wx - 2, wy - 2, WIDTH + dx + 4, HEIGHT + dy + 4)
        inverting = not s.xlib.selection_owner("_NET_WM_CM_S0")
        def settled():
            # Still is not yet drawn: a compositor shows a new window black until its first frame.
            picture = self.still(region)
            lime = picture and any(g > 160 and r < 100 and b < 100
                                   for r, g, b, _ in picture.crop(wx, wy, WIDTH, HEIGHT).colours())
            return picture if lime else None
        before = wait_for(settled, 15, "the window drawn and the screen settled before the drag")
        s.move(wx + STRIP[0], wy + STRIP[1])
        s.mouse_down(1)
        fault = [None]
        for n, (ox, oy) in enumerate([(0, 0)] + steps):
            if n:
                s.move(wx + STRIP[0] + ox, wy + STRIP[1] + oy)
            rect = (wx + ox, wy + oy, WIDTH, HEIGHT)

            def one_outline():
                fault[0] = outline_fault(before, s.screen_image(), rect, region, inverting)
                return fault[0] is None
            try:
                wait_for(one_outline, 10, f"exactly one outline at step {n}")
            except AssertionError as e:
                s.screenshot(f"drag-step-{n}-failure")
                before.save(os.path.join(s.artifacts, "drag-before.png"))
                raise AssertionError(f"{e}: {fault[0]}") from None
        s.screenshot("drag-outline-last-step", region=region)
        s.mouse_up(1)
        wait_for(lambda: s.geometry(window)[:2] == (wx + dx, wy + dy), 10, "the window at its new place")

        # Nothing of the outline is left: outside the window's old and new places (with the shadow
        # the compositor may draw around a window), all is as before.
        m = getattr(s.desktop, "window_shadow", 0)
        places = ((wx - m, wy - m, WIDTH + 2 * m, HEIGHT + 2 * m),
                  (wx + dx - m, wy + dy - m, WIDTH + 2 * m, HEIGHT + 2 * m))

        def left_over():
            now = s.screen_image()
            return [(i, j) for j in range(region[1], region[1] + region[3])
                    for i in range(region[0], region[0] + region[2])
                    if not any(x <= i < x + w and y <= j < y + h for x, y, w, h in places)
                    and now.pixel(i, j) != before.pixel(i, j)]
        wait_for(lambda: not left_over(), 10, "no outline left after the release")
        s.screenshot("after-drag", region=region)
        self.assertCleanStderr(program)

    def still(self, region):
        """The screen when two pictures in a row agree inside region, else None."""
        first = self.session.screen_image()
        second = self.session.screen_image()
        return second if first.crop(*region).rgba == second.crop(*region).rgba else None

    def test_tray_round_trips_keep_the_window_above(self):
        s = self.session
        if s.tray is None:
            raise unittest.SkipTest(f"{DESKTOP} has no notification area (its own road is tested)")
        program, window, _ = self.start_morvik()
        probe, other = self.cover_with_another_window(window)
        ways = [("the host's way back", lambda icon: s.tray.restore(icon)),
                ("Изменить параметры", lambda icon: s.tray.choose(icon, *MENU_RESTORE))]
        for round_trip in range(3):
            for name, way_back in ways:
                with self.subTest(way=name, round_trip=round_trip):
                    s.activate(window)
                    s.wait_focus(window, 10, "the keyboard focus in the main window")
                    icon = self.enter_tray_mode(program, window)
                    way_back(icon)
                    self.wait_back(program, window)
                    self.wait_on_top(window, "the main window above the others after the return")
                    s.activate(other)
                    wait_for(lambda: s.active_window() == other, 10, "the other window active")
                    self.wait_on_top(window, "the main window still above the active other window")
        s.screenshot("after-round-trips")
        s.activate(window)
        icon = self.enter_tray_mode(program, window)
        s.tray.choose(icon, *MENU_CLOSE)
        self.assertEqual(program.wait(10), 0, "exit code after Закрыть")
        wait_for(lambda: not s.tray.icons_of(program), 10, "no icon left behind")
        self.assertCleanStderr(program)

    def test_a_restarted_notification_area_takes_the_icon_only_in_tray_mode(self):
        """A tray host that ends (or crashes) and comes back shows the icon again in tray mode, and
        none in normal mode."""
        s = self.session
        if s.tray is None:
            raise unittest.SkipTest(f"{DESKTOP} has no notification area")
        ends = [("ended", s.tray.stop)] + ([("crashed", s.tray.kill)] if hasattr(s.tray, "kill") else [])
        program, window, _ = self.start_morvik()
        for how, end in ends:
            with self.subTest(mode="normal", host=how):
                end()
                s.tray.start()
                self.assertEqual(s.tray.icons_of(program), [], "no icon in normal mode")
                self.assertTrue(s.viewable(window), "the main window stays")
        s.activate(window)  # a shell that starts may take the focus (plasmashell does)
        s.wait_focus(window, 10, "the keyboard focus in the main window")
        icon = self.enter_tray_mode(program, window)
        for how, end in ends:
            with self.subTest(mode="tray", host=how):
                end()
                s.tray.start()
                icon = wait_for(lambda: s.tray.icons_of(program), 30, f"the icon back after the host {how}")[0]
        s.tray.restore(icon)
        self.wait_back(program, window)
        self.wait_on_top(window, "the main window above the others after the return")
        self.assertCleanStderr(program)

    def test_a_keep_above_dropped_by_the_window_manager_is_asked_for_again(self):
        # Some window managers now and then take a new window's state without it (mutter under
        # load): the next activation asks for it again, as the window manager's own menu would.
        s = self.session
        program, window, _ = self.start_morvik()
        self.wait_on_top(window, "the main window kept above the others")
        probe, other = self.cover_with_another_window(window)
        s.xlib.change_wm_state(window, False, "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STAYS_ON_TOP")
        wait_for(lambda: "_NET_WM_STATE_ABOVE" not in s.wm_state(window), 10, "keep-above to be dropped")
        s.activate(window)
        wait_for(lambda: s.active_window() == window, 10, "the main window active again")
        self.wait_on_top(window, "the main window above the others again after its activation")
        self.assertCleanStderr(program)

    def test_minimize_and_back_from_the_taskbar(self):
        s = self.session
        program, window, _ = self.start_morvik()
        wx, wy = self.centred
        s.click(wx + BUTTON_X["-"][0], wy + BUTTON_X["-"][1])
        self.wait_off_screen(window)
        wait_for(lambda: (s.prop(window, "WM_STATE", "32c") or [None])[0] == ICONIC, 10, "WM_STATE Iconic")
        self.assertIn(window, s.client_list(), "the taskbar entry stays")
        if s.tray is not None:
            self.assertEqual(s.tray.icons_of(program), [], "no icon: not tray mode")
        s.activate(window)  # as a taskbar does
        wait_for(lambda: s.viewable(window) and s.active_window() == window, 10, "the window to come back")
        self.assertEqual(s.geometry(window), (wx, wy, WIDTH, HEIGHT))
        self.wait_on_top(window, "the main window above the others again")
        self.assertCleanStderr(program)

    def test_x_ends_the_program(self):
        s = self.session
        program, window, _ = self.start_morvik()
        wx, wy = self.centred
        s.click(wx + BUTTON_X["x"][0], wy + BUTTON_X["x"][1])
        self.assertEqual(program.wait(10), 0)
        s.wait_gone(window)
        if s.tray is not None:
            self.assertEqual(s.tray.icons_of(program), [])
        self.assertCleanStderr(program)

    def test_error_dialog_stands_above_the_main_window(self):
        s = self.session
        program, window, _ = self.start_morvik()
        # "ОК" with both fields empty, by a quick Enter: the key comes up while the button is still
        # shown pressed, which must not press it a second time (the dialog would come again).
        s.tool("xdotool", "keydown", "Return", "keyup", "Return")
        dialog = self.wait_dialog(program, window)
        wait_for(lambda: "_NET_WM_STATE_ABOVE" not in s.wm_state(window), 10, "the main window to leave the top")

        def dialog_above():
            stacking = s.root_property("_NET_CLIENT_LIST_STACKING") or []
            return dialog in stacking and window in stacking and stacking.index(dialog) > stacking.index(window)
        wait_for(dialog_above, 10, "the dialog above the main window")
        s.screenshot("error-dialog")
        s.key("Return")
        s.wait_gone(dialog)
        wait_for(lambda: s.active_window() == window, 10, "the main window active again")
        self.wait_on_top(window, "the main window on top again")
        self.assertCleanStderr(program)

    def test_one_taskbar_entry_while_a_dialog_stands_over_the_main_window(self):
        """The taskbar entries as this desktop's taskbar counts them: the main window's one, also
        while the error dialog and then the about window are open."""
        s = self.session
        program, window, _ = self.start_morvik()

        def entries(*windows):
            return wait_for(lambda: s.desktop.taskbar_entries(program, windows), 15,
                            "the desktop to take in the program's windows")
        alone = entries(window)
        self.assertEqual(len(alone), 1, f"one entry for the main window: {alone}")

        s.key("Return")  # "ОК" with both fields empty
        dialog = self.wait_dialog(program, window)
        with_dialog = entries(window, dialog)
        self.assertEqual(len(with_dialog), 1, f"one entry with the error dialog open: {with_dialog}")
        s.key("Return")
        s.wait_gone(dialog)
        wait_for(lambda: s.active_window() == window, 10, "the main window active again")

        wx, wy, _, _ = s.geometry(window)
        s.click(wx + BUTTON_X["?"][0], wy + BUTTON_X["?"][1])
        about = s.wait_window(pid=program.pid, name=ABOUT_TITLE)
        wait_for(lambda: s.active_window() == about, 10, "the about window to become active")
        with_about = entries(window, about)
        self.assertEqual(len(with_about), 1, f"one entry with the about window open: {with_about}")
        s.screenshot("about-window-and-its-taskbar")
        s.xlib.close_window(about)
        s.wait_gone(about)
        wait_for(lambda: s.active_window() == window, 10, "the main window active again")
        self.assertCleanStderr(program)

    def install_desktop_entry(self):
        """Installs the program, its desktop entry and its icons by the build tree's own install
        rules, and puts the entry and icons into the session's XDG_DATA_HOME, as a package puts
        them into the system's data folder."""
        s = self.session
        build = os.path.dirname(self.program_path)
        while build != os.path.dirname(build) and not os.path.exists(os.path.join(build, "CMakeCache.txt")):
            build = os.path.dirname(build)
        prefix = os.path.join(s.tmp, "installed")
        subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True, capture_output=True)
        data = os.path.join(s.tmp, "data")
        for folder in ("applications", "icons"):
            shutil.copytree(os.path.join(prefix, "share", folder), os.path.join(data, folder), dirs_exist_ok=True)
        # On the PATH of the desktop's processes, as a package's /usr/bin is: a desktop entry
        # whose Exec is not found there does not count.
        command = os.path.join(s.tmp, "bin", "morvik")
        os.symlink(os.path.join(prefix, "bin", "morvik"), command)
        self.addCleanup(os.remove, command)
        entry = os.path.join(data, "applications", APP_ID + ".desktop")
        self.addCleanup(os.remove, entry)
        return entry

    def test_gnome_ties_the_window_to_its_desktop_entry(self):
        """With the entry installed, GNOME Shell takes the window for the entry's app (its name in
        the top bar, its icon from the theme in the dash), not for a stray window of its own."""
        s = self.session
        if not hasattr(s.desktop, "introspect"):
            raise unittest.SkipTest(f"{DESKTOP} is not GNOME Shell")
        self.install_desktop_entry()

        def app_of_the_window():
            # The shell picks a new window's app when it appears, from the entries it has read:
            # until it has read the new one, a program started anew still gets a stray app.
            program, window, _ = self.start_morvik()
            title = s.title(window)
            apps = [w["app-id"] for w in s.desktop.introspect("GetWindows").values()
                    if w.get("wm-class") == s.wm_class(window)[1] and w.get("title") == title]
            seen.append(apps)
            if apps == [APP_ID + ".desktop"]:
                return program
            s.stop_program(program)
            return None
        seen = []
        try:
            program = wait_for(app_of_the_window, 60, "the shell to take the window for the entry's app")
        except AssertionError as e:
            raise AssertionError(f"{e}: the window's apps were {seen[-3:]}") from None
        running = [None]

        def only_the_entry():
            running[0] = sorted(s.desktop.introspect("GetRunningApplications"))
            return running[0] == [APP_ID + ".desktop"]
        try:
            wait_for(only_the_entry, 15, "the entry's app to be the one running app")
        except AssertionError as e:
            raise AssertionError(f"{e}: running {running[0]}") from None
        s.screenshot("top-bar-with-the-entry-s-app", region=(0, 0, self.screen[0], 40))
        self.assertCleanStderr(program)

    def test_without_a_notification_area_the_taskbar_is_the_way_back(self):
        s = self.session
        if s.tray is not None:
            raise unittest.SkipTest(f"{DESKTOP} has a notification area")
        program, window, clock = self.start_morvik()
        due = due_minute(clock)
        self.type_entry(*hours_minutes(due))
        self.wait_off_screen(window)
        wait_for(lambda: (s.prop(window, "WM_STATE", "32c") or [None])[0] == ICONIC, 10, "WM_STATE Iconic")
        self.assertIn(window, s.client_list(), "the taskbar entry stays as the way back")
        s.activate(window)  # from the taskbar or the overview
        wait_for(lambda: s.viewable(window) and s.active_window() == window, 10, "the window to come back")
        self.wait_on_top(window, "the main window above the others again")
        # Back as through "Изменить параметры": the timer is off, the due minute passes unheeded.
        self.assertEqual(self.requests_through_due_minute(clock, due), [], "the timer must be off after the way back")
        self.assertCleanStderr(program)

