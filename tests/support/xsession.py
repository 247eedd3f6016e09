#!/usr/bin/python3
"""A real, private X session for desktop tests: Xvfb, openbox, trayer, a private session bus, the mock
logind on a private system bus, a private HOME with a recording mail handler, and the helpers that
look at and drive windows. Every process is started by the session and stopped again by its pid and
process group, also when a test fails or the run is interrupted.

Run with Debian's /usr/bin/python3 (python3-dbusmock lives there). See tests/desktop/README.md.
"""
import atexit
import calendar
import ctypes
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mocklogind import MockLogind  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCREEN = (1280, 1024, 24)

# Lines a Qt program may print on stderr in this session without that being a fault, as
# (regex, reason) pairs. Keep it short: every entry says why the line is harmless here. Neither Qt
# nor libfaketime has printed anything in this session so far, so it is empty.
STDERR_ALLOWLIST = []

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1
_PR_SET_CHILD_SUBREAPER = 36


def _die_with_parent():
    # If the harness itself is killed outright, nothing it started may outlive it.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)


def libfaketime_path():
    found = sorted(glob.glob("/usr/lib/*/faketime/libfaketime.so.1"))
    return found[0] if found else None


class FakeClock:
    """The clock that libfaketime shows a program started with FAKETIME "@YYYY-MM-DD HH:MM:SS [xRATE]"
    (in the session's TZ, UTC): it starts at that moment with the process and runs RATE times as
    fast. Maps real times (time.time(), the mock logind's log) to the program's and back.

    The estimate never runs behind the program's clock by more than self.behind, nor ahead of it by
    more than self.ahead (known once seen_running() has been called)."""

    _SPEC = re.compile(r"^@(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)(?:\s+x([0-9.]+))?$")

    def __init__(self, faketime, pid):
        m = self._SPEC.match(faketime.strip())
        if not m:
            raise ValueError(f"not an absolute FAKETIME: {faketime!r}")
        self.start = calendar.timegm(tuple(int(v) for v in m.groups()[:6]))
        self.rate = float(m.group(7) or 1)
        # The process's start in real time: its start in clock ticks since boot, moved onto the epoch.
        with open(f"/proc/{pid}/stat") as f:
            ticks = int(f.read().rsplit(")", 1)[1].split()[19])
        since_start = time.clock_gettime(time.CLOCK_BOOTTIME) - ticks / os.sysconf("SC_CLK_TCK")
        self.real_start = time.time() - since_start
        # From each (real, fake) on the clock runs at its rate.
        self.segments = [(self.real_start, self.start, self.rate)]
        # libfaketime starts the program's clock when it is loaded, after the process's start (on
        # a loaded machine a good part of a second): until then at() runs ahead of the program.
        self.ahead = None
        self.behind = 0.0

    def seen_running(self):
        """Notes that the program has shown itself (a window): its clock was started by then, so
        at() runs ahead of it by at most self.ahead program seconds. Gives self.ahead."""
        if self.ahead is None:
            self.ahead = (time.time() - self.real_start) * self.rate
        return self.ahead

    def change_rate(self, rate, path, longest_gap):
        """Makes the program's clock run at rate from now on, through the file it was started with
        (Session.start_program's faketime_file). The program takes the new rate at its next clock
        reading, which comes within longest_gap of its seconds (an idle program reads it once a
        tick); until then its clock keeps the old rate, which widens the estimate's error."""
        if self.ahead is None:
            raise RuntimeError("seen_running() before change_rate()")
        now = time.time()
        old = self.rate
        self.segments.append((now, self.at(now), rate))
        self.rate = rate
        with open(path, "w") as f:
            f.write(time.strftime("@%Y-%m-%d %H:%M:%S", time.gmtime(self.start)) + f" x{rate:g}\n")
        # Slowed down, the program runs ahead of the estimate until it takes the new rate; sped
        # up, it falls behind.
        gained = (old - rate) * longest_gap / old
        if gained > 0:
            self.behind += gained
        else:
            self.ahead -= gained

    def _segment(self, real):
        for segment in reversed(self.segments):
            if real >= segment[0]:
                return segment
        return self.segments[0]

    def at(self, real):
        """The program's time (seconds since the epoch) at the real time real: see the class for
        how far off it may be."""
        real0, fake0, rate = self._segment(real)
        return fake0 + (real - real0) * rate

    def now(self):
        return self.at(time.time())

    def real(self, fake):
        """The real time at which the estimate of the program's clock shows fake."""
        real0, fake0, rate = self.segments[0]
        for segment in self.segments:
            if fake >= segment[1]:
                real0, fake0, rate = segment
        return real0 + (fake - fake0) / rate

    def wait_until(self, fake):
        """Sleeps until the program's clock has passed fake; nothing else can be waited for then."""
        delay = self.real(fake) - time.time()
        if delay > 0:
            time.sleep(delay)

    @staticmethod
    def text(fake):
        """fake as "Wed 22:30:15.3", for messages."""
        return time.strftime("%a %H:%M:%S", time.gmtime(fake)) + f".{int(fake * 10) % 10}"


def wait_for(predicate, timeout=10.0, what="condition", interval=0.05):
    """Polls predicate until it gives a true value, which is returned; fails after timeout seconds."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = predicate()
            if value:
                return value
        except (subprocess.CalledProcessError, ValueError, OSError) as e:
            last_error = e
        if time.monotonic() >= deadline:
            detail = f" (last error: {last_error})" if last_error else ""
            raise AssertionError(f"timed out after {timeout:g} s waiting for {what}{detail}")
        time.sleep(interval)


def process_state(pid):
    """The state letter of a process from /proc ("R", "S", "Z", ...), or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return None


def is_running(pid):
    """True while the process exists and is not a zombie."""
    return process_state(pid) not in (None, "Z")


def _proc_stats():
    """Every live process as (pid, command, the fields of /proc/<pid>/stat after the command)."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        yield int(entry), stat[stat.index("(") + 1:stat.rindex(")")], stat[stat.rindex(")") + 2:].split()


def processes_in_groups(pgids):
    """Live (non-zombie) processes whose process group is one of pgids, as (pid, command) pairs."""
    pgids = set(pgids)
    return [(pid, comm) for pid, comm, fields in _proc_stats() if int(fields[2]) in pgids and fields[0] != "Z"]


def _proc_info(pid):
    info = []
    for name in ("wchan", "syscall"):
        try:
            with open(f"/proc/{pid}/{name}") as f:
                info.append(f.read().strip())
        except OSError as e:
            info.append(str(e))
    return info


def _children_of(pid):
    return [child for child, _, fields in _proc_stats() if int(fields[1]) == pid]


def child_commands(pid):
    """The live children of pid as (pid, argv) pairs, argv a list of strings."""
    out = []
    for child in _children_of(pid):
        try:
            with open(f"/proc/{child}/cmdline", "rb") as f:
                argv = f.read().decode(errors="replace").split("\0")
        except OSError:
            continue
        out.append((child, argv[:-1] if argv and argv[-1] == "" else argv))
    return out


class Proc:
    """A process the session started, in a process group of its own."""

    def __init__(self, name, argv, env, stdout=None, stderr=None, pass_fds=(), cwd=None):
        self.name = name
        self.argv = list(argv)
        self.popen = subprocess.Popen(
            self.argv, env=env, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
            pass_fds=pass_fds, cwd=cwd, start_new_session=True, preexec_fn=_die_with_parent)
        self.pid = self.popen.pid
        self.pgid = self.pid

    @property
    def returncode(self):
        return self.popen.poll()

    def running(self):
        return self.popen.poll() is None

    def send(self, sig):
        """Sends sig to the process itself, as a user's kill would."""
        if self.running():
            os.kill(self.pid, sig)

    def wait(self, timeout=10.0):
        """The exit code (negative: killed by that signal); fails if the process is still running."""
        try:
            return self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"{self.name} (pid {self.pid}) did not exit within {timeout:g} s")

    def stop(self, timeout=5.0):
        """Ends the whole process group: SIGTERM, then SIGKILL for what is left."""
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(self.pgid, sig)
            except ProcessLookupError:
                pass
            try:
                self.popen.wait(timeout)
            except subprocess.TimeoutExpired:
                continue
            # The leader is gone; give stragglers of its group a moment, then kill them.
            deadline = time.monotonic() + timeout
            while processes_in_groups([self.pgid]) and time.monotonic() < deadline:
                time.sleep(0.02)
            if not processes_in_groups([self.pgid]):
                break
        return self.popen.returncode


class Program(Proc):
    """The program under test, with its stdout and stderr kept in files."""

    def __init__(self, name, argv, env, log_dir):
        self.stdout_path = os.path.join(log_dir, name + ".stdout")
        self.stderr_path = os.path.join(log_dir, name + ".stderr")
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            super().__init__(name, argv, env, stdout=out, stderr=err)

        self.faketime = "FAKETIME" in env or "FAKETIME_TIMESTAMP_FILE" in env

    def remove_faketime_files(self):
        """libfaketime keeps its clock in shared memory named after the first faked process and
        removes it only on a normal exit: a program ended by a signal leaves it in /dev/shm."""
        if self.faketime and not self.running():
            for name in (f"faketime_shm_{self.pid}", f"sem.faketime_sem_{self.pid}"):
                try:
                    os.remove(os.path.join("/dev/shm", name))
                except FileNotFoundError:
                    pass

    def stdout_text(self):
        with open(self.stdout_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stderr_text(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def unexpected_stderr(self, allowed=()):
        """stderr lines that neither STDERR_ALLOWLIST nor the extra regexes in allowed account for."""
        patterns = [p for p, _ in STDERR_ALLOWLIST] + [re.compile(a) for a in allowed]
        return [line for line in self.stderr_text().splitlines()
                if line.strip() and not any(p.search(line) for p in patterns)]


class Image:
    """An RGBA image, 8 bits per channel, rows from the top."""

    def __init__(self, width, height, rgba):
        if len(rgba) != width * height * 4:
            raise ValueError("image data does not match its size")
        self.width, self.height, self.rgba = width, height, bytes(rgba)

    @classmethod
    def load(cls, path):
        size = subprocess.run(["identify", "-format", "%w %h", path + "[0]"], check=True,
                              capture_output=True, text=True).stdout.split()
        data = subprocess.run(["convert", path + "[0]", "-depth", "8", "-alpha", "on", "rgba:-"],
                              check=True, capture_output=True).stdout
        return cls(int(size[0]), int(size[1]), data)

    @classmethod
    def from_argb(cls, width, height, values):
        """From _NET_WM_ICON's data: one 32-bit ARGB value per pixel."""
        out = bytearray()
        for v in values:
            out += bytes(((v >> 16) & 255, (v >> 8) & 255, v & 255, (v >> 24) & 255))
        return cls(width, height, out)

    def pixel(self, x, y):
        i = (y * self.width + x) * 4
        return tuple(self.rgba[i:i + 4])

    def crop(self, x, y, width, height):
        if x < 0 or y < 0 or x + width > self.width or y + height > self.height:
            raise ValueError(f"crop {width}x{height}+{x}+{y} leaves the {self.width}x{self.height} image")
        rows = [self.rgba[((y + r) * self.width + x) * 4:((y + r) * self.width + x + width) * 4]
                for r in range(height)]
        return Image(width, height, b"".join(rows))

    def colours(self):
        """The distinct RGBA values, with their pixel counts."""
        counts = {}
        for i in range(0, len(self.rgba), 4):
            key = self.rgba[i:i + 4]
            counts[key] = counts.get(key, 0) + 1
        return {tuple(k): n for k, n in counts.items()}

    def save(self, path):
        subprocess.run(["convert", "-size", f"{self.width}x{self.height}", "-depth", "8", "rgba:-", path],
                       input=self.rgba, check=True)


def colour_class(r, g, b):
    """A coarse name for a pixel colour: enough to tell the owl's parts apart."""
    if max(r, g, b) < 60:
        return "black"
    if min(r, g, b) > 200:
        return "white"
    if b > 120 and b > r + 40 and b > g:
        return "blue"
    if r > 180 and 60 < g < 200 and b < 100:
        return "orange"
    return "other"


def diff_region(a, b, tolerance=0):
    """Compares two images of the same size. Gives None when they agree, else (count, (x, y, w, h)):
    the number of differing pixels and the box around them. A channel may differ by tolerance."""
    if (a.width, a.height) != (b.width, b.height):
        raise ValueError(f"sizes differ: {a.width}x{a.height} and {b.width}x{b.height}")
    stride = a.width * 4
    count, box = 0, None
    for y in range(a.height):
        ra, rb = a.rgba[y * stride:(y + 1) * stride], b.rgba[y * stride:(y + 1) * stride]
        if ra == rb:
            continue
        for x in range(a.width):
            pa, pb = ra[x * 4:x * 4 + 4], rb[x * 4:x * 4 + 4]
            if pa != pb and max(abs(p - q) for p, q in zip(pa, pb)) > tolerance:
                count += 1
                if box is None:
                    box = [x, y, x, y]
                else:
                    box = [min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y)]
    if not count:
        return None
    return count, (box[0], box[1], box[2] - box[0] + 1, box[3] - box[1] + 1)


class _XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage, as far as a read of its pixels needs them.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


_X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_x_errors = []


@_X_ERROR_HANDLER
def _note_x_error(_display, _event):
    # Xlib's default handler ends the process; a failed request is the caller's to report.
    _x_errors.append(True)
    return 0


class _XClientMessageEvent(ctypes.Structure):
    # Padded to the size of Xlib's XEvent union.
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


class _Xlib:
    """The few Xlib calls no command-line tool offers (selection owners), and the screen's pixels
    read straight from the server: ImageMagick's import of the root takes about half a second,
    which is as long as a text caret's phase, so a wait on pictures would depend on its speed."""

    def __init__(self, display):
        self.lib = ctypes.CDLL("libX11.so.6")
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.lib.XInternAtom.restype = ctypes.c_ulong
        self.lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.lib.XGetSelectionOwner.restype = ctypes.c_ulong
        self.lib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.lib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.lib.XGetImage.restype = ctypes.POINTER(_XImage)
        self.lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                       ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.lib.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
        self.lib.XSetErrorHandler(_note_x_error)
        self.display = display.encode()

    def selection_owner(self, name):
        dpy = self.lib.XOpenDisplay(self.display)
        if not dpy:
            raise OSError(f"cannot open display {self.display.decode()}")
        try:
            return self.lib.XGetSelectionOwner(dpy, self.lib.XInternAtom(dpy, name.encode(), 0))
        finally:
            self.lib.XCloseDisplay(dpy)

    def _send_to_window_manager(self, dpy, event):
        """An EWMH client message to the root window, where the window manager takes it."""
        self.lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                        ctypes.c_void_p]
        # SubstructureNotifyMask | SubstructureRedirectMask
        self.lib.XSendEvent(dpy, self.lib.XDefaultRootWindow(dpy), 0, (1 << 19) | (1 << 20), ctypes.byref(event))
        self.lib.XFlush(dpy)

    def change_wm_state(self, window, add, *names):
        """Asks the window manager to add (or remove) _NET_WM_STATE atoms of a mapped window, as
        a pager or the window manager's own menu does (EWMH: a client message to the root)."""
        dpy = self.lib.XOpenDisplay(self.display)
        if not dpy:
            raise OSError(f"cannot open display {self.display.decode()}")
        try:
            atom = lambda n: self.lib.XInternAtom(dpy, n.encode(), 0)  # noqa: E731
            event = _XClientMessageEvent(type=33, send_event=1, window=window,
                                         message_type=atom("_NET_WM_STATE"), format=32)
            atoms = [atom(n) for n in names[:2]]
            for i, value in enumerate([1 if add else 0] + atoms + [0] * (2 - len(atoms)) + [2]):
                event.data[i] = value
            self._send_to_window_manager(dpy, event)
        finally:
            self.lib.XCloseDisplay(dpy)

    def close_window(self, window):
        """Asks the window manager to close window, as a taskbar's or the title bar's close does
        (EWMH _NET_CLOSE_WINDOW; the window manager sends WM_DELETE_WINDOW). Unlike Alt+F4 typed
        with xdotool it reaches the window manager of a Wayland compositor as well."""
        dpy = self.lib.XOpenDisplay(self.display)
        if not dpy:
            raise OSError(f"cannot open display {self.display.decode()}")
        try:
            event = _XClientMessageEvent(type=33, send_event=1, window=window, format=32,
                                         message_type=self.lib.XInternAtom(dpy, b"_NET_CLOSE_WINDOW", 0))
            for i, value in enumerate([0, 2, 0, 0, 0]):  # the current time, from a pager
                event.data[i] = value
            self._send_to_window_manager(dpy, event)
        finally:
            self.lib.XCloseDisplay(dpy)

    def root_image(self, x, y, width, height, window=None):
        """The pixels of the root window in that rectangle (which must lie on the screen) as an
        Image: what is on the screen there, the windows above the root included. With window: that
        rectangle of the window's own contents."""
        dpy = self.lib.XOpenDisplay(self.display)
        if not dpy:
            raise OSError(f"cannot open display {self.display.decode()}")
        try:
            del _x_errors[:]
            image = self.lib.XGetImage(dpy, window or self.lib.XDefaultRootWindow(dpy), x, y, width, height,
                                       ~0 & 0xFFFFFFFFFFFFFFFF, 2)  # all planes, ZPixmap
            if not image or _x_errors:
                raise OSError(f"XGetImage of {width}x{height}+{x}+{y} failed")
            try:
                im = image.contents
                if (im.bits_per_pixel, im.byte_order, im.red_mask, im.green_mask, im.blue_mask) != \
                        (32, 0, 0xFF0000, 0xFF00, 0xFF):
                    raise OSError(f"unexpected pixel format: {im.bits_per_pixel} bits, byte order "
                                  f"{im.byte_order}, masks {im.red_mask:#x} {im.green_mask:#x} {im.blue_mask:#x}")
                raw = ctypes.string_at(im.data, im.bytes_per_line * height)
            finally:
                self.lib.XDestroyImage(image)
        finally:
            self.lib.XCloseDisplay(dpy)
        if im.bytes_per_line != width * 4:
            raw = b"".join(raw[r * im.bytes_per_line:r * im.bytes_per_line + width * 4] for r in range(height))
        # B, G, R, unused in memory: reorder to R, G, B, A with the alpha opaque.
        rgba = bytearray(len(raw))
        rgba[0::4], rgba[1::4], rgba[2::4] = raw[2::4], raw[1::4], raw[0::4]
        rgba[3::4] = b"\xff" * (width * height)
        return Image(width, height, rgba)


class DockedIcon:
    def __init__(self, window, res_name, res_class, x, y, width, height):
        self.window, self.res_name, self.res_class = window, res_name, res_class
        self.x, self.y, self.width, self.height = x, y, width, height

    @property
    def centre(self):
        return self.x + self.width // 2, self.y + self.height // 2

    def __repr__(self):
        return (f"DockedIcon({self.window:#x} {self.res_name!r}/{self.res_class!r} "
                f"{self.width}x{self.height}+{self.x}+{self.y})")


_TREE_LINE = re.compile(
    r"^(\s*)(0x[0-9a-f]+) .*: \((.*)\)\s+(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+?(-?\d+)\+?(-?\d+)\s*$")


class Tray:
    """trayer, the XEmbed tray host, as a handle that can be killed and started again."""

    def __init__(self, session):
        self.session = session
        self.proc = None

    def start(self, timeout=15.0):
        if self.proc is not None and self.proc.running():
            raise RuntimeError("trayer is running already")
        self.proc = self.session.spawn(
            ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
             "--heighttype", "pixel", "--height", "24", "--SetDockType", "true", "--transparent", "false",
             "--tint", "0x808080", "--expand", "false"], name="trayer")
        try:
            wait_for(lambda: self.owner() and self.window(), timeout,
                     "trayer to own the tray selection and map its panel")
        except AssertionError as e:
            s = self.session
            windows = [(hex(int(w)), s.wm_class(int(w)), s.viewable(int(w)), hex(s.frame(int(w))))
                       for w in s.tool("xdotool", "search", "--all", "--pid", str(self.proc.pid),
                                       check=False).split()]
            raise AssertionError(f"{e}; trayer running: {self.proc.running()}, selection owner: "
                                 f"{self.owner():#x}, its windows (class, viewable, frame): {windows}, "
                                 f"managed: {[hex(w) for w in s.client_list()]}, "
                                 f"openbox {s.wm.pid}: {s.wm.running()} {_proc_info(s.wm.pid)}, "
                                 f"_OPENBOX_PID: {s.root_property('_OPENBOX_PID')}") from None
        return self

    def stop(self):
        if self.proc is not None:
            self.proc.stop()
        wait_for(lambda: not self.owner(), 5, "the tray selection to be released")

    def kill(self):
        """Kills trayer outright, as a crash would: it cannot release its selection or icons."""
        if self.proc is not None and self.proc.running():
            os.killpg(self.proc.pgid, signal.SIGKILL)
            self.proc.wait(5)
        wait_for(lambda: not self.owner(), 5, "the tray selection to go with its owner")

    def restart(self):
        self.stop()
        return self.start()

    def owner(self):
        """The window that owns the tray manager selection of screen 0, or 0."""
        return self.session.xlib.selection_owner("_NET_SYSTEM_TRAY_S0")

    def window(self):
        """trayer's panel window, into which icons are embedded, or None."""
        if self.proc is None or not self.proc.running():
            return None
        found = self.session.search(pid=self.proc.pid, res_name="panel")
        return found[0] if found else None

    def icons_of(self, program):
        """The docked icons of that program (windows with its _NET_WM_PID)."""
        own = set(self.session.mapped_windows(program.pid, toplevel=False))
        return [icon for icon in self.icons() if icon.window in own]

    def restore(self, icon):
        """A left double-click, the way back on an XEmbed tray."""
        self.session.click(*self._placed(icon), repeat=2)

    def choose(self, icon, position, text):
        """The right button opens the program's own menu, which the keyboard then drives; its
        texts are the program's drawing, so the item is found by position."""
        s = self.session
        s.click(*self._placed(icon), button=3)
        wait_for(lambda: s.search(pid=self._icon_pid(icon)), 10, f"the menu holding {text!r}")
        s.key(*(["Down"] * (position + 1)), "Return")

    def _placed(self, icon):
        """The icon's centre once trayer has laid it out: it maps a new icon first and moves it
        into its place after, so a position read at the docking may be gone by the click."""
        last = [None]

        def settled():
            now = [i.centre for i in self.icons() if i.window == icon.window]
            same = now and now == last[0]
            last[0] = now
            return now[0] if same else None
        return wait_for(settled, 10, "the icon's place in the tray", interval=0.1)

    def _icon_pid(self, icon):
        return (self.session.prop(icon.window, "_NET_WM_PID") or [None])[0]

    def icons(self):
        """The client windows docked into trayer's panel that are mapped."""
        panel = self.window()
        if panel is None:
            return []
        tree = self.session.tool("xwininfo", "-tree", "-id", hex(panel))
        icons = []
        for line in tree.splitlines():
            m = _TREE_LINE.match(line)
            if not m:
                continue
            names = re.findall(r'"([^"]*)"', m.group(3))
            if len(names) != 2 or names[1].lower() == "trayer":
                continue  # trayer's own sockets carry no class or its own
            window = int(m.group(2), 16)
            if not self.session.viewable(window):
                continue
            icons.append(DockedIcon(window, names[0], names[1], int(m.group(6)), int(m.group(7)),
                                    int(m.group(4)), int(m.group(5))))
        return icons


_live_sessions = []
_handlers_installed = False


def stop_all_sessions():
    for session in list(_live_sessions):
        session.stop()


def _on_signal(signum, _frame):
    # Tear down first: the default action of these signals would skip every finally block.
    stop_all_sessions()
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)


def _install_handlers():
    global _handlers_installed
    if _handlers_installed:
        return
    _handlers_installed = True
    atexit.register(stop_all_sessions)
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, _on_signal)
    # Orphans of what we start (xdg-open is started detached) become our children, so stop() finds
    # and reaps them instead of leaving them to an init that may never do so.
    _libc.prctl(_PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


_SESSION_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <!-- No system service directories: only what a test puts into its own folder (empty unless a
       desktop needs a service that its session starts by activation) is started on demand. -->
  <type>session</type>
  <listen>unix:dir={dir}</listen>
  <servicedir>{dir}/services</servicedir>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

_MAIL_HANDLER = """#!/bin/sh
# Stands in for the desktop's mail program: records each address it is asked to open.
for url in "$@"; do printf '%s\\n' "$url" >> '{log}'; done
"""

_MAIL_DESKTOP = """[Desktop Entry]
Type=Application
Name=Recording mail handler
Exec={exec} %u
MimeType=x-scheme-handler/mailto;
NoDisplay=true
"""


# The fonts a program of the session may use: those of the packages the project installs, so that
# fonts a desktop brings along cannot change what the program draws. Each family comes from the first
# of its packages that holds its files on the release the tests run on: Debian 13 keeps the Liberation 2
# files in fonts-liberation and leaves fonts-liberation2 an empty transitional package, while Debian 12's
# fonts-liberation is the older Liberation 1 beside fonts-liberation2.
_FONT_PACKAGES = (
    ("DejaVu", ("fonts-dejavu-core",)),
    ("Liberation", ("fonts-liberation2", "fonts-liberation")),
)
_font_files = None

_FONTS_CONF = """<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>{fonts}</dir>
  <cachedir>{cache}</cachedir>
  <include ignore_missing="yes">/etc/fonts/conf.d</include>
</fontconfig>
"""


def _package_font_files(package):
    """The font files an installed package holds; none for a package that is not installed."""
    listed = subprocess.run(["dpkg-query", "-L", package], capture_output=True, text=True)
    if listed.returncode != 0:
        return []
    return sorted(p for p in listed.stdout.split("\n") if p.endswith((".ttf", ".otf")) and os.path.isfile(p))


def _project_font_files():
    global _font_files
    if _font_files is None:
        files = []
        for family, packages in _FONT_PACKAGES:
            found = next((f for f in map(_package_font_files, packages) if f), None)
            if not found:
                raise RuntimeError(f"no package holds the {family} fonts (looked in {', '.join(packages)}): "
                                   "run scripts/install-deps.sh test")
            files += found
        _font_files = files
    return _font_files


class Session:
    """One private desktop. Use as a context manager, or start() and stop()."""

    def __init__(self, name="session", artifacts_dir=None, screen=SCREEN, tray=True, logind=True,
                 desktop="openbox", monitors=None):
        """desktop: a name from desktops.DESKTOPS. tray=False: openbox without a tray host.
        monitors: the X screen split into RandR monitors, [(name, x, y, width, height), ...], the
        first one primary (Xvfb runs with -noreset, so they stay when the last client leaves)."""
        self.name = name
        self.screen = screen
        self.monitors = monitors
        self.with_tray = tray
        self.desktop_name = desktop
        self.desktop = None
        self.with_logind = logind
        base = artifacts_dir or os.environ.get("MORVIK_ARTIFACTS_DIR") or os.path.join(
            REPO, "build", "artifacts", "desktop")
        self.artifacts = os.path.join(base, name)
        self.procs = []
        self.started_pids = []
        self.tmp = None
        self.display = None
        self.xlib = None
        self.tray = None
        self.logind = None
        self.session_bus = None
        self.bus_services = None
        self._program_count = 0
        self._children_before = set()

    # ----- life cycle -----

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        _install_handlers()
        self._children_before = {pid for pid in _children_of(os.getpid()) if is_running(pid)}
        _live_sessions.append(self)
        try:
            self._start()
        except BaseException:
            self.stop()
            raise
        return self

    def _start(self):
        os.makedirs(self.artifacts, exist_ok=True)
        self.tmp = tempfile.mkdtemp(prefix="morvik-desktop-")
        for d in ("home", "data", "config", "cache", "runtime", "bin", "logs", "bus"):
            os.makedirs(os.path.join(self.tmp, d), mode=0o700)
        self._write_home()
        from desktops import make_desktop
        self.desktop = make_desktop(self.desktop_name, self)
        self._start_session_bus()
        # Before the desktop: shells want logind on the system bus.
        if self.with_logind:
            self.logind = MockLogind(os.path.join(self.tmp, "logs", "logind.log"),
                                     popen_kwargs=dict(start_new_session=True, preexec_fn=_die_with_parent))
            self.logind.start()
            self.started_pids += [self.logind.bus.pid, self.logind.mock.pid]
        self.display = self.desktop.start_display()
        self.xlib = _Xlib(self.display)
        if self.monitors:
            self.set_monitors(self.monitors)
        self.desktop.start_shell()
        self.tray = self.desktop.tray

    def _write_home(self):
        config, data = os.path.join(self.tmp, "config"), os.path.join(self.tmp, "data")
        self.mail_log = os.path.join(self.tmp, "logs", "mailto.log")
        open(self.mail_log, "w").close()
        handler = os.path.join(self.tmp, "bin", "record-mailto")
        with open(handler, "w") as f:
            f.write(_MAIL_HANDLER.format(log=self.mail_log))
        os.chmod(handler, 0o755)
        os.makedirs(os.path.join(data, "applications"))
        with open(os.path.join(data, "applications", "morvik-test-mail.desktop"), "w") as f:
            f.write(_MAIL_DESKTOP.format(exec=handler))
        with open(os.path.join(config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/mailto=morvik-test-mail.desktop\n")
        # The system's openbox configuration, minus the Debian menu file that is not generated here.
        os.makedirs(os.path.join(config, "openbox"))
        with open("/etc/xdg/openbox/rc.xml") as f:
            rc = f.read()
        rc = rc.replace("<file>/var/lib/openbox/debian-menu.xml</file>", "")
        # The start-up's switch of desktops would show openbox's desktop popup for most of a second.
        rc = re.sub(r"<popupTime>\d+</popupTime>", "<popupTime>0</popupTime>", rc)
        with open(os.path.join(config, "openbox", "rc.xml"), "w") as f:
            f.write(rc)
        with open(os.path.join(config, "openbox", "menu.xml"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<openbox_menu/>\n')
        self.bus_services = os.path.join(self.tmp, "bus", "services")
        os.makedirs(self.bus_services)
        with open(os.path.join(self.tmp, "bus", "session.conf"), "w") as f:
            f.write(_SESSION_BUS_CONFIG.format(dir=os.path.join(self.tmp, "bus")))
        # What a program finds system-wide: no desktop entries, MIME defaults, icon themes or
        # configuration of whatever desktops the machine has, and only the project's fonts.
        system = os.path.join(self.tmp, "system")
        for d in ("data", "config", "fonts"):
            os.makedirs(os.path.join(system, d))
        for font in _project_font_files():
            os.symlink(font, os.path.join(system, "fonts", os.path.basename(font)))
        with open(os.path.join(system, "fonts.conf"), "w") as f:
            f.write(_FONTS_CONF.format(fonts=os.path.join(system, "fonts"),
                                       cache=os.path.join(self.tmp, "cache", "fontconfig")))

    def start_xvfb(self):
        """Starts Xvfb on a free display and gives the display's name."""
        read_fd, write_fd = os.pipe()
        w, h, depth = self.screen
        try:
            xvfb = self.spawn(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{w}x{h}x{depth}",
                               "-nolisten", "tcp", "-noreset", "-dpi", "96"],
                              name="Xvfb", pass_fds=(write_fd,), base_env=True)
        finally:
            os.close(write_fd)
        try:
            number = b""
            deadline = time.monotonic() + 20
            os.set_blocking(read_fd, False)
            while not number.endswith(b"\n"):
                if not xvfb.running():
                    raise RuntimeError(f"Xvfb ended with code {xvfb.returncode} before it was ready")
                if time.monotonic() > deadline:
                    raise RuntimeError("Xvfb gave no display number")
                try:
                    chunk = os.read(read_fd, 16)
                except BlockingIOError:
                    time.sleep(0.02)
                    continue
                if not chunk:
                    raise RuntimeError("Xvfb closed its display pipe")
                number += chunk
        finally:
            os.close(read_fd)
        return ":" + number.decode().strip()

    def set_monitors(self, monitors):
        """Replaces the screen's monitors by monitors (see __init__)."""
        for line in self.tool("xrandr", "--listmonitors").splitlines()[1:]:
            name = line.split()[1]
            if not name.startswith("+"):  # the automatic monitor of the output goes by itself
                self.tool("xrandr", "--delmonitor", name.lstrip("*"))
        for i, (name, x, y, w, h) in enumerate(monitors):
            # The first takes over the screen's one output (and with it the automatic monitor).
            output = "screen" if i == 0 else "none"
            self.tool("xrandr", "--setmonitor", ("*" if i == 0 else "") + name,
                      f"{w}/{w * 254 // 960}x{h}/{h * 254 // 960}+{x}+{y}", output)
        listed = self.tool("xrandr", "--listmonitors")
        if f"Monitors: {len(monitors)}" not in listed:
            raise RuntimeError(f"the monitors were not set: {listed}")

    def _start_session_bus(self):
        self.session_bus = self.spawn(
            ["dbus-daemon", "--nofork", "--nopidfile", "--print-address=1",
             "--config-file=" + os.path.join(self.tmp, "bus", "session.conf")],
            name="dbus-session", stdout=subprocess.PIPE)
        self.session_bus_address = self.session_bus.popen.stdout.readline().decode().strip()
        if not self.session_bus_address:
            raise RuntimeError("the session bus gave no address")

    def start_openbox(self):
        self.wm = self.spawn(["openbox", "--sm-disable"], name="openbox")
        wait_for(lambda: self.root_property("_OPENBOX_PID") == [self.wm.pid]
                 and self.root_property("_NET_SUPPORTING_WM_CHECK"), 15, "openbox to claim the screen")
        # The session's first key through XTEST makes that device the core keyboard, and the X
        # server announces its map anew: openbox then ungrabs all its key bindings and grabs them
        # again, and a key that comes in between (the F4 of a first Alt+F4) reaches the focused
        # window. A key no binding uses does that now; openbox handles it before the switches below.
        self.tool("xdotool", "key", "shift")
        # Openbox announces itself before its event loop runs, and what reaches it in between
        # (seen: trayer's MapRequest when sessions start side by side) stays unread until the next
        # X event arrives. Only an answered request shows that it is listening, so keep asking to
        # switch desktops until it does, then switch back.
        def switched(desktop):
            self.tool("xdotool", "set_desktop", str(desktop))
            try:
                return wait_for(lambda: self.root_property("_NET_CURRENT_DESKTOP") == [desktop], 0.3)
            except AssertionError:
                return False
        for desktop in (1, 0):
            wait_for(lambda: switched(desktop), 15, f"openbox to switch to desktop {desktop}")

    def stop(self):
        """Stops everything this session started, newest first. Safe to call more than once."""
        if self.desktop is not None:
            try:
                self.desktop.stop()
            except Exception as e:
                print(f"xsession: stopping the desktop failed: {e}", file=sys.stderr)
            self.desktop = None
        for proc in reversed(self.procs):
            if proc.name == "Xvfb":
                continue
            try:
                proc.stop()
                if isinstance(proc, Program):
                    proc.remove_faketime_files()
            except Exception as e:  # keep tearing down whatever else is left
                print(f"xsession: stopping {proc.name} failed: {e}", file=sys.stderr)
        if self.logind is not None:
            self.logind.stop()
        for proc in self.procs:
            if proc.name == "Xvfb":
                proc.stop()
        self._reap_orphans()
        if self.session_bus is not None and self.session_bus.popen.stdout:
            self.session_bus.popen.stdout.close()
        self.procs = []
        if self.tmp:
            self._keep_logs()
            shutil.rmtree(self.tmp, ignore_errors=True)
            self.tmp = None
        if self in _live_sessions:
            _live_sessions.remove(self)

    def _keep_logs(self):
        logs = os.path.join(self.tmp, "logs")
        if os.path.isdir(self.artifacts) and os.path.isdir(logs):
            for name in os.listdir(logs):
                shutil.copy(os.path.join(logs, name), os.path.join(self.artifacts, name))

    def _reap_orphans(self):
        """Kills and reaps processes that were re-parented to us (we are a subreaper), leaving alone
        the children the harness had before this session started."""
        tracked = {p.pid for p in self.procs} | self._children_before
        if self.logind is not None:
            tracked |= {p.pid for p in (self.logind.bus, self.logind.mock) if p is not None}
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            orphans = [pid for pid in _children_of(os.getpid()) if pid not in tracked]
            live = [pid for pid in orphans if is_running(pid)]
            for pid in live:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            for pid in orphans:
                try:
                    os.waitpid(pid, os.WNOHANG)
                except ChildProcessError:
                    pass
            if not orphans:
                return
            time.sleep(0.02)

    def all_pids(self):
        """Every pid this session has started, including those that have ended."""
        return list(self.started_pids)

    # ----- processes -----

    @property
    def system_config_dirs(self):
        """The session's own XDG_CONFIG_DIRS: no autostart entries or settings of the machine's."""
        return os.path.join(self.tmp, "system", "config")

    def env(self, lang="ru_RU.UTF-8", faketime=None, extra=None, program=False, faketime_file=None):
        """The environment of a desktop client in this session. program: a program under test, which
        sees only the session's own registrations and fonts (the desktop's processes see the
        system's: openbox finds its theme there). faketime_file: the clock's setting is read from
        there, written with faketime first, and its rate may change later (FakeClock.change_rate)."""
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("LC_", "QT_", "XDG_", "DBUS_", "FAKETIME", "GTK_", "KDE_", "GNOME_",
                                    "MATE_", "LXQT_", "FONTCONFIG_", "GIO_", "GSETTINGS_"))
               and k not in ("LANGUAGE", "LD_PRELOAD", "WAYLAND_DISPLAY", "DESKTOP_SESSION", "DESKTOP",
                             "SESSION_MANAGER", "BROWSER", "MOCK_LOGIND_LOG")}
        env.update({
            "DISPLAY": self.display or "",
            "HOME": os.path.join(self.tmp, "home"),
            "XDG_DATA_HOME": os.path.join(self.tmp, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.tmp, "config"),
            "XDG_CACHE_HOME": os.path.join(self.tmp, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.tmp, "runtime"),
            "XDG_SESSION_TYPE": "x11",
            "LANG": lang,
            "TZ": "UTC",
            "QT_QPA_PLATFORM": "xcb",
            # xdg-open falls back to $BROWSER when no handler takes a link: make that fall back fail.
            "BROWSER": "false",
            "NO_AT_BRIDGE": "1",
        })
        if self.session_bus is not None:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.session_bus_address
        if self.logind is not None:
            env = self.logind.env(env)
        if program:
            system = os.path.join(self.tmp, "system")
            env.update({
                "XDG_DATA_DIRS": os.path.join(system, "data"),
                "XDG_CONFIG_DIRS": self.system_config_dirs,
                "FONTCONFIG_FILE": os.path.join(system, "fonts.conf"),
            })
        if self.desktop is not None:
            env = self.desktop.client_env(env)
        if faketime:
            lib = libfaketime_path()
            if not lib:
                raise RuntimeError("libfaketime.so.1 is not installed")
            env["LD_PRELOAD"] = lib
            if faketime_file:
                with open(faketime_file, "w") as f:
                    f.write(faketime + "\n")
                env["FAKETIME_TIMESTAMP_FILE"] = faketime_file
                # Read at every clock reading, and a new rate goes on from the time shown then.
                env["FAKETIME_NO_CACHE"] = "1"
                env["FAKETIME_XRESET"] = "1"
            else:
                env["FAKETIME"] = faketime
            # Children (xdg-open, the mail handler) go on from the program's fake time, not restart it.
            env["FAKETIME_DONT_RESET"] = "1"
        if extra:
            env.update(extra)
        return env

    def spawn(self, argv, name=None, env=None, stdout=subprocess.DEVNULL, stderr=None, pass_fds=(),
              base_env=False):
        """Starts a process in its own group, stopped again by stop()."""
        if env is None:
            env = dict(os.environ) if base_env else self.env()
        if stderr is None:
            stderr = open(os.path.join(self.tmp, "logs", f"{name or os.path.basename(argv[0])}.stderr"), "ab")
        try:
            proc = Proc(name or os.path.basename(argv[0]), argv, env, stdout=stdout, stderr=stderr,
                        pass_fds=pass_fds)
        finally:
            if hasattr(stderr, "close"):
                stderr.close()
        self.procs.append(proc)
        self.started_pids.append(proc.pid)
        return proc

    def start_program(self, path, args=(), lang="ru_RU.UTF-8", faketime=None, env=None, name=None,
                      faketime_file=None):
        """Starts a Qt program in this session with its output captured; see Program."""
        self._program_count += 1
        name = name or f"{os.path.basename(path)}-{self._program_count}"
        proc = Program(name, [path, *args], self.env(lang, faketime, env, program=True, faketime_file=faketime_file),
                       os.path.join(self.tmp, "logs"))
        self.procs.append(proc)
        self.started_pids.append(proc.pid)
        return proc

    def stop_program(self, program):
        program.stop()
        program.remove_faketime_files()
        self._reap_orphans()
        if program in self.procs:
            self.procs.remove(program)
            self._keep_logs()

    def tool(self, *argv, check=True, env=None):
        """Runs an X tool against this display and gives its stdout."""
        result = subprocess.run(argv, env=env or self.env(), capture_output=True, text=True, timeout=30)
        if check and result.returncode != 0:
            raise subprocess.CalledProcessError(result.returncode, argv, result.stdout, result.stderr)
        return result.stdout

    # ----- windows -----

    def search(self, res_class=None, res_name=None, name=None, pid=None, visible=True, toplevel=True):
        """Window ids matching every given condition exactly (res_class/res_name: the two parts of
        WM_CLASS; name: the title). visible: only viewable windows. toplevel: only windows the window
        manager manages or that sit on the root (menus), not those embedded elsewhere (tray icons)."""
        argv = ["xdotool", "search", "--all"]
        if visible:
            argv.append("--onlyvisible")
        if pid is not None:
            argv += ["--pid", str(pid)]
        # xdotool takes one pattern for all its text conditions, so it filters by one and we by the rest.
        if res_class is not None:
            argv += ["--class", "^" + re.escape(res_class) + "$"]
        elif res_name is not None:
            argv += ["--classname", "^" + re.escape(res_name) + "$"]
        elif name is not None:
            argv += ["--name", "^" + re.escape(name) + "$"]
        elif pid is None:
            argv += ["--name", ""]
        out = self.tool(*argv, check=False)
        clients = self.client_list() if toplevel else []
        found = []
        # xdotool may name a window twice (seen under GNOME's XWayland): each window counts once.
        for w in dict.fromkeys(int(x) for x in out.split()):
            cls = self.wm_class(w)
            if res_class is not None and (cls is None or cls[1] != res_class):
                continue
            if res_name is not None and (cls is None or cls[0] != res_name):
                continue
            if name is not None and self.title(w) != name:
                continue
            if toplevel and w not in clients and self.frame(w) != w:
                continue
            found.append(w)
        return found

    def wait_window(self, timeout=15.0, **conditions):
        """Waits for exactly one window matching search(**conditions) and gives its id."""
        def one():
            found = self.search(**conditions)
            if len(found) > 1:
                raise AssertionError(f"more than one window matches {conditions}: {found}")
            return found[0] if found else None
        return wait_for(one, timeout, f"a window with {conditions}")

    def wait_gone(self, window, timeout=10.0):
        wait_for(lambda: not self.viewable(window), timeout, f"window {window:#x} to disappear")

    def wait_managed(self, window, managed=True, timeout=10.0):
        """Waits until the window manager lists window in _NET_CLIENT_LIST (managed=False: no longer
        lists it). The X server maps and unmaps at once, the window manager follows when it has
        read the event: what xwininfo or the tray host sees says nothing yet about the list."""
        wait_for(lambda: (window in self.client_list()) == managed, timeout,
                 f"the window manager to {'list' if managed else 'drop'} window {window:#x}")

    def mapped_windows(self, pid, toplevel=True):
        """The viewable windows whose _NET_WM_PID is pid (with toplevel=False also its docked tray icons)."""
        return self.search(pid=pid, toplevel=toplevel)

    def client_list(self):
        """_NET_CLIENT_LIST: the windows openbox manages, oldest first."""
        return self.root_property("_NET_CLIENT_LIST") or []

    def viewable(self, window):
        out = self.tool("xwininfo", "-id", hex(window), check=False)
        return "Map State: IsViewable" in out

    def prop(self, window, name, fmt="32c"):
        """A property as a list of values (numbers, or atom names for fmt "32a"), a str for string
        formats, or None when the property is not set."""
        target = ["-root"] if window == "root" else ["-id", hex(window)]
        out = self.tool("xprop", *target, "-notype", "-f", name, fmt, "=$0+", name, check=False)
        line = out.strip()
        if not line.startswith(name + "="):
            return None
        value = line[len(name) + 1:]
        if fmt.endswith(("s", "u", "t")):
            strings = re.findall(r'"((?:[^"\\]|\\.)*)"', value)
            return bytes(strings[0], "utf-8").decode("unicode_escape").encode("latin-1").decode("utf-8") \
                if strings else ""
        if fmt.endswith("a"):
            return [v.strip() for v in value.split(",") if v.strip()]
        if fmt.endswith(("c", "i", "x")):
            return [int(v, 0) for v in value.replace(",", " ").split()]
        return value

    def root_property(self, name, fmt="32c"):
        return self.prop("root", name, fmt)

    def wm_state(self, window):
        """_NET_WM_STATE as atom names, e.g. ["_NET_WM_STATE_ABOVE"]."""
        return self.prop(window, "_NET_WM_STATE", "32a") or []

    def wm_class(self, window):
        """WM_CLASS as (res_name, res_class), or None."""
        out = self.tool("xprop", "-id", hex(window), "-notype", "WM_CLASS", check=False)
        names = re.findall(r'"([^"]*)"', out)
        return (names[0], names[1]) if len(names) >= 2 else None

    def title(self, window):
        """_NET_WM_NAME, or WM_NAME where that is not set."""
        net = self.prop(window, "_NET_WM_NAME", "8u")
        return net if net is not None else self.prop(window, "WM_NAME", "8s")

    def net_wm_icon(self, window):
        """The images of _NET_WM_ICON as {(width, height): Image}."""
        values = self.prop(window, "_NET_WM_ICON", "32c") or []
        images, i = {}, 0
        while i + 2 <= len(values):
            w, h = values[i], values[i + 1]
            data = values[i + 2:i + 2 + w * h]
            if w <= 0 or h <= 0 or len(data) != w * h:
                raise ValueError("malformed _NET_WM_ICON")
            images[(w, h)] = Image.from_argb(w, h, data)
            i += 2 + w * h
        return images

    def geometry(self, window):
        """(x, y, width, height) of the window itself, without frame, in root coordinates."""
        out = self.tool("xwininfo", "-id", hex(window))
        get = lambda key: int(re.search(rf"{key}:\s+(-?\d+)", out).group(1))  # noqa: E731
        return (get("Absolute upper-left X"), get("Absolute upper-left Y"), get("Width"), get("Height"))

    def frame(self, window):
        """The window manager's frame of window: its ancestor that is a child of the root."""
        current = window
        while True:
            out = self.tool("xwininfo", "-children", "-id", hex(current))
            root = int(re.search(r"Root window id: (0x[0-9a-f]+)", out).group(1), 16)
            parent = int(re.search(r"Parent window id: (0x[0-9a-f]+)", out).group(1), 16)
            if parent in (root, 0):
                return current
            current = parent

    def frame_geometry(self, window):
        """(x, y, width, height) of the window with its frame."""
        return self.geometry(self.frame(window))

    def frame_extents(self, window):
        """_NET_FRAME_EXTENTS as (left, right, top, bottom), or None."""
        values = self.prop(window, "_NET_FRAME_EXTENTS")
        return tuple(values) if values else None

    def focused_window(self):
        """The window with the keyboard focus (xdotool getwindowfocus)."""
        return int(self.tool("xdotool", "getwindowfocus", "-f").split()[0])

    def active_window(self):
        """_NET_ACTIVE_WINDOW, or None when no window is active."""
        values = self.root_property("_NET_ACTIVE_WINDOW")
        return values[0] if values and values[0] else None

    def activate(self, window):
        self.tool("xdotool", "windowactivate", "--sync", str(window))

    def close(self, window):
        """Activates window and presses Alt+F4: openbox then sends it WM_DELETE_WINDOW."""
        self.tool("xdotool", "windowactivate", "--sync", str(window))
        # openbox closes the window with the keyboard focus, which the X server may give it only
        # after the window manager has marked it active.
        try:
            wait_for(lambda: self.focused_window() == window, 10, "the keyboard focus in the window")
        except AssertionError:
            pass  # a window whose focus goes elsewhere (to a dialog over it) gets the keys as before
        self.tool("xdotool", "key", "--clearmodifiers", "alt+F4")

    # ----- input -----

    def pointer_tool(self, *argv):
        """Runs a pointer tool where the user's mouse is: the X display, or the display a nested
        compositor takes its input from (desktop.pointer_display), which passes it on as a mouse's."""
        display = getattr(self.desktop, "pointer_display", None)
        return self.tool(*argv, env=dict(self.env(), DISPLAY=display) if display else None)

    def pointer(self):
        """Where the pointer is, as (x, y) on the screen."""
        out = self.pointer_tool("xdotool", "getmouselocation", "--shell")
        where = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(where["X"]), int(where["Y"])

    def move(self, x, y):
        # --sync waits for the pointer to arrive, which never happens when it is there already.
        if self.pointer() != (x, y):
            self.pointer_tool("xdotool", "mousemove", "--sync", str(x), str(y))

    def click(self, x, y, button=1, repeat=1):
        self.move(x, y)
        self.pointer_tool("xdotool", "click", "--repeat", str(repeat), "--delay", "80", str(button))

    def mouse_down(self, button=1):
        self.pointer_tool("xdotool", "mousedown", str(button))

    def mouse_up(self, button=1):
        self.pointer_tool("xdotool", "mouseup", str(button))

    def key(self, *keys):
        """Key presses (xdotool key names) to the focused window."""
        self.tool("xdotool", "key", "--clearmodifiers", "--delay", "40", *keys)

    def type_text(self, text):
        self.tool("xdotool", "type", "--clearmodifiers", "--delay", "40", text)

    # ----- screen -----

    def screenshot(self, name, region=None):
        """Saves the screen (or region (x, y, w, h) of it) as artifacts/<session>/<name>.png."""
        path = os.path.join(self.artifacts, name if name.endswith(".png") else name + ".png")
        if self.desktop is not None and self.desktop.wayland:
            # The compositor's picture: under Wayland the X root is not what the user sees.
            self.desktop.screenshot(path)
            if region:
                x, y, w, h = region
                Image.load(path).crop(x, y, w, h).save(path)
            return path
        self.screen_image(region).save(path)
        return path

    def screen_image(self, region=None):
        """The screen (or region (x, y, w, h) of it, clipped to the screen) as an Image, read from
        the X server in a few milliseconds."""
        if self.desktop is not None and self.desktop.wayland:
            # KWin's picture comes as pixels (from its output's X server on Plasma 6): no file in
            # between, whose writing and reading took seconds on a loaded machine.
            capture = getattr(self.desktop, "capture", None)
            if capture is None:
                return Image.load(self.screenshot("_current", region))
            image = capture()
            return image.crop(*region) if region else image
        w, h, _ = self.screen
        x, y, rw, rh = region or (0, 0, w, h)
        left, top = max(x, 0), max(y, 0)
        right, bottom = min(x + rw, w), min(y + rh, h)
        if right <= left or bottom <= top:
            raise ValueError(f"region {region} lies off the {w}x{h} screen")
        return self.xlib.root_image(left, top, right - left, bottom - top)

    # ----- recorders -----

    def mail_calls(self):
        """The addresses the recording mail handler was asked to open, in order."""
        with open(self.mail_log, encoding="utf-8") as f:
            return [line.rstrip("\n") for line in f if line.strip()]

    def poweroff_calls(self):
        """The PowerOff calls the mock logind received, as (time, args) pairs."""
        return [(t, args) for t, _, args in self.logind.calls("PowerOff")]


# ----- unittest glue -----

import unittest  # noqa: E402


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
                print(f"xsession: no failure screenshot: {e}", file=sys.stderr)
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
