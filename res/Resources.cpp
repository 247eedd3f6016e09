#include "Resources.h"

#include <QColor>
#include <QtGlobal>

namespace {

QImage load(const char *path)
{
    QImage image(QString::fromLatin1(path));
    // The images are compiled in, so a null one is a broken build: stop rather than draw nothing.
    if (image.isNull())
        qFatal("Resource %s is missing from the executable", path);
    return image;
}

QPixmap withTransparentBottomLeft(const QImage &bitmap)
{
    QImage image = bitmap.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = image.pixel(0, image.height() - 1);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (line[x] == key)
                line[x] = qRgba(0, 0, 0, 0);
        }
    }
    return QPixmap::fromImage(image);
}

} // namespace

QIcon MainIcon()
{
    // A single 32x32 image: smaller sizes are scaled from it wherever they are drawn.
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(load(":/morvik/mainicon.png")));
    return icon;
}

QImage CheckMarkImage()
{
    return load(":/morvik/checkmark.bmp");
}

QImage BackArrowImage()
{
    return load(":/morvik/backarrow.bmp");
}

QPixmap CheckMarkGlyph()
{
    return withTransparentBottomLeft(CheckMarkImage());
}

QPixmap BackArrowGlyph()
{
    return withTransparentBottomLeft(BackArrowImage());
}
