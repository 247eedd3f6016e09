#pragma once

#include <QLineEdit>

// A plain one-line field. Focus from the keyboard or from the program selects the whole text, so
// typing replaces it; a mouse click places the caret instead.
class TEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit TEdit(QWidget *parent = nullptr);

protected:
    void focusInEvent(QFocusEvent *event) override;
};
