#!/usr/bin/python3
"""A harness run that the self-test interrupts or lets fail, to prove nothing it started survives.

child_session.py wait REPORT PROBE   starts a session and a Qt client, writes REPORT, then waits
child_session.py fail REPORT PROBE   runs a test that starts the same and then fails

REPORT is JSON: the pids and process groups started, the display and the session's private folder.
"""
import json
import os
import sys
import time
import unittest

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
import run  # noqa: E402,F401  (puts the harness on the path, as for the test files)
from session import Session  # noqa: E402
from testcase import DesktopTestCase  # noqa: E402
from waiting import wait_for  # noqa: E402


def report(session, path):
    data = {
        "pids": session.all_pids(),
        "pgids": [p.pgid for p in session.procs],
        "display": session.display,
        "tmp": session.tmp,
        "artifacts": session.artifacts,
    }
    with open(path + ".part", "w") as f:
        json.dump(data, f)
    os.rename(path + ".part", path)  # the parent polls for the file: it must appear complete


def start_client(session, probe):
    program = session.start_program(probe, args=["--window", "--tray"])
    session.wait_window(res_class="qtprobe", pid=program.pid)
    wait_for(session.tray.icons, 10, "the probe's tray icon")
    return program


def main(mode, report_path, probe):
    if mode == "wait":
        session = Session(name="child-wait")
        session.start()
        start_client(session, probe)
        report(session, report_path)
        while True:
            time.sleep(1)

    class FailingTest(DesktopTestCase):
        def test_fails_with_a_session_up(self):
            self._programs.append(start_client(self.session, probe))
            report(self.session, report_path)
            self.fail("failing on purpose")

    FailingTest.__module__ = "child-fail"
    suite = unittest.TestLoader().loadTestsFromTestCase(FailingTest)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
