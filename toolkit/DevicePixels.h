#pragma once

#include "TRect.h"

#include <QPoint>
#include <QRect>

// Qt places windows in device-independent pixels; each monitor maps them to its device pixels
// with its own scale, about its own top-left corner (which Qt keeps the same in both). Monitors of
// mixed scale therefore have no one factor for the whole screen.
struct ScreenMapping
{
    QPoint origin;
    qreal factor = 1;

    QRect toDevice(const QRect &r) const;
    // A rectangle whose device pixels cover those of device, reaching past them by less than a
    // logical pixel and the rounding's one device pixel.
    QRect coveringLogical(const QRect &device) const;
    bool operator==(const ScreenMapping &) const = default;
};

// The mapping Qt uses for a top-level window given the rectangle r: the monitor that holds r's
// centre, else the last one r overlaps, else the primary one.
ScreenMapping MappingFor(const QRect &r);

// Where a window given the rectangle r stands, in the device pixels of the screen.
TRect ToDevicePixels(const TRect &r);
