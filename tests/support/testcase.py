"""unittest glue: a session per test class, the programs under test found or the tests skipped."""
import os
import sys
import unittest

from session import Session

def program_path():
    """The program under test: $MORVIK_PROGRAM, set by CTest from the `morvik` target."""
    return os.environ.get("MORVIK_PROGRAM", "")


def require_program():
    """Skips the calling test (or class) while the program is not built."""
    path = program_path()
    if not path:
        raise unittest.SkipTest("the `morvik` target does not exist yet (ui/ is not in the tree); "
                                "reconfigure once it is")
    if not os.access(path, os.X_OK):
        raise unittest.SkipTest(f"the program is not built yet: {path} is missing; build target `morvik`")
    return path


def require_qtprobe():
    """Skips the calling test (or class) while the harness's Qt probe is not built; gives its path."""
    path = os.environ.get("MORVIK_QTPROBE", "")
    if not path or not os.access(path, os.X_OK):
        raise unittest.SkipTest("the Qt probe is not built (target desktop_qtprobe); run through CTest")
    return path


class DesktopTestCase(unittest.TestCase):
    """One private session per test class (a test file normally holds one). Programs started with
    start_program() are stopped after each test; a failing test leaves a screenshot among the
    artefacts, named after it."""

    session = None
    session_options = {}

    @classmethod
    def setUpClass(cls):
        cls.session = Session(name=f"{cls.__module__}.{cls.__name__}", **cls.session_options)
        cls.session.start()

    @classmethod
    def tearDownClass(cls):
        if cls.session is not None:
            cls.session.stop()
            cls.session = None

    def setUp(self):
        self._programs = []

    def tearDown(self):
        result = getattr(self._outcome, "result", None)
        failed = result is not None and any(
            test is self for test, _ in list(result.failures) + list(result.errors))
        if failed and self.session.display:
            try:
                self.session.screenshot(self.id().rsplit(".", 1)[-1] + "-failure")
            except Exception as e:
                print(f"testcase: no failure screenshot: {e}", file=sys.stderr)
        for program in self._programs:
            self.session.stop_program(program)

    def start_program(self, path, **kwargs):
        program = self.session.start_program(path, **kwargs)
        self._programs.append(program)
        return program

    def assertCleanStderr(self, program, allowed=()):
        unexpected = program.unexpected_stderr(allowed)
        self.assertEqual(unexpected, [], f"unexpected output on {program.name}'s stderr "
                                         f"(see {program.stderr_path} or the artefacts)")
