#include "OutlineOverlay.h"

#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <QTimer>

#include <algorithm>
#include <vector>

OutlineOverlay::OutlineOverlay()
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                  | Qt::X11BypassWindowManagerHint | Qt::WindowTransparentForInput
                  | Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_QuitOnClose, false);
    setFocusPolicy(Qt::NoFocus);
}

void OutlineOverlay::setOutline(const TRect &r)
{
    m_outline = r;
    const QRect frame(r.Left, r.Top, std::max(r.Width(), 1), std::max(r.Height(), 1));
    const QRect local(QPoint(0, 0), frame.size());
    setGeometry(frame);
    setMask(QRegion(local).subtracted(QRegion(local.adjusted(1, 1, -1, -1))));
    update();
}

void OutlineOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    // Dots on the pixels whose screen x + y is even, as the inverting draw puts them.
    const int w = width();
    const int h = height();
    const int parity = (m_outline.Left + m_outline.Top) & 1;
    p.setPen(Qt::white);
    for (int x = 0; x < w; ++x) {
        if (((x + parity) & 1) == 0)
            p.drawPoint(x, 0);
        if (((x + h - 1 + parity) & 1) == 0)
            p.drawPoint(x, h - 1);
    }
    for (int y = 1; y < h - 1; ++y) {
        if (((y + parity) & 1) == 0)
            p.drawPoint(0, y);
        if (((w - 1 + y + parity) & 1) == 0)
            p.drawPoint(w - 1, y);
    }
}

namespace {

struct OverlayContext : ScreenDCContext
{
    using ScreenDCContext::ScreenDCContext;

    ~OverlayContext() override
    {
        for (auto &s : shown)
            delete s.data();
        for (auto &s : spare)
            delete s.data();
    }

    std::vector<QPointer<OutlineOverlay>> shown;
    // Frames just removed: a move removes the old outline and draws the new one at once, so a removed
    // frame is kept for reuse until the event loop runs, instead of unmapping and mapping a window.
    std::vector<QPointer<OutlineOverlay>> spare;
    QObject guard;
};

class OverlayBackend final : public ScreenDCBackend
{
public:
    ScreenDCHandle acquire() override { return new OverlayContext(this); }

    void drawFocusRect(ScreenDCHandle dc, const TRect &r) override
    {
        auto &c = static_cast<OverlayContext &>(*dc);
        if (r.Width() <= 0 || r.Height() <= 0)
            return;
        std::erase_if(c.shown, [](const auto &o) { return o.isNull(); });
        std::erase_if(c.spare, [](const auto &o) { return o.isNull(); });

        auto on = std::find_if(c.shown.begin(), c.shown.end(),
                               [&](const auto &o) { return o->outline() == r; });
        if (on != c.shown.end()) {
            c.spare.push_back(*on);
            c.shown.erase(on);
            QTimer::singleShot(0, &c.guard, [&c] { hideSpare(c); });
            return;
        }
        QPointer<OutlineOverlay> frame;
        if (!c.spare.empty()) {
            frame = c.spare.back();
            c.spare.pop_back();
        } else {
            frame = new OutlineOverlay;
        }
        frame->setOutline(r);
        frame->show();
        c.shown.push_back(frame);
    }

    void release(ScreenDCHandle dc) override { delete static_cast<OverlayContext *>(dc); }

private:
    static void hideSpare(OverlayContext &c)
    {
        for (auto &s : c.spare)
            delete s.data();
        c.spare.clear();
    }
};

} // namespace

ScreenDCBackend &OverlayScreenDC()
{
    static OverlayBackend backend;
    return backend;
}
