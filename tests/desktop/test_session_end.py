"""The end of the desktop session under a real X session manager (xfce4-session): at a logout the
program, registered as a session client, agrees and ends with code 0, leaving no window and no tray
icon, in normal mode, in tray mode and with a modal window open; and the session saved for the next
login does not start it again. Where no XSMP session manager runs, the same end over GNOME's D-Bus
interface, with a stand-in for gnome-session."""
import os
import signal
import unittest

from morvik import ABOUT_TITLE, BUTTON_X, FRIDAY, MorvikTestCase
from session_managers import XFCE_CLIENT_SAVEDONE, XfceSessionManager
from testcase import require_qtprobe
from waiting import wait_for


class XfceSessionTestCase(MorvikTestCase):
    """A desktop session with xfce4-session's handle (its session is started by each test)."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            cls.manager = XfceSessionManager(cls.session)
        except BaseException:
            super().tearDownClass()
            raise


class SessionEnd(XfceSessionTestCase):

    # ----- helpers -----

    def start_client(self, path=None, **kwargs):
        """The program (or another) started as a client of the session manager."""
        program = self.start_program(path or self.program_path,
                                     env={"SESSION_MANAGER": self.manager.address}, **kwargs)
        self.manager.wait_registered(program)
        return program

    def start_morvik(self):
        program, window, _ = super().start_morvik(FRIDAY, env={"SESSION_MANAGER": self.manager.address})
        self.manager.wait_registered(program)
        return program, window

    # The states the logout finds the program in; each gives a check that it is in that state.

    def in_normal_mode(self, program, window):
        return lambda: self.assertTrue(self.session.viewable(window))

    def in_tray_mode(self, program, window):
        self.enter_tray_mode(program, window, 3, "00")
        return lambda: self.assertEqual(len(self.session.tray.icons_of(program)), 1)

    def with_error_dialog(self, program, window):
        s = self.session
        self.type_entry(24, 60)
        dialog = self.wait_dialog(program, window)
        return lambda: self.assertTrue(s.viewable(dialog) and s.viewable(window))

    def with_about_window(self, program, window):
        s = self.session
        x, y, _, _ = s.geometry(window)
        s.click(x + BUTTON_X["?"][0], y + BUTTON_X["?"][1])
        about = s.wait_window(pid=program.pid, name=ABOUT_TITLE)
        wait_for(lambda: s.active_window() == about, 10, "the about window to become active")
        return lambda: self.assertTrue(s.viewable(about) and s.viewable(window))

    # ----- tests -----

    def test_logout_ends_the_program_with_code_0(self):
        s = self.session
        cases = (
            ("normal mode", self.in_normal_mode, ()),
            ("normal mode, logout without saving", self.in_normal_mode, ("--fast",)),
            ("tray mode", self.in_tray_mode, ()),
            ("error dialog open", self.with_error_dialog, ()),
            ("about window open", self.with_about_window, ()),
        )
        for name, bring_into_state, options in cases:
            with self.subTest(name):
                self.manager.start()
                program, window = self.start_morvik()
                still_in_state = bring_into_state(program, window)
                still_in_state()

                self.manager.logout(*options)
                self.assertEqual(program.wait(30), 0, "the program's exit code at logout")
                # It did not cancel or hold up the logout: the session manager has ended too.
                self.assertEqual(self.manager.proc.wait(30), 0, "xfce4-session's exit code")
                self.assertEqual(s.mapped_windows(program.pid), [], "a window left behind")
                self.assertEqual([i for i in s.tray.icons() if i.res_class == "morvik"], [],
                                 "a tray icon left behind")
                self.assertCleanStderr(program)

    def test_the_saved_session_does_not_start_the_program_again(self):
        """The program keeps nothing between runs: a session saved at logout leaves it out, while
        it keeps a Qt client that has no such wish (the harness's probe)."""
        self.manager.start()
        probe = self.start_client(require_qtprobe())
        program, _ = self.start_morvik()

        self.manager.logout()
        self.assertEqual(program.wait(30), 0)
        self.assertEqual(self.manager.proc.wait(30), 0, "xfce4-session's exit code")
        saved = self.manager.saved_programs()
        self.assertIn(probe.argv[0], saved, "the session was saved with its clients")
        self.assertNotIn(self.program_path, saved)
        self.assertCleanStderr(program)



class DisplayGoneAtSessionEnd(XfceSessionTestCase):
    """A desktop that takes the display away while its session ends, before the session manager
    has sent Die (GNOME stops its shell, and XWayland with it, with its clients): the program has
    agreed to end, and ends with code 0 all the same. Another client that never answers holds the
    session manager between the question and Die, while the X server goes."""

    # The program's own environment on top of the session's.
    program_env = {}

    @classmethod
    def setUpClass(cls):
        cls.smclient = os.environ.get("MORVIK_SMCLIENT", "")
        if not os.access(cls.smclient, os.X_OK):
            raise unittest.SkipTest("needs the harness's smclient ($MORVIK_SMCLIENT)")
        super().setUpClass()

    def test_the_display_gone_at_the_session_end_is_an_end_with_code_0(self):
        s = self.session
        self.manager.start()
        env = {"SESSION_MANAGER": self.manager.address}
        hanging = self.start_program(self.smclient, args=["--hang"], env=env)
        self.manager.wait_registered(hanging)
        program, _, _ = self.start_morvik(FRIDAY, env={**env, **self.program_env})
        self.manager.wait_registered(program)
        self.check_display_connections(program)
        self.manager.logout("--fast")
        wait_for(lambda: self.manager.client_state(program) == XFCE_CLIENT_SAVEDONE, 30,
                 "the program to have agreed to end")
        self.assertTrue(hanging.running() and program.running())
        xvfb = next(p for p in s.procs if p.name == "Xvfb")
        os.killpg(xvfb.pgid, signal.SIGKILL)
        self.assertEqual(program.wait(30), 0, "the program's exit code as the session ends")

    def check_display_connections(self, program):
        pass


class DisplayGoneAtSessionEndWithGtkTheme(DisplayGoneAtSessionEnd):
    """The same on a GTK desktop (GNOME's own): Qt's GTK platform theme holds a display connection
    of GDK's, whose loss GDK would end the process for."""

    program_env = {"XDG_CURRENT_DESKTOP": "GNOME"}

    def check_display_connections(self, program):
        with open(f"/proc/{program.pid}/maps") as f:
            self.assertIn("libgdk-3.so", f.read(), "Qt's GTK platform theme with GDK in the program")



class GnomeSessionOverDBus(MorvikTestCase):
    """Where no XSMP session manager runs, the session's end reaches a program only over GNOME's
    D-Bus interface (gnome-session 51 speaks nothing else): a stand-in for it on the session bus
    (python-dbusmock) sees the program register as its client and agree at both questions, and its
    Stop ends the program with code 0, leaving no window."""

    # gnome-session's D-Bus side alone is the subject: no notification area.
    session_options = {"tray": False}
    CLIENT = "/org/gnome/SessionManager/Client1"

    def start_stand_in(self):
        import dbus
        s = self.session
        s.spawn(["/usr/bin/python3", "-m", "dbusmock", "--session", "org.gnome.SessionManager",
                 "/org/gnome/SessionManager", "org.gnome.SessionManager"], name="gnome-session-mock")
        bus = dbus.bus.BusConnection(s.session_bus_address)
        self.addCleanup(bus.close)
        wait_for(lambda: bus.name_has_owner("org.gnome.SessionManager"), 30, "the stand-in on the bus")
        manager = bus.get_object("org.gnome.SessionManager", "/org/gnome/SessionManager")
        manager.AddMethod("org.gnome.SessionManager", "RegisterClient", "ss", "o",
                          f"ret = dbus.ObjectPath({self.CLIENT!r})", dbus_interface="org.freedesktop.DBus.Mock")
        manager.AddObject(self.CLIENT, "org.gnome.SessionManager.ClientPrivate", {},
                          [("EndSessionResponse", "bs", "", "")], dbus_interface="org.freedesktop.DBus.Mock")
        return manager, bus.get_object("org.gnome.SessionManager", self.CLIENT)

    def watch_match_rules(self):
        """A monitor of the bus's AddMatch calls: a match rule is how a program asks for a signal."""
        s = self.session
        self.rules_log = os.path.join(s.tmp, "logs", "addmatch-monitor.log")
        out = open(self.rules_log, "w")
        self.addCleanup(out.close)
        s.spawn(["dbus-monitor", "--address", s.session_bus_address,
                 "type='method_call',interface='org.freedesktop.DBus',member='AddMatch'"],
                name="dbus-monitor", stdout=out)
        # dbus-monitor writes a first line about itself once it is a monitor.
        wait_for(lambda: os.path.getsize(self.rules_log) > 0, 15, "dbus-monitor to start")

    def listens(self, member):
        """Whether some connection has asked for member of the client object's signals."""
        with open(self.rules_log, errors="replace") as f:
            return any(self.CLIENT in line and f"member='{member}'" in line for line in f)

    def test_the_session_end_over_dbus_ends_the_program_with_code_0(self):
        import dbus
        s = self.session
        self.watch_match_rules()
        manager, client = self.start_stand_in()
        mock = "org.freedesktop.DBus.Mock"
        program, window, _ = self.start_morvik(FRIDAY)
        registered = wait_for(lambda: manager.GetMethodCalls("RegisterClient", dbus_interface=mock), 30,
                              "the program to register with the session manager")
        self.assertEqual(len(registered), 1, "one registration")
        self.assertEqual(str(registered[0][1][0]), "morvik")
        # The program listens on the object it was given only once the answer has reached it: a
        # question before its match rule is on the bus would pass it by.
        wait_for(lambda: all(self.listens(m) for m in ("QueryEndSession", "EndSession", "Stop")), 30,
                 "the program to listen on its client object")

        def answers():
            return [[bool(a[0]), str(a[1])] for _, a in client.GetMethodCalls("EndSessionResponse", dbus_interface=mock)]
        for count, question in enumerate(("QueryEndSession", "EndSession"), 1):
            client.EmitSignal("org.gnome.SessionManager.ClientPrivate", question, "u", [dbus.UInt32(1)],
                              dbus_interface=mock)
            wait_for(lambda: len(answers()) == count, 30, f"the program's answer to {question}")
        self.assertEqual(answers(), [[True, ""], [True, ""]], "the program agrees at both questions")
        self.assertTrue(program.running() and s.viewable(window), "the program waits for Stop")
        client.EmitSignal("org.gnome.SessionManager.ClientPrivate", "Stop", "", [], dbus_interface=mock)
        self.assertEqual(program.wait(30), 0, "the program's exit code at Stop")
        self.assertEqual(s.mapped_windows(program.pid), [])
        self.assertCleanStderr(program)
