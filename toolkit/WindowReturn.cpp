#include "WindowReturn.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

void ResumeActivation(QWidget *window)
{
    if (!window || !window->isWindow() || !window->isVisible() || !window->windowHandle())
        return;
    if (QGuiApplication::focusWindow() == window->windowHandle() && QApplication::activeWindow() != window)
        QApplication::setActiveWindow(window);
}
