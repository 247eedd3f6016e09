// Xlib in a source of its own: its headers define None, Bool, Status, KeyPress and more as macros,
// which break Qt code in the same file.
#include "QtConnection.h"
#include "WindowSystem.h"

#include <QDeadlineTimer>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <vector>

namespace {

std::vector<Atom> atomList(Display *display, ::Window window, Atom property)
{
    std::vector<Atom> atoms;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1024, False, XA_ATOM, &type, &format, &count, &after,
                           &data) == Success && data) {
        if (type == XA_ATOM && format == 32)
            atoms.assign(reinterpret_cast<Atom *>(data), reinterpret_cast<Atom *>(data) + count);
        XFree(data);
    }
    return atoms;
}

bool withdrawn(Display *display, ::Window window, Atom wmState)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    bool result = true;
    if (XGetWindowProperty(display, window, wmState, 0, 2, False, wmState, &type, &format, &count, &after,
                           &data) == Success && data) {
        result = !(type == wmState && format == 32 && count >= 1
                   && reinterpret_cast<long *>(data)[0] != WithdrawnState);
        XFree(data);
    }
    return result;
}

// A window manager that has not yet handled a withdrawal would drop a state set now.
void waitWithdrawn(Display *display, ::Window window)
{
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    QDeadlineTimer deadline(1000);
    while (!withdrawn(display, window, wmState) && !deadline.hasExpired())
        QThread::msleep(10);
}

// A mapped window's state changes only through the window manager (EWMH): asks it to add or remove
// one or two states.
void askWindowManager(Display *display, ::Window xwindow, bool add, Atom first, Atom second = 0)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xwindow;
    event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = add ? 1 : 0; // _NET_WM_STATE_ADD, _NET_WM_STATE_REMOVE
    event.xclient.data.l[1] = static_cast<long>(first);
    event.xclient.data.l[2] = static_cast<long>(second);
    event.xclient.data.l[3] = 1; // asked for by a normal application
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XFlush(display);
}

} // namespace

// When a window is withdrawn the window manager drops its _NET_WM_STATE, and the client is to set
// it again before the next map (EWMH); Qt's xcb window maps a window it still takes for minimized
// at once, before it writes that state, with WM_HINTS still asking for an iconic start. So, once
// the window manager has let go of the window (ICCCM: WM_STATE Withdrawn or gone), this gives it a
// normal initial state and, for a window kept above others, _NET_WM_STATE_ABOVE, on Qt's own
// connection, ahead of whatever map follows.
void WindowSystem::PrepareReturn(QWidget *window)
{
    if (!window || !window->isWindow() || window->isVisible() || !window->testAttribute(Qt::WA_WState_Created)
        || !window->windowHandle())
        return;
    Display *display = QtDisplay();
    if (!display)
        return;
    const auto xwindow = static_cast<::Window>(window->winId());
    waitWithdrawn(display, xwindow);

    XWMHints *hints = XGetWMHints(display, xwindow);
    if (!hints)
        hints = XAllocWMHints();
    if (hints) {
        hints->flags |= StateHint;
        hints->initial_state = NormalState;
        XSetWMHints(display, xwindow, hints);
        XFree(hints);
    }

    const Atom netWmState = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    const Atom staysOnTop = XInternAtom(display, "_NET_WM_STATE_STAYS_ON_TOP", False);
    const Atom hidden = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
    std::vector<Atom> states;
    for (Atom state : atomList(display, xwindow, netWmState)) {
        if (state != above && state != staysOnTop && state != hidden)
            states.push_back(state);
    }
    if (window->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint)) {
        states.push_back(above);
        states.push_back(staysOnTop);
    }
    if (states.empty())
        XDeleteProperty(display, xwindow, netWmState);
    else
        XChangeProperty(display, xwindow, netWmState, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(states.data()), static_cast<int>(states.size()));
    XFlush(display);
}

// Seen: mutter's XWayland window manager on a loaded machine now and then takes a new window's
// state without the keep-above.
void WindowSystem::KeepAboveAsFlagged(QWidget *window)
{
    if (!window || !window->isWindow() || !window->isVisible() || !window->windowHandle()
        || !window->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint))
        return;
    Display *display = QtDisplay();
    if (!display)
        return;
    const auto xwindow = static_cast<::Window>(window->winId());
    const Atom netWmState = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    const std::vector<Atom> states = atomList(display, xwindow, netWmState);
    if (std::find(states.begin(), states.end(), above) != states.end())
        return;
    askWindowManager(display, xwindow, true, above, XInternAtom(display, "_NET_WM_STATE_STAYS_ON_TOP", False));
}

// _NET_WM_STATE_SKIP_TASKBAR. A hidden window gets the state before its map, which Qt keeps when
// it writes its own there; a shown one asks the window manager.
void WindowSystem::SetOwnTaskbarEntry(QWidget *window, bool entry)
{
    if (!window || !window->isWindow())
        return;
    Display *display = QtDisplay();
    if (!display)
        return;
    const auto xwindow = static_cast<::Window>(window->winId());
    const Atom netWmState = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom skipTaskbar = XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False);
    if (window->isVisible()) {
        askWindowManager(display, xwindow, !entry, skipTaskbar);
        return;
    }
    waitWithdrawn(display, xwindow);
    std::vector<Atom> states;
    for (Atom state : atomList(display, xwindow, netWmState)) {
        if (state != skipTaskbar)
            states.push_back(state);
    }
    if (!entry)
        states.push_back(skipTaskbar);
    if (states.empty())
        XDeleteProperty(display, xwindow, netWmState);
    else
        XChangeProperty(display, xwindow, netWmState, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(states.data()), static_cast<int>(states.size()));
    XFlush(display);
}
