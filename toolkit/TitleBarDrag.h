#pragma once

#include "ScreenDC.h"

#include <Qt>

class QWidget;

// The move of a frameless window by its title strip: a dotted outline of the window follows the
// mouse while the left button is held, and the window jumps to it at the left release. The window
// itself does not move during the drag. The fields are the drag's state, zero or false when idle.
//
// The sound ends the plain algorithm leaves open: a right or middle release, or the loss of the
// capture, cancels a drag (outline removed, context given back, window not moved); a left press
// while a drag is still open ends that drag the same way before it starts the new one. Every
// context taken is given back exactly once, and no outline is left behind.
class TitleBarDrag
{
public:
    explicit TitleBarDrag(QWidget *window);
    ~TitleBarDrag();
    TitleBarDrag(const TitleBarDrag &) = delete;
    TitleBarDrag &operator=(const TitleBarDrag &) = delete;

    // In title-strip coordinates, which with the strip at the window's top-left corner and no frame
    // are offsets from the window's top-left corner.
    void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y);
    void MouseMove(Qt::KeyboardModifiers shift, int X, int Y);
    void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y);
    void CaptureLost();
    // Ends an open drag without moving the window; nothing when idle.
    void Cancel();

    int StartX = 0;
    int StartY = 0;
    int MouseX = 0;
    int MouseY = 0;
    ScreenDCHandle ScreenDC = nullptr;
    TRect DragRect;
    bool Dragging = false;

private:
    TRect windowRect() const;
    void endDrag();

    QWidget *m_window;
};
