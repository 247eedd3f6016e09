#include "SessionEnd.h"

#include "QtConnection.h"

#include <QGuiApplication>
#include <QSessionManager>

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

std::atomic<bool> askedToSave{false};
xcb_connection_t *display = nullptr;
XIOErrorHandler earlierIOErrorHandler = nullptr;

void EndWithCode0()
{
    std::fflush(nullptr);
    _exit(0);
}

void OnExit(int status, void *)
{
    if (status != 0 && askedToSave.load() && display && xcb_connection_has_error(display))
        EndWithCode0();
}

// Xlib has one I/O error handler for all its displays. On GNOME and the other GTK desktops Qt's
// GTK platform theme opens a display of GDK's own, and GDK's handler ends the process with
// _exit(1), which passes by OnExit and says nothing: whichever connection notices the lost display
// first would decide the exit code.
int OnDisplayIOError(Display *lost)
{
    if (askedToSave.load())
        EndWithCode0();
    return earlierIOErrorHandler ? earlierIOErrorHandler(lost) : 0;
}

} // namespace

void EndWithTheSessionsDisplay()
{
    display = QtConnection();
    if (!display)
        return;
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, qApp, [](QSessionManager &) {
        askedToSave.store(true);
    });
    on_exit(OnExit, nullptr);
    earlierIOErrorHandler = XSetIOErrorHandler(OnDisplayIOError);
}
