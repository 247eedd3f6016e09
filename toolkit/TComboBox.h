#pragma once

#include <QComboBox>
#include <QLineEdit>

// The list's text field. A class of its own, so that assistive technology reaches it through the
// toolkit's interface for text fields, which acts only where a click could.
class TComboBoxEdit : public QLineEdit {
    Q_OBJECT

public:
    using QLineEdit::QLineEdit;
};

// An editable list whose typed text completes to the first item, in list order, that begins with
// it (case ignored); the completed rest is highlighted. The selected item, never the text, is what
// the list stands for.
class TComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit TComboBox(QWidget *parent = nullptr);

    int ItemIndex() const { return currentIndex(); }
    void SetItemIndex(int index);

    // What the field shows, without selecting an item.
    void SetText(const QString &text);

    // Opens only where a click could open it. Qt's accessible interface for a list opens the
    // popup to a press from assistive technology also while a modal window blocks the list's
    // window, and it opens it through here.
    void showPopup() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // True when the key was the list's own: completion or Backspace.
    bool HandleKey(QKeyEvent *event);
    bool TypeCharacter(const QString &character);
    void Backspace();
};
