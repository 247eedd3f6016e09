#include "TEdit.h"

#include <QFocusEvent>

TEdit::TEdit(QWidget *parent) : QLineEdit(parent)
{
}

void TEdit::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    switch (event->reason()) {
    case Qt::MouseFocusReason:
    case Qt::ActiveWindowFocusReason: // the window came back: keep what was selected
    case Qt::PopupFocusReason:
        break;
    default:
        selectAll();
        break;
    }
}
