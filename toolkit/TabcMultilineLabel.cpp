#include "TabcMultilineLabel.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

TabcMultilineLabel::TabcMultilineLabel(QWidget *parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TabcMultilineLabel::SetLines(const QStringList &value)
{
    lines = value;
    AdjustSize();
    update();
}

QString TabcMultilineLabel::Caption() const
{
    QString text = lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    return text;
}

QStringList TabcMultilineLabel::DisplayedLines() const
{
    const QString caption = Caption();
    return caption.isEmpty() ? QStringList() : caption.split(QStringLiteral("\r\n"));
}

int TabcMultilineLabel::LineHeight() const
{
    const int characterHeight = font().pixelSize() > 0 ? font().pixelSize() : fontMetrics().height();
    return std::max(fontMetrics().height(), static_cast<int>(std::lround(characterHeight * 1.25)));
}

QSize TabcMultilineLabel::sizeHint() const
{
    int width = 0;
    const QStringList shown = DisplayedLines();
    for (const QString &line : shown)
        width = std::max(width, fontMetrics().size(Qt::TextExpandTabs, line).width());
    return {width, LineHeight() * static_cast<int>(shown.size())};
}

void TabcMultilineLabel::AdjustSize()
{
    resize(sizeHint());
}

void TabcMultilineLabel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        AdjustSize();
    QWidget::changeEvent(event);
}

void TabcMultilineLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(backgroundRole()));
    painter.setPen(palette().color(foregroundRole()));
    const int height = LineHeight();
    int top = 0;
    for (const QString &line : DisplayedLines()) {
        painter.drawText(QRect(0, top, width(), height), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextExpandTabs, line);
        top += height;
    }
}
