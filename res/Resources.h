#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>

// The images the program ships inside its executable. The pixmap and icon calls need a QGuiApplication.

// The owl: the application's icon, the taskbar's and the tray's.
QIcon MainIcon();

// The bitmaps as stored: 10x10 black on silver, and 16x16 dark blue on magenta.
QImage CheckMarkImage();
QImage BackArrowImage();

// The same bitmaps as they are drawn everywhere: the colour of the bottom-left pixel is transparent.
QPixmap CheckMarkGlyph();
QPixmap BackArrowGlyph();
