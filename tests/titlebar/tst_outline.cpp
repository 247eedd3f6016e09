#include "OutlineOverlay.h"
#include "RecordingScreenDC.h"
#include "ScreenDC.h"
#include "WindowSystem.h"

#include <QApplication>
#include <QImage>
#include <QtTest>

namespace {

// The outlines that show: those with at least one edge window visible.
QList<OutlineOverlay *> shownOverlays()
{
    QList<OutlineOverlay *> shown;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *e = qobject_cast<OutlineEdge *>(w); e && e->isVisible() && !shown.contains(e->overlay()))
            shown << e->overlay();
    return shown;
}

QList<OutlineEdge *> shownEdges(const OutlineOverlay *o)
{
    QList<OutlineEdge *> edges;
    for (const auto &e : o->edges())
        if (e && e->isVisible())
            edges << e.data();
    return edges;
}

QRect toQRect(const TRect &r)
{
    return QRect(r.Left, r.Top, r.Width(), r.Height());
}

QRegion frameRegion(const TRect &r)
{
    const QRect box = toQRect(r);
    return QRegion(box).subtracted(QRegion(box.adjusted(1, 1, -1, -1)));
}

// Where the outline's windows stand on the screen, and how many pixels they cover counted singly.
QRegion coveredBy(const OutlineOverlay *o, int *pixels = nullptr)
{
    QRegion covered;
    int count = 0;
    for (OutlineEdge *e : shownEdges(o)) {
        covered += e->geometry();
        count += e->width() * e->height();
    }
    if (pixels)
        *pixels = count;
    return covered;
}

} // namespace

class OutlineTest : public QObject
{
    Q_OBJECT

private slots:
    // The offscreen platform has no stacking and says so; on xcb it exists.
    void init()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(
            "^(?!This plugin does not support raise\\(\\)$)")));
    }
    void cleanup() { QTRY_VERIFY(shownOverlays().isEmpty()); }

    // No xcb here, so the automatic choice is the overlay.
    void overlayWhereRootDrawingCannotShow()
    {
        QVERIFY(!WindowSystem::ScreenDC());
        ScreenDCHandle dc = GetScreenDC();
        QVERIFY(dc);
        QCOMPARE(dc->backend, &OverlayScreenDC());
        const TRect r{200, 150, 770, 282};
        DrawFocusRect(dc, r);
        QCOMPARE(shownOverlays().size(), 1);
        QCOMPARE(coveredBy(shownOverlays().first()), frameRegion(r));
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

    // A drag's move, old outline off and new one on, reuses the windows instead of flashing some
    // off and others on.
    void moveReusesTheFrame()
    {
        ScreenDCHandle dc = OverlayScreenDC().acquire();
        const TRect a{10, 20, 580, 152};
        const TRect b{13, 24, 583, 156};
        DrawFocusRect(dc, a);
        OutlineOverlay *frame = shownOverlays().value(0);
        QVERIFY(frame);
        const QList<OutlineEdge *> edges = shownEdges(frame);
        QCOMPARE(edges.size(), 4);
        DrawFocusRect(dc, a);
        DrawFocusRect(dc, b);
        QCOMPARE(shownOverlays(), QList<OutlineOverlay *>({frame}));
        QCOMPARE(shownEdges(frame), edges);
        QCOMPARE(coveredBy(frame), frameRegion(b));
        QCoreApplication::processEvents();
        QCOMPARE(shownOverlays(), QList<OutlineOverlay *>({frame}));
        ReleaseScreenDC(dc);
        // Giving the context back takes its windows with it: nothing stays on the screen.
        QVERIFY(shownOverlays().isEmpty());
    }

    // The outline's windows cover its 1-pixel frame, each pixel once, and no pixel inside it: a
    // compositor takes a window's whole box as covering what is below, so a window over the inside
    // (a frame-shaped one) kept earlier outlines standing there during a drag.
    void windowsCoverTheFrameAndNothingInside_data()
    {
        QTest::addColumn<TRect>("r");
        QTest::addColumn<int>("windows");
        QTest::newRow("window size") << TRect{10, 20, 580, 152} << 4;
        QTest::newRow("off the screen") << TRect{-300, -40, 270, 92} << 4;
        QTest::newRow("3x3") << TRect{5, 5, 8, 8} << 4;
        QTest::newRow("2x2") << TRect{5, 5, 7, 7} << 2;
        QTest::newRow("1x1") << TRect{5, 5, 6, 6} << 1;
        QTest::newRow("one row") << TRect{5, 5, 50, 6} << 1;
        QTest::newRow("two rows") << TRect{5, 5, 50, 7} << 2;
        QTest::newRow("one column") << TRect{5, 5, 6, 50} << 3;
    }
    void windowsCoverTheFrameAndNothingInside()
    {
        QFETCH(TRect, r);
        QFETCH(int, windows);
        ScreenDCHandle dc = OverlayScreenDC().acquire();
        DrawFocusRect(dc, r);
        OutlineOverlay *frame = shownOverlays().value(0);
        QVERIFY(frame);
        QCOMPARE(shownEdges(frame).size(), windows);
        int pixels = 0;
        QCOMPARE(coveredBy(frame, &pixels), frameRegion(r));
        int framePixels = 0;
        for (const QRect &part : frameRegion(r))
            framePixels += part.width() * part.height();
        QCOMPARE(pixels, framePixels);
        DrawFocusRect(dc, r);
        ReleaseScreenDC(dc);
    }

    // A 1-pixel frame, dotted on the pixels whose screen x + y is even, also after a move by an odd
    // step; its windows take neither the mouse nor the focus.
    void looksLikeAFocusRectangle()
    {
        QWidget owner;
        owner.setGeometry(300, 300, 100, 50);
        owner.show();
        owner.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&owner));

        ScreenDCHandle dc = OverlayScreenDC().acquire();
        const TRect odd{11, 20, 31, 32}; // odd corner, so the dots start one pixel in
        const TRect even{12, 20, 32, 32};
        DrawFocusRect(dc, odd);
        OutlineOverlay *frame = shownOverlays().value(0);
        QVERIFY(frame);
        for (const TRect &r : {odd, even}) {
            if (r != odd) {
                DrawFocusRect(dc, odd);
                DrawFocusRect(dc, r);
                QCOMPARE(shownOverlays(), QList<OutlineOverlay *>({frame}));
            }
            QCOMPARE(coveredBy(frame), frameRegion(r));
            for (OutlineEdge *e : shownEdges(frame)) {
                const QImage img = e->grab().toImage().convertToFormat(QImage::Format_RGB32);
                QCOMPARE(img.size(), e->size());
                for (int y = 0; y < e->height(); ++y)
                    for (int x = 0; x < e->width(); ++x) {
                        const bool dot = ((e->x() + x + e->y() + y) & 1) == 0;
                        QCOMPARE(img.pixelColor(x, y), dot ? QColor(Qt::white) : QColor(Qt::black));
                    }
                const Qt::WindowFlags flags = e->windowFlags();
                QVERIFY(flags & Qt::WindowTransparentForInput);
                QVERIFY(flags & Qt::WindowDoesNotAcceptFocus);
                QVERIFY(flags & Qt::FramelessWindowHint);
                QVERIFY(flags & Qt::WindowStaysOnTopHint);
            }
        }
        QCOMPARE(QApplication::activeWindow(), &owner);
        DrawFocusRect(dc, even);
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
