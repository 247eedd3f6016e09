#include "TApplication.h"
#include "TestSupport.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <stdexcept>

namespace {

// What the box showed, read from inside its own loop before OK closes it.
struct SeenBox {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QList<QMessageBox::StandardButton> buttons;
    bool modal = false;
};

QMessageBox *OpenBox()
{
    return qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
}

// Reads the box that opens next and presses its OK button the way a user does.
std::unique_ptr<TestSupport::WhenReady> ReadAndClose(SeenBox &seen)
{
    return std::make_unique<TestSupport::WhenReady>([] { return OpenBox() && OpenBox()->isVisible(); },
                                                    [&seen] {
                                                        QMessageBox *box = OpenBox();
                                                        seen.icon = box->icon();
                                                        seen.title = box->windowTitle();
                                                        seen.text = box->text();
                                                        for (QAbstractButton *b : box->buttons())
                                                            seen.buttons << box->standardButton(b);
                                                        seen.modal = box->windowModality() == Qt::ApplicationModal;
                                                        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
                                                    });
}

} // namespace

class ErrorBoxTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        TestSupport::GuardWarnings();
        Application->SetTitle(QStringLiteral("Morvik 1.01"));
    }

    void fullStop_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "abc" << "abc.";
        QTest::newRow("already a stop") << "abc." << "abc.";
        QTest::newRow("'!' sorts before '.'") << "abc!" << "abc!";
        QTest::newRow("')' sorts before '.'") << "x)" << "x)";
        QTest::newRow("'-' sorts before '.'") << "-" << "-";
        QTest::newRow("',' sorts before '.'") << "a," << "a,";
        QTest::newRow("'/' sorts after '.'") << "a/" << "a/.";
        QTest::newRow("digit") << "code 7" << "code 7.";
        QTest::newRow("trailing space sorts before '.'") << "abc " << "abc ";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("timer message") << "Not enough timers available" << "Not enough timers available.";
        QTest::newRow("Cyrillic last letter") << "Ошибка таймера" << "Ошибка таймера.";
        QTest::newRow("only the last character counts") << "a.b" << "a.b.";
        QTest::newRow("stop inside, bracket last") << "(a.)" << "(a.)";
    }

    void fullStop()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(ErrorBoxText(message), shown);
    }

    // The box is captioned with the title, shows the stop icon, one OK button and the message;
    // the handler's caller goes on once OK is pressed.
    void guardedHandlerShowsTheBox_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("program title") << "Morvik 1.01" << "Not enough timers available" << "Not enough timers available.";
        QTest::newRow("title follows Application") << "Другой заголовок" << "Сбой!" << "Сбой!";
    }

    void guardedHandlerShowsTheBox()
    {
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(QString, shown);
        Application->SetTitle(title);

        SeenBox seen;
        auto driver = ReadAndClose(seen);
        bool handlerRan = false;
        bool restOfHandlerRan = false;
        RunHandler([&] {
            handlerRan = true;
            throw std::runtime_error(message.toStdString());
            restOfHandlerRan = true;
        });
        Application->SetTitle(QStringLiteral("Morvik 1.01"));

        QVERIFY(driver->Done());
        QVERIFY(handlerRan);
        QVERIFY(!restOfHandlerRan);
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QCOMPARE(seen.title, title);
        QCOMPARE(seen.text, shown);
        QCOMPARE(seen.buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
        QVERIFY(seen.modal);
        QVERIFY(!OpenBox());
    }

    // Thrown from a slot that no guard wraps: the application's notify is the last net, and the
    // loop goes on with the next event.
    void exceptionFromPlainSlotReachesTheBox()
    {
        SeenBox seen;
        auto driver = ReadAndClose(seen);
        QTimer plain;
        plain.setSingleShot(true);
        connect(&plain, &QTimer::timeout, this, [] { throw std::runtime_error("from a slot"); });
        bool nextEventHandled = false;
        plain.start(0);
        QTimer::singleShot(20, this, [&] { nextEventHandled = true; });

        QTRY_VERIFY(driver->Done() && !OpenBox());
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QCOMPARE(seen.title, QStringLiteral("Morvik 1.01"));
        QCOMPARE(seen.text, QStringLiteral("from a slot."));
        QCOMPARE(seen.buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
        QTRY_VERIFY(nextEventHandled);
    }

    // A second error after the first box was closed shows a box again: nothing is left disabled.
    void secondErrorShowsASecondBox()
    {
        for (const char *message : {"first", "second"}) {
            SeenBox seen;
            auto driver = ReadAndClose(seen);
            RunHandler([message] { throw std::runtime_error(message); });
            QVERIFY(driver->Done());
            QCOMPARE(seen.text, QString::fromLatin1(message) + u'.');
        }
    }
};

MORVIK_TEST_MAIN(ErrorBoxTest)
#include "tst_errorbox.moc"
