#include "SessionEnd.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

std::atomic<bool> askedToSave{false};
xcb_connection_t *display = nullptr;

void OnExit(int status, void *)
{
    if (status != 0 && askedToSave.load() && display && xcb_connection_has_error(display)) {
        std::fflush(nullptr);
        _exit(0);
    }
}

} // namespace

void EndWithTheSessionsDisplay()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    display = x11 ? x11->connection() : nullptr;
    if (!display)
        return;
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, qApp, [](QSessionManager &) {
        askedToSave.store(true);
    });
    on_exit(OnExit, nullptr);
}
