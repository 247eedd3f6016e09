#pragma once

#include <QPushButton>

// A system push button with a picture left of its caption. It is never a default button: Enter
// presses it only while it has the keyboard focus.
class TBitBtn : public QPushButton {
    Q_OBJECT

public:
    explicit TBitBtn(QWidget *parent = nullptr);

    void SetGlyph(const QPixmap &glyph);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
};
