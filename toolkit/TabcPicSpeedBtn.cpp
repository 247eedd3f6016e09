#include "TabcPicSpeedBtn.h"

#include "Edge.h"
#include "TApplication.h"

#include <QEnterEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <vector>

namespace {

void dockRightAligned(QWidget *parent)
{
    std::vector<TabcPicSpeedBtn *> docked;
    for (QObject *child : parent->children()) {
        auto *button = qobject_cast<TabcPicSpeedBtn *>(child);
        if (button && (button->align() & Qt::AlignRight) && !button->isHidden())
            docked.push_back(button);
    }
    std::stable_sort(docked.begin(), docked.end(),
                     [](const QWidget *a, const QWidget *b) { return a->x() > b->x(); });
    const QRect inner = parent->contentsRect();
    int right = inner.right() + 1;
    for (TabcPicSpeedBtn *button : docked) {
        right -= button->width();
        button->setGeometry(right, inner.top(), button->width(), inner.height());
    }
}

} // namespace

TabcPicSpeedBtn::TabcPicSpeedBtn(QWidget *parent) : TGraphicControl(parent)
{
    // Only active applications show the hover edge.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this] { update(); });
}

void TabcPicSpeedBtn::captionChanged()
{
    updateGeometry();
}

void TabcPicSpeedBtn::setPopup(bool popup)
{
    m_popup = popup;
    update();
}

void TabcPicSpeedBtn::dockInParent(QWidget *parent)
{
    if (align() & Qt::AlignRight)
        dockRightAligned(parent);
}

TabcPicSpeedBtn::Edge TabcPicSpeedBtn::edge() const
{
    if (m_down && m_over)
        return Edge::Sunken;
    const bool hovered = m_over && isEnabled()
        && QGuiApplication::applicationState() == Qt::ApplicationActive;
    return (hovered || !m_popup) ? Edge::Raised : Edge::None;
}

QSize TabcPicSpeedBtn::sizeHint() const
{
    const QSize text = fontMetrics().size(Qt::TextSingleLine, caption());
    // The edge on each side, and room for the pressed caption's 1-pixel shift.
    return text + QSize(4, 4);
}

void TabcPicSpeedBtn::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(r, color());
    const Edge e = edge();
    const QPalette &pal = palette();
    // Light and Dark are the toolkit's counterparts of the 3-D highlight and 3-D shadow colours;
    // Shadow is the dark shadow, black, which would not show on the black face.
    if (e == Edge::Raised)
        DrawEdge(p, r, pal.color(QPalette::Light), pal.color(QPalette::Dark));
    else if (e == Edge::Sunken)
        DrawEdge(p, r, pal.color(QPalette::Dark), pal.color(QPalette::Light));
    drawCaption(p, e == Edge::Sunken ? r.translated(1, 1) : r, Qt::AlignCenter);
}

void TabcPicSpeedBtn::setOver(bool over)
{
    if (m_over == over)
        return;
    m_over = over;
    update();
}

void TabcPicSpeedBtn::press(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_down = true;
    m_over = rect().contains(event->position().toPoint());
    update();
}

void TabcPicSpeedBtn::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    if (m_down && !(event->buttons() & Qt::LeftButton)) {
        // The release went elsewhere (a grab taken by another client): the press is over.
        m_down = false;
        update();
    }
    setOver(rect().contains(event->position().toPoint()));
}

void TabcPicSpeedBtn::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() != Qt::LeftButton || !m_down)
        return;
    const bool inside = rect().contains(event->position().toPoint());
    // The look is settled before the handler runs: it may open a modal window, end the program,
    // or throw, and the button must not stay down in any of these cases.
    m_down = false;
    m_over = inside;
    update();
    if (inside)
        Click();
}

void TabcPicSpeedBtn::Click()
{
    QPointer<TabcPicSpeedBtn> self(this);
    RunHandler(OnClick);
    if (self)
        emit clicked();
}

void TabcPicSpeedBtn::enterEvent(QEnterEvent *event)
{
    setOver(true);
    TGraphicControl::enterEvent(event);
}

void TabcPicSpeedBtn::leaveEvent(QEvent *event)
{
    setOver(false);
    TGraphicControl::leaveEvent(event);
}

void TabcPicSpeedBtn::showEvent(QShowEvent *event)
{
    if (align() & Qt::AlignRight)
        redock();
    TGraphicControl::showEvent(event);
}

void TabcPicSpeedBtn::hideEvent(QHideEvent *event)
{
    m_down = false;
    m_over = false;
    // A button hidden on its own gives its place to the docked buttons left of it.
    if ((align() & Qt::AlignRight) && isHidden())
        redock();
    TGraphicControl::hideEvent(event);
}
