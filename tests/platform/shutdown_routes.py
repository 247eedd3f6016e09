#!/usr/bin/python3
"""Where the shutdown request goes: the platform tests' own binary makes the requests, on a private
session bus with mock session managers (python-dbusmock) and a private system bus with the mock
logind; this reads what reached each of them.

Usage: shutdown_routes.py PLATFORM_TESTS_BINARY [unittest arguments]
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import dbus

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
from mocklogind import MockLogind  # noqa: E402

BINARY = None
MOCK = "org.freedesktop.DBus.Mock"


def wait_for(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


# A session bus that starts no service by activation: the machine's plasma-shutdown, for one,
# would otherwise answer for org.kde.Shutdown.
BUS_CONFIG = """<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class SessionBus:
    """A private session bus with mock services on it, each logging its calls."""

    def __init__(self, folder):
        self.folder = folder
        config = os.path.join(folder, "session.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG)
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.daemon.stdout.readline().strip()
        self.bus = dbus.bus.BusConnection(self.address)
        self.mocks = []

    def mock(self, name, path, interface, methods):
        """A service owning name, with methods as (method, in signature, out signature, code)."""
        log = os.path.join(self.folder, name + ".log")
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        proc = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--session", "-l", log, name, path, interface],
                                env=env, stdout=subprocess.DEVNULL)
        self.mocks.append(proc)
        wait_for(lambda: self.bus.name_has_owner(name), 20, name + " on the bus")
        obj = self.bus.get_object(name, path)
        for method, in_sig, out_sig, code in methods:
            obj.AddMethod(interface, method, in_sig, out_sig, code, dbus_interface=MOCK)
        return log

    def stop(self):
        self.bus.close()
        for proc in self.mocks + [self.daemon]:
            proc.terminate()
            proc.wait()
        self.daemon.stdout.close()


def calls(log):
    """Method and arguments of each call the mock logged (not the errors it raised)."""
    if not os.path.exists(log):
        return []
    with open(log) as f:
        lines = [line.split(None, 1)[1].strip() for line in f if line.strip()]
    return [line for line in lines if " raised: " not in line]


# The session managers, as their D-Bus interfaces are: (name, path, interface).
XFCE = ("org.xfce.SessionManager", "/org/xfce/SessionManager", "org.xfce.Session.Manager")
XFCONF = ("org.xfce.Xfconf", "/org/xfce/Xfconf", "org.xfce.Xfconf")
KDE_SHUTDOWN = ("org.kde.Shutdown", "/Shutdown", "org.kde.Shutdown")
KSMSERVER = ("org.kde.ksmserver", "/KSMServer", "org.kde.KSMServerInterface")
GNOME = ("org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager")
LXQT = ("org.lxqt.session", "/LXQtSession", "org.lxqt.session")

BUS_FAILURE = "raise dbus.exceptions.DBusException('broken', name='org.freedesktop.DBus.Error.Failed')"
SLOW = "import time; time.sleep(8)"  # past the 5 s a manager gets


def refusal(name):
    return f"raise dbus.exceptions.DBusException('refused', name='{name}')"


class ShutdownTestCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="morvik-shutdown-")
        self.session = SessionBus(self.folder)
        self.logind = MockLogind(os.path.join(self.folder, "logind.log"))
        self.logind.start()

    def tearDown(self):
        self.session.stop()
        self.logind.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def run_requests(self, requests=1, time_left_ms=60000, back_to_back=False, gap_ms=0, session=True,
                     test="SystemShutdown.Requests"):
        env = self.logind.env()
        env.update(MORVIK_REQUESTS=str(requests), MORVIK_TIME_LEFT_MS=str(time_left_ms),
                   MORVIK_BACK_TO_BACK="1" if back_to_back else "0", MORVIK_GAP_MS=str(gap_ms),
                   MORVIK_SESSION_BUS=self.session.address)
        if session:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.session.address
        else:
            env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        result = subprocess.run([BINARY, "--gtest_filter=" + test], env=env, capture_output=True, text=True,
                                timeout=600)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def poweroffs(self):
        return [c[2] for c in self.logind.calls("PowerOff")]


class Routes(ShutdownTestCase):
    """Which call reaches whom, per session manager present, refusing, failing or slow."""

    # (case, mocks as (service, methods), expected calls per service, logind PowerOff calls)
    TABLE = [
        ("no session manager", [], {}, ["False"]),
        ("xfce takes it", [(XFCE, [("Shutdown", "b", "", "")])], {XFCE: ["Shutdown True"]}, []),
        ("xfce with saving off",
         [(XFCE, [("Shutdown", "b", "", "")]),
          (XFCONF, [("GetProperty", "ss", "v", "ret = dbus.Boolean(False, variant_level=1)")])],
         {XFCE: ["Shutdown False"], XFCONF: ['GetProperty "xfce4-session" "/general/SaveOnExit"']}, []),
        ("xfce busy ending the session",
         [(XFCE, [("Shutdown", "b", "", refusal("org.xfce.SessionManager.Error.Failed"))])],
         {XFCE: ["Shutdown True"]}, []),
        ("xfce fails", [(XFCE, [("Shutdown", "b", "", BUS_FAILURE)])], {XFCE: ["Shutdown True"]}, ["False"]),
        ("xfce lacks the method", [(XFCE, [])], {}, ["False"]),
        ("xfce too slow", [(XFCE, [("Shutdown", "b", "", SLOW)])], {XFCE: ["Shutdown True"]}, ["False"]),
        ("plasma",
         [(KSMSERVER, [("logout", "iii", "", "")]), (KDE_SHUTDOWN, [("logoutAndShutdown", "", "", "")])],
         {KDE_SHUTDOWN: ["logoutAndShutdown"], KSMSERVER: []}, []),
        ("older plasma: ksmserver only", [(KSMSERVER, [("logout", "iii", "", "")])],
         {KSMSERVER: ["logout 0 2 2"]}, []),
        ("plasma fails",
         [(KSMSERVER, [("logout", "iii", "", BUS_FAILURE)]),
          (KDE_SHUTDOWN, [("logoutAndShutdown", "", "", BUS_FAILURE)])],
         {KDE_SHUTDOWN: ["logoutAndShutdown"], KSMSERVER: ["logout 0 2 2"]}, ["False"]),
        ("gnome takes it",
         [(GNOME, [("IsInhibited", "u", "b", "ret = False"), ("Shutdown", "", "", "")])],
         {GNOME: ["IsInhibited 1", "Shutdown"]}, []),
        ("gnome inhibited",
         [(GNOME, [("IsInhibited", "u", "b", "ret = True"), ("Shutdown", "", "", "")])],
         {GNOME: ["IsInhibited 1"]}, []),
        ("gnome cancelled by a program",
         [(GNOME, [("IsInhibited", "u", "b", "ret = False"),
                   ("Shutdown", "", "", refusal("org.gnome.SessionManager.Cancelled"))])],
         {GNOME: ["IsInhibited 1", "Shutdown"]}, []),
        ("gnome answers nonsense",
         [(GNOME, [("IsInhibited", "u", "s", "ret = 'yes'"), ("Shutdown", "", "", "")])],
         {GNOME: ["IsInhibited 1"]}, ["False"]),
        ("gnome too slow", [(GNOME, [("IsInhibited", "u", "b", SLOW + "; ret = False")])],
         {GNOME: ["IsInhibited 1"]}, ["False"]),
        # MATE and Cinnamon own GNOME's name; their Shutdown would show a dialog.
        ("mate takes it",
         [(GNOME, [("IsInhibited", "u", "b", "ret = False"), ("RequestShutdown", "", "", ""),
                   ("Shutdown", "", "", "")])],
         {GNOME: ["IsInhibited 1", "RequestShutdown"]}, []),
        ("mate inhibited",
         [(GNOME, [("IsInhibited", "u", "b", "ret = True"), ("RequestShutdown", "", "", "")])],
         {GNOME: ["IsInhibited 1"]}, []),
        ("mate already ending the session",
         [(GNOME, [("IsInhibited", "u", "b", "ret = False"),
                   ("RequestShutdown", "", "", refusal("org.gnome.SessionManager.NotInRunning")),
                   ("Shutdown", "", "", "")])],
         {GNOME: ["IsInhibited 1", "RequestShutdown"]}, []),
        ("mate fails",
         [(GNOME, [("IsInhibited", "u", "b", "ret = False"), ("RequestShutdown", "", "", BUS_FAILURE),
                   ("Shutdown", "", "", "")])],
         {GNOME: ["IsInhibited 1", "RequestShutdown"]}, ["False"]),
        ("mate too slow",
         [(GNOME, [("IsInhibited", "u", "b", "ret = False"), ("RequestShutdown", "", "", SLOW),
                   ("Shutdown", "", "", "")])],
         {GNOME: ["IsInhibited 1", "RequestShutdown"]}, ["False"]),
        ("lxqt", [(LXQT, [("canPowerOff", "", "b", "ret = True"), ("powerOff", "", "", "")])],
         {LXQT: ["canPowerOff", "powerOff"]}, []),
        ("lxqt unable", [(LXQT, [("canPowerOff", "", "b", "ret = False"), ("powerOff", "", "", "")])],
         {LXQT: ["canPowerOff"]}, []),
    ]

    def test_routes(self):
        for case, mocks, expected, poweroffs in self.TABLE:
            with self.subTest(case):
                self.tearDown()
                self.setUp()
                logs = {service: self.session.mock(*service, methods) for service, methods in mocks}
                self.run_requests()
                if poweroffs:
                    wait_for(lambda: len(self.poweroffs()) >= len(poweroffs), 10, "logind's log")
                for service, log in logs.items():
                    want = expected.get(service, [])
                    # A call sent without a reply (lxqt-session's powerOff) may reach the mock's
                    # log only after the request has returned.
                    try:
                        wait_for(lambda: len(calls(log)) >= len(want), 10, f"{service[0]}'s log")
                    except AssertionError:
                        pass  # the comparison below says what is missing
                    self.assertEqual(calls(log), want, service[0])
                self.assertEqual(self.poweroffs(), poweroffs)

    def test_no_session_bus(self):
        self.run_requests(session=False)
        wait_for(lambda: self.poweroffs(), 10, "logind's log")
        self.assertEqual(self.poweroffs(), ["False"])


class SecondTick(ShutdownTestCase):
    """A second tick in the same minute asks again after a refusal, and not while GNOME's
    Shutdown is still waiting for the session's end (no second end-session dialog)."""

    def test_asks_again_after_a_refusal(self):
        log = self.session.mock(*GNOME, [("IsInhibited", "u", "b", "ret = True")])
        self.run_requests(requests=2)
        self.assertEqual(calls(log), ["IsInhibited 1", "IsInhibited 1"])
        self.assertEqual(self.poweroffs(), [])

    def test_asks_again_after_a_cancel(self):
        log = self.session.mock(*XFCE, [("Shutdown", "b", "", refusal("org.xfce.SessionManager.Error.Failed"))])
        self.run_requests(requests=2)
        self.assertEqual(calls(log), ["Shutdown True", "Shutdown True"])

    def test_not_while_gnome_is_ending_the_session(self):
        log = self.session.mock(*GNOME, [("IsInhibited", "u", "b", "ret = False"),
                                         ("Shutdown", "", "", "import time; time.sleep(3)")])
        self.run_requests(requests=2, back_to_back=True, gap_ms=1000)
        self.assertEqual(calls(log), ["IsInhibited 1", "Shutdown"])
        self.assertEqual(self.poweroffs(), [])


class HungBuses(ShutdownTestCase):
    def test_stopped_system_bus_gets_nothing_late(self):
        """The system bus stopped before the due minute and back after it: nothing reaches
        logind, and request after request leaves no thread or file behind in the program."""
        os.kill(self.logind.bus.pid, signal.SIGSTOP)
        try:
            self.run_requests(requests=10, time_left_ms=500, session=False)
        finally:
            os.kill(self.logind.bus.pid, signal.SIGCONT)
        # Once the bus has answered a new client twice, the connections queued while it was
        # stopped have been read.
        for _ in range(2):
            subprocess.run(["dbus-send", "--bus=" + self.logind.address, "--print-reply",
                            "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"],
                           check=True, capture_output=True)
        self.assertEqual(self.poweroffs(), [])

    def test_silent_session_bus_asks_nobody(self):
        """A session bus that never answers may hide a session manager: logind is not asked."""
        path = os.path.join(self.folder, "silent")
        import socket
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(path)
        listener.listen(16)
        try:
            self.session.address = "unix:path=" + path
            self.run_requests(requests=3, time_left_ms=1000)
        finally:
            listener.close()
        self.assertEqual(self.poweroffs(), [])

    def test_silent_system_bus(self):
        self.run_requests(test="SystemShutdown.Silent*")


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
