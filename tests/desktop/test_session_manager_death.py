"""The X session manager dies while the program answers its question of a logout (SaveYourself for a
shutdown): right after asking, in the middle of the program's answer, or once it has answered and
before Die. The program carries on and takes the user's input again: in normal mode clicks and keys
reach the fields and "ОК", which puts it into the tray; in tray mode the icon's menu brings the
window back, whose "ОК" takes it back to the tray; and the menu's "Закрыть" ends it with code 0.
The manager is the harness's smmanager, on libSM's own server side, killed with SIGKILL."""
import os
import signal
import unittest

from morvik import FRIDAY, MENU_CLOSE, MENU_RESTORE, MorvikTestCase
from waiting import wait_for

# Places in the main window (its client area, which has no frame of the window manager's).
HOURS_FIELD = (496, 50)
MINUTES_FIELD = (536, 50)
OK_BUTTON = (276, 100)


def smmanager_path():
    path = os.environ.get("MORVIK_SMMANAGER", "")
    if not os.access(path, os.X_OK):
        raise unittest.SkipTest("needs the harness's smmanager ($MORVIK_SMMANAGER)")
    return path


def fd_kinds(pid):
    """The kind of each of the process's descriptors: "socket", "eventfd" or another."""
    kinds = {}
    folder = f"/proc/{pid}/fd"
    for name in os.listdir(folder):
        try:
            target = os.readlink(os.path.join(folder, name))
        except FileNotFoundError:
            continue
        if target.startswith("socket:"):
            kinds[int(name)] = "socket"
        elif target == "anon_inode:[eventfd]":
            kinds[int(name)] = "eventfd"
        else:
            kinds[int(name)] = target
    return kinds


class Manager:
    """The harness's session manager, its lines read from the file its stdout goes to."""

    count = 0

    def __init__(self, test, die_at):
        s = test.session
        Manager.count += 1
        self.log = os.path.join(s.tmp, "logs", f"smmanager-{Manager.count}-{die_at}.stdout")
        with open(self.log, "wb") as out:
            self.proc = s.spawn([test.smmanager, f"--die-at={die_at}"], name="smmanager", stdout=out)
        line = wait_for(lambda: next((l for l in self.lines() if l.startswith("address ")), None), 15,
                        "the session manager's address")
        self.address = line.split(" ", 1)[1]

    def lines(self):
        with open(self.log, encoding="utf-8") as f:
            return f.read().splitlines()

    def wait_line(self, line, what, count=1):
        wait_for(lambda: self.lines().count(line) >= count, 30, what)


class SessionManagerDeath(MorvikTestCase):

    @classmethod
    def setUpClass(cls):
        cls.smmanager = smmanager_path()
        super().setUpClass()

    # ----- helpers -----

    def start_morvik(self, manager):
        program, window, _ = super().start_morvik(FRIDAY, env={"SESSION_MANAGER": manager.address})
        manager.wait_line("registered", "the program to register with the session manager")
        return program, window

    def click_in(self, window, place):
        x, y, _, _ = self.session.geometry(window)
        self.session.click(x + place[0], y + place[1])

    def icons_of(self, program):
        return self.session.tray.icons_of(program)

    def wait_icon(self, program):
        return wait_for(lambda: self.icons_of(program), 20, "the program's icon in the tray")[0]

    def kill_manager_while_answering(self, manager, program, die_at):
        """The question of a logout, and the manager's death at die_at; returns once the program
        has noticed it (its connection to the manager retired)."""
        sockets = {fd for fd, kind in fd_kinds(program.pid).items() if kind == "socket"}
        manager.proc.send(signal.SIGUSR1)
        self.assertEqual(manager.proc.wait(30), -signal.SIGKILL, "the session manager's death")
        self.assertIn("asked", manager.lines())
        if die_at == "answering":
            self.assertIn("answering", manager.lines())
        if die_at == "done":
            self.assertIn("done success=1", manager.lines(), "the program agreed to end")
        wait_for(lambda: any(fd_kinds(program.pid).get(fd) == "eventfd" for fd in sockets), 30,
                 "the program to notice that the session manager is gone")
        self.assertTrue(program.running())

    # The program's state when the question comes; each enters it and gives what brings the main
    # window up to take an entry after the death.

    def in_normal_mode(self, program, window):
        return lambda: None

    def in_tray_mode(self, program, window):
        s = self.session
        icon = self.enter_tray_mode(program, window, 3, "00")

        def back():
            s.tray.choose(icon, *MENU_RESTORE)
            wait_for(lambda: s.viewable(window), 15, "the main window back from the tray")
            wait_for(lambda: not self.icons_of(program), 15, "the icon to leave the tray")
            s.wait_focus(window, 15, "the keyboard focus in the main window")
        return back

    # ----- tests -----

    def test_input_reaches_the_program_after_the_managers_death(self):
        s = self.session
        for die_at in ("sent", "answering", "done"):
            for mode, enter in (("normal mode", self.in_normal_mode), ("tray mode", self.in_tray_mode)):
                with self.subTest(die_at=die_at, mode=mode):
                    manager = Manager(self, die_at)
                    program, window = self.start_morvik(manager)
                    bring_up = enter(program, window)
                    self.kill_manager_while_answering(manager, program, die_at)

                    bring_up()
                    # Clicks into the fields and the typed digits there; in tray mode they replace
                    # the entry the fields hold.
                    self.click_in(window, HOURS_FIELD)
                    s.key("ctrl+a")
                    s.type_text("4")
                    self.click_in(window, MINUTES_FIELD)
                    s.key("ctrl+a")
                    s.type_text("15")
                    self.click_in(window, OK_BUTTON)
                    s.wait_gone(window, timeout=15)
                    icon = self.wait_icon(program)
                    self.assertTrue(program.running())

                    # The menu's "Закрыть" ends it as ever, Qt closing the dead connection at exit.
                    s.tray.choose(icon, *MENU_CLOSE)
                    self.assertEqual(program.wait(15), 0, "the exit code after Закрыть")
                    self.assertCleanStderr(program)

