#include "Accessibility.h"
#include "TForm.h"
#include "TBitBtn.h"
#include "TComboBox.h"
#include "TEdit.h"
#include "TLabel.h"
#include "TPanel.h"
#include "TabcMultilineLabel.h"
#include "TabcPicSpeedBtn.h"
#include "TestSupport.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QMetaEnum>
#include <QPushButton>
#include <QWindow>
#include <QtTest>

#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace {

QAccessibleInterface *Accessible(QObject *object)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(object);
    if (!iface)
        qFatal("no accessible interface");
    return iface;
}

QString RoleName(QAccessible::Role role)
{
    return QString::fromLatin1(QMetaEnum::fromType<QAccessible::Role>().valueToKey(role));
}

QStringList StateNames(const QAccessible::State &s)
{
    QStringList names;
#define MORVIK_STATE(flag) \
    if (s.flag)            \
        names << QStringLiteral(#flag);
    MORVIK_STATE(disabled) MORVIK_STATE(selected) MORVIK_STATE(focusable) MORVIK_STATE(focused)
    MORVIK_STATE(pressed) MORVIK_STATE(checkable) MORVIK_STATE(checked) MORVIK_STATE(checkStateMixed)
    MORVIK_STATE(readOnly) MORVIK_STATE(hotTracked) MORVIK_STATE(defaultButton) MORVIK_STATE(expanded)
    MORVIK_STATE(collapsed) MORVIK_STATE(busy) MORVIK_STATE(expandable) MORVIK_STATE(marqueed)
    MORVIK_STATE(animated) MORVIK_STATE(invisible) MORVIK_STATE(offscreen) MORVIK_STATE(sizeable)
    MORVIK_STATE(movable) MORVIK_STATE(selfVoicing) MORVIK_STATE(selectable) MORVIK_STATE(linked)
    MORVIK_STATE(traversed) MORVIK_STATE(multiSelectable) MORVIK_STATE(extSelectable)
    MORVIK_STATE(passwordEdit) MORVIK_STATE(hasPopup) MORVIK_STATE(modal) MORVIK_STATE(active)
    MORVIK_STATE(invalid) MORVIK_STATE(editable) MORVIK_STATE(multiLine) MORVIK_STATE(selectableText)
    MORVIK_STATE(supportsAutoCompletion) MORVIK_STATE(searchEdit)
#undef MORVIK_STATE
    return names;
}

// The day list and a time field beside a label for the list and a button, in a window of their
// own: Qt's own controls, or the toolkit's. Qt's list is made as the toolkit's makes itself, so
// that what differs is how assistive technology reads them and acts on them.
struct Controls {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QLabel *label = nullptr;
    QComboBox *combo = nullptr;
    QLineEdit *edit = nullptr;
    QPushButton *button = nullptr;

    explicit Controls(bool toolkit)
    {
        window->resize(400, 80);
        label = new QLabel(QStringLiteral("Выключить компьютер в "), window.get());
        label->setGeometry(0, 10, 150, 24);
        if (toolkit) {
            combo = new TComboBox(window.get());
            edit = new TEdit(window.get());
        } else {
            combo = new QComboBox(window.get());
            combo->setEditable(true);
            combo->setInsertPolicy(QComboBox::NoInsert);
            combo->setCompleter(nullptr);
            QObject::disconnect(combo->lineEdit(), SIGNAL(editingFinished()), combo, nullptr);
            QObject::disconnect(combo->lineEdit(), SIGNAL(returnPressed()), combo, nullptr);
            edit = new QLineEdit(window.get());
        }
        combo->addItems({QStringLiteral("понедельник"), QStringLiteral("вторник"), QStringLiteral("среду")});
        combo->setToolTip(QStringLiteral("Выберите день недели"));
        combo->setGeometry(160, 10, 145, 28);
        combo->setCurrentIndex(2);
        label->setBuddy(combo);
        edit->setAccessibleName(QStringLiteral("часы"));
        edit->setToolTip(QStringLiteral("часы"));
        edit->setGeometry(310, 10, 40, 28);
        button = new QPushButton(QStringLiteral("ОК"), window.get());
        button->setGeometry(160, 45, 80, 25);
    }

    // What an interface stands for among these controls, so that both sides name it alike.
    QString Which(const QAccessibleInterface *iface) const
    {
        if (!iface)
            return QStringLiteral("none");
        const QObject *object = iface->object();
        if (object == combo)
            return QStringLiteral("the list");
        if (object == combo->lineEdit())
            return QStringLiteral("the list's field");
        if (object == combo->view())
            return QStringLiteral("the popup list");
        if (object == edit)
            return QStringLiteral("the field");
        if (object == label)
            return QStringLiteral("the label");
        return RoleName(iface->role()) + QLatin1Char(' ') + iface->text(QAccessible::Name);
    }
};

// Everything assistive technology reads of an interface, in words that do not depend on which
// object it is or where its window is.
QStringList Reading(const Controls &controls, QAccessibleInterface *iface, bool withChildren = true)
{
    QStringList read;
    read << QStringLiteral("role ") + RoleName(iface->role());
    read << QStringLiteral("state ") + StateNames(iface->state()).join(QLatin1Char(','));
    for (QAccessible::Text t : {QAccessible::Name, QAccessible::Description, QAccessible::Value,
                                QAccessible::Help, QAccessible::Accelerator})
        read << QStringLiteral("text %1: %2").arg(int(t)).arg(iface->text(t));
    read << QStringLiteral("interfaces text %1 editable %2 value %3 table %4")
                .arg(iface->textInterface() != nullptr)
                .arg(iface->editableTextInterface() != nullptr)
                .arg(iface->valueInterface() != nullptr)
                .arg(iface->tableInterface() != nullptr);
    if (QAccessibleActionInterface *actions = iface->actionInterface()) {
        for (const QString &name : actions->actionNames())
            read << QStringLiteral("action %1 (%2: %3) keys %4")
                        .arg(name, actions->localizedActionName(name), actions->localizedActionDescription(name),
                             actions->keyBindingsForAction(name).join(QLatin1Char(',')));
    }
    for (const auto &[target, relation] : iface->relations())
        read << QStringLiteral("relation %1 to %2").arg(int(relation)).arg(controls.Which(target));
    read << QStringLiteral("parent ") + controls.Which(iface->parent());
    read << QStringLiteral("focus child ") + controls.Which(iface->focusChild());
    read << QStringLiteral("children %1").arg(iface->childCount());
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface *child = iface->child(i);
        read << QStringLiteral("child %1: %2, index %3").arg(i).arg(controls.Which(child)).arg(iface->indexOfChild(child));
        if (withChildren && child)
            for (const QString &line : Reading(controls, child, child->role() != QAccessible::List))
                read << QStringLiteral("  ") + line;
    }
    if (QAccessibleTextInterface *text = iface->textInterface()) {
        const int count = text->characterCount();
        int start = 0;
        int end = 0;
        read << QStringLiteral("characters %1: %2, caret %3, selections %4")
                    .arg(count).arg(text->text(0, count)).arg(text->cursorPosition()).arg(text->selectionCount());
        for (int i : {0, 1}) {
            text->selection(i, &start, &end);
            read << QStringLiteral("selection %1: %2-%3").arg(i).arg(start).arg(end);
        }
        // From -1, the end of the text; Qt's reads -2 as the caret, for IAccessible2 on Windows.
        for (int offset = -1; offset <= count + 1; ++offset) {
            // The attributes' run differs from Qt's on purpose (fieldAttributesAreOneRun).
            const QString attributes = text->attributes(offset, &start, &end);
            read << QStringLiteral("at %1: text %2, attributes %3")
                        .arg(offset).arg(text->text(offset, offset + 1), attributes);
            for (auto boundary : {QAccessible::CharBoundary, QAccessible::WordBoundary, QAccessible::SentenceBoundary,
                                  QAccessible::ParagraphBoundary, QAccessible::LineBoundary, QAccessible::NoBoundary}) {
                QStringList around;
                around << text->textBeforeOffset(offset, boundary, &start, &end) << QString::number(start)
                       << QString::number(end);
                // Qt's never returns from some words and every sentence at the end (textAtTheEnd).
                const int at = offset == -1 ? count : offset;
                if (at != count || (boundary != QAccessible::WordBoundary && boundary != QAccessible::SentenceBoundary))
                    around << text->textAtOffset(offset, boundary, &start, &end) << QString::number(start)
                           << QString::number(end);
                around << text->textAfterOffset(offset, boundary, &start, &end) << QString::number(start)
                       << QString::number(end);
                read << QStringLiteral("  by %1: ").arg(int(boundary)) + around.join(QLatin1Char('|'));
            }
        }
        const auto *widget = static_cast<const QWidget *>(iface->object());
        for (int x = -2; x < widget->width() + 2; x += 3)
            read << QStringLiteral("offset at %1: %2")
                        .arg(x).arg(text->offsetAtPoint(widget->mapToGlobal(QPoint(x, widget->height() / 2))));
    }
    return read;
}

// What a change through assistive technology can change of the controls.
QStringList Observed(const Controls &controls, const QLineEdit *field)
{
    const QWidget *focus = controls.window->focusWidget();
    return {QStringLiteral("text ") + field->text(),
            QStringLiteral("caret %1").arg(field->cursorPosition()),
            QStringLiteral("selection %1+%2").arg(field->selectionStart()).arg(field->selectedText().size()),
            QStringLiteral("focus %1").arg(focus && (focus == field || focus == field->focusProxy())),
            QStringLiteral("popup %1").arg(controls.combo->view()->isVisible())};
}

} // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TestSupport::GuardWarnings(); }

    // A press from assistive technology does what a click does, where a click would reach the
    // control, and only from the event loop: the call that asked for it has returned by then, even
    // when the click opens a modal window. The caption button, the push button and the link alike,
    // the link by either of its actions.
    void buttonPress_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("clicks");
        const QString press = QAccessibleActionInterface::pressAction();
        const std::pair<const char *, QString> controls[] = {
            {"TabcPicSpeedBtn", press}, {"TBitBtn", press}, {"TLabel", press}, {"TLabel", QStringLiteral("jump")}};
        for (const auto &[control, action] : controls) {
            const QString name = QString::fromLatin1(control);
            const QByteArray by = action.toLatin1();
            QTest::addRow("%s %s, shown", control, by.data()) << name << action << "shown" << 1;
            QTest::addRow("%s %s, window hidden", control, by.data()) << name << action << "hidden" << 0;
            QTest::addRow("%s %s, disabled", control, by.data()) << name << action << "disabled" << 0;
            QTest::addRow("%s %s, window blocked by a modal window", control, by.data()) << name << action << "blocked" << 0;
            QTest::addRow("%s %s, inside the modal window", control, by.data()) << name << action << "modal" << 1;
        }
    }

    void buttonPress()
    {
        QFETCH(QString, control);
        QFETCH(QString, action);
        QFETCH(QString, state);
        QFETCH(int, clicks);
        QWidget window;
        window.resize(100, 40);
        int clicked = 0;
        int onClick = 0;
        QWidget *button = nullptr;
        if (control == u"TBitBtn") {
            auto *bitBtn = new TBitBtn(&window);
            connect(bitBtn, &QPushButton::clicked, this, [&] { ++clicked; });
            button = bitBtn;
        } else if (control == u"TLabel") {
            auto *label = new TLabel(&window);
            label->setText(QStringLiteral("morvik@example.org"));
            label->OnClick = [&] { ++clicked; };
            button = label;
        } else {
            auto *speedBtn = new TabcPicSpeedBtn(&window);
            speedBtn->OnClick = [&] { ++onClick; };
            connect(speedBtn, &TabcPicSpeedBtn::clicked, this, [&] { ++clicked; });
            button = speedBtn;
        }
        button->setGeometry(50, 0, 40, 23);
        // Another window, shown after the button's: modal itself, or while the button's is.
        QWidget other;
        if (state == u"blocked")
            other.setWindowModality(Qt::ApplicationModal);
        if (state == u"modal")
            window.setWindowModality(Qt::ApplicationModal);
        if (state != u"hidden") {
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
        }
        if (state == u"disabled")
            button->setEnabled(false);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        QCOMPARE(TakesInput(button), clicks == 1);

        QAccessibleInterface *iface = Accessible(button);
        QCOMPARE(iface->role(), control == u"TLabel" ? QAccessible::Link : QAccessible::PushButton);
        QVERIFY(iface->actionInterface());
        QVERIFY(iface->actionInterface()->actionNames().contains(action));
        iface->actionInterface()->doAction(action);
        QCOMPARE(clicked, 0);
        QTRY_COMPARE(clicked, clicks);
        QTest::qWait(300); // longer than the push button's animated click
        QCOMPARE(clicked, clicks);
        if (control == u"TabcPicSpeedBtn")
            QCOMPARE(onClick, clicks);
    }

    // The toolkit's day list and field read as Qt's own do, on the Qt they are built with: the
    // same roles, states, names, descriptions (the hints), values, actions, relations, children
    // (the list of days, the list's field), and text read by character, word and line.
    void listAndFieldReadAsQtsOwn_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("situation");
        for (const char *situation : {"caret at the end", "part selected", "empty", "focused, caret inside",
                                      "disabled"})
            QTest::addRow("field, %s", situation) << "field" << situation;
        for (const char *situation : {"a day chosen", "a text that is no day", "empty", "popup open", "focused",
                                      "disabled"})
            QTest::addRow("list, %s", situation) << "list" << situation;
    }

    void listAndFieldReadAsQtsOwn()
    {
        QFETCH(QString, control);
        QFETCH(QString, situation);
        QStringList read[2];
        for (bool toolkit : {false, true}) {
            Controls controls(toolkit);
            QLineEdit *field = control == u"list" ? controls.combo->lineEdit() : controls.edit;
            controls.window->show();
            QVERIFY(QTest::qWaitForWindowExposed(controls.window.get()));
            controls.window->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(controls.window.get()));
            controls.button->setFocus();
            if (situation.startsWith(u"focused"))
                (control == u"list" ? static_cast<QWidget *>(controls.combo) : field)->setFocus();
            if (situation == u"disabled")
                (control == u"list" ? static_cast<QWidget *>(controls.combo) : field)->setEnabled(false);
            if (control == u"list" && (situation == u"a text that is no day" || situation == u"empty")) {
                controls.combo->setCurrentIndex(-1);
                controls.combo->setEditText(situation == u"empty" ? QString() : QStringLiteral("в сред"));
            }
            if (control == u"field")
                field->setText(situation == u"empty" ? QString() : QStringLiteral("в 12 часов. Да"));
            // The toolkit's field selects its text when it gets the focus: the caret and the
            // selection are set after the focus.
            field->deselect();
            field->setCursorPosition(situation.endsWith(u"caret inside") ? 4 : field->text().size());
            if (situation == u"part selected")
                field->setSelection(2, 3);
            if (situation == u"popup open") {
                controls.combo->showPopup();
                QTRY_VERIFY(controls.combo->view()->isVisible());
            }
            QWidget *shown = control == u"list" ? static_cast<QWidget *>(controls.combo) : field;
            read[toolkit] = Reading(controls, Accessible(shown));
            controls.combo->hidePopup();
        }
        QCOMPARE(read[1], read[0]);
    }

    // The field's text has one set of attributes, answered as one run over the whole text, so a
    // screen reader reads a selection whole: Qt's own answers an empty run at the offset, and Orca
    // then reads "25", all selected, as "2".
    void fieldAttributesAreOneRun_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("text");
        QTest::newRow("time field") << "field" << "25";
        QTest::newRow("time field, empty") << "field" << "";
        QTest::newRow("the list's field") << "list" << "воскресенье";
    }

    void fieldAttributesAreOneRun()
    {
        QFETCH(QString, control);
        QFETCH(QString, text);
        for (bool toolkit : {false, true}) {
            Controls controls(toolkit);
            QLineEdit *field = control == u"list" ? controls.combo->lineEdit() : controls.edit;
            field->setText(text);
            field->selectAll();
            QAccessibleTextInterface *read = Accessible(field)->textInterface();
            QVERIFY(read);
            const int count = static_cast<int>(text.size());
            for (int offset = 0; offset <= count; ++offset) {
                int start = -1;
                int end = -1;
                QCOMPARE(read->attributes(offset, &start, &end), QString());
                if (toolkit) {
                    QCOMPARE(start, 0);
                    QCOMPARE(end, count);
                } else {
                    // What ours mends: Qt's run is empty, wherever it is asked.
                    QCOMPARE(start, offset);
                    QCOMPARE(end, offset);
                }
            }
        }
    }

    // Each character of a field is where the field draws it: Qt's own hit test (the caret
    // position a click places) finds it there, just inside each of its edges, also when the text
    // is scrolled or aligned within the field. Qt's own line edit gives the character's advance
    // from the field's corner instead, neither scrolled nor inside the frame.
    void fieldCharacterRects_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("caret");
        QTest::addColumn<bool>("alignRight");
        QTest::newRow("time field") << "field" << "12" << 2 << false;
        QTest::newRow("time field, longer text, caret at the end") << "field" << "1234567890" << 10 << false;
        QTest::newRow("time field, longer text, caret at the start") << "field" << "1234567890" << 0 << false;
        QTest::newRow("time field, aligned to the right") << "field" << "12" << 1 << true;
        QTest::newRow("the list's field") << "list" << "воскресенье" << 3 << false;
    }

    void fieldCharacterRects()
    {
        QFETCH(QString, control);
        QFETCH(QString, text);
        QFETCH(int, caret);
        QFETCH(bool, alignRight);
        QWidget window;
        window.resize(300, 60);
        window.move(40, 30);
        QLineEdit *field = nullptr;
        if (control == u"list") {
            auto *combo = new TComboBox(&window);
            combo->setStyleSheet(QStringLiteral("QComboBox { font: bold 16px \"Liberation Sans\"; border: 2px inset #c0c0c0; }"));
            combo->setGeometry(20, 10, 145, 28);
            field = combo->lineEdit();
        } else {
            field = new TEdit(&window);
            field->setStyleSheet(QStringLiteral("QLineEdit { font: bold 16px \"Liberation Sans\"; border: 2px inset #c0c0c0; }"));
            field->setGeometry(20, 10, 33, 28);
            if (alignRight)
                field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        }
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        field->setText(text);
        field->setCursorPosition(caret);
        field->repaint(); // where the text is scrolled to is worked out as it is drawn

        QAccessibleTextInterface *iface = Accessible(field)->textInterface();
        QVERIFY(iface);
        const QRect shown(field->mapToGlobal(QPoint(0, 0)), field->size());
        const QFontMetrics metrics = field->fontMetrics();
        for (int i = 0; i < text.size(); ++i) {
            const QRect rect = iface->characterRect(i);
            QVERIFY2(rect.width() > 2, qPrintable(QString::number(i)));
            QCOMPARE(rect.height(), metrics.height());
            QVERIFY(rect.top() >= shown.top() && rect.bottom() <= shown.bottom());
            const int y = field->mapFromGlobal(rect.center()).y();
            QCOMPARE(field->cursorPositionAt(QPoint(field->mapFromGlobal(rect.topLeft()).x() + 1, y)), i);
            QCOMPARE(field->cursorPositionAt(QPoint(field->mapFromGlobal(rect.topRight()).x(), y)), i + 1);
        }
        // The scrolled text: its start is out of the field on the left, or its end on the right.
        if (text.size() == 10) {
            const QRect first = iface->characterRect(0);
            const QRect last = iface->characterRect(9);
            QCOMPARE(first.left() < shown.left(), caret == 10);
            QCOMPARE(last.right() > shown.right(), caret == 0);
        }
        QCOMPARE(iface->characterRect(-1), QRect());
        QCOMPARE(iface->characterRect(text.size()), QRect());
    }

    // What assistive technology does to the day list (its popup), to its field and to a time field
    // (text, caret, selection, focus) is done as Qt's own does it, where a click would reach the
    // control, and not at all where none would: in a window that a modal window blocks, or on a
    // disabled control. Qt's own acts there too.
    void listAndFieldActOnlyWhereAClickReaches_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("state");
        const std::pair<const char *, const char *> changes[] = {
            {"field", "insert text"},        {"field", "delete text"},        {"field", "replace text"},
            {"field", "set the value"},      {"field", "select"},             {"field", "add a selection"},
            {"field", "remove the selection"}, {"field", "move the caret"},   {"field", "scroll to a substring"},
            {"field", "set the focus"},      {"list", "press"},               {"list", "show the menu"},
            {"list's field", "insert text"}, {"list's field", "replace text"}, {"list's field", "set the focus"},
        };
        for (const auto &[control, change] : changes)
            for (const char *state : {"shown", "blocked by a modal window", "inside the modal window", "disabled"})
                QTest::addRow("%s: %s, %s", control, change, state) << control << change << state;
    }

    void listAndFieldActOnlyWhereAClickReaches()
    {
        QFETCH(QString, control);
        QFETCH(QString, change);
        QFETCH(QString, state);
        const bool reaches = state == u"shown" || state == u"inside the modal window";
        // Only what the change is about is compared with Qt's: the toolkit's field also selects
        // its text when it gets the focus.
        const std::map<QString, QStringList> watched{
            {QStringLiteral("set the focus"), {QStringLiteral("focus")}},
            {QStringLiteral("press"), {QStringLiteral("popup")}},
            {QStringLiteral("show the menu"), {QStringLiteral("popup")}},
        };
        const QStringList watch = watched.count(change) ? watched.at(change)
                                                        : QStringList{QStringLiteral("text"), QStringLiteral("caret"),
                                                                      QStringLiteral("selection")};
        const auto only = [&](const QStringList &observed) {
            QStringList kept;
            for (const QString &line : observed)
                if (watch.contains(line.section(QLatin1Char(' '), 0, 0)))
                    kept << line;
            return kept;
        };
        QStringList before[2];
        QStringList after[2];
        for (bool toolkit : {false, true}) {
            Controls controls(toolkit);
            QLineEdit *field = control == u"field" ? controls.edit : controls.combo->lineEdit();
            QWidget *acted = control == u"list" ? static_cast<QWidget *>(controls.combo) : field;
            // Another window, shown after the controls' window: modal itself, or while theirs is.
            QWidget other;
            if (state == u"blocked by a modal window")
                other.setWindowModality(Qt::ApplicationModal);
            if (state == u"inside the modal window")
                controls.window->setWindowModality(Qt::ApplicationModal);
            controls.window->show();
            QVERIFY(QTest::qWaitForWindowExposed(controls.window.get()));
            controls.button->setFocus();
            if (state == u"disabled")
                (control == u"field" ? static_cast<QWidget *>(field) : controls.combo)->setEnabled(false);
            other.show();
            QVERIFY(QTest::qWaitForWindowExposed(&other));
            // Set once the other window is up: the focus moves of the windows' activation can take
            // a field's selection.
            if (control == u"field") {
                field->setText(QStringLiteral("12"));
                field->setSelection(0, 1);
            }
            if (toolkit)
                QCOMPARE(TakesInput(acted), reaches);

            before[toolkit] = Observed(controls, field);
            QAccessibleInterface *iface = Accessible(acted);
            QAccessibleTextInterface *text = iface->textInterface();
            QAccessibleEditableTextInterface *editable = iface->editableTextInterface();
            QAccessibleActionInterface *actions = iface->actionInterface();
            QVERIFY(actions);
            if (change != u"press" && change != u"show the menu" && change != u"set the focus")
                QVERIFY(text && editable);
            if (change == u"insert text")
                editable->insertText(0, QStringLiteral("в "));
            else if (change == u"delete text")
                editable->deleteText(0, 1);
            else if (change == u"replace text")
                editable->replaceText(0, text->characterCount(), QStringLiteral("07"));
            else if (change == u"set the value")
                iface->setText(QAccessible::Value, QStringLiteral("5"));
            else if (change == u"select")
                text->setSelection(0, 1, 2);
            else if (change == u"add a selection")
                text->addSelection(0, 2);
            else if (change == u"remove the selection")
                text->removeSelection(0);
            else if (change == u"move the caret")
                text->setCursorPosition(0);
            else if (change == u"scroll to a substring")
                text->scrollToSubstring(0, 1);
            else if (change == u"set the focus")
                actions->doAction(QAccessibleActionInterface::setFocusAction());
            else if (change == u"press")
                actions->doAction(QAccessibleActionInterface::pressAction());
            else if (change == u"show the menu")
                actions->doAction(QAccessibleActionInterface::showMenuAction());
            else
                QFAIL("unknown change");
            QCoreApplication::processEvents();
            after[toolkit] = Observed(controls, field);
            controls.combo->hidePopup();
        }
        // Qt's changes something also where no click reaches (it gives no focus to a disabled
        // control); the toolkit's the same as Qt's, or nothing at all.
        if (state != u"disabled")
            QVERIFY2(only(after[0]) != only(before[0]), qPrintable(only(before[0]).join(QStringLiteral(", ")) + QStringLiteral(" / ") + only(after[0]).join(QStringLiteral(", "))));
        if (reaches)
            QCOMPARE(only(after[1]), only(after[0]));
        else
            QCOMPARE(after[1], before[1]);
    }

    void captionButtonAndStripNames_data()
    {
        QTest::addColumn<QString>("accessibleName");
        QTest::addColumn<QString>("name");
        QTest::newRow("its own name") << "Закрыть" << "Закрыть";
        QTest::newRow("else its caption") << "" << "x";
    }

    void captionButtonAndStripNames()
    {
        QFETCH(QString, accessibleName);
        QFETCH(QString, name);
        TPanel strip;
        strip.setCaption(QStringLiteral("Morvik 1.01"));
        auto *button = new TabcPicSpeedBtn(&strip);
        button->setCaption(QStringLiteral("x"));
        button->setAccessibleName(accessibleName);
        QAccessibleInterface *iface = Accessible(button);
        QCOMPARE(iface->role(), QAccessible::PushButton);
        QCOMPARE(iface->text(QAccessible::Name), name);
        QVERIFY(!iface->state().focusable);
        QCOMPARE(Accessible(&strip)->role(), QAccessible::Pane);
        QCOMPARE(Accessible(&strip)->text(QAccessible::Name), QStringLiteral("Morvik 1.01"));
        QCOMPARE(Accessible(&strip)->childCount(), 1);
    }

    // The interface may be made before the handler is set (at the first change of the label):
    // it is a link from the moment the label has a handler.
    void labelIsALinkWhileItHasAClickHandler()
    {
        TLabel label;
        label.setText(QStringLiteral("morvik@example.org"));
        QAccessibleInterface *iface = Accessible(&label);
        QCOMPARE(iface->role(), QAccessible::StaticText);
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("morvik@example.org"));
        QVERIFY(!iface->actionInterface() || iface->actionInterface()->actionNames().isEmpty());

        int clicks = 0;
        label.OnClick = [&] { ++clicks; };
        label.show();
        QVERIFY(QTest::qWaitForWindowExposed(&label));
        QCOMPARE(iface->role(), QAccessible::Link);
        QAccessibleActionInterface *actions = iface->actionInterface();
        QVERIFY(actions);
        QCOMPARE(actions->actionNames(), (QStringList{QAccessibleActionInterface::pressAction(), QStringLiteral("jump")}));
        actions->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(clicks, 0);
        QTRY_COMPARE(clicks, 1);
        QTest::mouseClick(&label, Qt::LeftButton);
        QCOMPARE(clicks, 2);
        QTest::mouseClick(&label, Qt::RightButton);
        QCOMPARE(clicks, 2);
    }

    // The lines as text: offsets run through the lines with one line feed between them, and each
    // character is where it is drawn, in the line's band.
    void multilineLabelText_data()
    {
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("column");
        QTest::newRow("first character") << 0 << 0;
        QTest::newRow("inside the first line") << 0 << 5;
        QTest::newRow("after an empty line") << 2 << 3;
        QTest::newRow("last character") << 3 << 4;
    }

    void multilineLabelText()
    {
        QFETCH(int, line);
        QFETCH(int, column);
        const QStringList lines{QStringLiteral("*****  Программа"), QString(), QStringLiteral("вре-"),
                                QStringLiteral("мя.ок")};
        TabcMultilineLabel label;
        QFont font(QStringLiteral("Liberation Sans"));
        font.setPixelSize(16);
        font.setBold(true);
        label.setFont(font);
        label.SetLines(lines);
        label.move(30, 40);
        label.show();
        QVERIFY(QTest::qWaitForWindowExposed(&label));

        QAccessibleInterface *iface = Accessible(&label);
        QCOMPARE(iface->role(), QAccessible::StaticText);
        QAccessibleTextInterface *text = iface->textInterface();
        QVERIFY(text);
        const QString joined = lines.join(QLatin1Char('\n'));
        QCOMPARE(text->characterCount(), joined.size());
        QCOMPARE(text->text(0, text->characterCount()), joined);
        QCOMPARE(iface->text(QAccessible::Name), joined);

        int offset = column;
        for (int i = 0; i < line; ++i)
            offset += lines.at(i).size() + 1;
        QCOMPARE(text->text(offset, offset + 1), lines.at(line).mid(column, 1));
        const QRect rect = text->characterRect(offset);
        const QPoint origin = label.mapToGlobal(QPoint(0, 0));
        QCOMPARE(rect.top(), origin.y() + line * label.LineHeight());
        QCOMPARE(rect.height(), label.LineHeight());
        QCOMPARE(rect.left(), origin.x() + label.fontMetrics().horizontalAdvance(lines.at(line).left(column)));
        QVERIFY(rect.width() > 0);
        QCOMPARE(text->offsetAtPoint(rect.center()), offset);
        // Past the end of a line and below the last one there is no character.
        QCOMPARE(text->offsetAtPoint(origin + QPoint(label.width() + 5, rect.center().y() - origin.y())), -1);
        QCOMPARE(text->offsetAtPoint(origin + QPoint(2, label.height() + 5)), -1);
        QCOMPARE(text->characterRect(text->characterCount()), QRect());
    }

    // A screen reader asks for the word or the sentence at the caret also when the caret is after
    // the last character: Qt's own reading never returns from most of them. The toolkit's field and
    // the about window's text read the item the last character belongs to, as Qt's does wherever it
    // returns there (after a space or a colon).
    void textAtTheEnd_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("boundary");
        QTest::addColumn<QString>("at"); // the end, or how a screen reader may name it
        QTest::addColumn<QString>("read");
        QTest::addColumn<int>("start");
        const int word = QAccessible::WordBoundary;
        const int sentence = QAccessible::SentenceBoundary;
        for (const char *control : {"field", "about text"}) {
            QTest::addRow("%s: word at the end", control) << control << "в 12" << word << "the end" << "12" << 2;
            QTest::addRow("%s: word at -1", control) << control << "в 12" << word << "-1" << "12" << 2;
            QTest::addRow("%s: sentence at the end", control) << control << "Да. Нет" << sentence << "the end" << "Нет" << 4;
            QTest::addRow("%s: sentence at -1", control) << control << "Да. Нет" << sentence << "-1" << "Нет" << 4;
            QTest::addRow("%s: word after a colon, as Qt's", control) << control << "адресу:" << word << "the end" << ":" << 6;
        }
    }

    void textAtTheEnd()
    {
        QFETCH(QString, control);
        QFETCH(QString, text);
        QFETCH(int, boundary);
        QFETCH(QString, at);
        QFETCH(QString, read);
        QFETCH(int, start);
        std::unique_ptr<QWidget> widget;
        if (control == u"field") {
            auto *field = new TEdit;
            field->setText(text);
            widget.reset(field);
        } else {
            auto *label = new TabcMultilineLabel;
            label->SetLines({text});
            widget.reset(label);
        }
        QAccessibleTextInterface *iface = Accessible(widget.get())->textInterface();
        QVERIFY(iface);
        QCOMPARE(iface->characterCount(), text.size());
        int startOffset = -5;
        int endOffset = -5;
        const int offset = at == u"the end" ? int(text.size()) : at.toInt();
        const QString found = iface->textAtOffset(offset, QAccessible::TextBoundaryType(boundary), &startOffset, &endOffset);
        QCOMPARE(found, read);
        QCOMPARE(startOffset, start);
        QCOMPARE(endOffset, text.size());
        if (read == u":") {
            QLineEdit qts;
            qts.setText(text);
            QCOMPARE(Accessible(&qts)->textInterface()->textAtOffset(text.size(), QAccessible::TextBoundaryType(boundary),
                                                                     &startOffset, &endOffset),
                     read);
            QCOMPARE(startOffset, start);
        }
    }

    // The window definition says what a window is; a window it does not describe is a frame. The
    // interface may be made before the definition is applied (Qt 6.8 makes it when the window is
    // given its title): it reads the definition's role all the same.
    void formRoleFromDefinition_data()
    {
        QTest::addColumn<QString>("accessibleRole");
        QTest::addColumn<int>("role");
        QTest::addColumn<bool>("early");
        for (bool early : {false, true}) {
            const char *when = early ? "interface first" : "definition first";
            QTest::addRow("none, %s", when) << "" << int(QAccessible::Window) << early;
            QTest::addRow("dialog, %s", when) << "Dialog" << int(QAccessible::Dialog) << early;
            QTest::addRow("alert, %s", when) << "AlertMessage" << int(QAccessible::AlertMessage) << early;
            QTest::addRow("unknown, %s", when) << "Nonsense" << int(QAccessible::Window) << early;
        }
    }

    void formRoleFromDefinition()
    {
        QFETCH(QString, accessibleRole);
        QFETCH(int, role);
        QFETCH(bool, early);
        TForm form;
        if (early)
            QCOMPARE(int(Accessible(&form)->role()), int(QAccessible::Window));
        form.setProperty("borderStyle", QStringLiteral("bsSingle"));
        if (!accessibleRole.isEmpty())
            form.setProperty("accessibleRole", accessibleRole);
        form.setWindowTitle(QStringLiteral("Morvik 1.01"));
        form.ApplyDefinition();
        QCOMPARE(int(Accessible(&form)->role()), role);
        QCOMPARE(Accessible(&form)->text(QAccessible::Name), QStringLiteral("Morvik 1.01"));
    }
};

MORVIK_TEST_MAIN(AccessibilityTest)
#include "tst_accessibility.moc"
