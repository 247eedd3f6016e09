/*
 * Feeds activation reasons to a tray icon component by hand and checks how it answers under each
 * tray protocol. A table row gives the protocol the probe reports, whether the owner is to be
 * shown on a double-click, the reasons sent, and the expected owner visibility and handler counts.
 * The probe is static state shared by the tests, so it has to be set before an icon is built, and
 * it is emptied after each run. The last two tests cover when the protocol is settled and what it
 * is with no probe set.
 */
#include "TabcTrayIcon.h"
#include "TestSupport.h"

#include <QSystemTrayIcon>
#include <QWidget>
#include <QtTest>

#include <memory>

using Reason = QSystemTrayIcon::ActivationReason;
Q_DECLARE_METATYPE(QList<QSystemTrayIcon::ActivationReason>)

// What the tray icon component makes of the activations Qt reports, on each protocol: a
// StatusNotifierItem host sends one activation (Trigger) and no double-click, an XEmbed tray sends
// a click (Trigger) and, for a double-click, Trigger then DoubleClick.
class TrayIconTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TestSupport::GuardWarnings(); }
    // QtTest runs this after each test and each data row, also when a check has failed and
    // returned early. One probe holds a reference to a local variable, so it must not outlive its
    // test.
    void cleanup() { TabcTrayIcon::SetProtocolProbe({}); }

    void activations_data()
    {
        QTest::addColumn<bool>("statusNotifierHost");
        QTest::addColumn<bool>("showOnDblClick");
        QTest::addColumn<QList<Reason>>("reasons");
        QTest::addColumn<bool>("ownerShown");
        QTest::addColumn<int>("dblClicks");
        QTest::addColumn<int>("clicks");

        // The same single Trigger counts differently by protocol: here it is one click and no
        // double-click, while in the host rows below it is one double-click and no click.
        QTest::newRow("XEmbed click") << false << true << QList<Reason>{Reason::Trigger} << false << 0 << 1;
        QTest::newRow("XEmbed double-click")
            << false << true << QList<Reason>{Reason::Trigger, Reason::DoubleClick} << true << 1 << 1;
        QTest::newRow("XEmbed right and middle button")
            << false << true << QList<Reason>{Reason::Context, Reason::MiddleClick} << false << 0 << 0;
        QTest::newRow("host's activation") << true << true << QList<Reason>{Reason::Trigger} << true << 1 << 0;
        // Leaving out the show option only keeps the owner hidden; the double-click handler still
        // runs once.
        QTest::newRow("host's activation, owner not shown by the component")
            << true << false << QList<Reason>{Reason::Trigger} << false << 1 << 0;
        QTest::newRow("host's menu and secondary activation")
            << true << true << QList<Reason>{Reason::Context, Reason::MiddleClick} << false << 0 << 0;
    }

    void activations()
    {
        QFETCH(bool, statusNotifierHost);
        QFETCH(bool, showOnDblClick);
        QFETCH(QList<Reason>, reasons);
        QFETCH(bool, ownerShown);
        QFETCH(int, dblClicks);
        QFETCH(int, clicks);

        TabcTrayIcon::SetProtocolProbe([=] { return statusNotifierHost; });
        QWidget owner;
        auto *icon = new TabcTrayIcon(&owner);
        TabcTrayIconOptions options{TabcTrayIconOption::atiHideOnClose};
        if (showOnDblClick)
            options |= TabcTrayIconOption::atiShowOnDblClick;
        icon->SetOptions(options);
        int dblSeen = 0, clickSeen = 0;
        bool shownAtDblClick = false;
        icon->OnDblClick = [&] { ++dblSeen; shownAtDblClick = owner.isVisible(); };
        icon->OnClick = [&] { ++clickSeen; };
        QCOMPARE(icon->TrayProtocol(), statusNotifierHost ? TabcTrayIcon::Protocol::StatusNotifierItem
                                                          : TabcTrayIcon::Protocol::XEmbed);

        // The Qt icon is found as a child of the component. Emitting its signal directly needs no
        // real tray, and the counts are compared straight after the loop, so the component has to
        // react within the emit.
        auto *tray = icon->findChild<QSystemTrayIcon *>();
        QVERIFY(tray);
        for (Reason reason : reasons)
            emit tray->activated(reason);

        QCOMPARE(owner.isVisible(), ownerShown);
        QCOMPARE(dblSeen, dblClicks);
        QCOMPARE(clickSeen, clicks);
        // The component's own show step comes before the handler, as on a double-click.
        if (dblClicks && showOnDblClick)
            QVERIFY(shownAtDblClick);
    }

    void protocolIsKeptFromCreation()
    {
        // The probe answers true while the icon is built and false by the time the protocol is
        // asked for. Getting StatusNotifierItem shows that the first answer was kept.
        bool host = true;
        TabcTrayIcon::SetProtocolProbe([&] { return host; });
        QWidget owner;
        TabcTrayIcon icon(&owner);
        host = false;
        QCOMPARE(icon.TrayProtocol(), TabcTrayIcon::Protocol::StatusNotifierItem);
    }

    void withoutSessionBusTheIconIsXEmbed()
    {
        // The in-process tests have no session bus, as a desktop without one.
        QWidget owner;
        TabcTrayIcon icon(&owner);
        QCOMPARE(icon.TrayProtocol(), TabcTrayIcon::Protocol::XEmbed);
    }
};

MORVIK_TEST_MAIN(TrayIconTest)
#include "tst_trayicon.moc"
