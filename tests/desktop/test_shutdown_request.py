"""The request at the due minute as the desktop's session manager makes it: every program of the
session is asked first, one with unsaved work keeps the computer on, and only when all agree does
the session end and the session manager ask logind to power off. Proven on the session manager named
by $MORVIK_SESSION_MANAGER (a name from tests/support/session_managers.py, or "none": openbox with
trayer and no session manager); CTest runs this file once for each, as desktop.sm.<name>.

Each test gets a session of its own: the session managers end with the session they shut down.
Requests are seen on the session bus (a monitor of the calls to the session manager) and in the
clients' own account of each query; logind's calls in the mock's log."""
import os
import signal
import unittest

import dbus

from morvik import FRIDAY_EVENING, RATE, TICK, MorvikTestCase, due_minute, hours_minutes
from session import Session
from session_managers import SESSION_MANAGERS
from testcase import require_program
from waiting import wait_for

MANAGER = os.environ.get("MORVIK_SESSION_MANAGER", "xfce")
# The calls by which each session manager is asked for the shutdown, as the bus monitor shows them.
REQUESTS = {
    "xfce": ("org.xfce.Session.Manager", "Shutdown"),
    "kde": ("org.kde.Shutdown", "logoutAndShutdown"),
    "gnome": ("org.gnome.SessionManager", "IsInhibited"),
    "lxqt": ("org.lxqt.session", "powerOff"),
    "mate": ("org.gnome.SessionManager", "RequestShutdown"),
}
# The session managers that ask every program first; lxqt-session does not.
ASKING = ("xfce", "kde", "gnome", "mate")
# The name of the process that takes the request, as the program finds it on the session bus, and
# the first call the program makes to it.
TAKER = {
    "xfce": ("org.xfce.SessionManager", "Shutdown"),
    "kde": ("org.kde.Shutdown", "logoutAndShutdown"),
    "gnome": ("org.gnome.SessionManager", "IsInhibited"),
    "lxqt": ("org.lxqt.session", "canPowerOff"),
    "mate": ("org.gnome.SessionManager", "IsInhibited"),
}


def on(*managers):
    """Runs the test only where $MORVIK_SESSION_MANAGER is one of managers."""
    def mark(test):
        test.managers = managers
        return test
    return mark


def smclient_path():
    path = os.environ.get("MORVIK_SMCLIENT", "")
    if not os.access(path, os.X_OK):
        raise unittest.SkipTest("the harness's smclient ($MORVIK_SMCLIENT) is not built")
    return path


class BusMonitor:
    """dbus-monitor on the session bus, keeping the method calls of one interface."""

    def __init__(self, session, interface):
        self.path = os.path.join(session.tmp, "logs", f"monitor-{interface}.log")
        self.out = open(self.path, "w")
        self.proc = session.spawn(["dbus-monitor", "--address", session.session_bus_address, "--profile",
                                   f"type='method_call',interface='{interface}'"],
                                  name="dbus-monitor", stdout=self.out)
        # dbus-monitor writes a first line about itself once it is a monitor.
        wait_for(lambda: os.path.getsize(self.path) > 0, 15, "dbus-monitor to start")

    def calls(self, member, program, bus):
        """The times (real) of the calls of member by program. A request's connection may be gone
        again before its sender could be told by its process, so a call counts as the program's
        when its sender is that process or has left the bus; the desktop's own callers (gnome-shell
        asks IsInhibited too) stay connected."""
        daemon = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")

        def programs(sender):
            try:
                return int(daemon.GetConnectionUnixProcessID(sender, dbus_interface="org.freedesktop.DBus")) \
                    == program.pid
            except Exception:
                return not bus.name_has_owner(sender)
        times = []
        with open(self.path) as f:
            for line in f:
                fields = line.split("\t")
                # --profile: type, time, serial, sender, destination, path, interface, member
                if len(fields) >= 8 and fields[0] == "mc" and fields[7].strip() == member \
                        and programs(fields[3]):
                    times.append(float(fields[1]))
        return times


class ShutdownRequest(MorvikTestCase):
    """One session per test: a shutdown that succeeds ends the session manager and the desktop."""

    @classmethod
    def setUpClass(cls):
        cls.program_path = require_program()
        cls.smclient = smclient_path()
        if MANAGER != "none" and MANAGER not in SESSION_MANAGERS:
            raise ValueError(f"no session manager named {MANAGER!r}")
        why = MANAGER != "none" and SESSION_MANAGERS[MANAGER][1].needs_root
        if why and os.geteuid() != 0:
            raise unittest.SkipTest(f"needs root: {why}")

    @classmethod
    def tearDownClass(cls):
        pass

    def setUp(self):
        if MANAGER not in getattr(getattr(self, self._testMethodName), "managers", ()):
            self.skipTest(f"not for {MANAGER}")
        super().setUp()
        desktop = SESSION_MANAGERS[MANAGER][0] if MANAGER != "none" else "openbox"
        name = f"{self.__class__.__module__}.{MANAGER}.{self._testMethodName}"
        self.__class__.session = Session(name=name, desktop=desktop)
        self.session.start()
        self.manager = None
        self.monitor = None
        if MANAGER != "none":
            self.manager = SESSION_MANAGERS[MANAGER][1](self.session)
            self.manager.start()
            self.monitor = BusMonitor(self.session, REQUESTS[MANAGER][0])

    def tearDown(self):
        try:
            super().tearDown()
        finally:
            self.session.stop()
            self.__class__.session = None

    # ----- helpers -----

    def client_env(self):
        return self.manager.client_env() if self.manager else {}

    def start_client(self, mode):
        """The session's other program: "--cancel" (unsaved work), "--agree" or "--inhibit"."""
        client = self.start_program(self.smclient, args=[mode, "--window"], env=self.client_env())
        wait_for(lambda: client.running() and " ready" in client.stdout_text(), 20, "the client to be ready")
        window = self.session.wait_window(pid=client.pid)
        if MANAGER == "xfce":
            self.manager.wait_registered(client)
        return client, window

    def require_xsmp_clients(self):
        """Skips a test of what the session manager does with a client over XSMP where it speaks
        none (gnome-session 51, whose clients are those of its D-Bus interface alone)."""
        if self.manager is not None and not self.manager.address:
            self.skipTest(f"{self.manager.name} is no XSMP server here: it asks no XSMP client")

    def client_lines(self, client, word):
        """The real times of the client's lines whose text starts with word ("query", "cancelled")."""
        out = []
        for line in client.stdout_text().splitlines():
            stamp, _, text = line.partition(" ")
            if text.startswith(word):
                out.append(int(stamp) / 1000)
        return out

    def start_morvik_in_tray_mode(self):
        """The program, a client of the session, with today's entry for a minute whose first tick
        falls a second into it (by the fake clock's estimate): the tick after it, 55 s later, then
        falls into the same minute too, unless the machine is slow. Gives (program, clock, due)."""
        s = self.session
        program, window, clock = self.start_morvik(FRIDAY_EVENING, env=self.client_env(), timeout=20)
        if MANAGER == "xfce":
            self.manager.wait_registered(program)
        # The timer starts at "ОК": its first tick comes 55 s later.
        due = due_minute(clock, after=TICK)
        self.type_entry(*hours_minutes(due), then=())
        self.assertLess(clock.now(), due - TICK, "the entry was typed too slowly for its minute")
        clock.wait_until(due - TICK + 1)
        s.key("Tab", "Return")
        s.wait_gone(window)
        wait_for(lambda: s.tray.icons_of(program), 20, "the program's icon in the notification area")
        return program, clock, due

    def requests(self, program, member=None):
        """The real times at which the program asked the session manager to shut down."""
        return self.monitor.calls(member or REQUESTS[MANAGER][1], program, self.manager.bus)

    def assertAsked(self, program, member, what):
        """The program's call of member, once what it set going has been seen: dbus-monitor needs a
        core too, and on a loaded machine it logged a call after the session manager had asked a
        client because of it."""
        wait_for(lambda: self.requests(program, member), 15, what)

    def assertTicksOfTheMinute(self, times, clock, due, what):
        """times (real) are the due minute's ticks: one or two, 55 s apart, inside the minute; two
        wherever the second tick certainly fell inside it."""
        shown = [clock.text(clock.at(t)) for t in times]
        self.assertIn(len(times), (1, 2), f"{what}: one or two in the due minute, not {shown}")
        for t in times:
            # The clock's estimate runs ahead of the program's by at most clock.ahead.
            self.assertTrue(due <= clock.at(t) + 0.5 and clock.at(t) - clock.ahead < due + 60,
                            f"{what} outside the due minute: {shown}")
        second = times[0] + TICK / RATE
        if clock.at(second) < due + 60 - 0.5:
            self.assertEqual(len(times), 2, f"{what}: the second tick of the minute asks again, {shown}")
        if len(times) == 2:
            self.assertAlmostEqual(times[1] - times[0], TICK / RATE, delta=1.0, msg=f"{what}: {shown}")

    def poweroffs(self):
        return [args for _, args in self.session.poweroff_calls()]

    # ----- tests -----

    @on(*ASKING)
    def test_a_client_with_unsaved_work_keeps_the_computer_on(self):
        s = self.session
        # On GNOME a program with unsaved work holds a logout inhibitor, as GTK programs do.
        client, client_window = self.start_client("--inhibit" if MANAGER == "gnome" else "--cancel")
        program, clock, due = self.start_morvik_in_tray_mode()

        clock.wait_until(due + 62)
        self.assertEqual(self.poweroffs(), [], "nothing may reach logind")
        self.assertTicksOfTheMinute(self.requests(program), clock, due, "the requests")
        if MANAGER == "gnome":
            # An inhibited session counts as a declined request: no Shutdown, nobody is asked.
            self.assertEqual(self.requests(program, "Shutdown"), [], "a Shutdown despite the inhibitor")
            self.assertEqual(self.client_lines(client, "query"), [], "the inhibiting client was asked")
        else:
            self.assertTicksOfTheMinute(self.client_lines(client, "cancelled"), clock, due,
                                        "the client's cancels")
        self.assertTrue(client.running() and s.viewable(client_window), "the client and its window stay")
        self.assertTrue(self.manager.idle(), f"{self.manager.name} runs on, with no shutdown under way")
        self.assertTrue(program.running(), "the program runs on")
        self.assertEqual(s.mapped_windows(program.pid), [], "the program stays in tray mode")
        self.assertEqual(len(s.tray.icons_of(program)), 1, "the program keeps its icon")
        self.assertCleanStderr(program)

    @on(*ASKING)
    def test_the_desktops_own_shutdown_honours_a_cancel(self):
        """The harness's session manager as the desktop's own "Shut down" uses it, without the
        program: a client that cancels keeps the session and nothing reaches logind."""
        s = self.session
        self.require_xsmp_clients()
        client, window = self.start_client("--cancel")
        call = self.manager.shutdown()
        wait_for(lambda: self.client_lines(client, "cancelled"), 30, "the client to cancel")
        if MANAGER == "gnome":
            self.assertNotEqual(call.wait(30), 0, "Shutdown() succeeded despite the cancel")
        elif MANAGER == "kde":
            # plasma-shutdown leaves once the shutdown is cancelled.
            wait_for(lambda: not self.manager.has_owner("org.kde.Shutdown"), 30, "plasma-shutdown to end")
        else:
            wait_for(self.manager.idle, 30, f"{self.manager.name} to be idle again")
        self.assertEqual(self.poweroffs(), [], "nothing may reach logind")
        self.assertTrue(client.running() and s.viewable(window) and self.manager.idle())

    @on(*ASKING)
    def test_when_every_client_agrees_the_session_ends_and_the_session_manager_powers_off(self):
        client, _ = self.start_client("--agree")
        program, clock, due = self.start_morvik_in_tray_mode()

        clock.wait_until(due)
        self.assertEqual(program.wait(60 + 30), 0, "the program's exit code as the session ends")
        if self.manager.address:
            self.assertTrue(self.client_lines(client, "agreed"), "the other client was asked")
        wait_for(lambda: not client.running(), 30, "the other client to end with the session")
        wait_for(lambda: "True" in self.poweroffs(), 60, "the session manager's own power-off")
        self.assertNotIn("False", self.poweroffs(), "the program asked logind itself")
        self.assertCleanStderr(program)

    @on("none")
    def test_without_a_session_manager_logind_is_asked(self):
        program, clock, due = self.start_morvik_in_tray_mode()
        clock.wait_until(due + 62)
        calls = self.session.poweroff_calls()
        self.assertTicksOfTheMinute([t for t, _ in calls], clock, due, "the PowerOff calls")
        self.assertEqual({args for _, args in calls}, {"False"}, "a plain, unforced PowerOff")
        self.assertTrue(program.running() and self.session.tray.icons_of(program))
        self.assertCleanStderr(program)

    # Not on GNOME: gnome-shell ends within a second of gnome-session's death, and its Xwayland with
    # it, so every X program of the session loses its display (measured with the harness's probe).
    @on("xfce", "kde", "lxqt", "mate")
    def test_a_killed_session_manager_leaves_the_program_running_and_logind_is_asked(self):
        s = self.session
        program, clock, due = self.start_morvik_in_tray_mode()
        self.manager.kill()
        # Everything the rest of the desktop needs to notice the loss has had a whole tick period.
        self.assertLess(clock.now(), due, "the session manager was killed too late for the test")
        clock.wait_until(due + 62)
        self.assertTrue(program.running(), f"the program ended with code {program.returncode}")
        self.assertEqual(s.mapped_windows(program.pid), [], "the program stays in tray mode")
        self.assertEqual(len(s.tray.icons_of(program)), 1, "the program keeps its icon")
        calls = s.poweroff_calls()
        self.assertTicksOfTheMinute([t for t, _ in calls], clock, due, "the PowerOff calls")
        self.assertEqual({args for _, args in calls}, {"False"}, "a plain, unforced PowerOff")
        self.assertCleanStderr(program)

    @on("xfce", "kde", "gnome", "lxqt", "mate")
    def test_a_session_manager_held_up_is_never_gone_around(self):
        """The process that takes the request stopped (SIGSTOP) once it owns its name: it never
        answers, as a session manager busy past the minute. Nothing reaches logind, and the first
        request of the minute, still waiting, is the only one."""
        s = self.session
        program, clock, due = self.start_morvik_in_tray_mode()
        bus = self.manager.bus
        daemon = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
        name, first_call = TAKER[MANAGER]
        if MANAGER == "kde":
            # plasma-shutdown as the bus starts it for the desktop's own "Shut down".
            daemon.StartServiceByName(name, dbus.UInt32(0), dbus_interface="org.freedesktop.DBus")
        pid = int(daemon.GetConnectionUnixProcessID(name, dbus_interface="org.freedesktop.DBus"))
        os.kill(pid, signal.SIGSTOP)
        try:
            self.assertLess(clock.now(), due, "the session manager was stopped too late for the test")
            clock.wait_until(due + 62)
            self.assertEqual(self.poweroffs(), [], "nothing may reach logind")
            times = self.requests(program, first_call)
            shown = [clock.text(clock.at(t)) for t in times]
            self.assertEqual(len(times), 1, f"one request, still in hand at the second tick: {shown}")
            t = times[0]
            self.assertTrue(due <= clock.at(t) + 0.5 and clock.at(t) - clock.ahead < due + 60,
                            f"the request outside the due minute: {shown}")
            self.assertTrue(program.running(), f"the program ended with code {program.returncode}")
            self.assertEqual(s.mapped_windows(program.pid), [], "the program stays in tray mode")
            self.assertEqual(len(s.tray.icons_of(program)), 1, "the program keeps its icon")
            self.assertCleanStderr(program)
        finally:
            # Never let it go on: it would read the request, late.
            os.kill(pid, signal.SIGKILL)

    @on("gnome")
    def test_gnome_a_client_that_cancels_when_asked(self):
        """What GNOME does with its own "Power Off" for a client that asks its user and cancels (XSMP):
        pictures of the screen at the query and after the minute go to the artefacts."""
        s = self.session
        self.require_xsmp_clients()
        client, client_window = self.start_client("--cancel")
        program, clock, due = self.start_morvik_in_tray_mode()
        clock.wait_until(due)
        wait_for(lambda: self.client_lines(client, "cancelled"), 60 / RATE + 30, "the client to be asked")
        s.screenshot("gnome-cancel-at-query")
        clock.wait_until(due + 62)
        s.screenshot("gnome-cancel-after-the-minute")
        self.assertEqual(self.poweroffs(), [], "nothing may reach logind")
        self.assertTicksOfTheMinute(self.client_lines(client, "cancelled"), clock, due, "the client's cancels")
        self.assertTrue(client.running() and s.viewable(client_window), "the client and its window stay")
        self.assertTrue(self.manager.idle() and program.running() and s.tray.icons_of(program))
        self.assertCleanStderr(program)

    @on("gnome")
    def test_gnome_a_client_whose_user_never_answers(self):
        """What GNOME does with its own "Power Off" for a client that asks its user, who does not
        answer: the shell's end-session dialog counts down 60 s (picture in the artefacts) and then
        the session ends by force, the question unanswered: gnome-session's PowerOff(true)."""
        s = self.session
        self.require_xsmp_clients()
        client, _ = self.start_client("--ask")
        program, clock, due = self.start_morvik_in_tray_mode()
        # A point of the desktop's background that the dialog's dimming darkens.
        spot = (900, 650, 1, 1)
        before = s.screen_image(spot).pixel(0, 0)
        clock.wait_until(due)
        asked = wait_for(lambda: self.client_lines(client, "query"), 60 / RATE + 30, "the client to be asked")[0]
        self.assertAsked(program, "Shutdown", "the program's Shutdown to gnome-session in the bus monitor's log")
        # The dialog is the shell's drawing, out of reach of X tools: the picture is for the reader.
        wait_for(lambda: s.screen_image(spot).pixel(0, 0) != before, 30, "the shell to dim the screen for its dialog")
        s.screenshot("gnome-ask-dialog")
        wait_for(lambda: "True" in self.poweroffs(), 60 + 60, "gnome-session's power-off by force")
        forced = self.session.poweroff_calls()[0][0]
        self.assertGreater(forced - asked, 55, "the dialog's 60 s were not waited for")
        # gnome-session's end of the session then waits for the client that never answered; logind
        # ends it on a real machine once its delay for gnome-session's inhibitor is over. Ended here
        # by hand, the session ends, and the program with it.
        self.session.stop_program(client)
        self.assertEqual(program.wait(30), 0, "the program's exit code as the session ends")

    @on("mate")
    def test_mate_a_client_holding_a_logout_inhibitor(self):
        """MATE's own programs with unsaved work (GTK's) hold a logout inhibitor, as on GNOME: the
        request counts as refused, with no RequestShutdown, and nobody is asked."""
        s = self.session
        client, client_window = self.start_client("--inhibit")
        wait_for(self.manager.inhibited, 10, "the client's logout inhibitor")
        program, clock, due = self.start_morvik_in_tray_mode()

        clock.wait_until(due + 62)
        self.assertEqual(self.poweroffs(), [], "nothing may reach logind")
        self.assertTicksOfTheMinute(self.requests(program, "IsInhibited"), clock, due, "the questions")
        self.assertEqual(self.requests(program), [], "a RequestShutdown despite the inhibitor")
        self.assertEqual(self.client_lines(client, "query"), [], "the inhibiting client was asked")
        self.assertTrue(client.running() and s.viewable(client_window), "the client and its window stay")
        self.assertTrue(self.manager.idle() and program.running() and s.tray.icons_of(program))
        self.assertCleanStderr(program)

    @on("lxqt")
    def test_lxqt_asks_no_program(self):
        """lxqt-session, as documented, asks no program: a client with unsaved work is not asked,
        and its own PowerOff(true) reaches logind."""
        client, _ = self.start_client("--cancel")
        program, clock, due = self.start_morvik_in_tray_mode()
        clock.wait_until(due)
        wait_for(lambda: self.poweroffs(), 60 / RATE + 30, "a PowerOff")
        self.assertEqual(self.poweroffs()[0], "True", "lxqt-session's own power-off first")
        self.assertAsked(program, REQUESTS[MANAGER][1], "the program's request to lxqt-session in the bus monitor's log")
        self.assertEqual(self.client_lines(client, "query"), [], "lxqt-session asked a program")
        self.assertCleanStderr(program)

