/*
 * Drives the main window, its two dialogs and its tray icon through Qt Test and checks what the
 * user and the shutdown schedule get out of it. A test builds its own Program first, then reaches
 * the forms through the globals Form1, Form2 and Form3 and reads results from the widgets, from
 * the global Shutdown and from the fake services that stand in for clock, day and shutdown
 * request. Tests that need focus or an active window call ShowMain, which also triggers the first
 * activation. Helpers send keys to the focused widget and close the modal error dialog from a
 * timer, because a modal call does not return while its dialog is open.
 */
#include "Program.h"
#include "TApplication.h"
#include "TBitBtn.h"
#include "TComboBox.h"
#include "TEdit.h"
#include "TTimer.h"
#include "TabcTrayIcon.h"
#include "TestSupport.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QWindow>
#include <QtTest>

namespace {

// The list shows the form used after "on", so "среду", "пятницу" and "субботу" differ from the day
// names "среда", "пятница" and "суббота" that the schedule stores. Positions count from Monday, 0
// to 6, and the index columns below rely on that order.
const QStringList dayItems{
    QStringLiteral("понедельник"), QStringLiteral("вторник"), QStringLiteral("среду"), QStringLiteral("четверг"),
    QStringLiteral("пятницу"), QStringLiteral("субботу"), QStringLiteral("воскресенье"),
};

// QComboBox has a line edit only while it is editable and returns null otherwise; atCreation
// checks that this one is editable.
QLineEdit *DayField()
{
    return Form1->ComboBox1()->lineEdit();
}

// Types into whatever has the keyboard focus, as a keyboard does: '\b' is Backspace, '\r' Enter,
// '\t' Tab; any other character is a key with that text (Cyrillic included).
void Type(const QString &keys)
{
    // The focus is asked for again before each character, so a Tab in the middle of a string sends
    // the rest of the keys to the next control.
    for (const QChar c : keys) {
        QWidget *target = QApplication::focusWidget();
        // QVERIFY returns from this helper alone: the test is marked failed, but its caller
        // carries on with the line after the call.
        QVERIFY(target);
        // For letters the key code is the upper-case code point, so "в" (U+0432) is sent as key
        // U+0412 with the text "в". Shift is added only for an upper-case character, as on a real
        // keyboard.
        if (c == u'\b')
            QTest::keyClick(target, Qt::Key_Backspace);
        else if (c == u'\r')
            QTest::keyClick(target, Qt::Key_Return);
        else if (c == u'\t')
            QTest::keyClick(target, Qt::Key_Tab);
        else
            QTest::sendKeyEvent(QTest::Click, target, Qt::Key(c.toUpper().unicode()), QString(c),
                                c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier);
    }
}

// Closes the error dialog from inside its loop each time it comes up, counting how often it did.
class ErrorDialogCloser : public QObject {
public:
    // Create it before the step that may open the dialog: the timer is what runs inside the
    // dialog's own event loop, and code after the modal call would come too late.
    ErrorDialogCloser()
    {
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, this, [this] {
            // Waiting until the dialog is the active window, not merely visible, makes sure its
            // focus has settled before it is recorded.
            if (Form2 && Form2->IsModal() && Form2->isVisible() && QApplication::activeWindow() == Form2) {
                ++shown;
                // Read before Close, since closing hands the focus back to another window.
                focusInDialog = QApplication::focusWidget();
                Form2->Close();
            }
        });
        poll.start();
    }
    int shown = 0;
    QWidget *focusInDialog = nullptr;

private:
    QTimer poll;
};

// The day list has the focus, so keys reach it and QComboBox hands them on to its field by a
// direct call, past the event filter TComboBox installed on the field.

QWidget *W(QWidget *w)
{
    return w;
}

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills a table for the
// slot of the same name without the ending, which then runs once per row and fetches its columns
// by name, so the column names and types must match the QFETCH lines.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TestSupport::GuardWarnings(); }

    void atCreation()
    {
        // ShowMain is left out on purpose of this test's subject: it looks at the state before the
        // first activation, which is why the timer is still on and the activation count is 0.
        Program program;
        QCOMPARE(Form1->size(), QSize(570, 132));
        QCOMPARE(Form1->windowTitle(), QStringLiteral("Morvik 1.01"));
        QVERIFY(Form1->windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(Form1->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(Application->MainForm(), static_cast<TForm *>(Form1));

        TComboBox *days = Form1->ComboBox1();
        QStringList items;
        for (int i = 0; i < days->count(); ++i)
            items << days->itemText(i);
        // Compares the whole list at once, so a changed text, a changed order and a missing or
        // extra item all fail here.
        QCOMPARE(items, dayItems);
        QCOMPARE(days->currentText(), QStringLiteral("понедельник"));
        // The field shows the first item's text while no item is selected. Text and selection are
        // separate things, and the tests on the stored day depend on this difference.
        QCOMPARE(days->ItemIndex(), -1);
        QCOMPARE(days->maxVisibleItems(), 8);
        QVERIFY(days->isEditable());
        QCOMPARE(days->toolTip(), QStringLiteral("Выберите день недели"));
        QCOMPARE(Form1->Edit1()->toolTip(), QStringLiteral("часы"));
        QCOMPARE(Form1->Edit2()->toolTip(), QStringLiteral("минуты"));
        QVERIFY(Form1->Edit1()->text().isEmpty());
        QVERIFY(Form1->Edit2()->text().isEmpty());
        // The caption is the Cyrillic letters О (U+041E) and К (U+041A). Written as code points
        // they cannot be confused with the Latin letters that look the same.
        QCOMPARE(Form1->BitBtn1()->text(), QString(QChar(0x041E)) + QChar(0x041A));
        QVERIFY(!Form1->BitBtn1()->isDefault());
        QVERIFY(!Form1->BitBtn1()->autoDefault());

        QVERIFY(Form1->Timer1()->Enabled());
        QCOMPARE(Form1->Timer1()->Interval(), 55000);
        QVERIFY(!Form1->abcTrayIcon1()->Visible());
        QCOMPARE(program.Activations(), 0);
        QCOMPARE(Shutdown.ShutdownHour, 0);
        QCOMPARE(Shutdown.ShutdownMinute, 0);
        QVERIFY(Shutdown.ShutdownDay.empty());
    }

    // The tab order runs day list, hours, minutes, OK; the title strip is no tab stop.
    void tabOrder()
    {
        Program program;
        QVERIFY(program.ShowMain());
        Form1->ComboBox1()->setFocus(Qt::TabFocusReason);
        // Recording the name of the focused widget instead of assuming it lets the last check show
        // that the focus really started on the day list.
        QStringList order{ControlName(QApplication::focusWidget())};
        // Three Tabs reach hours, minutes and OK; the fourth must return to the start, which
        // proves that the window has no further tab stop.
        for (int i = 0; i < 4; ++i) {
            Type(QStringLiteral("\t"));
            order << ControlName(QApplication::focusWidget());
        }
        QCOMPARE(order.mid(1), (QStringList{QStringLiteral("Form1.Edit1"), QStringLiteral("Form1.Edit2"),
                                            QStringLiteral("Form1.BitBtn1"), order.first()}));
        QCOMPARE(order.first(), QStringLiteral("Form1.ComboBox1"));
    }

    // The first activation: focus on OK, the timer off, today preselected when the table knows it.
    void firstActivation_data()
    {
        QTest::addColumn<QString>("today");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("shown");
        // The index is the position in the list and shown is the text there: "среда" gives index
        // 2, whose list text is "среду".
        QTest::newRow("понедельник") << "понедельник" << 0 << "понедельник";
        QTest::newRow("среда") << "среда" << 2 << "среду";
        QTest::newRow("пятница") << "пятница" << 4 << "пятницу";
        QTest::newRow("воскресенье") << "воскресенье" << 6 << "воскресенье";
        // A name that is not matched gives index -1 and leaves the start text in the field. The
        // match is exact: the rows below show that case, the list form and a trailing space each
        // break it.
        QTest::newRow("English") << "Wednesday" << -1 << "понедельник";
        QTest::newRow("German") << "Mittwoch" << -1 << "понедельник";
        QTest::newRow("capitalised") << "Среда" << -1 << "понедельник";
        QTest::newRow("list form, not the day name") << "среду" << -1 << "понедельник";
        QTest::newRow("trailing space") << "среда " << -1 << "понедельник";
    }

    void firstActivation()
    {
        QFETCH(QString, today);
        QFETCH(int, index);
        QFETCH(QString, shown);
        // The day has to be given at construction, because the preselection happens during
        // ShowMain on the next line.
        Program program(today.toStdString());
        QVERIFY(program.ShowMain());
        QCOMPARE(program.Activations(), 1);
        QCOMPARE(QApplication::focusWidget(), W(Form1->BitBtn1()));
        QVERIFY(!Form1->Timer1()->Enabled());
        QCOMPARE(Form1->ComboBox1()->ItemIndex(), index);
        QCOMPARE(Form1->ComboBox1()->currentText(), shown);
        QVERIFY(Form1->Edit1()->text().isEmpty());
        QVERIFY(Form1->Edit2()->text().isEmpty());
        // Showing the window must not ask for a shutdown.
        QCOMPARE(program.Services().requests, 0);
    }

    // Nothing after the first activation repeats it: the chosen day and the focus stay as they were.
    void activationRunsOnce_data()
    {
        QTest::addColumn<QString>("event");
        QTest::newRow("error dialog") << "error dialog";
        QTest::newRow("about window") << "about window";
        QTest::newRow("tray round trip") << "tray round trip";
        QTest::newRow("tray double-click") << "tray double-click";
        QTest::newRow("minimize and restore") << "minimize and restore";
        QTest::newRow("another window and back") << "another window and back";
    }

    void activationRunsOnce()
    {
        QFETCH(QString, event);
        Program program;
        QVERIFY(program.ShowMain());
        QCOMPARE(program.Activations(), 1);
        // A default Program preselects index 2 and puts the focus on OK. Item 4 and the minutes
        // field differ from both, so a repeated activation would show up in the checks at the end.
        Form1->ComboBox1()->SetItemIndex(4);
        Form1->Edit2()->setFocus(Qt::OtherFocusReason);

        if (event == u"error dialog" || event == u"about window") {
            TForm *dialog = event == u"error dialog" ? static_cast<TForm *>(Form2) : static_cast<TForm *>(Form3);
            // Set up before ShowModal, which blocks until the dialog closes. The condition waits
            // for the dialog to be both modal and active, so that the main window has really lost
            // its activation.
            TestSupport::WhenReady closer([dialog] { return dialog->IsModal() && QApplication::activeWindow() == dialog; },
                                          [dialog] { dialog->Close(); });
            dialog->ShowModal();
            // Shows that the dialog was closed by the prepared action, and so that it did become
            // active.
            QVERIFY(closer.Done());
        } else if (event == u"tray round trip" || event == u"tray double-click") {
            Form1->EnterTrayMode();
            // The window may go a little after the call, so this is polled; the way back is only
            // tried once the window is really hidden.
            QTRY_VERIFY(!Form1->isVisible());
            QVERIFY(Form1->abcTrayIcon1()->Visible());
            if (event == u"tray round trip")
                Form1->N1()->trigger();
            else
                Form1->abcTrayIcon1DblClick();
            QVERIFY(!Form1->abcTrayIcon1()->Visible());
        } else if (event == u"minimize and restore") {
            Application->Minimize();
            QTRY_VERIFY(Application->IsMinimized());
            Application->Restore();
            QVERIFY(!Application->IsMinimized());
        } else {
            // Lives until the end of this branch, so it is still open when the main window is
            // activated again.
            QWidget other;
            other.setWindowTitle(QStringLiteral("another program"));
            other.resize(100, 100);
            other.show();
            other.activateWindow();
            // Without this wait the main window might never have been inactive, and the row would
            // pass without testing a return.
            QVERIFY(QTest::qWaitForWindowActive(&other));
            QVERIFY(!Form1->isActiveWindow());
            Form1->activateWindow();
        }
        QVERIFY(Form1->isVisible());
        // Activation arrives through the event loop; the count and the focus below mean something
        // only after it has.
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        QCOMPARE(program.Activations(), 1);
        QCOMPARE(Form1->ComboBox1()->ItemIndex(), 4);
        QCOMPARE(Form1->ComboBox1()->currentText(), QStringLiteral("пятницу"));
        // Offscreen does not activate a window re-shown from the tray at the widget level, so there
        // only the control that will take the focus is known; the desktop harness shows the rest.
        if (event.startsWith(u"tray"))
            QCOMPARE(Form1->focusWidget(), W(Form1->Edit2()));
        else
            QCOMPARE(QApplication::focusWidget(), W(Form1->Edit2()));
        QVERIFY(!Form1->Timer1()->Enabled());
    }

    // Typed keys in the day list, starting from an emptied field.
    void autoCompletion_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("highlighted");
        // Highlighted is the part added by completion. Where several items fit, the first in list
        // order wins: "в" takes "вторник" (1) before "воскресенье" (6), and the second letter "о"
        // then moves on to 6.
        QTest::newRow("в") << "в" << 1 << "вторник" << "торник";
        QTest::newRow("в о") << "во" << 6 << "воскресенье" << "скресенье";
        QTest::newRow("в т") << "вт" << 1 << "вторник" << "орник";
        QTest::newRow("с") << "с" << 2 << "среду" << "реду";
        QTest::newRow("с у") << "су" << 5 << "субботу" << "бботу";
        QTest::newRow("п я") << "пя" << 4 << "пятницу" << "тницу";
        QTest::newRow("ч") << "ч" << 3 << "четверг" << "етверг";
        // Matching ignores case, and the field takes the item's own spelling: typing "П" leaves
        // "понедельник", not "Понедельник".
        QTest::newRow("upper-case П") << "П" << 0 << "понедельник" << "онедельник";
        QTest::newRow("upper-case С У") << "СУ" << 5 << "субботу" << "бботу";
        QTest::newRow("whole item") << "среду" << 2 << "среду" << "";
        // After "в" the field holds "вторник" with "торник" highlighted. Backspace deletes the
        // highlight and must not complete again, which leaves "в" and no item; otherwise the user
        // could never erase a completion.
        QTest::newRow("Backspace takes the highlight") << "в\b" << -1 << "в" << "";
        QTest::newRow("Backspace twice empties") << "в\b\b" << -1 << "" << "";
        // The letter typed after the Backspace completes again, from "в" to "во" and so to
        // "воскресенье".
        QTest::newRow("Backspace then retype") << "в\bо" << 6 << "воскресенье" << "скресенье";
        QTest::newRow("completes nothing") << "ж" << -1 << "ж" << "";
        QTest::newRow("stops completing") << "вж" << -1 << "вж" << "";
        QTest::newRow("Latin letter") << "b" << -1 << "b" << "";
        QTest::newRow("digit") << "5" << -1 << "5" << "";
        // "среду" selects item 2 on the way, and the extra letter must take that selection back.
        QTest::newRow("past the end of an item") << "средух" << -1 << "средух" << "";
    }

    void autoCompletion()
    {
        QFETCH(QString, keys);
        QFETCH(int, index);
        QFETCH(QString, text);
        QFETCH(QString, highlighted);
        // An English day name matches nothing, so no preselected item can influence the result.
        Program program("Wednesday");
        QVERIFY(program.ShowMain());
        Form1->ComboBox1()->setFocus(Qt::TabFocusReason);
        DayField()->selectAll();
        Type(QStringLiteral("\b"));
        // Confirms the starting point, an empty field with no item, so that what follows comes
        // from the typed keys alone.
        QCOMPARE(DayField()->text(), QString());
        QCOMPARE(Form1->ComboBox1()->ItemIndex(), -1);

        Type(keys);
        // Index, text and highlight are joined into one string, so a single failure message shows
        // the whole state of the field.
        const auto state = [] {
            QLineEdit *field = DayField();
            return QStringLiteral("item %1, text [%2], highlighted [%3] from %4")
                .arg(Form1->ComboBox1()->ItemIndex())
                .arg(field->text(), field->selectedText())
                .arg(field->hasSelectedText() ? field->selectionStart() : -1);
        };
        // The highlight starts where the typed part ends: for "в" the text has 7 characters and
        // the highlight 6, so it starts at 1. With no highlight both strings use -1. The arg calls
        // fill the lowest numbered places first, so their order has to stay as it is in the lambda
        // above.
        const QString expected = QStringLiteral("item %1, text [%2], highlighted [%3] from %4")
                                     .arg(index)
                                     .arg(text, highlighted)
                                     .arg(highlighted.isEmpty() ? -1 : text.size() - highlighted.size());
        QCOMPARE(state(), expected);
    }

    // Backspace right after today was preselected leaves no item selected.
    void backspaceUnselectsToday()
    {
        Program program;
        QVERIFY(program.ShowMain());
        QCOMPARE(Form1->ComboBox1()->ItemIndex(), 2);
        Form1->ComboBox1()->setFocus(Qt::TabFocusReason);
        // Focus by Tab selects the whole text, which is why a single Backspace is enough to empty
        // the field.
        QCOMPARE(DayField()->selectedText(), QStringLiteral("среду"));
        Type(QStringLiteral("\b"));
        QCOMPARE(Form1->ComboBox1()->ItemIndex(), -1);
        QCOMPARE(DayField()->text(), QString());
    }

    // The start text names the first item but selects nothing, and neither Enter nor leaving the
    // list turns it into a selection; nor does typing an item's whole text and leaving.
    void textAloneSelectsNothing_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("leave");
        QTest::newRow("start text, Enter") << "" << "\r";
        QTest::newRow("start text, Tab away") << "" << "\t";
        QTest::newRow("start text, focus elsewhere") << "" << "";
    }

    void textAloneSelectsNothing()
    {
        QFETCH(QString, typed);
        QFETCH(QString, leave);
        Program program("Wednesday");
        QVERIFY(program.ShowMain());
        QCOMPARE(Form1->ComboBox1()->currentText(), QStringLiteral("понедельник"));
        Form1->ComboBox1()->setFocus(Qt::OtherFocusReason);
        Type(typed);
        // An empty value stands for moving the focus from the program; otherwise the value is the
        // key that is typed.
        if (leave.isEmpty())
            Form1->Edit1()->setFocus(Qt::OtherFocusReason);
        else
            Type(leave);
        // The index is what counts: OK takes the day from the selected item, so a silent change
        // from -1 to 0 would store Monday without the user having chosen it.
        QCOMPARE(Form1->ComboBox1()->ItemIndex(), -1);
        QCOMPARE(Form1->ComboBox1()->currentText(), QStringLiteral("понедельник"));
    }

    // Focus from the keyboard or the program selects the whole text; a mouse click does not.
    void fieldFocusSelects_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("wholeSelected");
        for (const char *field : {"Edit1", "Edit2"}) {
            // newRow makes its own copy of the name, so the temporary string behind qPrintable has
            // to last only for this call.
            QTest::newRow(qPrintable(QStringLiteral("%1 by Tab").arg(field))) << field << "Tab" << true;
            QTest::newRow(qPrintable(QStringLiteral("%1 by Shift+Tab").arg(field))) << field << "Backtab" << true;
            QTest::newRow(qPrintable(QStringLiteral("%1 by the program").arg(field))) << field << "setFocus" << true;
            QTest::newRow(qPrintable(QStringLiteral("%1 by a mouse click").arg(field))) << field << "mouse" << false;
        }
    }

    void fieldFocusSelects()
    {
        QFETCH(QString, field);
        QFETCH(QString, how);
        QFETCH(bool, wholeSelected);
        Program program;
        QVERIFY(program.ShowMain());
        TEdit *edit = field == u"Edit1" ? Form1->Edit1() : Form1->Edit2();
        Form1->Edit1()->setText(QStringLiteral("21"));
        Form1->Edit2()->setText(QStringLiteral("45"));
        // Clears any selection first, so that a selection found at the end was made by the focus
        // change.
        Form1->Edit1()->deselect();
        Form1->Edit2()->deselect();
        // Each field is entered from its direct neighbour in the tab order: hours from the day
        // list by Tab or from minutes by Shift+Tab, minutes from hours or from OK.
        if (how == u"Tab") {
            (field == u"Edit1" ? static_cast<QWidget *>(Form1->ComboBox1()) : Form1->Edit1())->setFocus();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        } else if (how == u"Backtab") {
            (field == u"Edit1" ? static_cast<QWidget *>(Form1->Edit2()) : Form1->BitBtn1())->setFocus();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        } else if (how == u"setFocus") {
            edit->setFocus();
        } else {
            // The click goes to the window and finds the field by position, as a real one does.
            // geometry() is relative to the field's parent, so the point is right while the field
            // sits directly on the form.
            QTest::mouseClick(Form1->windowHandle(), Qt::LeftButton, {}, edit->geometry().center());
        }
        QCOMPARE(QApplication::focusWidget(), W(edit));
        QCOMPARE(edit->selectedText(), wholeSelected ? edit->text() : QString());
    }

    // Enter presses OK only while OK has the focus: the button is no default button.
    void enterPressesOkOnlyOnOk_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<bool>("pressed");
        QTest::newRow("hours") << "Edit1" << false;
        QTest::newRow("minutes") << "Edit2" << false;
        QTest::newRow("day list") << "ComboBox1" << false;
        QTest::newRow("OK") << "BitBtn1" << true;
    }

    void enterPressesOkOnlyOnOk()
    {
        QFETCH(QString, control);
        QFETCH(bool, pressed);
        Program program;
        QVERIFY(program.ShowMain());
        QWidget *target = Form1->findChild<QWidget *>(control);
        // findChild looks for the object name and returns null when none matches; this stops the
        // test before the pointer is used.
        QVERIFY(target);
        target->setFocus(Qt::OtherFocusReason);
        QSignalSpy clicks(Form1->BitBtn1(), &QPushButton::clicked);
        ErrorDialogCloser closer;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // Qt has separate key codes for the main Enter key (Key_Return) and the one on the number
        // pad (Key_Enter); both have to behave alike.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
        // A press comes as an animated click; give it well over its time.
        bool waited = false;
        // For the rows where nothing may happen there is no event to wait for, so a fixed time has
        // to pass before the absence of a click proves anything.
        QTimer::singleShot(400, this, [&] { waited = true; });
        QTRY_VERIFY(waited);
        // Two keys were sent, so only "some" or "none" is compared, not an exact number of clicks.
        QCOMPARE(clicks.count() > 0, pressed);
        // Both fields are empty, so a press is rejected with the error dialog.
        QCOMPARE(closer.shown > 0, pressed);
        QVERIFY(!Form1->abcTrayIcon1()->Visible());
    }

    // OK with an entry: accepted into the tray, or blamed field by field before the dialog.
    void ok_data()
    {
        QTest::addColumn<QString>("hours");
        QTest::addColumn<QString>("minutes");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QStringList>("blamed"); // focus in order before the dialog
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        const QStringList none;
        const QStringList h{QStringLiteral("Form1.Edit1")};
        const QStringList m{QStringLiteral("Form1.Edit2")};
        // Minutes are blamed before hours, so when both are wrong the focus ends on the hours
        // field.
        const QStringList both{QStringLiteral("Form1.Edit2"), QStringLiteral("Form1.Edit1")};
        QTest::newRow("22:30") << "22" << "30" << true << none << 22 << 30;
        QTest::newRow("0:0") << "0" << "0" << true << none << 0 << 0;
        QTest::newRow("23:59") << "23" << "59" << true << none << 23 << 59;
        // A space before the number and leading zeros are accepted, and "05" is read as 5. The
        // "trailing space" row below shows that a space after the number is not.
        QTest::newRow("leading space and zeros") << " 7" << "05" << true << none << 7 << 5;
        // Both prefixes mean base 16: $A is 10 and 0x3B is 3 * 16 + 11 = 59, the highest minute
        // allowed.
        QTest::newRow("hex") << "$A" << "0x3B" << true << none << 10 << 59;
        // Hour and minute are not read for rejected rows; those are compared with the schedule set
        // before the click.
        QTest::newRow("both empty") << "" << "" << false << both << 0 << 0;
        QTest::newRow("24 and 60") << "24" << "60" << false << both << 0 << 0;
        QTest::newRow("minutes 60") << "12" << "60" << false << m << 0 << 0;
        QTest::newRow("minutes empty") << "12" << "" << false << m << 0 << 0;
        QTest::newRow("hours 24") << "24" << "30" << false << h << 0 << 0;
        QTest::newRow("hours negative") << "-1" << "30" << false << h << 0 << 0;
        QTest::newRow("hours not a number") << "x" << "5" << false << h << 0 << 0;
        QTest::newRow("trailing space") << "12 " << "30" << false << h << 0 << 0;
        // The number is too large for a 32-bit int and must be rejected as a wrong entry, not
        // wrapped into some value that might fall within 0 to 59.
        QTest::newRow("minutes overflow") << "1" << "99999999999" << false << m << 0 << 0;
    }

    void ok()
    {
        QFETCH(QString, hours);
        QFETCH(QString, minutes);
        QFETCH(bool, accepted);
        QFETCH(QStringList, blamed);
        QFETCH(int, hour);
        QFETCH(int, minute);

        Program program;
        QVERIFY(program.ShowMain());
        Form1->ComboBox1()->SetItemIndex(4);
        Form1->Edit1()->setText(hours);
        Form1->Edit2()->setText(minutes);
        // The day differs from the selected Friday, so an accepted entry cannot pass on a leftover
        // value and a rejected one shows any partial write.
        const Schedule before{1, 2, "вторник"};
        Shutdown = before;

        ErrorDialogCloser closer;
        // The focus record starts after the fields are filled and before the click, so it holds
        // only what the click caused.
        FocusRecord focus;
        QTest::mouseClick(Form1->windowHandle(), Qt::LeftButton, {}, Form1->BitBtn1()->geometry().center());

        if (accepted) {
            QCOMPARE(closer.shown, 0);
            // OK already has the focus after the first activation, so often nothing is recorded. A
            // field name here would mean that an accepted entry was blamed.
            QVERIFY(focus.Seen().isEmpty() || focus.Seen() == QStringList{QStringLiteral("Form1.BitBtn1")});
            QVERIFY(Form1->abcTrayIcon1()->Visible());
            QTRY_VERIFY(!Form1->isVisible());
            QVERIFY(Form1->Timer1()->Enabled());
            QCOMPARE(Shutdown.ShutdownHour, hour);
            QCOMPARE(Shutdown.ShutdownMinute, minute);
            // Item 4 reads "пятницу" in the list, but the day name "пятница" is stored, the form
            // in which the tick compares it with today.
            QCOMPARE(Shutdown.ShutdownDay, std::string("пятница"));
            return;
        }
        QCOMPARE(closer.shown, 1);
        QCOMPARE(closer.focusInDialog, W(Form2->BitBtn1()));
        // The dialog is closed by now, but the main window becomes active again only through the
        // event loop.
        QTRY_COMPARE(QApplication::activeWindow(), W(Form1));
        QStringList expected = blamed;
        // The full path is the blamed fields, the dialog's button, then back to the field blamed
        // last. For "24" and "60" that is Edit2, Edit1, Form2.BitBtn1, Edit1.
        expected << QStringLiteral("Form2.BitBtn1") << blamed.last();
        QCOMPARE(focus.Seen(), expected);
        TEdit *last = blamed.last() == u"Form1.Edit1" ? Form1->Edit1() : Form1->Edit2();
        QCOMPARE(QApplication::focusWidget(), W(last));
        // The wrong text comes back fully selected, so typing replaces it; for an empty field both
        // sides are empty.
        QCOMPARE(last->selectedText(), last->text());
        // Nothing else moved: the day, the timer, the tray and the schedule are as they were.
        QCOMPARE(Form1->ComboBox1()->ItemIndex(), 4);
        QVERIFY(!Form1->Timer1()->Enabled());
        QVERIFY(!Form1->abcTrayIcon1()->Visible());
        QVERIFY(Form1->isVisible());
        QCOMPARE(Shutdown.ShutdownHour, before.ShutdownHour);
        QCOMPARE(Shutdown.ShutdownMinute, before.ShutdownMinute);
        QCOMPARE(Shutdown.ShutdownDay, before.ShutdownDay);
        QCOMPARE(program.Activations(), 1);
    }

    // The day comes from the selected item alone; with none selected the day stored before stays.
    void okTakesTheDayFromTheSelection_data()
    {
        QTest::addColumn<QString>("today");
        QTest::addColumn<QString>("keys"); // typed into the emptied day list, if any
        QTest::addColumn<QString>("storedBefore");
        QTest::addColumn<QString>("stored");
        // A null QString means the day list is left alone, while "" means it is emptied and
        // nothing is typed. The test tells them apart with isNull, so the two must not be swapped.
        QTest::newRow("today preselected") << "среда" << QString() << "" << "среда";
        QTest::newRow("completed by typing") << "среда" << "су" << "" << "суббота";
        QTest::newRow("emptied: first entry stores no day") << "среда" << "" << "" << "";
        // Together with the row above: with no item selected OK does not touch the stored day, so
        // it stays empty or keeps its earlier value.
        QTest::newRow("emptied: keeps the day before") << "среда" << "" << "четверг" << "четверг";
        QTest::newRow("typed text of no item") << "среда" << "вж" << "пятница" << "пятница";
        QTest::newRow("other language: no day") << "Wednesday" << QString() << "" << "";
    }

    void okTakesTheDayFromTheSelection()
    {
        QFETCH(QString, today);
        QFETCH(QString, keys);
        QFETCH(QString, storedBefore);
        QFETCH(QString, stored);
        Program program(today.toStdString());
        QVERIFY(program.ShowMain());
        // Set before OK is pressed, to show whether the stored day is replaced or kept.
        Shutdown.ShutdownDay = storedBefore.toStdString();
        if (!keys.isNull()) {
            Form1->ComboBox1()->setFocus(Qt::TabFocusReason);
            DayField()->selectAll();
            Type(QStringLiteral("\b") + keys);
        }
        Form1->Edit1()->setText(QStringLiteral("22"));
        Form1->Edit2()->setText(QStringLiteral("30"));
        // Calls the handler directly. The entry 22:30 is valid, so no error dialog opens and no
        // closer is needed.
        Form1->BitBtn1Click();
        QVERIFY(Form1->abcTrayIcon1()->Visible());
        QCOMPARE(QString::fromStdString(Shutdown.ShutdownDay), stored);
        QCOMPARE(Shutdown.ShutdownHour, 22);
        QCOMPARE(Shutdown.ShutdownMinute, 30);
    }

    // Back from the tray: the window, the texts and the day as they were; the timer off, the
    // schedule kept.
    void trayRoundTripKeepsTheEntry()
    {
        Program program;
        QVERIFY(program.ShowMain());
        Form1->ComboBox1()->SetItemIndex(4);
        Form1->Edit1()->setText(QStringLiteral("22"));
        Form1->Edit2()->setText(QStringLiteral("30"));
        QTest::mouseClick(Form1->windowHandle(), Qt::LeftButton, {}, Form1->BitBtn1()->geometry().center());
        QTRY_VERIFY(!Form1->isVisible());
        // The timer runs only in tray mode; the check after the way back needs this one to show
        // that it was switched off again.
        QVERIFY(Form1->Timer1()->Enabled());
        Form1->N1()->trigger();
        QVERIFY(QTest::qWaitForWindowActive(Form1));

        QVERIFY(!Form1->Timer1()->Enabled());
        QVERIFY(!Form1->abcTrayIcon1()->Visible());
        QCOMPARE(Form1->ComboBox1()->currentText(), QStringLiteral("пятницу"));
        QCOMPARE(Form1->Edit1()->text(), QStringLiteral("22"));
        QCOMPARE(Form1->Edit2()->text(), QStringLiteral("30"));
        // The control that takes the focus when the window is active again. Offscreen does not
        // activate a re-shown window at the widget level; the focus itself is the desktop harness's.
        QCOMPARE(Form1->focusWidget(), W(Form1->BitBtn1()));
        QCOMPARE(Shutdown.ShutdownDay, std::string("пятница"));
        QCOMPARE(Shutdown.ShutdownHour, 22);
        QCOMPARE(program.Activations(), 1);
    }

    // A close request to the main window hides it; the program keeps running.
    void closeRequestHides()
    {
        Program program;
        QVERIFY(program.ShowMain());
        QCloseEvent close;
        // Sent to the native window, the level at which a desktop delivers a close request, and
        // not by calling a method of the form.
        QApplication::sendEvent(Form1->windowHandle(), &close);
        QTRY_VERIFY(!Form1->isVisible());
        // Hiding the last visible window must not end the program, since the schedule still has to
        // be watched.
        QVERIFY(!Application->Terminated());
        QVERIFY(Form1);
    }

    // The tick handler as the timer calls it, with the fake clock and day.
    void tick_data()
    {
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::addColumn<QString>("day");
        QTest::addColumn<int>("nowHour");
        QTest::addColumn<int>("nowMinute");
        QTest::addColumn<QString>("today");
        QTest::addColumn<int>("requests");
        // Hour, minute and day must all be equal. The rows below change one of them at a time, and
        // a single minute early or late is already enough for no request.
        QTest::newRow("due") << 22 << 30 << "пятница" << 22 << 30 << "пятница" << 1;
        QTest::newRow("midnight due") << 0 << 0 << "понедельник" << 0 << 0 << "понедельник" << 1;
        QTest::newRow("a minute early") << 22 << 30 << "пятница" << 22 << 29 << "пятница" << 0;
        QTest::newRow("a minute late") << 22 << 30 << "пятница" << 22 << 31 << "пятница" << 0;
        QTest::newRow("other hour") << 22 << 30 << "пятница" << 21 << 30 << "пятница" << 0;
        QTest::newRow("other day") << 22 << 30 << "пятница" << 22 << 30 << "суббота" << 0;
        // The schedule starts as 0:00 with an empty day. An empty day equals no day name, so an
        // untouched schedule does not fire at midnight.
        QTest::newRow("no day stored") << 0 << 0 << "" << 0 << 0 << "понедельник" << 0;
        QTest::newRow("list form is not a day name") << 22 << 30 << "пятницу" << 22 << 30 << "пятница" << 0;
    }

    void tick()
    {
        QFETCH(int, hour);
        QFETCH(int, minute);
        QFETCH(QString, day);
        QFETCH(int, nowHour);
        QFETCH(int, nowMinute);
        QFETCH(QString, today);
        QFETCH(int, requests);
        Program program;
        // The schedule is written directly and the window is never shown, so the result depends
        // only on the handler, the fake clock and the fake day.
        Shutdown = Schedule{hour, minute, day.toStdString()};
        program.Services().today = today.toStdString();
        // The casts are needed because braces do not allow an int variable to be narrowed to 16
        // bits.
        program.Services().now = HourMinute{std::uint16_t(nowHour), std::uint16_t(nowMinute)};
        Form1->Timer1()->OnTimer();
        QCOMPARE(program.Services().requests, requests);
        // Each tick asks again; nothing records that it asked.
        Form1->Timer1()->OnTimer();
        // Not due stays at 0; due counts 2 after two ticks, because the handler keeps no note of
        // an earlier request.
        QCOMPARE(program.Services().requests, 2 * requests);
        QCOMPARE(Shutdown.ShutdownHour, hour);
        QCOMPARE(QString::fromStdString(Shutdown.ShutdownDay), day);
    }
};

// The .moc file is included after the class because Q_OBJECT is used in a .cpp file; its generated
// code needs the full class definition above it.
MORVIK_TEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
