#include "TForm.h"
#include "TabcMultilineLabel.h"
#include "TestSupport.h"

#include <QWindow>
#include <QtTest>

class ControlsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TestSupport::GuardWarnings(); }

    // The displayed text: entries joined by CR LF, line breaks at the very end dropped, so empty
    // entries at the end do not show while empty entries inside do.
    void multilineCaption_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("shownLines");
        QTest::newRow("none") << QStringList{} << "" << 0;
        QTest::newRow("one") << QStringList{"a"} << "a" << 1;
        QTest::newRow("two") << QStringList{"a", "b"} << "a\r\nb" << 2;
        QTest::newRow("blank inside") << QStringList{"a", "", "b"} << "a\r\n\r\nb" << 3;
        QTest::newRow("blank first") << QStringList{"", "b"} << "\r\nb" << 2;
        QTest::newRow("blanks at the end") << QStringList{"a", "", ""} << "a" << 1;
        QTest::newRow("only blanks") << QStringList{"", ""} << "" << 0;
        QTest::newRow("spaces are kept") << QStringList{"a ", " "} << "a \r\n " << 2;
        QTest::newRow("an entry ending in a break") << QStringList{"a\n", "b\r"} << "a\n\r\nb" << 2;
    }

    void multilineCaption()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, caption);
        QFETCH(int, shownLines);
        TabcMultilineLabel label;
        QFont font(QStringLiteral("Liberation Sans"));
        font.setPixelSize(16);
        font.setBold(true);
        label.setFont(font);
        label.SetLines(lines);
        QCOMPARE(label.Caption(), caption);
        QCOMPARE(label.LineHeight(), 20);
        QCOMPARE(label.height(), 20 * shownLines);
        // A changed list is shown and sized again at once; a last entry with text shows every
        // blank before it.
        label.SetLines(lines + QStringList{QStringLiteral("one more")});
        QCOMPARE(label.height(), 20 * int(lines.size() + 1));
    }

    // Sized to its widest line, nothing wrapped, tabs expanded.
    void multilineWidth()
    {
        TabcMultilineLabel label;
        QFont font(QStringLiteral("Liberation Sans"));
        font.setPixelSize(16);
        label.setFont(font);
        const QString longest = QStringLiteral("a rather longer line than the others, kept on one line");
        label.SetLines({QStringLiteral("short"), longest, QStringLiteral("mid length")});
        QCOMPARE(label.width(), label.fontMetrics().size(Qt::TextExpandTabs, longest).width());
        label.SetLines({QStringLiteral("a\tb")});
        QVERIFY(label.width() > label.fontMetrics().horizontalAdvance(QStringLiteral("ab")) + 10);
    }

    // Nested suspensions of the on-top placement are counted: only the last one to end puts the
    // window back on top.
    void topmostSuspensionNests()
    {
        TForm form;
        form.setProperty("borderStyle", QStringLiteral("bsNone"));
        form.setProperty("formStyle", QStringLiteral("fsStayOnTop"));
        form.resize(100, 50);
        form.ApplyDefinition();
        form.Show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto onTop = [&] { return form.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint); };
        QVERIFY(onTop());
        {
            TopmostSuspension outer(&form);
            QVERIFY(!onTop());
            {
                TopmostSuspension inner(&form);
                QVERIFY(!onTop());
            }
            QVERIFY(!onTop());
        }
        QVERIFY(onTop());
        QVERIFY(form.isVisible());
    }
};

MORVIK_TEST_MAIN(ControlsTest)
#include "tst_controls.moc"
