#include "TPanel.h"
#include "TitleBarFixtures.h"
#include "WindowMouse.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QtTest>

namespace {

using namespace TitleBarFixtures;

bool isCaption(const QColor &c)
{
    return c != black && c != highlight && c != shadow;
}

QFont titleFont(int pixels)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(pixels);
    f.setBold(true);
    f.setItalic(true);
    return f;
}

TPanel *makeStrip(QWidget *parent, int fontPixels)
{
    auto *strip = new TPanel(parent);
    strip->setGeometry(0, 0, 570, 25);
    strip->setCaption(QStringLiteral("Morvik 1.01"));
    strip->setColor(black);
    strip->setFontColor(lime);
    strip->setFont(titleFont(fontPixels));
    return strip;
}

} // namespace

class TitleStripTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { UseClassic3DColours(); }

    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }

    void look_data()
    {
        QTest::addColumn<int>("fontPixels");
        QTest::newRow("title font, 13 pixels") << 13;
        // Taller than the strip: the caption is cut at the bevel, which stays whole.
        QTest::newRow("oversized font") << 40;
    }

    void look()
    {
        QFETCH(int, fontPixels);
        QWidget window;
        TPanel *strip = makeStrip(&window, fontPixels);
        const QImage img = strip->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const int w = img.width();
        const int h = img.height();
        QCOMPARE(QSize(w, h), QSize(570, 25));

        // The raised bevel: highlight along the top and left, shadow along the bottom and right,
        // the shadow taking the two far corners.
        for (int x = 0; x < w - 1; ++x)
            QCOMPARE(img.pixelColor(x, 0), highlight);
        for (int y = 0; y < h - 1; ++y)
            QCOMPARE(img.pixelColor(0, y), highlight);
        for (int x = 0; x < w; ++x)
            QCOMPARE(img.pixelColor(x, h - 1), shadow);
        for (int y = 0; y < h; ++y)
            QCOMPARE(img.pixelColor(w - 1, y), shadow);

        // Inside: black with the caption, which starts right inside the bevel.
        QRect caption;
        for (int y = 1; y < h - 1; ++y)
            for (int x = 1; x < w - 1; ++x) {
                const QColor c = img.pixelColor(x, y);
                if (isCaption(c))
                    caption |= QRect(x, y, 1, 1);
                else
                    QCOMPARE(c, black);
            }
        QVERIFY(!caption.isEmpty());
        const QFontMetrics fm(titleFont(fontPixels));
        const int bearing = std::max(0, fm.leftBearing(u'M'));
        QVERIFY2(caption.left() >= 1 && caption.left() <= 2 + bearing,
                 qPrintable(QStringLiteral("caption starts at x %1").arg(caption.left())));
        QCOMPARE(img.pixelColor(560, h / 2), black);

        if (fontPixels == 13) {
            // Vertically centred: the line box in the middle of the 23 inner rows, so the capitals
            // stand on the baseline that gives.
            const int baseline = 1 + (23 - fm.height()) / 2 + fm.ascent();
            QVERIFY2(std::abs(caption.bottom() - (baseline - 1)) <= 1,
                     qPrintable(QStringLiteral("bottom %1, baseline %2").arg(caption.bottom()).arg(baseline)));
            QVERIFY2(std::abs(caption.top() - (baseline - fm.capHeight())) <= 1,
                     qPrintable(QStringLiteral("top %1, cap line %2")
                                    .arg(caption.top())
                                    .arg(baseline - fm.capHeight())));
        }
    }

    // Docked at the top: as wide as its window, whatever the window's width.
    void alignedTop()
    {
        QWidget window;
        window.resize(570, 132);
        TPanel *strip = makeStrip(&window, 13);
        strip->setGeometry(10, 40, 100, 25);
        strip->setAlign(Qt::AlignTop);
        QCOMPARE(strip->geometry(), QRect(0, 0, 570, 25));
        QCOMPARE(strip->contentsRect(), QRect(1, 1, 568, 23));
        window.show();
        window.resize(640, 132);
        QTRY_COMPARE(strip->geometry(), QRect(0, 0, 640, 25));
    }

    // A click on the strip leaves the keyboard focus where it was.
    void neverTakesFocus()
    {
        QWidget window;
        window.setGeometry(100, 100, 570, 132);
        TPanel *strip = makeStrip(&window, 13);
        auto *field = new QWidget(&window);
        field->setFocusPolicy(Qt::StrongFocus);
        field->setGeometry(480, 40, 33, 28);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        field->setFocus();
        {
            WindowMouse mouse(&window);
            mouse.move(QPoint(100, 10));
            mouse.press(Qt::LeftButton, QPoint(100, 10));
            mouse.release(Qt::LeftButton, QPoint(100, 10));
        }
        QCOMPARE(QApplication::focusWidget(), field);
        QCOMPARE(strip->focusPolicy(), Qt::NoFocus);
    }

    // The callbacks get the button, the shift state and strip coordinates; the double-click's
    // second press comes as a press.
    void reportsMouseEvents()
    {
        QWidget window;
        window.setGeometry(100, 100, 570, 132);
        TPanel *strip = makeStrip(&window, 13);
        strip->move(0, 0);
        QStringList seen;
        strip->OnMouseDown = [&](Qt::MouseButton b, Qt::KeyboardModifiers, int x, int y) {
            seen << QStringLiteral("down %1 %2,%3").arg(int(b)).arg(x).arg(y);
        };
        strip->OnMouseUp = [&](Qt::MouseButton b, Qt::KeyboardModifiers, int x, int y) {
            seen << QStringLiteral("up %1 %2,%3").arg(int(b)).arg(x).arg(y);
        };
        strip->OnMouseMove = [&](Qt::KeyboardModifiers, int x, int y) {
            seen << QStringLiteral("move %1,%2").arg(x).arg(y);
        };
        strip->OnCaptureLost = [&] { seen << QStringLiteral("lost"); };
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        {
            WindowMouse mouse(&window);
            // Points no other test uses: Qt drops a move to where the pointer already is.
            mouse.move(QPoint(123, 9));
            mouse.press(Qt::LeftButton, QPoint(123, 9));
            mouse.move(QPoint(-40, -7));
            mouse.release(Qt::LeftButton, QPoint(-40, -7));
            mouse.doubleClick(Qt::LeftButton, QPoint(50, 12));
            mouse.press(Qt::RightButton, QPoint(60, 12));
            mouse.release(Qt::RightButton, QPoint(60, 12));
        }
        QCOMPARE(seen, QStringList({"move 123,9", "down 1 123,9", "move -40,-7", "up 1 -40,-7",
                                    "move 50,12", "down 1 50,12", "up 1 50,12", "down 1 50,12",
                                    "up 1 50,12", "move 60,12", "down 2 60,12", "up 2 60,12"}));
    }
};

QTEST_MAIN(TitleStripTest)
#include "tst_titlestrip.moc"
