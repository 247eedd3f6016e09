#pragma once

#include "TGraphicControl.h"

#include <functional>

// The title strip: a caption drawn left-aligned right inside a raised 1-pixel bevel, vertically
// centred, on its colour. It never takes the focus. Its mouse events reach the callbacks in strip
// coordinates; while the left button pressed on it is held, every move and the release reach it,
// also outside the window (negative or large X, Y). The second click of a double-click is reported
// as a press. OnCaptureLost tells that the left release will not come (the strip was hidden, the
// window deactivated, or a move shows the left button no longer held), so a drag can end soundly.
// Its align: Qt::AlignTop keeps the strip at the top of its parent, as wide as the parent, at its
// own height. Empty: placed by its geometry.
class TPanel : public TGraphicControl
{
    Q_OBJECT

public:
    static constexpr int BevelWidth = 1;

    explicit TPanel(QWidget *parent = nullptr);

    // True from a left press on the strip until its release or the loss of the capture.
    bool leftHeld() const { return m_leftHeld; }

    std::function<void(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)> OnMouseDown;
    std::function<void(Qt::KeyboardModifiers shift, int x, int y)> OnMouseMove;
    std::function<void(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)> OnMouseUp;
    std::function<void()> OnCaptureLost;

protected:
    void dockInParent(QWidget *parent) override;
    void press(QMouseEvent *event) override;
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void loseCapture();

    bool m_leftHeld = false;
};
