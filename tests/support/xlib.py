"""The few Xlib calls the harness makes itself, through ctypes."""
import ctypes

from pictures import Image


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


class Xlib:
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
