#pragma once

class QWidget;

// Readies a hidden top-level window for being shown again. When a window is withdrawn the window
// manager drops its _NET_WM_STATE, and the client is to set it again before the next map (EWMH);
// Qt's xcb window maps a window it still takes for minimized at once, before it writes that state,
// with WM_HINTS still asking for an iconic start. So, once the window manager has let go of the
// window (ICCCM: WM_STATE Withdrawn or gone), this gives it a normal initial state and, for a
// window kept above others, _NET_WM_STATE_ABOVE, on Qt's own connection, ahead of whatever map
// follows. Does nothing for a visible window or off X11.
void PrepareWindowReturn(QWidget *window);

// Asks the window manager again for the keep-above state of a shown window that is flagged to stay
// on top but is not kept above: some window managers (seen: mutter's XWayland window manager on a
// loaded machine) now and then take a new window's state without it. Does nothing otherwise.
void KeepAboveAsFlagged(QWidget *window);

// Marks a hidden top-level window as one with no taskbar entry of its own
// (_NET_WM_STATE_SKIP_TASKBAR, which a client sets before the map), as a window owned by the
// application's window has none: the program's one entry is the main window's. Qt keeps the state
// when it writes its own at the map. Does nothing for a visible window or off X11.
void KeepOffTaskbar(QWidget *window);
