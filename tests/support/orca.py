"""Orca, GNOME's screen reader, as a real client of a session: at-spi2's bus launcher on the
session's bus, speech-dispatcher with its dummy output module on a socket of the session's own, and
Orca with a user settings directory of its own, its debug output in a file. What Orca speaks is read
from that file, where each utterance is one "SPEECH OUTPUT: '...'" line, as Orca hands it to
speech-dispatcher.

    reader = ScreenReader(session)
    reader.start()
    mark = reader.mark()
    session.key("Tab")
    said = reader.wait_spoken(["часы text."], since=mark)
"""
import json
import os
import re
import subprocess

from waiting import wait_for

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
SPEECHD_MODULES = "/usr/lib/speech-dispatcher-modules"
# The utterance, then in Orca 43 the voice's settings as a dictionary (or a list of one).
_SPEECH = re.compile(r"SPEECH OUTPUT: '(.*)'\s*(?:voice=\S+\s*)?(?:\[?\{.*\}\]?)?\s*$", re.DOTALL)

# Orca's settings that a test relies on: no welcome, no tutorial hints after a pause, no sounds, no
# braille display to look for, the desktop keyboard layout (Insert is Orca's modifier), and the
# full verbosity a new user has.
_GENERAL = {
    "enableTutorialMessages": False,
    "enableBraille": False,
    "enableBrailleMonitor": False,
    "enableSound": False,
    "playSoundForRole": False,
    "enableSpeech": True,
    "speechServerFactory": "orca.speechdispatcherfactory",
    "keyboardLayout": 1,
    "orcaModifierKeys": ["Insert", "KP_Insert"],
    "presentToolTips": False,
    "enableKeyEcho": False,
    "firstStart": False,
    "onlySpeakDisplayedText": False,
}


# Orca writes its debug output through a buffer, so a line may reach the file only seconds after it
# was spoken; Orca loads this from the settings directory at start, before it speaks.
_CUSTOMIZATIONS = """\
try:
    from orca import debug
    if debug.debugFile is not None:
        debug.debugFile.reconfigure(line_buffering=True)
        debug.debugFile.flush()
except Exception:
    import traceback
    traceback.print_exc()
"""


def orca_version():
    """Orca's version as a tuple of numbers, or None without Orca."""
    try:
        out = subprocess.run(["orca", "--version"], capture_output=True, text=True, timeout=60).stdout
    except (OSError, subprocess.TimeoutExpired):
        return None
    found = re.search(r"(\d+)\.(\d+)", out)
    return tuple(int(n) for n in found.groups()) if found else None


def missing():
    """Why Orca cannot run here, or None when it can."""
    for path, package in ((LAUNCHER, "at-spi2-core"), ("/usr/bin/orca", "orca"),
                          ("/usr/bin/speech-dispatcher", "speech-dispatcher"),
                          (os.path.join(SPEECHD_MODULES, "sd_dummy"), "speech-dispatcher")):
        if not os.access(path, os.X_OK):
            return f"{path} is missing: install {package}"
    return None


def start_accessibility_bus(session):
    """at-spi2's bus launcher on the session's own bus, so the accessibility bus is the session's."""
    session.spawn([LAUNCHER, "--launch-immediately"], name="at-spi-bus-launcher")
    wait_for(lambda: subprocess.run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
         "org.a11y.Bus.GetAddress"], env=session.env(), capture_output=True, timeout=30).returncode == 0,
        30, "at-spi2's bus launcher on the session bus")


def same(said, line):
    """Whether Orca said that line: the words as they are, the full stop that ends them aside (Orca
    48 ends a window's name and role without one, Orca 43 with one, Orca 51 no object's words)."""
    return said.rstrip(".") == line.rstrip(".")


# Orca 43 logs a key's name as keyval_name=(Tab), Orca 48 as keyval_name='Tab'.
_KEYVAL = re.compile(r"^\s*keyval_name=[('\"]?([^)'\"]*)")
_MODIFIERS = {"Shift_L", "Shift_R", "Control_L", "Control_R", "Alt_L", "Alt_R", "Meta_L", "Meta_R",
              "Super_L", "Super_R", "ISO_Level3_Shift", "Insert", "KP_Insert", "Caps_Lock", "Num_Lock"}


class ScreenReader:
    """Orca in one session. The speech log is kept among the session's logs (and so its artefacts)."""

    def __init__(self, session, lang="en_US.UTF-8"):
        self.session = session
        self.lang = lang
        root = os.path.join(session.tmp, "orca")
        self.prefs = os.path.join(root, "prefs")
        self.speechd_dir = os.path.join(root, "speechd")
        self.socket = os.path.join(session.tmp, "runtime", "speechd.sock")
        self.debug_file = os.path.join(session.tmp, "logs", "orca-debug.log")
        self.shims = os.path.join(root, "bin")
        self.orca = None
        self.speechd = None

    def env(self):
        return self.session.env(self.lang, extra={
            "PATH": self.shims + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
            "SPEECHD_ADDRESS": f"unix_socket:{self.socket}",
            # Orca's own window toolkit stays off the accessibility bus, as under a desktop.
            "NO_AT_BRIDGE": "1",
            "GSETTINGS_BACKEND": "memory",
        })

    def _write_settings(self):
        # Orca looks for other Orcas of the same user with pgrep, machine-wide: it would wait for
        # those of other sessions (other tests, side by side), or kill them with --replace. The
        # session's Orca is its only one.
        os.makedirs(self.shims, exist_ok=True)
        with open(os.path.join(self.shims, "pgrep"), "w") as f:
            f.write("#!/bin/sh\n# No other Orca in this session.\nexit 1\n")
        os.chmod(os.path.join(self.shims, "pgrep"), 0o755)
        os.makedirs(self.prefs, exist_ok=True)
        with open(os.path.join(self.prefs, "orca-customizations.py"), "w") as f:
            f.write(_CUSTOMIZATIONS)
        with open(os.path.join(self.prefs, "user-settings.conf"), "w") as f:
            json.dump({"general": _GENERAL, "keybindings": {}, "pronunciations": {},
                       "profiles": {"default": {"profile": ["Default", "default"]}}}, f, indent=1)
        os.makedirs(os.path.join(self.speechd_dir, "modules"), exist_ok=True)
        with open(os.path.join(self.speechd_dir, "speechd.conf"), "w") as f:
            f.write('AddModule "dummy" "sd_dummy" ""\nDefaultModule dummy\nAudioOutputMethod "libao"\n'
                    'LogLevel 3\nLogDir "{}"\n'.format(os.path.join(self.session.tmp, "logs")))

    def start(self, timeout=120):
        self._write_settings()
        env = self.env()
        self.speechd = self.session.spawn(
            ["speech-dispatcher", "--run-single", "--timeout", "0", "--communication-method", "unix_socket",
             "--socket-path", self.socket, "--config-dir", self.speechd_dir, "--module-dir", SPEECHD_MODULES,
             "--pid-file", os.path.join(self.speechd_dir, "pid")],
            name="speech-dispatcher", env=env)
        wait_for(lambda: os.path.exists(self.socket), 30, "speech-dispatcher's socket")
        self.orca = self.session.spawn(["orca", "--user-prefs", self.prefs,
                                        "--debug-file", self.debug_file], name="orca", env=env)
        # Orca is ready once it has spoken its start: it then listens to the bus.
        self.wait_until(lambda said: len(said) > 0, timeout, "Orca's first speech")

    def running(self):
        return self.orca is not None and self.orca.running()

    def stop(self):
        for proc in (self.orca, self.speechd):
            if proc is not None and proc.running():
                proc.stop()

    # ----- what Orca said -----

    def log_text(self):
        try:
            with open(self.debug_file, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def _speech(self):
        """The log's speech lines, each a match of _SPEECH. Orca indents the further lines of a
        logged text of several lines by 18 spaces."""
        entries = []
        for line in self.log_text().split("\n"):
            if line.startswith(" " * 18) and entries:
                entries[-1] += "\n" + line[18:]
            else:
                entries.append(line)
        return [found for found in map(_SPEECH.search, entries) if found]

    def _utterances(self):
        """Every utterance in the log, empty ones too."""
        return [found.group(1) for found in self._speech()]

    def spoken(self, since=0):
        """What Orca has spoken from the mark since on, each utterance stripped, empty ones left out."""
        return [s.strip() for s in self._utterances()[since:] if s.strip()]

    def mark(self):
        """A point in the speech log: what comes after it was said after this call."""
        return len(self._utterances())

    def log_mark(self):
        """A point in Orca's whole debug log (its lines so far), for wait_caught_up."""
        return len(self.log_text().split("\n"))

    def caught_up(self, since=0, keys=0):
        """Whether Orca has had the releases of `keys` keys (modifiers aside) since the log mark,
        and has handled every event it took in. Qt hands each key to Orca before the program acts on
        it, and sends the events of a key's press before its release: so once Orca has the release,
        it has the events that key caused too."""
        lines = self.log_text().split("\n")
        released = 0
        for n, line in enumerate(lines[since:], since):
            if line.startswith("KEYBOARD_EVENT:") and "ATSPI_KEY_RELEASED_EVENT" in line:
                for later in lines[n + 1:n + 16]:
                    found = _KEYVAL.search(later)
                    if found:
                        released += found.group(1) not in _MODIFIERS
                        break
        if released < keys:
            return False
        queued = sum(" - EVENT MANAGER: Queueing " in line for line in lines)
        handled = sum(" - EVENT MANAGER: Dequeued " in line for line in lines)
        begun = sum(line.startswith("vvvvv ") for line in lines)
        ended = sum(line.startswith("^^^^^ ") for line in lines)
        return queued == handled and begun == ended

    def acted_on_press(self, key, since=0):
        """Whether Orca has acted on a press of key since the log mark: Orca 43 and 48 log that as
        CONSUME, Orca 51 as HANDLE, after the PROCESS it logs as it takes the key in."""
        done = re.compile(r"^\^\^\^\^\^ (CONSUME|HANDLE) ATSPI_KEY_PRESSED_EVENT: ?'" + re.escape(key) + "'")
        return any(done.match(line) for line in self.log_text().split("\n")[since:])

    def wait_caught_up(self, since=0, keys=0, timeout=90):
        """Waits until Orca has caught up with a step (caught_up), as a user waits to hear the
        last key's answer before the next. Orca 48 handles focus changes before the text events
        queued ahead of them; a key sent while older events wait makes it take the field that has
        the focus by then for one it moved to without a word."""
        wait_for(lambda: self.caught_up(since, keys), timeout,
                 f"Orca to handle {keys} key(s) and every event it took in (debug log: {self.debug_file})",
                 interval=0.1)

    def wait_until(self, predicate, timeout=90, what="speech", since=0):
        """Waits until predicate(what was said since the mark) holds and gives that."""
        try:
            wait_for(lambda: predicate(self.spoken(since)), timeout, what, interval=0.1)
        except AssertionError as e:
            raise AssertionError(f"{e}; Orca said since the mark: {self.spoken(since)!r} "
                                 f"(whole debug log: {self.debug_file}, kept among the artefacts)") from None
        return self.spoken(since)

    def wait_spoken(self, lines, since=0, timeout=90):
        """Waits until each of lines has been said since the mark, in that order, with other lines
        allowed between them, and gives what was said up to the last of them. A line is an
        utterance (same() tells), or a function that tells whether an utterance is the one."""
        if not lines:
            return []

        def end(said):
            i = 0
            for n, s in enumerate(said):
                want = lines[i]
                if (want(s) if callable(want) else same(s, want)):
                    i += 1
                    if i == len(lines):
                        return n + 1
            return None
        said = self.wait_until(lambda said: end(said) is not None, timeout, f"Orca to say {lines!r}", since)
        return said[:end(said)]

    def note(self, step, said):
        """Keeps what was said at a step in the transcript among the logs, and prints it."""
        line = f"{step}: {said!r}"
        print(f"orca: {line}", flush=True)
        with open(os.path.join(self.session.tmp, "logs", "orca-speech.txt"), "a", encoding="utf-8") as f:
            f.write(line + "\n")
