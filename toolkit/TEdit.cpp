#include "TEdit.h"

#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QMenu>

TEdit::TEdit(QWidget *parent) : QLineEdit(parent)
{
    // Until its caret is first placed, a line edit reports the caret as moved to the start at its
    // first focus, before Qt reports the focus itself; a screen reader (Orca) takes that move for
    // the focus and then says nothing of the field. Placed here, the caret is where it stays.
    setCursorPosition(0);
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

void TEdit::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createStandardContextMenu();
    // A field's style sheet without a selector reaches its menu too: lime on black for every item,
    // enabled or not, and no separators. Owned by the window instead, the menu has the standard
    // look, as the day list's has.
    menu->setParent(window(), menu->windowFlags());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}
