#include "DevicePixels.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

QRect ScreenMapping::toDevice(const QRect &r) const
{
    // Qt's own rounding: the corner and the size each to the nearest pixel.
    const QPointF corner = QPointF(r.topLeft() - origin) * factor + QPointF(origin);
    const QSizeF size = QSizeF(r.size()) * factor;
    return QRect(corner.toPoint(), size.toSize());
}

QRect ScreenMapping::coveringLogical(const QRect &device) const
{
    const auto down = [&](int v, int o) { return o + int(std::floor((v - o) / factor)); };
    const auto up = [&](int v, int o) { return o + int(std::ceil((v - o) / factor)); };
    int left = down(device.left(), origin.x()), top = down(device.top(), origin.y());
    int right = up(device.left() + device.width(), origin.x());
    int bottom = up(device.top() + device.height(), origin.y());
    // Rounding at fractional scales may leave a device pixel out at either end: widen until covered.
    for (int i = 0; i < 4; ++i) {
        const QRect d = toDevice(QRect(left, top, right - left, bottom - top));
        if (d.contains(device))
            break;
        if (d.left() > device.left())
            --left;
        if (d.top() > device.top())
            --top;
        if (d.left() + d.width() < device.left() + device.width())
            ++right;
        if (d.top() + d.height() < device.top() + device.height())
            ++bottom;
    }
    return QRect(left, top, right - left, bottom - top);
}

ScreenMapping MappingFor(const QRect &r)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    const QScreen *chosen = nullptr;
    for (const QScreen *s : screens)
        if (s->geometry().contains(r.center()))
            chosen = s;
    if (!chosen)
        for (const QScreen *s : screens)
            if (s->geometry().intersects(r))
                chosen = s;
    if (!chosen)
        chosen = QGuiApplication::primaryScreen();
    if (!chosen)
        return {};
    return {chosen->geometry().topLeft(), chosen->devicePixelRatio()};
}

TRect ToDevicePixels(const TRect &r)
{
    const QRect logical(r.Left, r.Top, r.Width(), r.Height());
    const QRect d = MappingFor(logical).toDevice(logical);
    return {d.x(), d.y(), d.x() + d.width(), d.y() + d.height()};
}
