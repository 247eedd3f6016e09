#pragma once

#include <QLineEdit>

// A plain one-line field. Focus from the keyboard or from the program selects the whole text, so
// typing replaces it; a mouse click places the caret instead. Its context menu is the desktop's
// standard one, whatever the field's own colours.
class TEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit TEdit(QWidget *parent = nullptr);

protected:
    void focusInEvent(QFocusEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
};
