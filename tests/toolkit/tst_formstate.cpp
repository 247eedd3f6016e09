#include "TForm.h"
#include "TestSupport.h"

#include <QtTest>

// A window without a minimize button comes back when the window manager minimizes it, but one the
// program has hidden stays hidden when a minimized state is reported for it afterwards (Qt reads
// the window manager's last state of a withdrawn window late).
class FormStateTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TestSupport::GuardWarnings(); }

    void minimizedState_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("visibleAfter");
        QTest::newRow("shown window, minimized by the window manager") << true << true;
        QTest::newRow("hidden window, reported minimized") << false << false;
    }

    void minimizedState()
    {
        QFETCH(bool, shown);
        QFETCH(bool, visibleAfter);
        TForm form;
        form.resize(200, 100);
        form.setProperty("borderStyle", QStringLiteral("bsSingle"));
        form.setProperty("borderIcons", QStringLiteral("biSystemMenu"));
        form.ApplyDefinition();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        if (!shown)
            form.hide();

        form.setWindowState(form.windowState() | Qt::WindowMinimized);
        if (visibleAfter)
            QTRY_VERIFY(!(form.windowState() & Qt::WindowMinimized));
        else
            QCoreApplication::sendPostedEvents(); // the come-back is queued: let it run if it would
        QCOMPARE(form.isVisible(), visibleAfter);
    }
};

MORVIK_TEST_MAIN(FormStateTest)
#include "tst_formstate.moc"
