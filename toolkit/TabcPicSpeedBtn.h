#pragma once

#include "TGraphicControl.h"

#include <functional>

// A flat caption button: a graphic control that never takes the keyboard focus. At rest it shows its
// caption on its colour with no edge; hovered while the application is active it shows a raised
// 1-pixel edge; held down with the mouse over it, a sunken edge and the caption 1 pixel right and down.
// A left press on it is released over it: OnClick, then clicked(). Every mouse event on it is taken,
// so its parent (the title strip) never starts a drag from it.
// Its align: Qt::AlignRight docks the button to the right end of its parent's contents rectangle,
// full height, next to the buttons docked before it (the right-most stays right-most). Empty: placed
// by its geometry.
class TabcPicSpeedBtn : public TGraphicControl
{
    Q_OBJECT
    Q_PROPERTY(bool popup READ popup WRITE setPopup)

public:
    enum class Edge { None, Raised, Sunken };

    explicit TabcPicSpeedBtn(QWidget *parent = nullptr);

    // Flat: the edge shows only while hovered or pressed. Off, the raised edge shows at rest too.
    bool popup() const { return m_popup; }
    void setPopup(bool popup);

    // The look as painted now.
    Edge edge() const;
    bool isDown() const { return m_down && m_over; }

    QSize sizeHint() const override;

    // What a click on it does: OnClick, then clicked(). Assistive technology's press comes here.
    void Click();

    std::function<void()> OnClick;

signals:
    void clicked();

protected:
    void dockInParent(QWidget *parent) override;
    void captionChanged() override;
    void press(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void setOver(bool over);

    bool m_popup = true;
    bool m_down = false; // left button pressed on the button and not yet released
    bool m_over = false; // pointer over the button
};
