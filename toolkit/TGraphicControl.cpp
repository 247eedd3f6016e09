#include "TGraphicControl.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

TGraphicControl::TGraphicControl(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TGraphicControl::setCaption(const QString &caption)
{
    m_caption = caption;
    captionChanged();
    update();
}

void TGraphicControl::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void TGraphicControl::setFontColor(const QColor &color)
{
    m_fontColor = color;
    update();
}

void TGraphicControl::setAlign(Qt::Alignment align)
{
    m_align = align;
    redock();
}

void TGraphicControl::redock()
{
    QWidget *parent = parentWidget();
    if (m_dockParent != parent) {
        if (m_dockParent)
            m_dockParent->removeEventFilter(this);
        m_dockParent = parent;
        if (m_dockParent)
            m_dockParent->installEventFilter(this);
    }
    if (parent)
        dockInParent(parent);
}

bool TGraphicControl::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_dockParent
        && (event->type() == QEvent::Resize || event->type() == QEvent::ContentsRectChange))
        dockInParent(m_dockParent);
    return QWidget::eventFilter(watched, event);
}

void TGraphicControl::drawCaption(QPainter &painter, const QRect &rect, int flags) const
{
    painter.setPen(m_fontColor);
    painter.setFont(font());
    painter.drawText(rect, flags | Qt::TextSingleLine, m_caption);
}

void TGraphicControl::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    press(event);
}

void TGraphicControl::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The second click of a double-click is a press like the first.
    event->accept();
    press(event);
}
