// Tray mode on a desktop with no notification area when it begins: the taskbar button stays as
// the way back until an area appears and takes the icon.
#include "NotificationArea.h"
#include "Program.h"
#include "TApplication.h"
#include "TEdit.h"
#include "TTimer.h"
#include "TabcTrayIcon.h"
#include "TestSupport.h"
#include "Unit1.h"

#include <QAction>
#include <QtTest>

namespace {

bool areaPresent = false;

void AreaNews()
{
    emit Form1->abcTrayIcon1()->findChild<NotificationArea *>()->Changed();
}

// Normal mode as "Изменить параметры" leaves it: the window back in normal state, no icon, the
// timer off, the schedule kept.
void VerifyBackAsThroughTheMenu()
{
    QVERIFY(Form1->isVisible());
    QVERIFY(!Application->IsMinimized());
    QVERIFY(!Form1->abcTrayIcon1()->Visible());
    QVERIFY(!Form1->Timer1()->Enabled());
    QVERIFY(!Form1->AwaitingArea());
    QCOMPARE(Shutdown.ShutdownHour, 22);
    QCOMPARE(Shutdown.ShutdownMinute, 30);
}

} // namespace

class NoTrayTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TestSupport::GuardWarnings(); }

    void init() { areaPresent = false; }

    // "ОК" with no area: iconified, not withdrawn, the icon asked for and the timer running; then
    // each way on from there.
    void okWithoutAnArea_data()
    {
        QTest::addColumn<QString>("then");
        QTest::newRow("back from the taskbar") << "back from the taskbar";
        QTest::newRow("area appears, then the menu") << "area appears, then the menu";
        QTest::newRow("area appears, then a double-click") << "area appears, then a double-click";
        QTest::newRow("news, still no area") << "news, still no area";
    }

    void okWithoutAnArea()
    {
        QFETCH(QString, then);
        Program program;
        NotificationArea::SetProbe([] { return areaPresent; });
        QVERIFY(program.ShowMain());
        Form1->Edit1()->setText(QStringLiteral("22"));
        Form1->Edit2()->setText(QStringLiteral("30"));
        Form1->BitBtn1Click();

        QTRY_VERIFY(Application->IsMinimized());
        QVERIFY(Form1->isVisible()); // iconified: the taskbar button stays
        QVERIFY(Form1->abcTrayIcon1()->Visible());
        QVERIFY(Form1->Timer1()->Enabled());
        QVERIFY(Form1->AwaitingArea());

        if (then == u"back from the taskbar") {
            Form1->setWindowState(Form1->windowState() & ~Qt::WindowMinimized);
            VerifyBackAsThroughTheMenu();
        } else if (then.startsWith(u"area appears")) {
            areaPresent = true;
            AreaNews();
            // Tray mode as on any desktop with an area: withdrawn, no taskbar button, the icon shown.
            QTRY_VERIFY(!Form1->isVisible());
            QVERIFY(Form1->abcTrayIcon1()->Visible());
            QVERIFY(Form1->Timer1()->Enabled());
            QVERIFY(!Form1->AwaitingArea());
            if (then.endsWith(u"menu"))
                Form1->N1()->trigger();
            else
                Form1->abcTrayIcon1DblClick();
            VerifyBackAsThroughTheMenu();
        } else {
            AreaNews();
            QCoreApplication::processEvents();
            QVERIFY(Form1->isVisible());
            QVERIFY(Application->IsMinimized());
            QVERIFY(Form1->Timer1()->Enabled());
            QVERIFY(Form1->AwaitingArea());
            Form1->N1()->trigger();
            VerifyBackAsThroughTheMenu();
        }
    }

    // "-" is not tray mode, with or without an area: back from the taskbar, nothing of the tray
    // menu's step runs (the timer as it was, no icon), and a later area changes nothing.
    void minimizeIsNotTrayMode()
    {
        Program program;
        NotificationArea::SetProbe([] { return areaPresent; });
        QVERIFY(program.ShowMain());
        Form1->Timer1()->SetEnabled(true);
        Form1->abcPicSpeedBtn2Click();
        QTRY_VERIFY(Application->IsMinimized());
        QVERIFY(!Form1->AwaitingArea());
        areaPresent = true;
        AreaNews();
        QCoreApplication::processEvents();
        QVERIFY(Form1->isVisible());
        QVERIFY(Application->IsMinimized());
        Application->Restore();
        QVERIFY(!Application->IsMinimized());
        QVERIFY(Form1->Timer1()->Enabled());
        QVERIFY(!Form1->abcTrayIcon1()->Visible());
    }

    // With an area when "ОК" is pressed nothing is different: withdrawn at once; news of the area
    // (a restarted host) does not touch the window.
    void okWithAnArea()
    {
        Program program;
        areaPresent = true;
        NotificationArea::SetProbe([] { return areaPresent; });
        QVERIFY(program.ShowMain());
        Form1->Edit1()->setText(QStringLiteral("22"));
        Form1->Edit2()->setText(QStringLiteral("30"));
        Form1->BitBtn1Click();
        QTRY_VERIFY(!Form1->isVisible());
        QVERIFY(!Form1->AwaitingArea());
        AreaNews();
        QCoreApplication::processEvents();
        QVERIFY(!Form1->isVisible());
        QVERIFY(Form1->abcTrayIcon1()->Visible());
        QVERIFY(Form1->Timer1()->Enabled());
    }
};

MORVIK_TEST_MAIN(NoTrayTest)
#include "tst_notray.moc"
