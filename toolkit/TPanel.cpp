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

TPanel::TPanel(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Moves without a button held reach OnMouseMove too, as with any control.
    setMouseTracking(true);
    // Docked children (the caption buttons) lie inside the bevel.
    setContentsMargins(BevelWidth, BevelWidth, BevelWidth, BevelWidth);
}

void TPanel::setCaption(const QString &caption)
{
    m_caption = caption;
    update();
}

void TPanel::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void TPanel::setFontColor(const QColor &color)
{
    m_fontColor = color;
    update();
}

void TPanel::setAlign(Qt::Alignment align)
{
    m_align = align;
    dockInParent();
}

void TPanel::dockInParent()
{
    QWidget *parent = parentWidget();
    if (m_dockParent != parent) {
        if (m_dockParent)
            m_dockParent->removeEventFilter(this);
        m_dockParent = parent;
        if (m_dockParent)
            m_dockParent->installEventFilter(this);
    }
    if (parent && (m_align & Qt::AlignTop))
        setGeometry(0, 0, parent->width(), height());
}

bool TPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_dockParent && event->type() == QEvent::Resize && (m_align & Qt::AlignTop))
        setGeometry(0, 0, m_dockParent->width(), height());
    return QWidget::eventFilter(watched, event);
}

void TPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(r, m_color);
    // Light and Dark are the toolkit's counterparts of the button highlight and button shadow.
    DrawEdge(p, r, palette().color(QPalette::Light), palette().color(QPalette::Dark));
    const QRect inner = r.adjusted(BevelWidth, BevelWidth, -BevelWidth, -BevelWidth);
    p.setClipRect(inner);
    p.setPen(m_fontColor);
    p.setFont(font());
    p.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_caption);
}

void TPanel::press(QMouseEvent *event)
{
    event->accept();
    if (event->button() == Qt::LeftButton)
        m_leftHeld = true;
    const QPoint pt = pointOf(event);
    if (OnMouseDown)
        RunHandler([&] { OnMouseDown(event->button(), event->modifiers(), pt.x(), pt.y()); });
}

void TPanel::mousePressEvent(QMouseEvent *event)
{
    press(event);
}

void TPanel::mouseDoubleClickEvent(QMouseEvent *event)
{
    press(event);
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
    QWidget::hideEvent(event);
}

bool TPanel::event(QEvent *event)
{
    // Children hear of their window's deactivation as WindowDeactivate, not as ActivationChange.
    if (event->type() == QEvent::WindowDeactivate)
        loseCapture();
    return QWidget::event(event);
}

void TPanel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        loseCapture();
    QWidget::changeEvent(event);
}
