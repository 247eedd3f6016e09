"""Morvik's start-up and its ends by signal, seen from outside: the windows it maps and their
properties under a real window manager and tray host."""
import glob
import os
import signal
import subprocess

from morvik import CENTRED, HEIGHT, TITLE, WEDNESDAY, WIDTH, MorvikTestCase
from pictures import Image, colour_class, diff_region
from session import REPO


def owl_png():
    """The 32x32 owl among res/'s PNGs, if the tree has one."""
    for path in sorted(glob.glob(os.path.join(REPO, "res", "**", "*.png"), recursive=True)):
        name = os.path.basename(path).lower()
        if not any(word in name for word in ("owl", "morvik", "mainicon")):
            continue
        size = subprocess.run(["identify", "-format", "%w %h", path + "[0]"],
                              capture_output=True, text=True).stdout.split()
        if size == ["32", "32"]:
            return path
    return None


def opaque_only(image):
    """The image with fully transparent pixels made equal, since their colour is never seen."""
    px = image.rgba
    return Image(image.width, image.height, b"".join(
        px[i:i + 4] if px[i + 3] else bytes(4) for i in range(0, len(px), 4)))


class StartUp(MorvikTestCase):

    def start_morvik(self, lang="ru_RU.UTF-8"):
        # Openbox focuses a new window; its first activation follows from that.
        program, window, _ = super().start_morvik(WEDNESDAY, lang=lang)
        self.assertIn("morvik", self.session.wm_class(window) or (), "WM_CLASS of the main window")
        return program, window

    def test_started_normally_only_the_main_window_shows(self):
        for lang in ("ru_RU.UTF-8", "en_US.UTF-8", "de_DE.UTF-8"):
            with self.subTest(lang=lang):
                s = self.session
                program, window = self.start_morvik(lang)
                self.assertEqual(s.mapped_windows(program.pid, toplevel=False), [window],
                                 "only the main window may be mapped (no dialog, no tray icon)")
                self.assertEqual(s.tray.icons(), [])
                self.assertEqual(s.geometry(window), (*CENTRED, WIDTH, HEIGHT))
                # Frameless: openbox's frame adds nothing, so the window is centred as it is.
                self.assertEqual(s.frame_geometry(window), (*CENTRED, WIDTH, HEIGHT))
                self.assertIn("_NET_WM_STATE_ABOVE", s.wm_state(window))
                self.assertEqual(s.title(window), TITLE)
                self.assertEqual(s.prop(window, "WM_NAME", "8s"), TITLE)
                s.wait_managed(window)  # the window manager manages it: it has a taskbar entry
                s.screenshot(f"main-window-{lang.split('.')[0]}", region=s.frame_geometry(window))
                self.assertTrue(program.running())
                self.session.stop_program(program)
                self.assertCleanStderr(program)

    def test_window_icon_is_the_owl(self):
        program, window = self.start_morvik()
        icons = self.session.net_wm_icon(window)
        self.assertIn((32, 32), icons, f"_NET_WM_ICON sizes: {sorted(icons)}")
        icon = icons[(32, 32)]
        icon.save(os.path.join(self.session.artifacts, "net-wm-icon-32.png"))
        reference = owl_png()
        if reference:
            self.assertIsNone(diff_region(opaque_only(icon), opaque_only(Image.load(reference))),
                              f"the icon differs from {reference}")
        else:
            seen = {}
            for (r, g, b, a), n in icon.colours().items():
                if a > 128:
                    seen[colour_class(r, g, b)] = seen.get(colour_class(r, g, b), 0) + n
            for part in ("blue", "white", "orange", "black"):
                self.assertIn(part, seen, f"no {part} in the icon: {seen}")
            self.assertGreater(seen["blue"], 32 * 32 // 8, f"the owl is mostly blue: {seen}")
        self.assertCleanStderr(program)

    def test_signals_end_the_program_with_code_0(self):
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=sig.name):
                program, window = self.start_morvik()
                program.send(sig)
                self.assertEqual(program.wait(10), 0, f"exit code after {sig.name}")
                self.session.wait_gone(window)
                self.assertEqual(self.session.tray.icons(), [])
                self.assertCleanStderr(program)
