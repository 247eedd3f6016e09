/*
 * Sends mouse events through a window and checks what becomes of them: a left press on the bare
 * strip opens a drag, a press on a caption button or with another mouse button does not, and
 * losing the mouse ends the drag with the window unmoved. Events travel from the window to the
 * strip and through its callbacks into TitleBarDrag. Each test sets up the screen recorder before
 * the Form, waits until the window is active, then plays the mouse. Results are read from the
 * drag's fields, the window's position and the recorder's counts.
 */
#include "RecordingScreenDC.h"
#include "TPanel.h"
#include "TabcPicSpeedBtn.h"
#include "TitleBarDrag.h"
#include "TitleBarFixtures.h"
#include "WindowMouse.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

using namespace TitleBarFixtures;

} // namespace

// The strip, its caption buttons and the drag wired together as the main window wires them, driven
// by mouse events through the window.
class TitleStripDragTest : public QObject
{
    Q_OBJECT

    struct Form
    {
        // drag is the last member, so it is built after the window it points at and destroyed
        // before it.
        Form() : drag(&window.widget)
        {
            strip = new TPanel(&window.widget);
            strip->setGeometry(0, 0, 570, 25);
            strip->setAlign(Qt::AlignTop);
            for (int i = 0; i < 3; ++i) {
                buttons[i] = new TabcPicSpeedBtn(strip);
                // Button 0 is the rightmost: x runs 549, 529, 509, so with a width of 20 it covers
                // 549 to 568 and leaves the strip's last pixel column free. The points used in the
                // tests depend on these places.
                buttons[i]->setGeometry(549 - 20 * i, 1, 20, 23);
                buttons[i]->setAlign(Qt::AlignRight);
                buttons[i]->show();
            }
            strip->show();
            strip->OnMouseDown = [this](Qt::MouseButton b, Qt::KeyboardModifiers s, int x, int y) {
                drag.MouseDown(b, s, x, y);
            };
            strip->OnMouseMove = [this](Qt::KeyboardModifiers s, int x, int y) { drag.MouseMove(s, x, y); };
            strip->OnMouseUp = [this](Qt::MouseButton b, Qt::KeyboardModifiers s, int x, int y) {
                drag.MouseUp(b, s, x, y);
            };
            // Without this the drag would stay open when the strip loses the mouse, since no
            // MouseUp arrives then.
            strip->OnCaptureLost = [this] { drag.CaptureLost(); };
            window.widget.activateWindow();
        }
        Window window;
        TPanel *strip;
        TabcPicSpeedBtn *buttons[3];
        TitleBarDrag drag;
    };

private slots:
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }

    // Moves and the release outside the window still reach the strip, with coordinates past its
    // edges, and over a caption button too.
    void dragOutsideTheWindow()
    {
        RecordingScreenDC screen;
        Form form;
        QVERIFY(QTest::qWaitForWindowActive(&form.window.widget));
        {
            WindowMouse mouse(&form.window.widget);
            mouse.move(QPoint(100, 10));
            mouse.press(Qt::LeftButton, QPoint(100, 10));
            mouse.move(QPoint(-50, -20));
            QCOMPARE(form.drag.MouseX, -50);
            QCOMPARE(form.drag.MouseY, -20);
            mouse.move(QPoint(900, 400));
            mouse.move(QPoint(530, 12)); // over "-"
            QCOMPARE(form.drag.MouseX, 530);
            // The strip took the press, so the moves keep going to it; the button under the
            // pointer must not react.
            QVERIFY(!form.buttons[1]->isDown());
            mouse.release(Qt::LeftButton, QPoint(160, 40));
        }
        // The strip sits at 0,0, so window and strip coordinates agree: release 160,40 less press
        // 100,10 gives 60,30, whatever the detours in between.
        QCOMPARE(form.window.widget.pos(), home + QPoint(60, 30));
        QCOMPARE(screen.taken, 1);
        QCOMPARE(screen.givenBack, 1);
        QVERIFY(!screen.outlineShown());
        QCOMPARE(screen.misuse, QStringList());
    }

    void pressOnACaptionButtonStartsNoDrag_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QPoint>("releaseAt");
        QTest::addColumn<int>("clicks");
        QTest::newRow("x, released over it") << 0 << QPoint(558, 12) << 1;
        QTest::newRow("-, released over it") << 1 << QPoint(538, 12) << 1;
        QTest::newRow("?, released over it") << 2 << QPoint(518, 12) << 1;
        QTest::newRow("x, released on the strip") << 0 << QPoint(300, 12) << 0;
        QTest::newRow("?, released outside the window") << 2 << QPoint(518, 300) << 0;
    }

    void pressOnACaptionButtonStartsNoDrag()
    {
        QFETCH(int, button);
        QFETCH(QPoint, releaseAt);
        QFETCH(int, clicks);

        RecordingScreenDC screen;
        Form form;
        QVERIFY(QTest::qWaitForWindowActive(&form.window.widget));
        QSignalSpy clicked(form.buttons[button], &TabcPicSpeedBtn::clicked);
        // geometry() is relative to the strip, so the strip's position is added to get window
        // coordinates. For button 0 this gives 558,12, the release point of the first row.
        const QPoint at = form.buttons[button]->geometry().center() + form.strip->pos();
        {
            WindowMouse mouse(&form.window.widget);
            mouse.move(at);
            mouse.press(Qt::LeftButton, at);
            // In the first three rows releaseAt is the press point itself, and a move to where the
            // pointer already is would be dropped. Going 3 pixels off and back gives real moves,
            // still inside the button.
            mouse.move(releaseAt + QPoint(3, 3));
            mouse.move(releaseAt);
            mouse.release(Qt::LeftButton, releaseAt);
        }
        // No context was taken, so no drag began, not even one that was cancelled again.
        QCOMPARE(screen.taken, 0);
        QCOMPARE(form.window.widget.pos(), home);
        QCOMPARE(clicked.count(), clicks);
    }

    void rightOrMiddleOnTheStripStartsNoDrag()
    {
        RecordingScreenDC screen;
        Form form;
        QVERIFY(QTest::qWaitForWindowActive(&form.window.widget));
        for (Qt::MouseButton b : {Qt::RightButton, Qt::MiddleButton}) {
            WindowMouse mouse(&form.window.widget);
            mouse.move(QPoint(100, 10));
            mouse.press(b, QPoint(100, 10));
            mouse.move(QPoint(200, 60));
            mouse.release(b, QPoint(200, 60));
        }
        QCOMPARE(screen.taken, 0);
        QCOMPARE(form.window.widget.pos(), home);
    }

    // The double-click's second press starts a second drag; both end balanced, window unmoved.
    void doubleClickOnTheStrip()
    {
        RecordingScreenDC screen;
        Form form;
        QVERIFY(QTest::qWaitForWindowActive(&form.window.widget));
        {
            WindowMouse mouse(&form.window.widget);
            // Arrives as press, release, press, release at one point, so neither drag has an
            // offset to apply.
            mouse.doubleClick(Qt::LeftButton, QPoint(100, 10));
        }
        QCOMPARE(screen.taken, 2);
        QCOMPARE(screen.givenBack, 2);
        QVERIFY(!screen.outlineShown());
        QCOMPARE(screen.misuse, QStringList());
        QCOMPARE(form.window.widget.pos(), home);
    }

    // The release went to someone else: the next move shows the left button up, and the drag ends
    // there, unmoved; the late release that may follow changes nothing.
    void releaseLostToAnotherGrab()
    {
        RecordingScreenDC screen;
        Form form;
        QVERIFY(QTest::qWaitForWindowActive(&form.window.widget));
        WindowMouse mouse(&form.window.widget);
        mouse.move(QPoint(100, 10));
        mouse.press(Qt::LeftButton, QPoint(100, 10));
        mouse.move(QPoint(150, 30));
        QVERIFY(form.drag.Dragging);
        // Built by hand: a move with no button held, which is all the strip sees when the release
        // was lost. OnMouseMove passes no button state on, so the strip itself has to notice.
        QMouseEvent buttonsUp(QEvent::MouseMove, QPointF(160, 35), QPointF(160, 35),
                              form.strip->mapToGlobal(QPointF(160, 35)), Qt::NoButton, Qt::NoButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(form.strip, &buttonsUp);
        QVERIFY(!form.drag.Dragging);
        // Were the drag still open, this release would move the window by 70,30.
        mouse.release(Qt::LeftButton, QPoint(170, 40));
        QCOMPARE(screen.taken, 1);
        QCOMPARE(screen.givenBack, 1);
        QVERIFY(!screen.outlineShown());
        QCOMPARE(form.window.widget.pos(), home);
    }

    // Hidden, deactivated or disabled mid-drag: no release will come, so the drag ends at once.
    void captureLost_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("window hidden") << "hide";
        QTest::newRow("another window activated") << "deactivate";
        QTest::newRow("window disabled") << "disable";
    }

    void captureLost()
    {
        QFETCH(QString, how);
        RecordingScreenDC screen;
        Form form;
        QWidget other;
        other.setGeometry(700, 500, 50, 50);
        QVERIFY(QTest::qWaitForWindowActive(&form.window.widget));
        {
            WindowMouse mouse(&form.window.widget);
            mouse.move(QPoint(100, 10));
            mouse.press(Qt::LeftButton, QPoint(100, 10));
            mouse.move(QPoint(150, 30));
            QVERIFY(form.drag.Dragging);
            if (how == u"hide") {
                form.window.widget.hide();
            } else if (how == u"deactivate") {
                other.show();
                other.activateWindow();
                // Activation comes through the window system some time later, so it has to be
                // waited for. Hiding and disabling get no wait: the drag must be over when those
                // calls return.
                QVERIFY(QTest::qWaitForWindowActive(&other));
            } else {
                form.window.widget.setEnabled(false);
            }
            // No release has been sent up to here, so only the loss itself can have ended the
            // drag.
            QVERIFY(!form.drag.Dragging);
        }
        QCOMPARE(screen.taken, 1);
        QCOMPARE(screen.givenBack, 1);
        QVERIFY(!screen.outlineShown());
        QCOMPARE(screen.misuse, QStringList());
        QCOMPARE(form.window.widget.pos(), home);
    }
};

QTEST_MAIN(TitleStripDragTest)
#include "tst_stripdrag.moc"
