#include "OutlineOverlay.h"
#include "RecordingScreenDC.h"
#include "ScreenDC.h"

#include <QApplication>
#include <QImage>
#include <QtTest>

namespace {

QList<OutlineOverlay *> shownOverlays()
{
    QList<OutlineOverlay *> shown;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *o = qobject_cast<OutlineOverlay *>(w); o && o->isVisible())
            shown << o;
    return shown;
}

QRect toQRect(const TRect &r)
{
    return QRect(r.Left, r.Top, r.Width(), r.Height());
}

} // namespace

class OutlineTest : public QObject
{
    Q_OBJECT

private slots:
    // The offscreen platform has no window masks and no stacking and says so; on xcb both exist.
    void init()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(
            "^(?!This plugin does not support setting window masks$|This plugin does not support raise\\(\\)$)")));
    }
    void cleanup() { QTRY_VERIFY(shownOverlays().isEmpty()); }

    // No xcb here, so the automatic choice is the overlay.
    void overlayWhereRootDrawingCannotShow()
    {
        QVERIFY(!RootWindowDrawingVisible());
        ScreenDCHandle dc = GetScreenDC();
        QVERIFY(dc);
        QCOMPARE(dc->backend, &OverlayScreenDC());
        const TRect r{200, 150, 770, 282};
        DrawFocusRect(dc, r);
        QCOMPARE(shownOverlays().size(), 1);
        QCOMPARE(shownOverlays().first()->geometry(), toQRect(r));
        DrawFocusRect(dc, r);
        QTRY_VERIFY(shownOverlays().isEmpty());
        ReleaseScreenDC(dc);
    }

    // Drawing toggles, as inverting does: the same rectangle twice removes it, others are apart.
    void drawingToggles()
    {
        ScreenDCHandle dc = OverlayScreenDC().acquire();
        const TRect a{10, 20, 580, 152};
        const TRect b{40, 30, 610, 162};
        DrawFocusRect(dc, a);
        DrawFocusRect(dc, b);
        QCOMPARE(shownOverlays().size(), 2);
        DrawFocusRect(dc, a);
        QTRY_COMPARE(shownOverlays().size(), 1);
        QCOMPARE(shownOverlays().first()->outline(), b);
        DrawFocusRect(dc, b);
        QTRY_VERIFY(shownOverlays().isEmpty());
        // Nothing to draw for an empty rectangle, and nothing to undo.
        DrawFocusRect(dc, TRect{5, 5, 5, 50});
        QVERIFY(shownOverlays().isEmpty());
        ReleaseScreenDC(dc);
    }

    // A drag's move, old outline off and new one on, reuses the window instead of flashing one
    // off and another on.
    void moveReusesTheFrame()
    {
        ScreenDCHandle dc = OverlayScreenDC().acquire();
        const TRect a{10, 20, 580, 152};
        const TRect b{13, 24, 583, 156};
        DrawFocusRect(dc, a);
        OutlineOverlay *frame = shownOverlays().value(0);
        QVERIFY(frame);
        DrawFocusRect(dc, a);
        DrawFocusRect(dc, b);
        QCOMPARE(shownOverlays(), QList<OutlineOverlay *>({frame}));
        QCOMPARE(frame->geometry(), toQRect(b));
        QCoreApplication::processEvents();
        QCOMPARE(shownOverlays(), QList<OutlineOverlay *>({frame}));
        ReleaseScreenDC(dc);
        // Giving the context back takes its frames with it: nothing stays on the screen.
        QVERIFY(shownOverlays().isEmpty());
    }

    // A 1-pixel frame, dotted on the pixels whose screen x + y is even, and nothing inside; it takes
    // neither the mouse nor the focus.
    void looksLikeAFocusRectangle()
    {
        QWidget owner;
        owner.setGeometry(300, 300, 100, 50);
        owner.show();
        owner.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&owner));

        ScreenDCHandle dc = OverlayScreenDC().acquire();
        const TRect r{11, 20, 31, 32}; // odd corner, so the dots start one pixel in
        DrawFocusRect(dc, r);
        OutlineOverlay *frame = shownOverlays().value(0);
        QVERIFY(frame);
        const QRect local(0, 0, r.Width(), r.Height());
        QCOMPARE(frame->mask(), QRegion(local).subtracted(QRegion(local.adjusted(1, 1, -1, -1))));
        const QImage img = frame->grab().toImage().convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < r.Height(); ++y)
            for (int x = 0; x < r.Width(); ++x) {
                if (!frame->mask().contains(QPoint(x, y)))
                    continue;
                const bool dot = ((r.Left + x + r.Top + y) & 1) == 0;
                QCOMPARE(img.pixelColor(x, y), dot ? QColor(Qt::white) : QColor(Qt::black));
            }
        const Qt::WindowFlags flags = frame->windowFlags();
        QVERIFY(flags & Qt::WindowTransparentForInput);
        QVERIFY(flags & Qt::WindowDoesNotAcceptFocus);
        QVERIFY(flags & Qt::FramelessWindowHint);
        QVERIFY(flags & Qt::WindowStaysOnTopHint);
        QCOMPARE(QApplication::activeWindow(), &owner);
        DrawFocusRect(dc, r);
        ReleaseScreenDC(dc);
    }

    // A context goes back to the backend that gave it, even after the backend was switched.
    void contextKeepsItsBackend()
    {
        ScreenDCHandle dc = nullptr;
        {
            RecordingScreenDC recorder;
            dc = GetScreenDC();
            SetScreenDCBackend(nullptr);
            DrawFocusRect(dc, TRect{1, 2, 3, 4});
            ReleaseScreenDC(dc);
            QCOMPARE(recorder.calls, QStringList({"get", "draw 1,2,3,4", "release"}));
            QCOMPARE(recorder.misuse, QStringList());
        }
        QVERIFY(shownOverlays().isEmpty());
        // A null context is ignored, as a failed GetDC's would be.
        DrawFocusRect(nullptr, TRect{1, 2, 3, 4});
        ReleaseScreenDC(nullptr);
    }
};

QTEST_MAIN(OutlineTest)
#include "tst_outline.moc"
