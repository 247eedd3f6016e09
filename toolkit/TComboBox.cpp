#include "TComboBox.h"

#include "Accessibility.h"

#include <QKeyEvent>

TComboBox::TComboBox(QWidget *parent) : QComboBox(parent)
{
    // setEditable also readies the popup for an editable list, as the style wants it; the field it
    // makes then gives way to the list's own.
    setEditable(true);
    auto *edit = new TComboBoxEdit(this);
    edit->setPalette(palette());
    setLineEdit(edit);
    setInsertPolicy(QComboBox::NoInsert);
    // Qt's own completion leaves the selection alone; the list's completion selects the item.
    setCompleter(nullptr);
    lineEdit()->installEventFilter(this);
    // Qt would select an item whose text equals the typed text on Enter or when the focus leaves;
    // here only typing that completes, or a choice from the list, selects one.
    disconnect(lineEdit(), SIGNAL(editingFinished()), this, nullptr);
    disconnect(lineEdit(), SIGNAL(returnPressed()), this, nullptr);
    // Any other edit of the text (Delete, paste, typing that completes nothing) leaves no item
    // selected: the text then stands for no item.
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] {
        if (currentIndex() >= 0 && lineEdit()->text() != itemText(currentIndex())) {
            const QString text = lineEdit()->text();
            const int cursor = lineEdit()->cursorPosition();
            SetText(text);
            lineEdit()->setCursorPosition(cursor);
        }
    });
}

void TComboBox::SetItemIndex(int index)
{
    setCurrentIndex(index);
}

void TComboBox::showPopup()
{
    if (TakesInput(this))
        QComboBox::showPopup();
}

void TComboBox::SetText(const QString &text)
{
    const QSignalBlocker blocker(this);
    setCurrentIndex(-1);
    setEditText(text);
}

bool TComboBox::TypeCharacter(const QString &character)
{
    QLineEdit *edit = lineEdit();
    const int typedLength = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
    const QString typed = edit->text().left(typedLength) + character;
    for (int i = 0; i < count(); ++i) {
        const QString item = itemText(i);
        if (item.startsWith(typed, Qt::CaseInsensitive)) {
            setCurrentIndex(i);
            edit->setText(item);
            edit->setSelection(typed.size(), item.size() - typed.size());
            return true;
        }
    }
    return false;
}

void TComboBox::Backspace()
{
    QLineEdit *edit = lineEdit();
    QString text = edit->text();
    int caret;
    if (edit->hasSelectedText()) {
        caret = edit->selectionStart();
        text.remove(caret, edit->selectedText().size());
    } else {
        caret = edit->cursorPosition();
        if (caret > 0)
            text.remove(--caret, 1);
    }
    SetText(text);
    edit->setCursorPosition(caret);
}

bool TComboBox::HandleKey(QKeyEvent *event)
{
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    if (event->key() == Qt::Key_Backspace) {
        Backspace();
        return true;
    }
    const QString text = event->text();
    return text.size() == 1 && text.at(0).isPrint() && TypeCharacter(text);
}

// Keys reach the list itself when it has the focus and its text field when that has it: both go
// through the same rules.
void TComboBox::keyPressEvent(QKeyEvent *event)
{
    if (HandleKey(event))
        return;
    QComboBox::keyPressEvent(event);
}

bool TComboBox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == lineEdit() && event->type() == QEvent::KeyPress && HandleKey(static_cast<QKeyEvent *>(event)))
        return true;
    return QComboBox::eventFilter(watched, event);
}
