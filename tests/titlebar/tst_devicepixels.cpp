#include "DevicePixels.h"
#include "OutlineOverlay.h"
#include "ScreenDC.h"

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QtTest>

#include <algorithm>
#include <cmath>

// Device pixels of monitors at any scale: the mapping about each monitor's own corner, the windows
// that cover a line of device pixels, and the overlay outline drawn one device pixel thick at the
// scale this test runs at (QT_SCALE_FACTOR, set by CTest).
class DevicePixelsTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(
            "^(?!This plugin does not support raise\\(\\)$)")));
    }
    // A removed outline's windows stay for reuse until the event loop runs.
    void cleanup()
    {
        const auto shown = [] {
            const QWidgetList all = QApplication::topLevelWidgets();
            return std::any_of(all.cbegin(), all.cend(),
                               [](QWidget *w) { return qobject_cast<OutlineEdge *>(w) && w->isVisible(); });
        };
        QTRY_VERIFY(!shown());
    }

    void mapping_data()
    {
        QTest::addColumn<QPoint>("origin");
        QTest::addColumn<qreal>("factor");
        QTest::addColumn<QRect>("logical");
        QTest::addColumn<QRect>("device");
        QTest::newRow("1") << QPoint(0, 0) << 1.0 << QRect(995, 446, 570, 132) << QRect(995, 446, 570, 132);
        QTest::newRow("2 at 0") << QPoint(0, 0) << 2.0 << QRect(10, 20, 570, 132) << QRect(20, 40, 1140, 264);
        QTest::newRow("2 about its corner") << QPoint(1280, 0) << 2.0 << QRect(1290, 20, 570, 132)
                                            << QRect(1300, 40, 1140, 264);
        QTest::newRow("2 left of its corner") << QPoint(1280, 0) << 2.0 << QRect(1000, 100, 570, 132)
                                              << QRect(720, 200, 1140, 264);
        QTest::newRow("1.5 about its corner") << QPoint(1280, 0) << 1.5 << QRect(1290, 20, 570, 132)
                                              << QRect(1295, 30, 855, 198);
        QTest::newRow("1.5, halves rounded up") << QPoint(0, 0) << 1.5 << QRect(11, 11, 3, 3)
                                                << QRect(17, 17, 5, 5);
    }
    void mapping()
    {
        QFETCH(QPoint, origin);
        QFETCH(qreal, factor);
        QFETCH(QRect, logical);
        QFETCH(QRect, device);
        QCOMPARE((ScreenMapping{origin, factor}.toDevice(logical)), device);
    }

    // A window over a line of device pixels: it covers the line, and reaches past it on any side
    // by less than one logical pixel and the rounding's one device pixel.
    void covering_data()
    {
        QTest::addColumn<QPoint>("origin");
        QTest::addColumn<qreal>("factor");
        QTest::addColumn<QRect>("line");
        for (qreal f : {1.0, 1.5, 2.0})
            for (QPoint o : {QPoint(0, 0), QPoint(1280, 0)})
                for (QRect line : {QRect(o.x() + 20, 40, 1140, 1), QRect(o.x() + 21, 41, 1, 262),
                                   QRect(o.x() + 1159, 303, 1, 1), QRect(o.x() - 7, 5, 30, 1)})
                    QTest::addRow("%g at %d, line %d,%d %dx%d", f, o.x(), line.x(), line.y(), line.width(),
                                  line.height())
                        << o << f << line;
    }
    void covering()
    {
        QFETCH(QPoint, origin);
        QFETCH(qreal, factor);
        QFETCH(QRect, line);
        const ScreenMapping m{origin, factor};
        const QRect w = m.coveringLogical(line);
        QVERIFY2(m.toDevice(w).contains(line), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(w.x()).arg(w.y())
                                                              .arg(w.width()).arg(w.height())));
        const int most = int(std::ceil(factor));
        const QRect d = m.toDevice(w);
        QVERIFY(line.left() - d.left() <= most);
        QVERIFY(line.top() - d.top() <= most);
        QVERIFY(d.right() - line.right() <= most);
        QVERIFY(d.bottom() - line.bottom() <= most);
    }

    // The overlay's outline at this scale: exactly the device border of the window's rectangle,
    // dots on the device pixels whose x + y is even, nothing else painted.
    void overlayOneDevicePixelThick_data()
    {
        QTest::addColumn<TRect>("r");
        QTest::newRow("window size") << TRect{200, 150, 770, 282};
        QTest::newRow("odd corner") << TRect{11, 21, 581, 153};
        QTest::newRow("small") << TRect{5, 5, 9, 8};
    }
    void overlayOneDevicePixelThick()
    {
        QFETCH(TRect, r);
        const qreal f = QGuiApplication::primaryScreen()->devicePixelRatio();
        QCOMPARE(f, qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble());
        const TRect d = ToDevicePixels(r);
        QCOMPARE(d.Width(), qRound(r.Width() * f));
        const QRect box(d.Left, d.Top, d.Width(), d.Height());
        const QRegion border = QRegion(box).subtracted(QRegion(box.adjusted(1, 1, -1, -1)));

        ScreenDCHandle dc = OverlayScreenDC().acquire();
        DrawFocusRect(dc, r);
        QRegion painted;
        int windows = 0;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *e = qobject_cast<OutlineEdge *>(w);
            if (!e || !e->isVisible())
                continue;
            ++windows;
            const QImage img = e->grab().toImage().convertToFormat(QImage::Format_ARGB32);
            const QPoint origin = ScreenMapping{QPoint(), f}.toDevice(e->geometry()).topLeft();
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x) {
                    const QPoint at = origin + QPoint(x, y);
                    const QColor c = img.pixelColor(x, y);
                    if (c.alpha() == 0)
                        continue;
                    QVERIFY2(border.contains(at), qPrintable(QStringLiteral("painted off the border at %1,%2")
                                                                 .arg(at.x()).arg(at.y())));
                    const bool dot = ((at.x() + at.y()) & 1) == 0;
                    QCOMPARE(c, dot ? QColor(Qt::white) : QColor(Qt::black));
                    painted += QRect(at, QSize(1, 1));
                }
        }
        QCOMPARE(windows, 4);
        QCOMPARE(painted.xored(border), QRegion());
        DrawFocusRect(dc, r);
        ReleaseScreenDC(dc);
    }
};

QTEST_MAIN(DevicePixelsTest)
#include "tst_devicepixels.moc"
