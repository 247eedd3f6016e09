#include "WindowReturn.h"

#include "WindowSystem.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

namespace {

// Brings Qt's two views of the active window together again once a hidden window has been shown.
// Qt deactivates the widgets of a window at once when it is hidden, but lets go of the window itself
// only a moment later (its xcb window waits for a focus-in that may follow the focus-out). A window
// shown again within that moment, and focused again, is the focus window all along: Qt then sees no
// change, and its widgets stay inactive: no focus-in reaches them, so a field entered with Tab keeps
// its text unselected. Does nothing where the views agree.
void ResumeActivation(QWidget *window)
{
    if (!window || !window->isWindow() || !window->isVisible() || !window->windowHandle())
        return;
    if (QGuiApplication::focusWindow() == window->windowHandle() && QApplication::activeWindow() != window) {
        // Deprecated since Qt 6.5 for activateWindow(), which would ask the window manager again;
        // only Qt's own view is behind here, and this is the one call that mends that alone.
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        QApplication::setActiveWindow(window);
        QT_WARNING_POP
    }
}

} // namespace

void BringBack(QWidget *window)
{
    if (!window)
        return;
    WindowSystem::PrepareReturn(window);
    if (window->windowState() & Qt::WindowMinimized)
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    if (!window->isVisible())
        window->show();
    window->raise();
    window->activateWindow();
    ResumeActivation(window);
}
