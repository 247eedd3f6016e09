#pragma once

#include "DevicePixels.h"
#include "ScreenDCBackend.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <vector>

class OutlineOverlay;

// One line of the outline: a frameless, input-transparent top-level window over a line one device
// pixel thick, dotted in white on black so it reads on any background. A window is at least one
// logical pixel thick, which is more device pixels at a scale above 1: the rest stays transparent.
class OutlineEdge : public QWidget
{
    Q_OBJECT

public:
    explicit OutlineEdge(OutlineOverlay *overlay);
    OutlineOverlay *overlay() const { return m_overlay; }
    // The line, in the device pixels of the screen, on the monitor of that mapping.
    void setLine(const QRect &device, const ScreenMapping &mapping);
    QRect line() const { return m_line; }
    ScreenMapping mapping() const { return m_mapping; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    OutlineOverlay *const m_overlay;
    QRect m_line;
    ScreenMapping m_mapping;
};

// The outline where the window system's inverting draw on the screen does not show (no X11, or a
// compositing manager). It is four edge windows rather than one window shaped to a frame:
// compositors take an opaque window's whole box as covering what lies below (KWin does, whatever
// the window's shape says) and stop repainting inside it, so a shaped frame left its earlier places
// standing inside the new one.
// OverlayScreenDC() hands out contexts that show and remove these outlines with the toggling
// behaviour of the inverting draw.
class OutlineOverlay
{
public:
    OutlineOverlay() = default;
    ~OutlineOverlay();
    OutlineOverlay(const OutlineOverlay &) = delete;
    OutlineOverlay &operator=(const OutlineOverlay &) = delete;

    void setOutline(const TRect &r);
    TRect outline() const { return m_outline; }
    void show();
    void hide();
    bool isVisible() const { return m_visible; }

    // Top, bottom, left, right, in the device pixels of the monitor the outline is on; an outline
    // of height 1 or 2, or width 1, needs fewer, and the rest stay empty.
    std::array<QRect, 4> deviceEdges() const;
    // Those lines cut at the seams between monitors, each piece with the mapping of the monitor it
    // lies on (a window has the scale of one monitor only), and the place of the window over it.
    struct Piece
    {
        QRect line;
        QRect window;
        ScreenMapping mapping;
    };
    std::vector<Piece> pieces() const;
    const std::vector<QPointer<OutlineEdge>> &edges() const { return m_edges; }

private:
    TRect m_outline;
    bool m_visible = false;
    std::vector<QPointer<OutlineEdge>> m_edges;
    std::vector<Piece> m_pieces;
};

ScreenDCBackend &OverlayScreenDC();
