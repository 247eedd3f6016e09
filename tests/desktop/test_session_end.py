"""The end of the desktop session under a real X session manager (xfce4-session): at a logout the
program, registered as a session client, agrees and ends with code 0, leaving no window and no tray
icon, in normal mode, in tray mode and with a modal window open; and the session saved for the next
login does not start it again."""
import glob
import os
import sys
import unittest

import dbus

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xsession import DesktopTestCase, require_program, wait_for  # noqa: E402
from test_titlebar import BUTTON_X, probe_path  # noqa: E402

FRIDAY = "@2026-12-18 10:00:00"
XFCONFD = "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd"
SM_IDLE = 1  # xfce4-session's state while the session runs

# A session of xfce4-session's own that starts nothing of a desktop: its failsafe session (there is
# no saved one) is a single command that writes down the address the session's clients are given.
# No ssh or gpg agent, no screen locking at logout; the session is saved at logout, as by default.
_CHANNEL = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-session" version="1.0">
  <property name="general" type="empty">
    <property name="FailsafeSessionName" type="string" value="Failsafe"/>
    <property name="SaveOnExit" type="bool" value="true"/>
  </property>
  <property name="startup" type="empty">
    <property name="ssh-agent" type="empty"><property name="enabled" type="bool" value="false"/></property>
    <property name="gpg-agent" type="empty"><property name="enabled" type="bool" value="false"/></property>
  </property>
  <property name="shutdown" type="empty">
    <property name="LockScreen" type="bool" value="false"/>
  </property>
  <property name="sessions" type="empty">
    <property name="Failsafe" type="empty">
      <property name="IsFailsafe" type="bool" value="true"/>
      <property name="Count" type="int" value="1"/>
      <property name="Client0_Command" type="array">
        <value type="string" value="sh"/>
        <value type="string" value="-c"/>
        <value type="string" value="printf %s &quot;$SESSION_MANAGER&quot; &gt; '{address}.new' &amp;&amp; mv '{address}.new' '{address}'"/>
      </property>
      <property name="Client0_Priority" type="int" value="15"/>
      <property name="Client0_PerScreen" type="bool" value="false"/>
    </property>
  </property>
</channel>
"""


class XfceSessionManager:
    """xfce4-session in a harness session, with xfconfd (its settings) on the session's bus. The
    system's autostart entries are hidden, and the system's configuration folders are not read."""

    def __init__(self, session):
        self.session = session
        folders = session.env()
        root = os.path.join(folders["XDG_RUNTIME_DIR"], "session-manager")
        self.address_file = os.path.join(root, "address")
        self.dirs = os.path.join(root, "xdg")
        config = folders["XDG_CONFIG_HOME"]
        channels = os.path.join(config, "xfce4", "xfconf", "xfce-perchannel-xml")
        os.makedirs(channels, exist_ok=True)
        os.makedirs(self.dirs, exist_ok=True)
        with open(os.path.join(channels, "xfce4-session.xml"), "w") as f:
            f.write(_CHANNEL.format(address=self.address_file))
        # xfce4-session also looks in /etc/xdg/autostart whatever XDG_CONFIG_DIRS says.
        autostart = os.path.join(config, "autostart")
        os.makedirs(autostart, exist_ok=True)
        for entry in glob.glob("/etc/xdg/autostart/*.desktop"):
            with open(os.path.join(autostart, os.path.basename(entry)), "w") as f:
                f.write("[Desktop Entry]\nType=Application\nHidden=true\n")
        self.saved_dir = os.path.join(folders["XDG_CACHE_HOME"], "sessions")
        self.bus = dbus.bus.BusConnection(session.session_bus_address)
        self.xfconfd = session.spawn([XFCONFD], name="xfconfd", env=self.env())
        wait_for(lambda: self.bus.name_has_owner("org.xfce.Xfconf"), 15, "xfconfd on the session bus")
        self.proc = None
        self.address = None

    def env(self):
        return self.session.env(extra={"XDG_CONFIG_DIRS": self.dirs})

    def start(self):
        """A new session: nothing saved from an earlier one; returns once it runs."""
        if self.proc is not None:
            self.proc.stop()  # one that a failed check left running
        for path in glob.glob(os.path.join(self.saved_dir, "*")) + [self.address_file]:
            if os.path.exists(path):
                os.remove(path)
        self.proc = self.session.spawn(["xfce4-session"], name="xfce4-session", env=self.env())
        wait_for(lambda: os.path.exists(self.address_file), 30, "xfce4-session to start its session")
        with open(self.address_file) as f:
            self.address = f.read()
        wait_for(lambda: self.state() == SM_IDLE, 30, "xfce4-session to be running")

    def manager(self):
        return dbus.Interface(self.bus.get_object("org.xfce.SessionManager", "/org/xfce/SessionManager"),
                              "org.xfce.Session.Manager")

    def state(self):
        try:
            return int(self.manager().GetState())
        except dbus.DBusException:
            return None

    def clients(self):
        """The SM properties of each registered client."""
        result = []
        for path in self.manager().ListClients():
            client = dbus.Interface(self.bus.get_object("org.xfce.SessionManager", path),
                                    "org.xfce.Session.Client")
            result.append({str(k): v for k, v in client.GetAllSmProperties().items()})
        return result

    def wait_registered(self, program):
        """Until the program is a client that has told its name (Qt does so at the first save,
        which the session manager asks of every new client). Qt gives no process id: one client
        of each program at a time."""
        def registered():
            return any(str(c.get("Program", "")) == program.argv[0] for c in self.clients())
        wait_for(registered, 15, f"{program.name} to register with the session manager")

    def logout(self, *options):
        self.session.tool("xfce4-session-logout", "--logout", *options, env=self.env())

    def saved_programs(self):
        """The programs the saved session starts at the next login."""
        programs = []
        for path in glob.glob(os.path.join(self.saved_dir, "xfce4-session-*")):
            with open(path) as f:
                programs += [line.split("=", 1)[1].strip() for line in f
                             if line.startswith("Client") and "_Program=" in line]
        return programs


class SessionEnd(DesktopTestCase):

    @classmethod
    def setUpClass(cls):
        cls.program_path = require_program()
        super().setUpClass()
        try:
            cls.manager = XfceSessionManager(cls.session)
        except BaseException:
            super().tearDownClass()
            raise

    # ----- helpers -----

    def start_client(self, path=None, **kwargs):
        """The program (or another) started as a client of the session manager."""
        program = self.start_program(path or self.program_path,
                                     env={"SESSION_MANAGER": self.manager.address}, **kwargs)
        self.manager.wait_registered(program)
        return program

    def start_morvik(self):
        s = self.session
        program = self.start_client(faketime=FRIDAY)
        window = s.wait_window(pid=program.pid)
        wait_for(lambda: s.active_window() == window, 10, "the main window to become active")
        return program, window

    def icons_of(self, program):
        own = set(self.session.mapped_windows(program.pid, toplevel=False))
        return [i for i in self.session.tray.icons() if i.window in own]

    def type_entry(self, hours, minutes):
        s = self.session
        s.key("Tab", "Tab")
        s.type_text(hours)
        s.key("Tab")
        s.type_text(minutes)
        s.key("Tab", "Return")

    # The states the logout finds the program in; each gives a check that it is in that state.

    def in_normal_mode(self, program, window):
        return lambda: self.assertTrue(self.session.viewable(window))

    def in_tray_mode(self, program, window):
        self.type_entry("3", "00")
        self.session.wait_gone(window)
        wait_for(lambda: self.icons_of(program), 15, "the program's icon to dock in the tray")
        return lambda: self.assertEqual(len(self.icons_of(program)), 1)

    def with_error_dialog(self, program, window):
        s = self.session
        self.type_entry("24", "60")
        dialog = wait_for(lambda: [w for w in s.mapped_windows(program.pid) if w != window], 10,
                          "the error dialog")[0]
        wait_for(lambda: s.active_window() == dialog, 10, "the error dialog to become active")
        return lambda: self.assertTrue(s.viewable(dialog) and s.viewable(window))

    def with_about_window(self, program, window):
        s = self.session
        x, y, _, _ = s.geometry(window)
        s.click(x + BUTTON_X["?"][0], y + BUTTON_X["?"][1])
        about = s.wait_window(pid=program.pid, name="About Morvik 1.01")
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
        probe = self.start_client(probe_path())
        program, _ = self.start_morvik()

        self.manager.logout()
        self.assertEqual(program.wait(30), 0)
        self.assertEqual(self.manager.proc.wait(30), 0, "xfce4-session's exit code")
        saved = self.manager.saved_programs()
        self.assertIn(probe.argv[0], saved, "the session was saved with its clients")
        self.assertNotIn(self.program_path, saved)
        self.assertCleanStderr(program)


if __name__ == "__main__":
    unittest.main()
