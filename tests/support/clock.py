"""libfaketime's clock, as a program started with FAKETIME shows it."""
import calendar
import glob
import os
import re
import time


def libfaketime_path(serialized=False):
    """libfaketime, or with serialized its build that lets one thread at a time read the clock
    (libfaketimeMT, the same package). A clock read from a file whose rate may change
    (FAKETIME_NO_CACHE, FAKETIME_XRESET) goes on from the last reading at every reading, through
    state all threads share. With two threads reading it, libfaketime 0.9.10 went back by days (a C
    program of two threads: about 513 000 s back in each of ten runs on Debian 12; at most 55 s, at
    the rate change, with the serialized build), and the program, whose Qt event loop, X
    connection and D-Bus threads read the clock, then slept through its due minute or asked hours
    after it."""
    name = "libfaketimeMT.so.1" if serialized else "libfaketime.so.1"
    found = sorted(glob.glob(f"/usr/lib/*/faketime/{name}"))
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
        # Renamed into place: the program reads the file at every clock reading, and libfaketime
        # (0.9.10+2024-06-05, Debian 13) ends a program that reads it empty or half written.
        with open(path + ".new", "w") as f:
            f.write(time.strftime("@%Y-%m-%d %H:%M:%S", time.gmtime(self.start)) + f" x{rate:g}\n")
        os.replace(path + ".new", path)
        # Slowed down, the program runs ahead of the estimate until it takes the new rate; sped
        # up, it falls behind.
        gained = (old - rate) * longest_gap / old
        if gained > 0:
            self.behind += gained
        else:
            self.ahead -= gained
        # libfaketime goes on at the new rate from the last fake time it showed, which the
        # program may have read up to a gap between readings earlier: its clock may step back by
        # that much (serialized, libfaketime_path; 8 to 55 s in ten runs at x1000 with a reading
        # every 55 program seconds).
        self.ahead += longest_gap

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
