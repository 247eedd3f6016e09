#include "Exceptions.h"
#include "TApplication.h"
#include "TTimer.h"
#include "TestSupport.h"

#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <stdexcept>
#include <thread>

namespace {

// Qt fires due timers in the order of their due times, however late the loop gets to them, so
// which of two timers fires first is a fact that load cannot change.
enum class First { Unknown, Tick, Sentinel };

} // namespace

class TimerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TestSupport::GuardWarnings(); }

    void switchingOnAgain_data()
    {
        QTest::addColumn<bool>("offInBetween");
        QTest::addColumn<int>("first");
        // Interval 600 ms; at 400 ms the timer is switched on again, and a sentinel due 300 ms
        // later is started. An unbroken period ticks at 600, before the sentinel (700); a restarted
        // one would tick at 1000, after it.
        QTest::newRow("on while on keeps the period") << false << int(First::Tick);
        QTest::newRow("off then on starts a fresh period") << true << int(First::Sentinel);
    }

    void switchingOnAgain()
    {
        QFETCH(bool, offInBetween);
        QFETCH(int, first);

        TTimer timer;
        timer.SetInterval(600);
        First seen = First::Unknown;
        int ticks = 0;
        timer.OnTimer = [&] {
            if (seen == First::Unknown)
                seen = First::Tick;
            ++ticks;
        };
        QTimer sentinel;
        sentinel.setTimerType(Qt::PreciseTimer);
        sentinel.setSingleShot(true);
        connect(&sentinel, &QTimer::timeout, this, [&] {
            if (seen == First::Unknown)
                seen = First::Sentinel;
        });
        int ticksBeforeAgain = -1;

        timer.SetEnabled(true);
        QTimer::singleShot(400, Qt::PreciseTimer, this, [&] {
            ticksBeforeAgain = ticks;
            if (offInBetween)
                timer.SetEnabled(false);
            timer.SetEnabled(true);
            sentinel.start(300);
        });

        QTRY_VERIFY_WITH_TIMEOUT(seen != First::Unknown, 5000);
        QCOMPARE(ticksBeforeAgain, 0);
        QCOMPARE(int(seen), first);
        QVERIFY(timer.Enabled());
        // Either way the timer goes on ticking.
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 2, 5000);
    }

    void offStopsTheTicks()
    {
        TTimer timer;
        timer.SetInterval(20);
        int ticks = 0;
        timer.OnTimer = [&] { ++ticks; };
        timer.SetEnabled(true);
        QTRY_VERIFY(ticks >= 1);
        timer.SetEnabled(false);
        QVERIFY(!timer.Enabled());
        const int atOff = ticks;
        // Ten periods later: had it still run, its ticks would all have come before this one.
        bool waited = false;
        QTimer::singleShot(200, Qt::PreciseTimer, this, [&] { waited = true; });
        QTRY_VERIFY(waited);
        QCOMPARE(ticks, atOff);
        // Switching off again is nothing.
        timer.SetEnabled(false);
        QVERIFY(!timer.Enabled());
    }

    // The period is what was set, and a change while running applies at once.
    void intervalAndDefaultState()
    {
        TTimer timer;
        QVERIFY(!timer.Enabled());
        timer.SetInterval(55000);
        QCOMPARE(timer.Interval(), 55000);
        timer.SetEnabled(true);
        QVERIFY(timer.Enabled());
        int ticks = 0;
        timer.OnTimer = [&] { ++ticks; };
        timer.SetInterval(10);
        QTRY_VERIFY(ticks >= 1);
    }

    // An error out of the tick handler goes to the standard error box, and the timer goes on.
    void tickErrorGoesToTheErrorBox()
    {
        Application->SetTitle(QStringLiteral("Morvik 1.01"));
        TTimer timer;
        timer.SetInterval(10);
        int ticks = 0;
        timer.OnTimer = [&] {
            if (++ticks == 1)
                throw std::runtime_error("tick failed");
        };
        QString title;
        QString text;
        TestSupport::WhenReady driver(
            [] { return qobject_cast<QMessageBox *>(QApplication::activeModalWidget()) != nullptr; },
            [&] {
                auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                title = box->windowTitle();
                text = box->text();
                box->button(QMessageBox::Ok)->click();
            });
        timer.SetEnabled(true);
        QTRY_VERIFY(driver.Done() && !QApplication::activeModalWidget());
        QCOMPARE(title, QStringLiteral("Morvik 1.01"));
        QCOMPARE(text, QStringLiteral("tick failed."));
        QVERIFY(timer.Enabled());
        QTRY_VERIFY(ticks >= 3);
    }

    // Where no timer can be had (here: a thread with no event loop to run one), switching on
    // raises the timer error and the timer stays off.
    void noTimerToBeHad()
    {
        TestSupport::ExpectWarning(QRegularExpression(QStringLiteral("^QObject::startTimer: ")));
        QString message;
        bool thrown = false;
        bool enabledAfter = true;
        std::thread worker([&] {
            TTimer timer;
            timer.SetInterval(100);
            try {
                timer.SetEnabled(true);
            } catch (const EOutOfResources &e) {
                thrown = true;
                message = QString::fromUtf8(e.what());
            }
            enabledAfter = timer.Enabled();
        });
        worker.join();
        QCOMPARE(TestSupport::ExpectedWarningsSeen(), 1);
        QVERIFY(thrown);
        QCOMPARE(message, QStringLiteral("Not enough timers available"));
        QVERIFY(!enabledAfter);
    }
};

MORVIK_TEST_MAIN(TimerTest)
#include "tst_timer.moc"
