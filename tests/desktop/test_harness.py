"""The harness itself: the session's parts come up and behave as the program's tests assume, and
nothing the harness starts outlives it."""
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from unittest import mock

import processes
from pictures import Image, diff_region
from processes import is_running, process_state, processes_in_groups
from session import Session
from testcase import DesktopTestCase, require_qtprobe
from tray import tray_host
from waiting import wait_for

HERE = os.path.dirname(os.path.abspath(__file__))


class SessionParts(DesktopTestCase):

    def test_screen_window_manager_and_tray_host_are_up(self):
        s = self.session
        root = s.tool("xwininfo", "-root")
        self.assertIn("Width: 1280", root)
        self.assertIn("Height: 1024", root)
        self.assertIn("Depth: 24", root)
        self.assertEqual(s.root_property("_OPENBOX_PID"), [s.wm.pid])
        self.assertIn("_NET_WM_STATE_ABOVE", s.root_property("_NET_SUPPORTED", "32a"))
        self.assertNotEqual(s.tray.owner(), 0)
        self.assertIsNotNone(s.tray.window())
        self.assertEqual(s.tray.icons(), [])

    def test_x_client_is_found_focused_clicked_and_closed(self):
        s = self.session
        first = s.spawn(["xmessage", "-name", "first", "-buttons", "okay:0", "-default", "okay",
                         "First window"], name="xmessage-first")
        second = s.spawn(["xmessage", "-name", "second", "-buttons", "okay:5", "Second window"],
                         name="xmessage-second")
        w1, w2 = s.wait_window(res_name="first"), s.wait_window(res_name="second")
        self.assertEqual(s.wm_class(w1), ("first", "Xmessage"))
        self.assertEqual(s.search(res_class="Xmessage", name="second"), [w2])
        s.wait_managed(w1)
        s.wait_managed(w2)

        # openbox frames these windows: the frame adds its extents around the client.
        left, right, top, bottom = s.frame_extents(w1)
        x, y, w, h = s.geometry(w1)
        self.assertEqual(s.frame_geometry(w1), (x - left, y - top, w + left + right, h + top + bottom))

        s.activate(w1)
        wait_for(lambda: s.focused_window() == w1 and s.active_window() == w1, 5, "first to be focused")
        # A click into the other window focuses it: openbox's click-to-focus, driven by xdotool.
        x2, y2, width2, height2 = s.geometry(w2)
        s.click(x2 + 3, y2 + 3)
        wait_for(lambda: s.active_window() == w2, 5, "second to become active on a click")

        # Keys go to the focused window: Return presses the default button, which ends with its code.
        s.activate(w1)
        s.wait_focus(w1, 5, "the keyboard focus in first")
        s.key("Return")
        self.assertEqual(first.wait(5), 0)
        # Alt+F4 makes openbox send WM_DELETE_WINDOW; xmessage then ends with 1.
        s.close(w2)
        self.assertEqual(second.wait(5), 1)
        s.wait_gone(w2)
        s.wait_managed(w2, False)

    def test_qt_client_properties_tray_icon_and_tray_restart(self):
        s = self.session
        program = self.start_program(require_qtprobe(), args=["--window", "--tray", "--title", "Выключить компьютер"])
        window = s.wait_window(res_class="qtprobe", pid=program.pid)
        self.assertEqual(s.title(window), "Выключить компьютер")
        self.assertEqual(s.mapped_windows(program.pid), [window])
        self.assertEqual(s.wm_state(window), [])

        # The probe's icon is blue with a yellow square at 8..23: this pins the decoding's
        # orientation and channel order.
        icon = s.net_wm_icon(window)[(32, 32)]
        self.assertEqual(icon.pixel(0, 0), (0, 0, 255, 255))
        self.assertEqual(icon.pixel(8, 8), (255, 255, 0, 255))
        self.assertEqual(icon.pixel(23, 23), (255, 255, 0, 255))
        self.assertEqual(icon.pixel(24, 23), (0, 0, 255, 255))

        docked = wait_for(s.tray.icons, 10, "the probe's tray icon")
        self.assertEqual([(d.res_class, d.width, d.height) for d in docked], [("qtprobe", 22, 22)])
        self.assertEqual(sorted(s.mapped_windows(program.pid, toplevel=False)),
                         sorted([window, docked[0].window]))

        # Qt docks again by itself when a new tray host takes the selection, whether the old one
        # ended in order or crashed.
        for end in (s.tray.stop, s.tray.kill):
            with self.subTest(end=end.__name__):
                old_host = s.tray.proc.pid
                end()
                self.assertEqual(s.tray.icons(), [])
                s.tray.start()
                self.assertNotEqual(s.tray.proc.pid, old_host)
                redocked = wait_for(s.tray.icons, 10, "the probe's icon in the new tray host")
                self.assertEqual([d.res_class for d in redocked], ["qtprobe"])
        self.assertTrue(program.running())
        self.assertCleanStderr(program)

    def test_libfaketime_sets_qt_clock_and_day_name(self):
        cases = [
            ("ru_RU.UTF-8", "@2026-12-16 10:00:00", "2026-12-16T10:00:00 среда"),
            ("en_US.UTF-8", "@2026-12-16 10:00:00", "2026-12-16T10:00:00 Wednesday"),
            ("de_DE.UTF-8", "@2026-12-18 22:29:00", "2026-12-18T22:29:00 Freitag"),
        ]
        for lang, faketime, expected in cases:
            with self.subTest(lang=lang):
                program = self.start_program(require_qtprobe(), lang=lang, faketime=faketime)
                line = wait_for(lambda: program.stdout_text().partition("\n")[0], 10, "the probe's start line")
                _, stamp, day = line.split()
                # The fake clock runs on from its start: the seconds may have moved on a little.
                self.assertEqual(stamp[:18], expected[:18], line)
                self.assertEqual(day, expected.split()[1], line)
                self.session.stop_program(program)
                self.assertCleanStderr(program)

    def test_libfaketime_speeds_up_qt_timers(self):
        # 5 s timer at ten times the speed: it fires after about half a real second, with both the
        # elapsed timer and the wall clock of the program reporting the fake 5 s.
        program = self.start_program(require_qtprobe(), args=["--tick", "5000"],
                                     faketime="@2026-12-16 10:00:00 x10")
        started = time.monotonic()
        line = wait_for(lambda: ([l for l in program.stdout_text().splitlines() if l.startswith("tick")]
                                 or [None])[0], 4, "a tick of the sped-up timer")
        real = time.monotonic() - started
        _, elapsed, stamp, day = line.split()
        self.assertGreaterEqual(int(elapsed), 5000)
        self.assertEqual(stamp[:18], "2026-12-16T10:00:0")
        self.assertEqual(day, "среда")
        self.assertLess(real, 4.0, "the timer ran at real speed")
        self.assertCleanStderr(program)

    def test_mock_logind_records_poweroff(self):
        s = self.session
        self.assertEqual(s.poweroff_calls(), [])
        out = subprocess.run(
            ["dbus-send", "--system", "--print-reply", "--dest=org.freedesktop.login1",
             "/org/freedesktop/login1", "org.freedesktop.login1.Manager.PowerOff", "boolean:false"],
            env=s.env(), capture_output=True, text=True, timeout=10)
        self.assertEqual(out.returncode, 0, out.stderr)
        calls = s.poweroff_calls()
        self.assertEqual([args for _, args in calls], ["False"])
        self.assertAlmostEqual(calls[0][0], time.time(), delta=30)
        # The session's clients never see the machine's system bus.
        self.assertTrue(s.env()["DBUS_SYSTEM_BUS_ADDRESS"].startswith("unix:"))
        self.assertNotIn("/run/dbus/system_bus_socket", s.env()["DBUS_SYSTEM_BUS_ADDRESS"])

    def test_mail_handler_records_what_xdg_open_is_given(self):
        # Shell metacharacters reach the handler as they are and run nothing.
        marker = os.path.join(self.session.tmp, "must-not-exist")
        urls = ["mailto:someone@example.org",
                f"mailto:a@b.example?subject=$(touch {marker}) \"quoted\" ';x"]
        for url in urls:
            out = subprocess.run(["xdg-open", url], env=self.session.env(), capture_output=True,
                                 text=True, timeout=20)
            self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(self.session.mail_calls(), urls)
        self.assertFalse(os.path.exists(marker))

    def test_screenshot_difference_is_the_new_window(self):
        s = self.session
        before = Image.load(s.screenshot("diff-before"))
        program = self.start_program(require_qtprobe(), args=["--window"])
        window = s.wait_window(res_class="qtprobe", pid=program.pid)
        frame = s.frame_geometry(window)
        # Openbox draws the frame after mapping it: wait until the screen shows the whole frame.
        after = wait_for(lambda: (lambda img: img if (diff_region(before, img) or (0, None))[1] == frame
                                  else None)(Image.load(s.screenshot("diff-after"))),
                         10, f"the screen to show the window's frame at {frame}")
        count, box = diff_region(before, after)
        self.assertEqual(box, frame)
        self.assertGreater(count, frame[2] * frame[3] // 2)
        # A crop of the window is what the window shows, compared pixel for pixel with the screen.
        crop = Image.load(s.screenshot("diff-window", region=frame))
        self.assertIsNone(diff_region(crop, after.crop(*frame)))
        self.assertEqual(diff_region(before, before), None)

    def test_stderr_check_flags_unexpected_lines_only(self):
        program = self.start_program("/bin/sh", args=[
            "-c", "echo 'qt.qpa.xcb: a harmless note' >&2; echo >&2; "
                  "echo 'QWidget::setLayout: Attempting to set QLayout' >&2"])
        self.assertEqual(program.wait(5), 0)
        self.assertEqual(program.unexpected_stderr(),
                         ["qt.qpa.xcb: a harmless note", "QWidget::setLayout: Attempting to set QLayout"])
        with mock.patch.object(processes, "STDERR_ALLOWLIST", [(re.compile(r"^qt\.qpa\.xcb: a harmless"), "test")]):
            self.assertEqual(program.unexpected_stderr(), ["QWidget::setLayout: Attempting to set QLayout"])
            self.assertEqual(program.unexpected_stderr(allowed=[r"^QWidget::setLayout"]), [])

    def test_stderr_allowlist_takes_its_lines_whole_and_nothing_near_them(self):
        portal = ('qt.qpa.theme.gnome: dbus reply error: [ "org.freedesktop.DBus.Error.ServiceUnknown" ] '
                  '"The name org.freedesktop.portal.Desktop was not provided by any .service files"')
        registry = ('qt.qpa.services: Failed to register with host portal QDBusError('
                    '"org.freedesktop.DBus.Error.ServiceUnknown", '
                    '"The name org.freedesktop.portal.Desktop was not provided by any .service files")')
        atspi = ('qt.accessibility.atspi: AtSpiAdaptor::applicationInterface does not implement '
                 '"GetApplicationBusAddress" "/org/a11y/atspi/accessible/root"')
        others = [
            portal.replace("org.freedesktop.portal.Desktop", "org.kde.StatusNotifierWatcher"),
            portal.replace("ServiceUnknown", "NoReply"),
            portal.replace("qt.qpa.theme.gnome", "qt.qpa.theme.dbus"),
            portal + " while the program asked",
            "morvik: " + portal,
            registry.replace("org.freedesktop.portal.Desktop", "org.freedesktop.Notifications"),
            atspi.replace("GetApplicationBusAddress", "GetToolkitName"),
            atspi.replace("accessible/root", "accessible/1"),
        ]
        program = self.start_program("/bin/sh", args=["-c", 'printf "%s\\n" "$@" >&2', "sh",
                                                      portal, registry, atspi, *others])
        self.assertEqual(program.wait(5), 0)
        self.assertEqual(program.unexpected_stderr(), others)


class NothingLeftBehind(unittest.TestCase):
    """Each case runs a whole session and checks afterwards that none of its processes, process
    groups or files is left."""

    def assertAllGone(self, info):
        lingering = [(pid, process_state(pid)) for pid in info["pids"] if is_running(pid)]
        self.assertEqual(lingering, [], "processes still running")
        self.assertEqual(processes_in_groups(info["pgids"]), [], "process groups not empty")
        # The display's socket is not checked: a session running beside this one may take the
        # free number at once. Xvfb itself is among the pids above.

    def test_stop_leaves_nothing(self):
        with Session(name="nothing-left") as s:
            program = s.start_program(require_qtprobe(), args=["--window", "--tray"], faketime="@2026-12-16 10:00:00")
            s.wait_window(res_class="qtprobe", pid=program.pid)
            shared_clock = f"/dev/shm/faketime_shm_{program.pid}"
            self.assertTrue(os.path.exists(shared_clock))
            # Qt starts xdg-open detached, so it outlives its parent: such orphans must go too.
            pidfile = os.path.join(s.tmp, "detached.pid")
            starter = s.start_program("/bin/sh", args=["-c", f"setsid -f sh -c 'echo $$ > {pidfile}; exec sleep 300'"])
            self.assertEqual(starter.wait(5), 0)
            detached = wait_for(lambda: open(pidfile).read().strip(), 5, "the detached process")
            info = {"pids": s.all_pids() + [int(detached)], "pgids": [p.pgid for p in s.procs],
                    "display": s.display}
            names = sorted(p.name for p in s.procs)
            tmp = s.tmp
        self.assertEqual([n for n in names if not n.startswith(("qtprobe", "sh"))],
                         sorted(["Xvfb", "dbus-session", "openbox", tray_host().name]))
        self.assertEqual(len(info["pids"]), 9)  # the above, the probe, sh, the logind bus and mock, the orphan
        self.assertAllGone(info)
        self.assertFalse(os.path.exists(tmp))
        self.assertFalse(os.path.exists(shared_clock), "libfaketime's shared clock left in /dev/shm")

    def run_child(self, mode):
        folder = tempfile.mkdtemp(prefix="morvik-child-")
        self.addCleanup(subprocess.run, ["rm", "-rf", folder])
        report = os.path.join(folder, "report.json")
        child = subprocess.Popen([sys.executable, os.path.join(HERE, "child_session.py"), mode, report,
                                  require_qtprobe()], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 start_new_session=True)
        self.addCleanup(lambda: child.poll() is None and child.kill())
        def reported():
            if child.poll() is not None and not os.path.exists(report):
                raise AssertionError("the child ended early:\n" + child.stdout.read().decode(errors="replace"))
            return os.path.exists(report) and json.load(open(report))
        try:
            info = wait_for(reported, 60, "the child's report")
        except AssertionError:
            if child.poll() is None:
                child.terminate()
                child.wait(30)
                raise AssertionError("no report from the child:\n" + child.stdout.read().decode(errors="replace"))
            raise
        return child, info

    def test_interrupted_run_leaves_nothing(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGKILL):
            with self.subTest(signal=sig.name):
                child, info = self.run_child("wait")
                child.send_signal(sig)
                child.wait(30)
                output = child.stdout.read().decode(errors="replace")
                child.stdout.close()
                self.assertEqual(child.returncode, -sig, output)
                if sig == signal.SIGKILL:
                    # Nothing can run in a killed harness: its children go because they asked
                    # the kernel to end them with their parent.
                    wait_for(lambda: not [p for p in info["pids"] if is_running(p)], 10,
                             "the children of the killed harness to end")
                    subprocess.run(["rm", "-rf", info["tmp"]])
                else:
                    self.assertFalse(os.path.exists(info["tmp"]))
                self.assertAllGone(info)

    def test_failing_test_leaves_nothing_and_a_screenshot(self):
        child, info = self.run_child("fail")
        child.wait(60)
        output = child.stdout.read().decode(errors="replace")
        child.stdout.close()
        self.assertEqual(child.returncode, 1, output)
        self.assertIn("failing on purpose", output)
        self.assertAllGone(info)
        self.assertFalse(os.path.exists(info["tmp"]))
        self.assertTrue(os.path.exists(os.path.join(
            info["artifacts"], "test_fails_with_a_session_up-failure.png")), output)

