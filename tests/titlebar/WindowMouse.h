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
            if (m_held & b) {
                expectOutside(m_last);
                QTest::mouseRelease(m_window, b, {}, m_last);
            }
    }

    void move(QPoint p)
    {
        enter(p);
        expectOutside(p);
        m_last = p;
        QTest::mouseMove(m_window, p);
    }
    void press(Qt::MouseButton b, QPoint p)
    {
        enter(p);
        expectOutside(p);
        m_last = p;
        m_held |= b;
        QTest::mousePress(m_window, b, {}, p);
    }
    void release(Qt::MouseButton b, QPoint p)
    {
        enter(p);
        expectOutside(p);
        m_last = p;
        m_held &= ~Qt::MouseButtons(b);
        QTest::mouseRelease(m_window, b, {}, p);
    }
    // Press, release, press (delivered as a double-click) and release.
    void doubleClick(Qt::MouseButton b, QPoint p)
    {
        enter(p);
        expectOutside(p);
        m_last = p;
        QTest::mouseDClick(m_window, b, {}, p);
    }

private:
    // QTest warns of a point right of or below the window; while a button is held the window system
    // delivers exactly such points to the window holding the grab, so the warning is expected.
    void expectOutside(QPoint p)
    {
        const QSize size = m_window->geometry().size();
        if (p.x() >= size.width() || p.y() >= size.height())
            QTest::ignoreMessage(QtWarningMsg,
                                 qPrintable(QStringLiteral("Mouse event at %1, %2 occurs outside target "
                                                           "window (%3x%4).")
                                                .arg(p.x())
                                                .arg(p.y())
                                                .arg(size.width())
                                                .arg(size.height())));
    }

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
