#include "TPanel.h"

#include "Edge.h"
#include "TApplication.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {

QPoint pointOf(const QMouseEvent *event)
{
    return event->position().toPoint();
}

} // namespace

TPanel::TPanel(QWidget *parent) : TGraphicControl(parent)
{
    // Moves without a button held reach OnMouseMove too, as with any control.
    setMouseTracking(true);
    // Docked children (the caption buttons) lie inside the bevel.
    setContentsMargins(BevelWidth, BevelWidth, BevelWidth, BevelWidth);
}

void TPanel::dockInParent(QWidget *parent)
{
    if (align() & Qt::AlignTop)
        setGeometry(0, 0, parent->width(), height());
}

void TPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(r, color());
    // Light and Dark are the toolkit's counterparts of the button highlight and button shadow.
    DrawEdge(p, r, palette().color(QPalette::Light), palette().color(QPalette::Dark));
    const QRect inner = r.adjusted(BevelWidth, BevelWidth, -BevelWidth, -BevelWidth);
    p.setClipRect(inner);
    drawCaption(p, inner, Qt::AlignLeft | Qt::AlignVCenter);
}

void TPanel::press(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_leftHeld = true;
    const QPoint pt = pointOf(event);
    if (OnMouseDown)
        RunHandler([&] { OnMouseDown(event->button(), event->modifiers(), pt.x(), pt.y()); });
}

void TPanel::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    if (m_leftHeld && !(event->buttons() & Qt::LeftButton))
        loseCapture();
    const QPoint pt = pointOf(event);
    if (OnMouseMove)
        RunHandler([&] { OnMouseMove(event->modifiers(), pt.x(), pt.y()); });
}

void TPanel::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() == Qt::LeftButton)
        m_leftHeld = false;
    const QPoint pt = pointOf(event);
    if (OnMouseUp)
        RunHandler([&] { OnMouseUp(event->button(), event->modifiers(), pt.x(), pt.y()); });
}

void TPanel::loseCapture()
{
    if (!m_leftHeld)
        return;
    m_leftHeld = false;
    if (OnCaptureLost)
        RunHandler(OnCaptureLost);
}

void TPanel::hideEvent(QHideEvent *event)
{
    loseCapture();
    TGraphicControl::hideEvent(event);
}

bool TPanel::event(QEvent *event)
{
    // Children hear of their window's deactivation as WindowDeactivate, not as ActivationChange.
    if (event->type() == QEvent::WindowDeactivate)
        loseCapture();
    return TGraphicControl::event(event);
}

void TPanel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        loseCapture();
    TGraphicControl::changeEvent(event);
}
