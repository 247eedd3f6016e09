/*
 * Checks the error dialog (Form2) and the about window (Form3), first as built and then as they
 * behave while shown modally. Each test makes its own Program, which sets the global form
 * pointers, so these are read only after that. ShowModal blocks, so the behaviour tests go through
 * ShowModalAndDo: it arms a driver, enters the modal loop, and runs the test's callback from
 * inside it. The callback notes what it sees in local variables, which are compared once the loop
 * has ended, and it must bring about the end of that loop itself.
 */
#include "Program.h"
#include "Resources.h"
#include "TApplication.h"
#include "TBitBtn.h"
#include "TEdit.h"
#include "TLabel.h"
#include "TabcMultilineLabel.h"
#include "TestSupport.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"

#include <QDesktopServices>
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QUrl>
#include <QWindow>
#include <QtTest>

namespace {

const QColor black(0, 0, 0);
const QColor lime(0, 255, 0);
const QColor blue(0, 0, 255);

// The about text, one entry per displayed line (line 20, the credit, is the program's own).
const char *const aboutLines[] = {
    "*****       Программа Morvik 1.0 предназначена для",
    "выключения компьютера в установленное Вами вре-",
    "мя.Пользоваться ею предельно просто: выберите ",
    "день (по умолчанию - сегодняшний) и время, затем",
    "жмите кнопку ОК и можете заниматься своими де-",
    "лами. Чтобы изменить параметры выключения - ще-",
    "лкните два раза по иконке программы в трее или вы-",
    "звав контекстное меню выберите пункт Изменить ",
    "параметры.",
    "",
    "Системные требования: Windows 95/98/Me.",
    "",
    "Т.к. это программное обеспечение бесплатно, то ",
    "весь риск относительно качества и эффективности",
    "программного обеспечения Вы берете на себя. Если",
    "использование данного программного обеспечения ",
    "приведет к сбоям и поломкам, то всю стоимость об-",
    "служивания Вы берете на себя.",
    "",
    nullptr,
    "",
    "Пожелания и предложения присылайте по адресу:",
};

TForm *FormNamed(const QString &name)
{
    // A name other than "Form2" gives Form3. The casts give both branches one type, which the
    // conditional operator needs. The globals are read at each call, so calling this again shows
    // whether the pointer still leads to the same window.
    return name == u"Form2" ? static_cast<TForm *>(Form2) : static_cast<TForm *>(Form3);
}

// Shows the form modally and runs `during` from inside its loop once it is up and active.
struct ModalRun {
    // Starts at -1, which is not mrCancel (2), so a result that was never set cannot pass for a
    // cancelled dialog.
    int result = -1;
    // Tells whether the callback ran at all. Without it the values a test collects are just their
    // starting values.
    bool reached = false;
};

// The driver has to exist before ShowModal is called, since that call returns only when the dialog
// has ended. For the same reason `during` must close the dialog or end the program, either at once
// or later through After.
ModalRun ShowModalAndDo(TForm *form, const std::function<void()> &during)
{
    ModalRun run;
    TestSupport::WhenReady driver(
        [form] { return form->IsModal() && form->isVisible() && QApplication::activeWindow() == form; },
        [&] {
            run.reached = true;
            during();
        });
    run.result = form->ShowModal();
    return run;
}

// Lets the loop run for a while from inside a modal loop, then calls `then`.
void After(int ms, const std::function<void()> &then)
{
    // Returns at once and leaves the modal loop running, so whatever `then` refers to has to live
    // until the loop ends.
    QTimer::singleShot(ms, Qt::PreciseTimer, qApp, then);
}

bool OnTop(QWidget *w)
{
    // The flag is read from the native window's QWindow, not from the widget's own flags. A widget
    // that has no native window yet counts as not on top.
    return w->windowHandle() && w->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint);
}

// QDesktopServices calls its handler by slot name with the URL as argument, so this has to be a
// QObject, and the slot's name must match the "open" given to setUrlHandler.
class MailRecorder : public QObject {
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened << url; }
};

} // namespace

class DialogsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TestSupport::GuardWarnings(); }

    void errorDialogAsBuilt()
    {
        Program program;
        TForm2 *form = Form2;
        // The form is never shown in this test, so polishing, which otherwise comes with the first
        // show, is asked for by hand. Fonts and palettes are read only after it.
        form->ensurePolished();
        QCOMPARE(form->windowTitle(), QStringLiteral("Morvik 1.01"));
        QCOMPARE(form->size(), QSize(490, 84));
        // Minimum and maximum equal to the size mean that the user cannot resize the window.
        QCOMPARE(form->minimumSize(), QSize(490, 84));
        QCOMPARE(form->maximumSize(), QSize(490, 84));
        QVERIFY(form->autoFillBackground());
        QCOMPARE(form->palette().color(QPalette::Window), black);
        const Qt::WindowFlags flags = form->windowFlags();
        QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(!form->isVisible());

        QLabel *label = form->Label1();
        label->ensurePolished();
        QCOMPARE(label->pos(), QPoint(32, 8));
        QCOMPARE(label->text().toUtf8(), QByteArray("Неверно указано время выключения компьютера"));
        QVERIFY(!label->wordWrap());
        QVERIFY(label->font().bold());
        QCOMPARE(label->font().pixelSize(), 16);
        QCOMPARE(label->palette().color(QPalette::WindowText), lime);
        // The whole line fits: nothing of it is cut off on either side.
        QVERIFY2(label->width() >= label->sizeHint().width(),
                 qPrintable(QStringLiteral("label %1 wide, text needs %2").arg(label->width()).arg(label->sizeHint().width())));
        QVERIFY(label->geometry().right() < form->width());

        TBitBtn *ok = form->BitBtn1();
        ok->ensurePolished();
        QCOMPARE(ok->geometry(), QRect(192, 48, 97, 25));
        // The caption is two Cyrillic letters that look just like Latin "OK". Writing them as code
        // points keeps the two alphabets from being confused here.
        QCOMPARE(ok->text(), QString(QChar(0x041E)) + QChar(0x041A));
        QVERIFY(ok->font().bold());
        QCOMPARE(ok->font().pixelSize(), 16);
        QVERIFY(!ok->isDefault());
        QVERIFY(!ok->autoDefault());
        // Both images are brought to one format first, because QImage's comparison also takes the
        // format into account and not the visible pixels alone.
        const QImage glyph = ok->icon().pixmap(ok->iconSize()).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(ok->iconSize(), QSize(10, 10));
        QCOMPARE(glyph, CheckMarkGlyph().toImage().convertToFormat(QImage::Format_ARGB32));
        QCOMPARE(qAlpha(glyph.pixel(0, 9)), 0);        // silver, transparent
        QCOMPARE(glyph.pixelColor(8, 1), black);        // the mark's upper tip

        // Looks through children at all depths. With BitBtn1 as the only enabled control that
        // accepts focus, the keyboard focus has nowhere else to go in this dialog.
        QStringList focusable;
        for (QWidget *w : form->findChildren<QWidget *>())
            if (w->focusPolicy() != Qt::NoFocus && w->isEnabled())
                focusable << w->objectName();
        QCOMPARE(focusable, QStringList{QStringLiteral("BitBtn1")});
    }

    void aboutWindowAsBuilt()
    {
        Program program;
        TForm3 *form = Form3;
        form->ensurePolished();
        QCOMPARE(form->windowTitle(), QStringLiteral("About Morvik 1.01"));
        QCOMPARE(form->size(), QSize(572, 522));
        // Only equality is asked here; together with the size check above it means the window is
        // fixed at 572 by 522.
        QCOMPARE(form->minimumSize(), form->maximumSize());
        QCOMPARE(form->palette().color(QPalette::Window), black);
        const Qt::WindowFlags flags = form->windowFlags();
        QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowStaysOnTopHint));

        TabcMultilineLabel *text = form->abcMultilineLabel1();
        text->ensurePolished();
        QCOMPARE(text->pos(), QPoint(64, 16));
        const QStringList lines = text->Lines();
        QCOMPARE(lines.size(), 22);
        for (int i = 0; i < 22; ++i) {
            if (!aboutLines[i]) {
                QVERIFY2(!lines[i].trimmed().isEmpty(), "the credit line names the author");
                continue;
            }
            QVERIFY2(lines[i].toUtf8() == QByteArray(aboutLines[i]),
                     qPrintable(QStringLiteral("line %1: [%2]").arg(i + 1).arg(lines[i])));
        }
        QVERIFY(lines[0].startsWith(QStringLiteral("*****       П")));
        // The numbers count lines from 1, hence n - 1. These four end in exactly one space, which
        // is easily lost in editing; checking it apart from the table catches the case where the
        // space has gone from both the table and the form.
        for (int n : {3, 8, 13, 16})
            QVERIFY2(lines[n - 1].endsWith(u' ') && !lines[n - 1].endsWith(QStringLiteral("  ")), qPrintable(QString::number(n)));
        for (int n : {10, 12, 19, 21})
            QVERIFY2(lines[n - 1].isEmpty(), qPrintable(QString::number(n)));
        // "жмите " fills positions 0 to 5 and "кнопку " 6 to 12, so the two letters stand at 13
        // and 14. They must be the Cyrillic ones, which a look at the text would not tell.
        QCOMPARE(lines[4].mid(13, 2), QString(QChar(0x041E)) + QChar(0x041A));
        // The caption joins the lines with CR LF between them and none after the last.
        QCOMPARE(text->Caption(), lines.join(QStringLiteral("\r\n")));
        QCOMPARE(text->height(), 440);
        QVERIFY(text->font().bold());
        QCOMPARE(text->font().pixelSize(), 16);
        QCOMPARE(text->palette().color(QPalette::WindowText), lime);
        // Sized to the widest line, and the block stays inside the window.
        QCOMPARE(text->width(), text->sizeHint().width());
        QVERIFY(text->geometry().right() < form->width());

        QLabel *link = form->Label1();
        link->ensurePolished();
        QCOMPARE(link->pos(), QPoint(216, 472));
        QCOMPARE(link->text(), ContactAddress);
        QVERIFY(ContactAddress.contains(u'@'));
        QVERIFY(link->font().bold());
        QVERIFY(!link->font().underline());
        QCOMPARE(link->font().pixelSize(), 19);
        QCOMPARE(link->palette().color(QPalette::WindowText), blue);
        QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
        // The hand belongs to the link alone; the rest of the window keeps the arrow.
        QCOMPARE(form->cursor().shape(), Qt::ArrowCursor);
        QVERIFY(link->width() >= link->sizeHint().width());
        QVERIFY(link->geometry().right() < form->width());
    }

    // The link goes to the desktop as the fixed target; which mail program takes it is the
    // desktop harness's to show (offscreen has no desktop services to hand it to).
    void aboutLinkOpensMail()
    {
        Program program;
        QVERIFY(program.ShowMain());
        MailRecorder recorder;
        // From here on mailto URLs opened through QDesktopServices go to the recorder instead of a
        // mail program.
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &recorder, "open");
        const QUrl target(QStringLiteral("mailto:") + ContactAddress);
        QCOMPARE(target.toString(), QStringLiteral("mailto:morvik@example.org"));

        QLabel *link = Form3->Label1();
        QList<QUrl> opened;
        bool stillOpen = false;
        const ModalRun run = ShowModalAndDo(Form3, [&] {
            const QPoint middle = link->rect().center();
            QTest::mouseClick(link, Qt::LeftButton, {}, middle);
            QTest::mouseClick(link, Qt::RightButton, {}, middle);
            QTest::mouseClick(link, Qt::MiddleButton, {}, middle);
            // Pressed on the address but let go elsewhere: no click.
            QTest::mousePress(link, Qt::LeftButton, {}, middle);
            // The release is sent to the link although its position lies outside it, as Qt does
            // for real input: the widget that got the press also gets the release.
            QTest::mouseRelease(link, Qt::LeftButton, {}, link->rect().bottomRight() + QPoint(40, 40));
            // A second proper click after the abandoned one shows that the link still works and
            // that the earlier press has left nothing behind.
            QTest::mouseClick(link, Qt::LeftButton, {}, middle);
            // Elsewhere in the window.
            QTest::mouseClick(Form3, Qt::LeftButton, {}, QPoint(20, 20));
            opened = recorder.opened;
            // Noted before Close, to show that following the link does not itself end the dialog.
            stillOpen = Form3->isVisible() && Form3->IsModal();
            Form3->Close();
        });
        // Unregistered before the checks on the run, since a failing check returns from the test
        // at once and the recorder is a local object.
        QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
        QVERIFY(run.reached);
        // Of the six mouse actions only the two left clicks on the link count. The extra
        // parentheses keep the macro from splitting the list at its comma.
        QCOMPARE(opened, (QList<QUrl>{target, target}));
        QVERIFY(stillOpen);
        QCOMPARE(run.result, mrCancel);
    }

    // However the dialog closes, ShowModal gives mrCancel and the main window is active again.
    void modalResultWhicheverWay_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("way");
        // These texts are compared word for word in the test. One that matches none of the named
        // branches ends in the last branch, which sends the close event.
        for (const char *way : {"Close()", "click OK", "Enter on OK", "Space on OK", "close event from the WM"})
            QTest::newRow(qPrintable(QStringLiteral("Form2, ") + way)) << "Form2" << way;
        for (const char *way : {"Close()", "close event from the WM"})
            QTest::newRow(qPrintable(QStringLiteral("Form3, ") + way)) << "Form3" << way;
    }

    void modalResultWhicheverWay()
    {
        QFETCH(QString, form);
        QFETCH(QString, way);
        Program program;
        QVERIFY(program.ShowMain());
        // Gives the main window a known focus, so that its return to the same control after the
        // dialog can be checked.
        Form1->Edit1()->setFocus();
        TForm *dialog = FormNamed(form);
        QWidget *focusInDialog = nullptr;
        const ModalRun run = ShowModalAndDo(dialog, [&] {
            // Taken before anything is pressed, so it is the focus the dialog opened with.
            focusInDialog = QApplication::focusWidget();
            if (way == u"Close()") {
                dialog->Close();
            } else if (way == u"click OK") {
                QTest::mouseClick(Form2->BitBtn1(), Qt::LeftButton);
            } else if (way == u"Enter on OK") {
                QTest::keyClick(Form2->BitBtn1(), Qt::Key_Return);
            } else if (way == u"Space on OK") {
                QTest::keyClick(Form2->BitBtn1(), Qt::Key_Space);
            } else {
                // Sent to the native window's QWindow, not to the widget, so the request takes the
                // same way through Qt as one from a window manager.
                QCloseEvent close;
                QApplication::sendEvent(dialog->windowHandle(), &close);
            }
        });
        QVERIFY(run.reached);
        QCOMPARE(run.result, mrCancel);
        // Pins the number as well as the name, so a changed constant would not go unnoticed.
        QCOMPARE(run.result, 2);
        QVERIFY(!dialog->isVisible());
        QVERIFY(!dialog->IsModal());
        // Hidden, not destroyed: the same window serves the next time.
        QCOMPARE(FormNamed(form), dialog);
        // The keys above are sent straight to the button; this shows that a user's Enter or Space
        // would land there too.
        if (form == u"Form2")
            QCOMPARE(focusInDialog, static_cast<QWidget *>(Form2->BitBtn1()));
        // Activation may come back only after further events have been handled, so this waits for
        // it; the focus is compared after that.
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget *>(Form1));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(Form1->Edit1()));
        // The one activation is from ShowMain. Coming back from the dialog must not run the
        // activation step again.
        QCOMPARE(program.Activations(), 1);
    }

    // Escape does nothing: there is no cancel button.
    void escapeLeavesItOpen_data()
    {
        QTest::addColumn<QString>("form");
        QTest::newRow("Form2") << "Form2";
        QTest::newRow("Form3") << "Form3";
    }

    void escapeLeavesItOpen()
    {
        QFETCH(QString, form);
        Program program;
        QVERIFY(program.ShowMain());
        TForm *dialog = FormNamed(form);
        bool openAfterEscape = false;
        const ModalRun run = ShowModalAndDo(dialog, [&] {
            // Escape goes where a real key press would, to the control with the focus, or to the
            // dialog itself if none has it.
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog, Qt::Key_Escape);
            // A close could also come from events handled a little later, so the dialog is looked
            // at after 200 ms in its loop. The variables captured here live in the test function,
            // which is still waiting in ShowModal.
            After(200, [&] {
                openAfterEscape = dialog->isVisible() && dialog->IsModal();
                dialog->Close();
            });
        });
        QVERIFY(run.reached);
        QVERIFY(openAfterEscape);
        QCOMPARE(run.result, mrCancel);
    }

    // While a dialog is up the main window is not kept on top and takes no input; afterwards it is
    // on top again.
    void mainWindowDuringDialog_data()
    {
        // Adds the same column and the same two rows, Form2 and Form3, to this test's own table.
        escapeLeavesItOpen_data();
    }

    void mainWindowDuringDialog()
    {
        QFETCH(QString, form);
        Program program;
        QVERIFY(program.ShowMain());
        // Without this the later "not on top" would prove nothing, as the window might never have
        // been on top.
        QVERIFY(OnTop(Form1));
        Form1->Edit1()->setText(QStringLiteral("12"));
        TForm *dialog = FormNamed(form);
        QSignalSpy okClicks(Form1->BitBtn1(), &QPushButton::clicked);
        bool onTopDuring = true;
        QString textDuring;
        const ModalRun run = ShowModalAndDo(dialog, [&] {
            onTopDuring = OnTop(Form1);
            // Through the window system, as the user's input comes; a widget-level event would
            // bypass the modality check.
            QWindow *main = Form1->windowHandle();
            // geometry() is relative to the parent widget, so its centre is the right window
            // position only while the control sits directly on the form.
            QTest::mouseClick(main, Qt::LeftButton, {}, Form1->BitBtn1()->geometry().center());
            QTest::mouseClick(main, Qt::LeftButton, {}, Form1->Edit1()->geometry().center());
            QTest::keyClick(main, Qt::Key_5);
            textDuring = Form1->Edit1()->text();
            dialog->Close();
        });
        QVERIFY(run.reached);
        QVERIFY(!onTopDuring);
        QCOMPARE(okClicks.count(), 0);
        QCOMPARE(textDuring, QStringLiteral("12"));
        QVERIFY(OnTop(Form1));
        QVERIFY(Form1->isEnabled());
        QVERIFY(Form1->isVisible());
        // The same input reaches the main window once the dialog is gone.
        QTest::mouseClick(Form1->windowHandle(), Qt::LeftButton, {}, Form1->Edit1()->geometry().center());
        // That this click arrives also shows that the earlier ones were held back by the dialog
        // and did not simply miss their target.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(Form1->Edit1()));
    }

    // Asking the program to end while a dialog is up ends the dialog's loop with mrCancel.
    void terminateEndsTheModalLoop_data()
    {
        escapeLeavesItOpen_data();
    }

    void terminateEndsTheModalLoop()
    {
        QFETCH(QString, form);
        {
            // The inner block destroys the Program, and its application object with it, before
            // ClearQuit runs.
            Program program;
            QVERIFY(program.ShowMain());
            TForm *dialog = FormNamed(form);
            // The callback never closes the dialog, so only Terminate can make ShowModal return
            // here.
            const ModalRun run = ShowModalAndDo(dialog, [] { Application->Terminate(); });
            QVERIFY(run.reached);
            QCOMPARE(run.result, mrCancel);
            QVERIFY(!dialog->isVisible());
            QVERIFY(Application->Terminated());
            QVERIFY(OnTop(Form1));
            // Once the program is ending, no modal loop starts any more.
            QCOMPARE(dialog->ShowModal(), mrCancel);
            QVERIFY(!dialog->isVisible());
        }
        TestSupport::ClearQuit();
    }

    // The first show centres the framed window on the desktop; a later show keeps where it was
    // moved to.
    void placement_data()
    {
        escapeLeavesItOpen_data();
    }

    void placement()
    {
        QFETCH(QString, form);
        Program program;
        QVERIFY(program.ShowMain());
        TForm *dialog = FormNamed(form);
        // The virtual geometry spans all the screens of the desktop, and its corner need not be
        // (0, 0).
        const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
        QRect firstFrame;
        const QPoint movedTo(desktop.left() + 17, desktop.top() + 23);
        ShowModalAndDo(dialog, [&] {
            firstFrame = dialog->frameGeometry();
            dialog->move(movedTo);
            dialog->Close();
        });
        // The platform has to give the window a frame, or centring by frame and centring by
        // contents would look the same.
        QVERIFY(firstFrame.width() > dialog->width());
        // For example, a frame 580 wide on a desktop 800 wide starts (800 - 580) / 2 = 110 from
        // the left edge. A frame wider than the desktop starts at the edge itself.
        const QPoint centred(desktop.left() + std::max(0, (desktop.width() - firstFrame.width()) / 2),
                             desktop.top() + std::max(0, (desktop.height() - firstFrame.height()) / 2));
        QCOMPARE(firstFrame.topLeft(), centred);

        QPoint second;
        ShowModalAndDo(dialog, [&] {
            // For a top-level window pos() and move() both mean the corner of the frame, so the
            // two can be compared directly.
            second = dialog->pos();
            dialog->Close();
        });
        QCOMPARE(second, movedTo);
    }

    // The centring rule itself: integer division, never above or left of the desktop.
    void centredTopLeft_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QPoint>("offset");
        const QSize desktop = QGuiApplication::primaryScreen()->virtualGeometry().size();
        QTest::newRow("main window") << QSize(570, 132) << QPoint((desktop.width() - 570) / 2, (desktop.height() - 132) / 2);
        // 3 pixels left over in width give 3 / 2 = 1, and 1 left over in height gives 1 / 2 = 0.
        QTest::newRow("odd remainder rounds down") << QSize(desktop.width() - 3, desktop.height() - 1) << QPoint(1, 0);
        QTest::newRow("as large as the desktop") << desktop << QPoint(0, 0);
        // The halves would be -150 and -100; both are held at 0, so the window's top left corner
        // stays on the desktop.
        QTest::newRow("larger than the desktop") << desktop + QSize(300, 200) << QPoint(0, 0);
    }

    void centredTopLeft()
    {
        QFETCH(QSize, window);
        QFETCH(QPoint, offset);
        // The table holds offsets from the desktop's corner, which is added here because it is not
        // (0, 0) on every arrangement of screens.
        QCOMPARE(DesktopCenteredTopLeft(window), QGuiApplication::primaryScreen()->virtualGeometry().topLeft() + offset);
    }
};

MORVIK_TEST_MAIN(DialogsTest)
#include "tst_dialogs.moc"
