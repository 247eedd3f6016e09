"""The time fields' context menu, right-clicked as a person would: Qt's own texts in the system's
language (read from the catalogue the system has for Qt, which the program must load), and items
that cannot act drawn in another colour than those that can."""
import os
import struct
import unittest

from morvik import EDIT1, MorvikTestCase
from pictures import diff_region
from waiting import wait_for

CATALOGUE = "/usr/share/qt6/translations/qtbase_ru.qm"
# The menu's items from the top, with the separators left out, as Qt 6.4 builds it.
ITEMS = ["&Undo", "&Redo", "Cu&t", "&Copy", "&Paste", "Delete", "Select All"]
# After "12" is typed into an empty field: there is something to undo and the text is not all
# selected; nothing is selected to cut, copy or delete, nothing to redo, and the clipboard is empty.
ENABLED = {"&Undo", "Select All"}


def qm_translations(path, context):
    """The translations of one context of a Qt .qm catalogue, as {source text: translation}."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:16] != bytes.fromhex("3cb86418caef9c95cd211cbf60a1bddd"):
        raise ValueError(f"{path} is not a Qt catalogue")
    blocks, i = {}, 16
    while i < len(data):
        tag, size = data[i], struct.unpack(">I", data[i + 1:i + 5])[0]
        blocks[tag] = data[i + 5:i + 5 + size]
        i += 5 + size
    messages, found, message, j = blocks[0x69], {}, {}, 0
    while j < len(messages):
        tag = messages[j]
        j += 1
        if tag == 1:  # the end of a message
            if message.get(7) == context and 6 in message and 3 in message:
                found[message[6]] = message[3]
            message = {}
            continue
        size = struct.unpack(">I", messages[j:j + 4])[0]
        j += 4
        if size == 0xFFFFFFFF:
            continue
        value = messages[j:j + size]
        j += size
        if tag == 3:  # the translation, UTF-16
            message[3] = value.decode("utf-16-be")
        elif tag in (6, 7):  # the source text and the context, UTF-8
            message[tag] = value.decode("utf-8")
    return found


def mnemonic(text):
    return text[text.index("&") + 1].lower()


def text_bands(image):
    """The menu's rows of text from the top, each as its rows of pixels; the frame, the separators
    (lines across the menu) and the blank rows between items left out. A mnemonic's underline may
    sit below a blank row of its own: a gap of up to two rows stays inside a band. Gives
    (background, bands)."""
    inner = image.crop(3, 3, image.width - 6, image.height - 6)
    colours = inner.colours()
    background = max(colours, key=colours.get)
    bands, current, blank = [], [], 0
    for y in range(inner.height):
        row = [inner.pixel(x, y) for x in range(inner.width)]
        ink = sum(1 for p in row if p != background)
        if ink and ink < inner.width * 0.8:
            current.append(row)
            blank = 0
            continue
        blank += 1
        if current and (ink or blank > 2):
            bands.append(current)
            current = []
    if current:
        bands.append(current)
    return background, bands


def contrast(band, background):
    """How far the band's strongest ink lies from the background, as a distance in RGB."""
    return max(sum((a - b) ** 2 for a, b in zip(p[:3], background[:3])) ** 0.5 for row in band for p in row)


class ContextMenu(MorvikTestCase):

    @classmethod
    def setUpClass(cls):
        if not os.path.exists(CATALOGUE):
            raise unittest.SkipTest(f"{CATALOGUE} is missing: scripts/install-deps.sh installs it")
        cls.russian = qm_translations(CATALOGUE, "QLineEdit")
        super().setUpClass()
        cls.session.bind_letters(sorted({mnemonic(cls.russian[t]) for t in ITEMS if "&" in t}))

    def wait_still(self, region, timeout=10):
        last = [None]

        def steady():
            now = self.session.screen_image(region)
            previous, last[0] = last[0], now
            return now if previous is not None and diff_region(previous, now) is None else None
        return wait_for(steady, timeout, f"a still picture of {region}")

    def field_colours(self, origin):
        x, y, w, h = EDIT1
        return self.session.screen_image((origin[0] + x + 3, origin[1] + y + 3, w - 6, h - 6)).colours()

    def test_menu_in_the_systems_language_with_disabled_items_disabled(self):
        for lang in ("ru_RU.UTF-8", "en_US.UTF-8"):
            texts = self.russian if lang.startswith("ru") else {t: t for t in ITEMS}
            with self.subTest(lang=lang, undo=texts["&Undo"]):
                program, window, _ = self.start_morvik(faketime=None, lang=lang)
                try:
                    self.check_menu(program, window, texts, lang)
                finally:
                    self.session.stop_program(program)
                self.assertCleanStderr(program)

    def check_menu(self, program, window, texts, lang):
        s = self.session
        origin = s.geometry(window)[:2]
        # From "ОК" back to the hours field, which the keyboard focus leaves empty and selected.
        s.key("shift+Tab", "shift+Tab")
        s.type_text("12")
        wait_for(lambda: len(self.field_colours(origin)) > 2, 10, "12 in the hours field")

        x, y, w, h = EDIT1
        click = (origin[0] + x + w // 2, origin[1] + y + h // 2)
        s.click(*click, button=3)
        menu = wait_for(lambda: [m for m in s.mapped_windows(program.pid)
                                 if m != window and s.geometry(m)[:2] == click], 10,
                        "the context menu where the field was clicked")[0]
        # The pointer off the menu, straight up and left: no item under it is highlighted.
        s.move(click[0] - 20, click[1] - 20)
        region = s.geometry(menu)
        picture = self.wait_still(region)
        s.screenshot(f"context-menu-{lang.split('.')[0]}", region=region)

        background, bands = text_bands(picture)
        self.assertEqual(len(bands), len(ITEMS), f"one row of text for each of {ITEMS}")
        enabled = [contrast(b, background) for t, b in zip(ITEMS, bands) if t in ENABLED]
        disabled = [contrast(b, background) for t, b in zip(ITEMS, bands) if t not in ENABLED]
        self.assertLess(max(disabled), 0.8 * min(enabled),
                        f"items that cannot act stand out less (enabled {enabled}, disabled {disabled})")

        # The item's own mnemonic, in the menu's language, acts: "12" is undone.
        s.type_text(mnemonic(texts["&Undo"]))
        s.wait_gone(menu)
        s.key("Tab")
        wait_for(lambda: len(self.field_colours(origin)) == 1, 10,
                 f"the hours field empty after {texts['&Undo']!r}")

