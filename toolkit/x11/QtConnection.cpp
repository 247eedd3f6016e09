#include "QtConnection.h"

#include <QGuiApplication>

namespace {
QNativeInterface::QX11Application *QtX11()
{
    if (!qApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    return qApp->nativeInterface<QNativeInterface::QX11Application>();
}
} // namespace

Display *QtDisplay()
{
    auto *x11 = QtX11();
    return x11 ? x11->display() : nullptr;
}

xcb_connection_t *QtConnection()
{
    auto *x11 = QtX11();
    return x11 ? x11->connection() : nullptr;
}
