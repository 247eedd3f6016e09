#include "TLabel.h"

#include "TApplication.h"

#include <QMouseEvent>

TLabel::TLabel(QWidget *parent) : QLabel(parent)
{
}

void TLabel::Click()
{
    RunHandler(OnClick);
}

void TLabel::mouseReleaseEvent(QMouseEvent *event)
{
    QLabel::mouseReleaseEvent(event);
    // The release reaches the label only when the press was on it too.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Click();
}
