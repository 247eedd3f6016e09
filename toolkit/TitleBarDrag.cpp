#include "TitleBarDrag.h"

#include <QWidget>

TitleBarDrag::TitleBarDrag(QWidget *window) : m_window(window) {}

TitleBarDrag::~TitleBarDrag()
{
    Cancel();
}

TRect TitleBarDrag::windowRect() const
{
    const QRect g = m_window->frameGeometry();
    return {g.x(), g.y(), g.x() + g.width(), g.y() + g.height()};
}

void TitleBarDrag::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, int X, int Y)
{
    if (button != Qt::LeftButton)
        return;
    // A press while a drag is open (its release was lost): end that one first, so its context and
    // outline do not leak.
    Cancel();
    ScreenDC = GetScreenDC();
    MouseX = X;
    MouseY = Y;
    StartX = X;
    StartY = Y;
    DragRect = windowRect();
    DrawFocusRect(ScreenDC, DragRect);
    Dragging = true;
}

void TitleBarDrag::MouseMove(Qt::KeyboardModifiers, int X, int Y)
{
    if (!Dragging)
        return;
    MouseX = X;
    MouseY = Y;
    DrawFocusRect(ScreenDC, DragRect);
    const TRect w = windowRect();
    DragRect = {w.Left + MouseX - StartX, w.Top + MouseY - StartY, w.Right + MouseX - StartX,
                w.Bottom + MouseY - StartY};
    DrawFocusRect(ScreenDC, DragRect);
}

void TitleBarDrag::MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers, int X, int Y)
{
    if (!Dragging)
        return;
    if (button != Qt::LeftButton) {
        Cancel();
        return;
    }
    DrawFocusRect(ScreenDC, DragRect);
    const QPoint from = m_window->pos();
    // One move to the final place: setting left and then top as two moves would show the window
    // for a moment at a place the user never chose.
    m_window->move(from.x() + X - StartX, from.y() + Y - StartY);
    endDrag();
}

void TitleBarDrag::CaptureLost()
{
    Cancel();
}

void TitleBarDrag::Cancel()
{
    if (!Dragging)
        return;
    DrawFocusRect(ScreenDC, DragRect);
    endDrag();
}

void TitleBarDrag::endDrag()
{
    ScreenDCHandle dc = ScreenDC;
    // Cleared before the call, so the handle can never be given back twice.
    ScreenDC = nullptr;
    ReleaseScreenDC(dc);
    Dragging = false;
}
