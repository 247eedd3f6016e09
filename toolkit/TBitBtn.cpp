#include "TBitBtn.h"

#include <QKeyEvent>

TBitBtn::TBitBtn(QWidget *parent) : QPushButton(parent)
{
    setAutoDefault(false);
    setDefault(false);
}

void TBitBtn::SetGlyph(const QPixmap &glyph)
{
    setIcon(QIcon(glyph));
    setIconSize(glyph.size());
}

void TBitBtn::keyPressEvent(QKeyEvent *event)
{
    // Qt presses a push button on Enter only when it is a default button; a system button with the
    // focus takes Enter as a click.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier
        && !event->isAutoRepeat()) {
        animateClick();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void TBitBtn::keyReleaseEvent(QKeyEvent *event)
{
    // The click of Enter is the animated one: Qt would click a button that is down once more when
    // the key comes up during the animation, and a quick Enter would press it twice.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->ignore();
        return;
    }
    QPushButton::keyReleaseEvent(event);
}
