#pragma once

#include "ScreenDC.h"

#include <QWidget>

// The outline where inverting the root window does not show (no xcb, or a compositing manager):
// a frameless, input-transparent top-level window shaped to a 1-pixel frame, dotted in white on
// black so it reads on any background. OverlayScreenDC() hands out contexts that show and remove
// these frames with the toggling behaviour of the inverting draw.
class OutlineOverlay : public QWidget
{
    Q_OBJECT

public:
    OutlineOverlay();

    void setOutline(const TRect &r);
    TRect outline() const { return m_outline; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TRect m_outline;
};
