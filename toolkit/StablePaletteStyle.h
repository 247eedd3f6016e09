#pragma once

#include <QPalette>
#include <QProxyStyle>

#include <vector>

// A proxy style that hands the base style one palette object for each set of colours it has seen.
// A style sheet gives the style a palette of its own at every paint, with a new cache key each
// time, and Fusion keys the pixmaps it caches (its arrows) by that key: each repaint of a styled
// combo box (every caret blink while it has the focus) added a pixmap to Qt's pixmap cache, until
// the cache was full. An equal palette seen before finds the same pixmap; the colours drawn are the same.
class StablePaletteStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;

private:
    const QPalette &Known(const QPalette &palette) const;

    mutable std::vector<QPalette> palettes;
};
