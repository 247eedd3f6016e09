#pragma once

// What several title-bar tests set up alike: the classic 3-D colours, and a window of the main
// window's shape for the drag.

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QWidget>

namespace TitleBarFixtures {

const QColor black(0, 0, 0);
const QColor lime(0, 255, 0);
// The classic 3-D highlight and 3-D shadow, distinct from each other, the face and the caption.
const QColor highlight(255, 255, 255);
const QColor shadow(128, 128, 128);

inline void UseClassic3DColours()
{
    QPalette pal = QApplication::palette();
    pal.setColor(QPalette::Light, highlight);
    pal.setColor(QPalette::Dark, shadow);
    QApplication::setPalette(pal);
}

const QPoint home(200, 150);
const QSize size(570, 132);

// The main window's shape: frameless, 570 x 132, not moved by anything but the drag.
struct Window
{
    Window()
    {
        widget.setWindowFlag(Qt::FramelessWindowHint);
        widget.setGeometry(QRect(home, size));
        widget.show();
    }
    QWidget widget;
};

} // namespace TitleBarFixtures
