/*
 * Calls TitleBarDrag directly, without mouse events or a strip, so that unusual orders of calls
 * can be tried too. run turns a short text script into calls on the drag, and the screen recorder
 * logs the contexts and outlines that result. The tests compare that log with the window's
 * position, where a completed drag shows as release point less press point. The recorder is built
 * first and the drag last, so both the recorder and the window are still there when the drag is
 * destroyed.
 */
#include "RecordingScreenDC.h"
#include "TitleBarDrag.h"
#include "TitleBarFixtures.h"

#include <QtTest>

namespace {

using namespace TitleBarFixtures;

Qt::MouseButton buttonOf(const QString &name)
{
    return name == u"L" ? Qt::LeftButton : name == u"R" ? Qt::RightButton : Qt::MiddleButton;
}

// Runs "down L 100 10, move 130 20, up L 160 40, lost" against the drag.
void run(TitleBarDrag &drag, const QString &script)
{
    for (const QString &step : script.split(u',', Qt::SkipEmptyParts)) {
        // The step after a comma begins with a blank. Without SkipEmptyParts w[0] would then be
        // empty and match no step.
        const QStringList w = step.split(u' ', Qt::SkipEmptyParts);
        if (w[0] == u"down")
            drag.MouseDown(buttonOf(w[1]), {}, w[2].toInt(), w[3].toInt());
        else if (w[0] == u"move")
            drag.MouseMove({}, w[1].toInt(), w[2].toInt());
        else if (w[0] == u"up")
            drag.MouseUp(buttonOf(w[1]), {}, w[2].toInt(), w[3].toInt());
        else if (w[0] == u"lost")
            drag.CaptureLost();
        else
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
    }
}

// The log entry expected for an outline at this corner: with a window of 570 by 132, rect(200,
// 150) gives "draw 200,150,770,282".
QString rect(int left, int top)
{
    return QStringLiteral("draw %1,%2,%3,%4")
        .arg(left)
        .arg(top)
        .arg(left + size.width())
        .arg(top + size.height());
}

} // namespace

class TitleBarDragTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }

    // Every order of events leaves the books balanced: each context given back once and never used
    // after, no outline left on the screen, the window moved only by a completed left drag.
    void balanced_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QPoint>("moved");
        // One context for each left press, even for a press that comes before the previous
        // release.
        QTest::addColumn<int>("contexts");

        QTest::newRow("plain drag") << "down L 100 10, move 130 20, move 160 40, up L 160 40"
                                    << QPoint(60, 30) << 1;
        QTest::newRow("release point, not the last move, decides")
            << "down L 100 10, move 130 20, up L 160 40" << QPoint(60, 30) << 1;
        QTest::newRow("press and release at one point") << "down L 100 10, up L 100 10" << QPoint() << 1;
        QTest::newRow("away and back to the press point")
            << "down L 100 10, move 400 -90, move 100 10, up L 100 10" << QPoint() << 1;
        QTest::newRow("released at the screen's left edge, pressed at 300")
            << "down L 300 10, move -250 10, up L -200 10" << QPoint(-500, 0) << 1;
        QTest::newRow("outside the window, far right and below")
            << "down L 100 10, move 900 700, up L 1000 800" << QPoint(900, 790) << 1;
        QTest::newRow("right press and release") << "down R 100 10, move 150 20, up R 150 20" << QPoint() << 0;
        QTest::newRow("middle press and release") << "down M 100 10, move 150 20, up M 150 20" << QPoint() << 0;
        // The right release ends the drag, so the later move and left release find none open;
        // otherwise the window would move by 70,30.
        QTest::newRow("right release mid-drag cancels")
            << "down L 100 10, move 150 30, up R 150 30, move 170 40, up L 170 40" << QPoint() << 1;
        QTest::newRow("middle release mid-drag cancels")
            << "down L 100 10, move 150 30, up M 150 30, up L 170 40" << QPoint() << 1;
        QTest::newRow("right press mid-drag changes nothing")
            << "down L 100 10, move 150 30, down R 150 30, up L 170 40" << QPoint(70, 30) << 1;
        QTest::newRow("lost capture cancels") << "down L 100 10, move 150 30, lost, up L 170 40" << QPoint() << 1;
        QTest::newRow("lost capture while idle") << "lost, move 10 10" << QPoint() << 0;
        QTest::newRow("double-click: two presses") << "down L 100 10, up L 100 10, down L 100 10, up L 100 10"
                                                    << QPoint() << 2;
        // 140,30 less the second press at 120,20 gives 20,10; measured from the first press it
        // would be 40,20.
        QTest::newRow("second press before a release: fresh drag from there")
            << "down L 100 10, move 120 20, down L 120 20, move 140 30, up L 140 30" << QPoint(20, 10) << 2;
        QTest::newRow("release without press") << "up L 50 5" << QPoint() << 0;
        QTest::newRow("moves while idle") << "move 10 10, move -5 300" << QPoint() << 0;
        // The offsets add up: 10,10 and then 5,-5 make 15,5.
        QTest::newRow("two drags in a row") << "down L 10 10, up L 20 20, down L 10 10, up L 15 5"
                                             << QPoint(15, 5) << 2;
    }

    void balanced()
    {
        QFETCH(QString, script);
        QFETCH(QPoint, moved);
        QFETCH(int, contexts);

        RecordingScreenDC screen;
        Window window;
        {
            TitleBarDrag drag(&window.widget);
            run(drag, script);
            // Checked while the drag still exists, because its destructor ends an open drag and
            // would hide one the script left behind.
            QVERIFY2(!drag.Dragging, "a finished script leaves no drag open");
            QCOMPARE(drag.ScreenDC, nullptr);
        }
        QCOMPARE(window.widget.pos(), home + moved);
        QCOMPARE(screen.taken, contexts);
        QCOMPARE(screen.givenBack, contexts);
        QCOMPARE(screen.misuse, QStringList());
        QVERIFY2(!screen.outlineShown(), qPrintable(screen.calls.join(u"; ")));
        // Drawing an outline a second time removes it, so the total must be even. The plain drag
        // makes 6: one at the press, two for each of its two moves, one at the release.
        QCOMPARE(screen.draws % 2, 0);
    }

    // The outline: the window's size, moved with the mouse, drawn over the old one first; the
    // window stays put until the release, which removes the outline before the window moves.
    void outlineFollowsTheMouse()
    {
        RecordingScreenDC screen;
        Window window;
        TitleBarDrag drag(&window.widget);
        QStringList atCall;
        run(drag, "down L 100 10, move 130 20, move -200 -300");
        QCOMPARE(window.widget.pos(), home);
        // The press takes the context and outlines the window where it stands. Each move draws the
        // old rectangle again, then the new one, so just one outline is left standing.
        QCOMPARE(screen.calls,
                 QStringList({"get", rect(200, 150), rect(200, 150), rect(230, 160), rect(230, 160),
                              rect(-100, -160)}));
        QCOMPARE(drag.DragRect, (TRect{-100, -160, 470, -28}));
        QCOMPARE(drag.MouseX, -200);
        QCOMPARE(drag.MouseY, -300);
        QCOMPARE(drag.StartX, 100);
        QCOMPARE(drag.StartY, 10);
        QVERIFY(drag.Dragging);

        screen.clearLog();
        // Notes where the window stands at each screen call, an order the log alone cannot show.
        screen.onCall = [&] { atCall << QStringLiteral("%1,%2").arg(window.widget.x()).arg(window.widget.y()); };
        run(drag, "up L 160 40");
        QCOMPARE(screen.calls, QStringList({rect(-100, -160), "release"}));
        // The outline is removed with the window still at 200,150; the context is given back only
        // after the move to 260,180.
        QCOMPARE(atCall, QStringList({"200,150", "260,180"}));
        QCOMPARE(window.widget.pos(), QPoint(260, 180));
    }

    // A drag still open when its owner goes away (the window closes mid-drag) is ended soundly.
    void destroyedMidDrag()
    {
        RecordingScreenDC screen;
        Window window;
        {
            TitleBarDrag drag(&window.widget);
            // The script has no release, so the destructor runs with an outline standing at
            // 250,170 and must remove it without applying the offset of 50,20.
            run(drag, "down L 100 10, move 150 30");
        }
        QCOMPARE(screen.givenBack, 1);
        QVERIFY(!screen.outlineShown());
        QCOMPARE(window.widget.pos(), home);
    }
};

QTEST_MAIN(TitleBarDragTest)
#include "tst_titlebardrag.moc"
