#pragma once

// Mouse events sent through the window, as the window system delivers them, so Qt's own routing
// applies: the implicit grab of a pressed widget, enter and leave, double-clicks. (QTest's widget
// overloads of press and release bypass that routing.) The first event is preceded by the pointer
// entering the window, as the window system reports it; QTest sends no such event itself.

#include <QCoreApplication>
#include <QEnterEvent>
#include <QPoint>
#include <QWidget>
#include <QWindow>
#include <QtTest>

class WindowMouse
{
public:
    explicit WindowMouse(QWidget *topLevel) : m_window(topLevel->windowHandle()) {}

    // Leaves no button held for the next test, whatever the last one did.
    ~WindowMouse()
    {
        for (Qt::MouseButton b : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton})
            if (m_held & b)
                QTest::mouseRelease(m_window, b, {}, m_last);
    }

    void move(QPoint p)
    {
        enter(p);
        m_last = p;
        QTest::mouseMove(m_window, p);
    }
    void press(Qt::MouseButton b, QPoint p)
    {
        enter(p);
        m_last = p;
        m_held |= b;
        QTest::mousePress(m_window, b, {}, p);
    }
    void release(Qt::MouseButton b, QPoint p)
    {
        enter(p);
        m_last = p;
        m_held &= ~Qt::MouseButtons(b);
        QTest::mouseRelease(m_window, b, {}, p);
    }
    // Press, release, press (delivered as a double-click) and release.
    void doubleClick(Qt::MouseButton b, QPoint p)
    {
        enter(p);
        m_last = p;
        QTest::mouseDClick(m_window, b, {}, p);
    }

private:
    void enter(QPoint p)
    {
        if (m_entered)
            return;
        m_entered = true;
        QEnterEvent e(p, p, m_window->mapToGlobal(p));
        QCoreApplication::sendEvent(m_window, &e);
    }

    QWindow *m_window;
    bool m_entered = false;
    Qt::MouseButtons m_held;
    QPoint m_last;
};
