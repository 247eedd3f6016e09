#include "TabcPicSpeedBtn.h"
#include "TitleBarFixtures.h"
#include "WindowMouse.h"

#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QtTest>

#include <optional>

namespace {

using namespace TitleBarFixtures;

QString edgeName(TabcPicSpeedBtn::Edge e)
{
    switch (e) {
    case TabcPicSpeedBtn::Edge::None: return QStringLiteral("none");
    case TabcPicSpeedBtn::Edge::Raised: return QStringLiteral("raised");
    case TabcPicSpeedBtn::Edge::Sunken: return QStringLiteral("sunken");
    }
    return {};
}

// The edge as the pixels show it, read at the middle of each side.
QString paintedEdge(const QImage &img)
{
    const int w = img.width();
    const int h = img.height();
    const QColor top = img.pixelColor(w / 2, 0);
    const QColor left = img.pixelColor(0, h / 2);
    const QColor bottom = img.pixelColor(w / 2, h - 1);
    const QColor right = img.pixelColor(w - 1, h / 2);
    if (top == black && left == black && bottom == black && right == black)
        return QStringLiteral("none");
    if (top == highlight && left == highlight && bottom == shadow && right == shadow)
        return QStringLiteral("raised");
    if (top == shadow && left == shadow && bottom == highlight && right == highlight)
        return QStringLiteral("sunken");
    return QStringLiteral("mixed: top %1 left %2 bottom %3 right %4")
        .arg(top.name(), left.name(), bottom.name(), right.name());
}

// The bounding box of the caption's lime pixels.
QRect captionBox(const QImage &img)
{
    QRect box;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y).green() > 128 && img.pixelColor(x, y).red() < 128)
                box |= QRect(x, y, 1, 1);
    return box;
}

QImage render(QWidget *w)
{
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// A black window with one caption button on it, as on the title strip.
struct Host
{
    Host()
    {
        window.setWindowFlag(Qt::FramelessWindowHint);
        window.setAutoFillBackground(true);
        QPalette pal = window.palette();
        pal.setColor(QPalette::Window, black);
        window.setPalette(pal);
        window.setGeometry(100, 100, 200, 60);
        button = new TabcPicSpeedBtn(&window);
        button->setGeometry(120, 20, 20, 23);
        button->setCaption(QStringLiteral("x"));
        button->setColor(black);
        button->setFontColor(lime);
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(16);
        f.setBold(true);
        button->setFont(f);
        window.show();
        window.activateWindow();
    }

    QPoint in() const { return button->geometry().center(); }
    QPoint out() const { return QPoint(30, 30); }

    QWidget window;
    TabcPicSpeedBtn *button;
};

} // namespace

class FlatButtonTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { UseClassic3DColours(); }

    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }

    void states_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("edge");
        QTest::addColumn<int>("shift");
        QTest::addColumn<int>("clicks");

        QTest::newRow("at rest") << "" << "none" << 0 << 0;
        QTest::newRow("hovered") << "move:in" << "raised" << 0 << 0;
        QTest::newRow("hovered, then left") << "move:in move:out" << "none" << 0 << 0;
        QTest::newRow("left held over it") << "move:in press:L:in" << "sunken" << 1 << 0;
        QTest::newRow("click") << "move:in press:L:in release:L:in" << "raised" << 0 << 1;
        QTest::newRow("held, mouse leaves") << "move:in press:L:in move:out" << "none" << 0 << 0;
        QTest::newRow("held, leaves, comes back")
            << "move:in press:L:in move:out move:in" << "sunken" << 1 << 0;
        QTest::newRow("held, released away")
            << "move:in press:L:in move:out release:L:out" << "none" << 0 << 0;
        QTest::newRow("held, away and back, released over it")
            << "move:in press:L:in move:out move:in release:L:in" << "raised" << 0 << 1;
        QTest::newRow("right held") << "move:in press:R:in" << "raised" << 0 << 0;
        QTest::newRow("right click") << "move:in press:R:in release:R:in" << "raised" << 0 << 0;
        QTest::newRow("middle click") << "move:in press:M:in release:M:in" << "raised" << 0 << 0;
        QTest::newRow("pressed beside it, released over it")
            << "move:out press:L:out move:in release:L:in" << "raised" << 0 << 0;
        QTest::newRow("double-click is two clicks") << "move:in dclick:L:in" << "raised" << 0 << 2;
        QTest::newRow("left released while right still held")
            << "move:in press:L:in press:R:in release:L:in" << "raised" << 0 << 1;
    }

    void states()
    {
        QFETCH(QString, script);
        QFETCH(QString, edge);
        QFETCH(int, shift);
        QFETCH(int, clicks);

        Host host;
        QVERIFY(QTest::qWaitForWindowActive(&host.window));
        const QRect restBox = captionBox(render(host.button));
        QVERIFY(!restBox.isEmpty());

        int onClick = 0;
        host.button->OnClick = [&] { ++onClick; };
        QSignalSpy spy(host.button, &TabcPicSpeedBtn::clicked);
        WindowMouse mouse(&host.window);
        std::optional<QImage> seen;
        for (const QString &step : script.split(u' ', Qt::SkipEmptyParts)) {
            const QStringList part = step.split(u':');
            const QPoint at = part.last() == u"in" ? host.in() : host.out();
            const Qt::MouseButton b = part.size() < 3 ? Qt::NoButton
                : part[1] == u"L"                     ? Qt::LeftButton
                : part[1] == u"R"                     ? Qt::RightButton
                                                      : Qt::MiddleButton;
            if (part[0] == u"move")
                mouse.move(at);
            else if (part[0] == u"press")
                mouse.press(b, at);
            else if (part[0] == u"release")
                mouse.release(b, at);
            else if (part[0] == u"dclick")
                mouse.doubleClick(b, at);
            else
                QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        }
        const QImage img = render(host.button);
        QCOMPARE(paintedEdge(img), edge);
        QCOMPARE(edgeName(host.button->edge()), edge);
        const QRect box = captionBox(img);
        QCOMPARE(box.size(), restBox.size());
        QCOMPARE(box.topLeft() - restBox.topLeft(), QPoint(shift, shift));
        QCOMPARE(spy.count(), clicks);
        QCOMPARE(onClick, clicks);
    }

    // The look is settled before the handler runs, so a handler that opens a modal window (or
    // throws) never finds the button painted down.
    void handlerSeesButtonUp()
    {
        Host host;
        QVERIFY(QTest::qWaitForWindowActive(&host.window));
        QString edgeDuringClick;
        host.button->OnClick = [&] { edgeDuringClick = paintedEdge(render(host.button)); };
        WindowMouse mouse(&host.window);
        mouse.move(host.in());
        mouse.press(Qt::LeftButton, host.in());
        mouse.release(Qt::LeftButton, host.in());
        QCOMPARE(edgeDuringClick, QStringLiteral("raised"));
    }

    void neverTakesFocus()
    {
        Host host;
        auto *other = new QWidget(&host.window);
        other->setFocusPolicy(Qt::StrongFocus);
        other->setGeometry(0, 0, 10, 10);
        other->show();
        QVERIFY(QTest::qWaitForWindowActive(&host.window));
        other->setFocus();
        QCOMPARE(QApplication::focusWidget(), other);
        WindowMouse mouse(&host.window);
        mouse.move(host.in());
        mouse.press(Qt::LeftButton, host.in());
        mouse.release(Qt::LeftButton, host.in());
        QCOMPARE(QApplication::focusWidget(), other);
        QCOMPARE(host.button->focusPolicy(), Qt::NoFocus);
    }

    // Without the popup (flat) setting the raised edge shows at rest too.
    void notFlatShowsEdgeAtRest()
    {
        Host host;
        host.button->setPopup(false);
        QVERIFY(QTest::qWaitForWindowActive(&host.window));
        QCOMPARE(paintedEdge(render(host.button)), QStringLiteral("raised"));
    }

    // Docked to the right end of the parent's inner area, in their order from the right, full height.
    void docksRight()
    {
        QWidget strip;
        strip.setContentsMargins(1, 1, 1, 1);
        strip.resize(570, 25);
        TabcPicSpeedBtn *buttons[3];
        for (int i = 0; i < 3; ++i) {
            buttons[i] = new TabcPicSpeedBtn(&strip);
            buttons[i]->setGeometry(549 - 20 * i, 1, 20, 23);
            buttons[i]->setAlign(Qt::AlignRight);
        }
        strip.show();
        QCOMPARE(buttons[0]->geometry(), QRect(549, 1, 20, 23));
        QCOMPARE(buttons[1]->geometry(), QRect(529, 1, 20, 23));
        QCOMPARE(buttons[2]->geometry(), QRect(509, 1, 20, 23));
        strip.resize(600, 31);
        QTRY_COMPARE(buttons[0]->geometry(), QRect(579, 1, 20, 29));
        QCOMPARE(buttons[2]->geometry(), QRect(539, 1, 20, 29));
    }
};

QTEST_MAIN(FlatButtonTest)
#include "tst_flatbutton.moc"
