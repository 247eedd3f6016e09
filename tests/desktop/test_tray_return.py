"""Back from the tray, again and again, on window managers that differ in how fast they withdraw and
manage a window: each return brings the main window back in normal state, kept above others and
standing above another program's active window; on StatusNotifierItem hosts the host's activation
is a way back of its own, while on XEmbed trays a single click still does nothing."""
from morvik import FRIDAY, MENU_RESTORE, NORMAL, MorvikTestCase
from testcase import require_qtprobe
from waiting import wait_for

ROUND_TRIPS = 12  # per way back; a lost keep-above showed in about one return of three


class ReturnFromTray:
    """Mixed into one test class per desktop."""

    @classmethod
    def setUpClass(cls):
        require_qtprobe()
        super().setUpClass()

    def start_morvik(self):
        program, window, _ = super().start_morvik(FRIDAY)
        return program, window

    def state_after_return(self, window, other):
        """What is wrong with the main window once it is back, or None."""
        s = self.session

        def back():
            return (s.viewable(window) and window in s.client_list() and s.active_window() == window
                    and (s.prop(window, "WM_STATE", "32c") or [None])[0] == NORMAL)
        try:
            wait_for(back, 10, "the main window back, normal and active")
        except AssertionError as e:
            return f"{e}: viewable {s.viewable(window)}, WM_STATE {s.prop(window, 'WM_STATE', '32c')}"
        if "_NET_WM_STATE_ABOVE" not in s.wm_state(window):
            return f"back without _NET_WM_STATE_ABOVE: {s.wm_state(window)}"
        s.activate(other)
        try:
            wait_for(lambda: s.active_window() == other, 10, "the other window active")
            wait_for(lambda: (s.root_property("_NET_CLIENT_LIST_STACKING") or [0])[-1] == window, 10,
                     "the main window above the active other window")
        except AssertionError as e:
            return str(e)
        return None

    def test_every_return_keeps_the_window_above(self):
        s = self.session
        program, window = self.start_morvik()
        _, other = self.cover(window)
        ways = [("the host's way back", lambda icon: s.tray.restore(icon)),
                ("Изменить параметры", lambda icon: s.tray.choose(icon, *MENU_RESTORE))]
        faults = []
        for n in range(ROUND_TRIPS):
            for name, way_back in ways:
                s.activate(window)
                s.wait_focus(window, 10, "the keyboard focus in the main window")
                icon = self.enter_tray_mode(program, window)
                way_back(icon)
                fault = self.state_after_return(window, other)
                if fault:
                    faults.append(f"return {n + 1} by {name}: {fault}")
                    s.screenshot(f"return-{n + 1}-{'menu' if name.startswith('И') else 'host'}-failure")
                    # Back by the window manager's hand, so the next round trip starts from a
                    # window in normal state; where even that fails, the faults so far are the result.
                    s.tool("xdotool", "windowactivate", str(window), check=False)
                    try:
                        wait_for(lambda: s.viewable(window) and s.active_window() == window, 10,
                                 "the main window back by activation")
                    except AssertionError as e:
                        faults.append(str(e))
                        break
            else:
                continue
            break
        self.assertEqual(faults, [], f"{len(faults)} of {2 * ROUND_TRIPS} returns went wrong")
        self.assertCleanStderr(program)


    def test_a_field_tabbed_into_after_a_return_has_its_text_selected(self):
        """Typing replaces the text of a field entered with Tab, also in a window brought back from
        the tray at once: a return within the moment Qt gives a lost focus to come back left the
        widgets inactive, and the digits went after the old ones ("3" then "2" read 32)."""
        s = self.session
        program, window = self.start_morvik()
        icon = self.enter_tray_mode(program, window)
        # Each hour typed after the one before would make an hour past 23: 32, 25, 53.
        for n, hour in enumerate(["2", "5", "3"]):
            s.tray.restore(icon)
            wait_for(lambda: s.viewable(window), 10, "the main window back")
            s.wait_focus(window, 10, "the keyboard focus in the main window")
            self.type_entry(hour, 5)
            # An hour after the old digits is refused with the error dialog; alone it is taken.
            wait_for(lambda: not s.viewable(window) or len(s.mapped_windows(program.pid)) > 1, 10,
                     "the entry to be taken or refused")
            self.assertEqual(s.mapped_windows(program.pid), [], f"return {n + 1}: the entry was refused")
            s.wait_gone(window)
            icon = wait_for(lambda: s.tray.icons_of(program), 20, "the program's icon in the notification area")[0]
        self.assertCleanStderr(program)


class OnXfce(ReturnFromTray, MorvikTestCase):
    session_options = {"desktop": "xfce"}

    def test_started_before_the_panel_the_icon_is_xembed(self):
        """Qt picks the protocol once, as the program starts: without a host then, the icon goes to
        the panel's XEmbed tray, where a click does nothing and the double-click brings it back."""
        s = self.session
        s.tray.stop()
        try:
            program, window = self.start_morvik()
        finally:
            s.tray.start()
        _, other = self.cover(window)
        s.activate(window)
        icon = self.enter_tray_mode(program, window)
        self.assertTrue(icon.window, f"not docked as an XEmbed icon: {icon}")
        s.click(*icon.centre)
        # The menu that the right click opens after it shows that the click has been handled by then.
        s.click(*icon.centre, button=3)
        wait_for(lambda: s.mapped_windows(program.pid), 10, "the tray menu")
        self.assertFalse(s.viewable(window), "a single click brought the window back")
        s.key("Escape")
        wait_for(lambda: not s.mapped_windows(program.pid), 10, "the menu to close")
        s.tray.restore(icon)
        self.assertIsNone(self.state_after_return(window, other))
        self.assertCleanStderr(program)


class OnOpenboxWithXfcePanel(ReturnFromTray, MorvikTestCase):
    session_options = {"desktop": "openbox-xfce4-panel"}


class OnOpenboxWithTrayer(ReturnFromTray, MorvikTestCase):
    session_options = {"desktop": "openbox"}

