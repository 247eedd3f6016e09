"""A simulated week in tray mode: the clock runs a thousand times fast (libfaketime speeds the
program's timers with it), and the mock logind must see exactly the due occasion, once or twice in
its minute, and nothing at any other time. The program's memory must not grow meanwhile.

Around the due minute the clock runs only ten times fast: fast, the minute's one tick would have
milliseconds of real slack in the worst phase, which a loaded machine does not keep; at x10 it has
0.5 s. The slow-down before the minute is where the fast rate costs real slack: see SLOW_LEAD. (At
x3000 the week took a third of the time, but a process held back 200 ms on a busy machine passed
the due minute before it took the slower rate: twice in a Debian 13 root, no request all week.)"""
import calendar
import os
import time

from morvik import MorvikTestCase
from waiting import wait_for

ENTRY_SPEED = 1000
SPEED = 1000
# Around the due minute: a tick every 5.5 s, a minute of 6 s, as test_mainwindow's clock.
SLOW = 10
TICK = 55
# Real seconds the mock logind may take to log a request: at this speed the estimate of a
# request's time is good to minutes, not seconds; that it falls in its minute is test_mainwindow's
# to show at x10. Here: the day and the hour, and nothing at any other time of the week.
LOG_LATENCY = 0.5
# Program seconds before the due minute (by the estimate) at which the clock slows to SLOW. The
# program takes the new rate within a tick and a bit (TICK + 5), so the test's poll (POLL) and
# both processes' waits for a core have (SLOW_LEAD - TICK - 5) / SPEED = 540 ms of real time
# before the program could reach the minute at the fast rate; it costs SLOW_LEAD / SLOW real
# seconds.
SLOW_LEAD = 600
POLL = 0.01
START = "2026-12-14 00:00:30"          # a Monday
DUE = calendar.timegm((2026, 12, 16, 12, 0, 0))  # Wednesday 12:00, the one due minute of the week
WEEK = 7 * 24 * 3600


def status_field(pid, name):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {name}")


def cpu_ticks(pid):
    """User and system time of the program, in clock ticks (/proc/PID/stat)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def switches(pid):
    """Voluntary and involuntary context switches of all the program's threads."""
    total = [0, 0]
    for task in os.listdir(f"/proc/{pid}/task"):
        for i, name in enumerate(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
            try:
                total[i] += status_field(f"{pid}/task/{task}", name)
            except (FileNotFoundError, RuntimeError):
                pass
    return total


def rss_kib(pid):
    return status_field(pid, "VmRSS")


def wakeups(pid):
    """Voluntary context switches of all the program's threads: about one per tick when idle."""
    return switches(pid)[0]


class LongRun(MorvikTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # "с" through a keycode of its own: xdotool's passing binding of a spare keycode is read
        # too late by a program on a loaded machine, and the letter then selects no day.
        cls.session.bind_letters("с")

    def test_a_week_in_tray_mode_fires_once(self):
        s = self.session
        fake_start = calendar.timegm(time.strptime(START, "%Y-%m-%d %H:%M:%S"))
        faketime = f"@{START} x{ENTRY_SPEED}"
        rate_file = os.path.join(s.tmp, "faketime.rc")
        program, window, clock = self.start_morvik(faketime, faketime_file=rate_file)
        # Wednesday from the day list, 12:00, "ОК".
        self.type_entry("12", "00", day_keys="с")
        wait_for(lambda: len(s.tray.icons()) == 1, 15, "the icon in the tray")
        # The tray host and the window manager each follow the program in their own time.
        s.wait_gone(window)
        s.wait_managed(window, False)
        self.assertLess(clock.now(), DUE - 3600, "the entry must be in before the due day")

        # Memory is read once the program has settled into the tray.
        time.sleep(2)
        rss_start = rss_kib(program.pid)
        wakeups_start = wakeups(program.pid)
        fake_at_start = clock.now()
        clock.change_rate(SPEED, rate_file, TICK + 5)

        # Once a real second: the estimate of the program's clock, its wake-ups, its involuntary
        # switches and its CPU time, so that a week without a request shows where the program
        # stopped waking, and whether it slept or spun then (longrun-samples.txt among the artefacts).
        samples = open(os.path.join(s.artifacts, "longrun-samples.txt"), "w")
        self.addCleanup(samples.close)
        next_sample = [0.0]

        def sample():
            if time.time() >= next_sample[0]:
                next_sample[0] = time.time() + 1
                voluntary, involuntary = switches(program.pid)
                samples.write(f"{time.time():.3f} {clock.text(clock.now())} woken {voluntary} "
                              f"preempted {involuntary} cpu {cpu_ticks(program.pid)}\n")
                samples.flush()

        def live_until(done):
            while not done():
                self.assertTrue(program.running(), "the program died during the week")
                sample()
                time.sleep(POLL)

        def past(fake):
            return lambda: clock.now() >= fake

        # Slowed down ten minutes before the due minute by the estimate: the program's clock is
        # not ahead of it, and takes the new rate within a tick.
        live_until(past(DUE - SLOW_LEAD))
        slow_from = time.time()
        clock.change_rate(SLOW, rate_file, TICK + 5)
        ahead, behind = clock.ahead, clock.behind
        self.assertLess(DUE - SLOW_LEAD + behind, DUE, "slowed down too late")

        # Up to speed again once the minute is over for certain: a minute after the first request,
        # or, with none, once even a program behind the estimate by all it may be has passed it.
        def minute_over():
            calls = s.poweroff_calls()
            if calls:
                return time.time() >= calls[0][0] + 60 / SLOW + LOG_LATENCY
            return clock.now() - ahead >= DUE + 60 + LOG_LATENCY * SLOW
        live_until(minute_over)
        slow_to = time.time()
        clock.change_rate(SPEED, rate_file, TICK + 5)

        # Through the week and five minutes into the next: a second occasion would come a week later.
        end = fake_start + WEEK + 300
        live_until(past(end + clock.ahead))
        rss_end = rss_kib(program.pid)
        ticks_expected = (clock.now() - fake_at_start) / TICK
        woken = wakeups(program.pid) - wakeups_start

        print(f"{woken} wake-ups for about {ticks_expected:.0f} ticks")
        calls = s.poweroff_calls()
        fake_times = [clock.at(t) for t, _ in calls]
        report = [time.strftime("%a %H:%M:%S", time.gmtime(t)) for t in fake_times]
        self.assertIn(len(calls), (1, 2), f"PowerOff calls at fake times {report}")
        # The estimate may run ahead of the program by clock.ahead, the log's latency on top, and
        # behind it by what the program gained while it took the slower rate.
        late = ahead + LOG_LATENCY * SLOW
        for (t, args), fake in zip(calls, fake_times):
            self.assertEqual(args, "False")
            self.assertTrue(slow_from <= t <= slow_to, f"a call outside the slowed stretch: {report}")
            self.assertTrue(DUE - behind <= fake < DUE + 60 + late,
                            f"a call outside Wednesday 12:00 (estimate early by up to {behind:.0f} s, "
                            f"late by up to {late:.0f} s): {report}")
        if len(calls) == 2:
            self.assertLess(abs(calls[1][0] - calls[0][0]) * SLOW, 60 + LOG_LATENCY * SLOW,
                            f"two calls not in one minute: {report}")

        self.assertTrue(program.running())
        self.assertEqual(len(s.tray.icons()), 1, "still in the tray")
        print(f"RSS at start {rss_start} KiB, after the week {rss_end} KiB; calls at {report}")
        self.assertLessEqual(rss_end - rss_start, 1024, "RSS grew by more than 1 MiB over the week")
        self.assertCleanStderr(program)
