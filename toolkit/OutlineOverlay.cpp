#include "OutlineOverlay.h"

#include <QGuiApplication>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

OutlineEdge::OutlineEdge(OutlineOverlay *overlay)
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                  | Qt::X11BypassWindowManagerHint | Qt::WindowTransparentForInput
                  | Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint)
    , m_overlay(overlay)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_QuitOnClose, false);
    // Compositors (mutter) shadow opaque windows, override-redirect ones too, and a shadow of each
    // edge would darken the screen around the outline; they leave windows with an alpha channel
    // alone. The line itself is opaque; only the rest of a window thicker than it is transparent.
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
}

void OutlineEdge::setLine(const QRect &device, const ScreenMapping &mapping)
{
    m_line = device;
    m_mapping = mapping;
    update();
}

void OutlineEdge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    // From here on in device pixels, where the window stands by its own monitor's mapping.
    const QScreen *s = screen();
    const ScreenMapping mapping{s ? s->geometry().topLeft() : QPoint(), devicePixelRatioF()};
    const QPoint origin = mapping.toDevice(geometry()).topLeft();
    p.scale(1 / mapping.factor, 1 / mapping.factor);
    p.translate(-origin);
    p.fillRect(QRectF(m_line), Qt::black);
    // Dots on the pixels whose screen x + y is even, as the inverting draw puts them.
    for (int y = m_line.top(); y <= m_line.bottom(); ++y)
        for (int x = m_line.left() + ((m_line.left() + y) & 1); x <= m_line.right(); x += 2)
            p.fillRect(QRectF(x, y, 1, 1), Qt::white);
}

OutlineOverlay::~OutlineOverlay()
{
    for (auto &e : m_edges)
        delete e.data();
}

std::array<QRect, 4> OutlineOverlay::deviceEdges() const
{
    const TRect d = ToDevicePixels(m_outline);
    const int l = d.Left, t = d.Top;
    const int w = std::max(d.Width(), 1), h = std::max(d.Height(), 1);
    return {
        QRect(l, t, w, 1),
        h > 1 ? QRect(l, t + h - 1, w, 1) : QRect(),
        h > 2 ? QRect(l, t + 1, 1, h - 2) : QRect(),
        h > 2 && w > 1 ? QRect(l + w - 1, t + 1, 1, h - 2) : QRect(),
    };
}

std::vector<OutlineOverlay::Piece> OutlineOverlay::pieces() const
{
    const ScreenMapping outlineMapping =
        MappingFor(QRect(m_outline.Left, m_outline.Top, m_outline.Width(), m_outline.Height()));
    std::vector<std::pair<QRect, ScreenMapping>> others;
    for (const QScreen *screen : QGuiApplication::screens()) {
        const ScreenMapping mapping{screen->geometry().topLeft(), screen->devicePixelRatio()};
        if (mapping != outlineMapping)
            others.emplace_back(mapping.toDevice(screen->geometry()), mapping);
    }
    std::vector<Piece> out;
    for (const QRect &line : deviceEdges()) {
        if (line.isEmpty())
            continue;
        QRegion rest(line);
        for (const auto &[area, mapping] : others)
            if (const QRect part = line & area; !part.isEmpty()) {
                out.push_back({part, mapping.coveringLogical(part), mapping});
                rest -= part;
            }
        // The outline's own monitor, and what lies off every monitor (still on the X screen).
        for (const QRect &part : rest)
            out.push_back({part, outlineMapping.coveringLogical(part), outlineMapping});
    }
    return out;
}

void OutlineOverlay::setOutline(const TRect &r)
{
    m_outline = r;
    m_pieces = pieces();
    if (m_edges.size() < m_pieces.size())
        m_edges.resize(m_pieces.size());
    for (size_t i = 0; i < m_edges.size(); ++i) {
        if (i >= m_pieces.size()) {
            if (m_edges[i])
                m_edges[i]->hide();
            continue;
        }
        const ScreenMapping &mapping = m_pieces[i].mapping;
        // A window that moves to a monitor of another scale changes its scale only once the X
        // server has moved it, and is drawn at the old one meanwhile: a new one has it from the start.
        if (m_edges[i] && m_edges[i]->mapping() != mapping)
            delete m_edges[i].data();
        if (!m_edges[i])
            m_edges[i] = new OutlineEdge(this);
        m_edges[i]->setGeometry(m_pieces[i].window);
        // The dots are laid by the screen position, so a move by an odd step shifts them.
        m_edges[i]->setLine(m_pieces[i].line, mapping);
        if (m_visible)
            m_edges[i]->show();
    }
}

void OutlineOverlay::show()
{
    m_visible = true;
    for (size_t i = 0; i < m_edges.size() && i < m_pieces.size(); ++i)
        if (m_edges[i])
            m_edges[i]->show();
}

void OutlineOverlay::hide()
{
    m_visible = false;
    for (auto &e : m_edges)
        if (e)
            e->hide();
}

namespace {

struct OverlayContext : ScreenDCContext
{
    using ScreenDCContext::ScreenDCContext;

    std::vector<std::unique_ptr<OutlineOverlay>> shown;
    // Outlines just removed: a move removes the old outline and draws the new one at once, so a
    // removed outline is kept for reuse until the event loop runs, instead of unmapping and mapping
    // its windows.
    std::vector<std::unique_ptr<OutlineOverlay>> spare;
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
        auto on = std::find_if(c.shown.begin(), c.shown.end(),
                               [&](const auto &o) { return o->outline() == r; });
        if (on != c.shown.end()) {
            c.spare.push_back(std::move(*on));
            c.shown.erase(on);
            QTimer::singleShot(0, &c.guard, [&c] { c.spare.clear(); });
            return;
        }
        std::unique_ptr<OutlineOverlay> outline;
        if (!c.spare.empty()) {
            outline = std::move(c.spare.back());
            c.spare.pop_back();
        } else {
            outline = std::make_unique<OutlineOverlay>();
        }
        outline->setOutline(r);
        outline->show();
        c.shown.push_back(std::move(outline));
    }

    void release(ScreenDCHandle dc) override { delete static_cast<OverlayContext *>(dc); }
};

} // namespace

ScreenDCBackend &OverlayScreenDC()
{
    static OverlayBackend backend;
    return backend;
}
