#include "Accessibility.h"

#include "TBitBtn.h"
#include "TComboBox.h"
#include "TForm.h"
#include "TLabel.h"
#include "TPanel.h"
#include "TabcMultilineLabel.h"
#include "TabcPicSpeedBtn.h"

#include <QAccessibleWidget>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QWindow>

#include <algorithm>

namespace {

// A press from assistive technology arrives as a D-Bus call whose answer waits for doAction: run
// the click from the event loop, so a modal window it opens does not hold the answer back. Whether
// a click would reach the control is asked then, when the click happens.
template <typename Control> void ClickLater(Control *control)
{
    QPointer<Control> target(control);
    QMetaObject::invokeMethod(control, [target] {
        if (target && TakesInput(target))
            target->Click();
    }, Qt::QueuedConnection);
}

// Where a character of a line starts as drawn: its advance from the line's start, tabs expanded.
int Advance(const QFontMetrics &metrics, const QString &text)
{
    return text.contains(QLatin1Char('\t')) ? metrics.size(Qt::TextExpandTabs, text).width()
                                            : metrics.horizontalAdvance(text);
}

// Qt's reading of the word or the sentence at an offset never returns at the very end of the text
// (Qt 6.4 and 6.8), where a screen reader asks with the caret after the last character. Where it
// does return at the end, it reads the item the last character belongs to: so it reads here too.
QString TextAtOffset(const QAccessibleTextInterface *text, int offset, QAccessible::TextBoundaryType boundary,
                     int *startOffset, int *endOffset)
{
    const int count = text->characterCount();
    if (count > 0 && (offset == count || offset == -1)
        && (boundary == QAccessible::WordBoundary || boundary == QAccessible::SentenceBoundary))
        offset = count - 1;
    return text->QAccessibleTextInterface::textAtOffset(offset, boundary, startOffset, endOffset);
}

// A caption as read: "&&" is an ampersand, a single "&" marks the mnemonic and is not read.
QString WithoutMnemonic(const QString &caption)
{
    QString read;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption.at(i) == QLatin1Char('&') && ++i == caption.size())
            break;
        read += caption.at(i);
    }
    return read;
}

// The role the window's definition gives, asked each time: Qt may make the interface before the
// definition is applied (Qt 6.8 makes it when the window is given its title).
class FormAccessible : public QAccessibleWidget {
public:
    explicit FormAccessible(TForm *form) : QAccessibleWidget(form, form->AccessibleRole()) {}

    QAccessible::Role role() const override { return static_cast<TForm *>(widget())->AccessibleRole(); }

    // Qt 6.11 names a window by its platform window's title, which a window not yet shown lacks;
    // the title is its name all the same.
    QString text(QAccessible::Text t) const override
    {
        const QString read = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && read.isEmpty())
            return widget()->windowTitle();
        return read;
    }
};

// A control that paints its caption is named by it, unless it has a name of its own.
class GraphicControlAccessible : public QAccessibleWidget {
public:
    GraphicControlAccessible(TGraphicControl *control, QAccessible::Role role) : QAccessibleWidget(control, role) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<TGraphicControl *>(widget())->caption();
        return QAccessibleWidget::text(t);
    }
};

class SpeedButtonAccessible : public GraphicControlAccessible {
public:
    explicit SpeedButtonAccessible(TabcPicSpeedBtn *button) : GraphicControlAccessible(button, QAccessible::PushButton) {}

    QAccessible::State state() const override
    {
        QAccessible::State s = GraphicControlAccessible::state();
        s.pressed = button()->isDown();
        return s;
    }

    QStringList actionNames() const override { return {pressAction()}; }

    void doAction(const QString &action) override
    {
        if (action == pressAction())
            ClickLater(button());
    }

    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    TabcPicSpeedBtn *button() const { return static_cast<TabcPicSpeedBtn *>(widget()); }
};

// Qt's own push button acts on a press also while a modal window blocks its window, where no
// click can reach it: this one acts only where a click would, and otherwise as Qt's.
class BitBtnAccessible : public QAccessibleWidget {
public:
    explicit BitBtnAccessible(TBitBtn *button) : QAccessibleWidget(button, QAccessible::PushButton)
    {
        addControllingSignal(QStringLiteral("clicked(bool)"));
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return WithoutMnemonic(button()->text());
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.pressed = button()->isDown();
        return s;
    }

    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }

    void doAction(const QString &action) override
    {
        if (!TakesInput(button()))
            return;
        // As Enter on it: the animated click, which runs from the event loop.
        if (action == pressAction())
            button()->animateClick();
        else
            QAccessibleWidget::doAction(action);
    }

    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    TBitBtn *button() const { return static_cast<TBitBtn *>(widget()); }
};

// A label, and a link while it has a click handler. The handler may come after the interface,
// which Qt creates as soon as the label changes, so the role is asked each time.
class LabelAccessible : public QAccessibleWidget {
public:
    explicit LabelAccessible(TLabel *label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    QAccessible::Role role() const override { return isLink() ? QAccessible::Link : QAccessible::StaticText; }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return label()->text();
        return QAccessibleWidget::text(t);
    }

    QList<std::pair<QAccessibleInterface *, QAccessible::Relation>> relations(QAccessible::Relation match) const override
    {
        auto found = QAccessibleWidget::relations(match);
        if ((match & QAccessible::Label) && label()->buddy()) {
            if (QAccessibleInterface *buddy = QAccessible::queryAccessibleInterface(label()->buddy()))
                found.append({buddy, QAccessible::Label});
        }
        return found;
    }

    // Besides press, the "jump" that a web page's links carry: a screen reader may take a link
    // that has neither it nor the focus for a mere anchor, and not say "link".
    QStringList actionNames() const override { return isLink() ? QStringList{pressAction(), jumpAction()} : QStringList(); }

    void doAction(const QString &action) override
    {
        if (isLink() && (action == pressAction() || action == jumpAction()))
            ClickLater(label());
    }

    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    static QString jumpAction() { return QStringLiteral("jump"); }
    TLabel *label() const { return static_cast<TLabel *>(widget()); }
    bool isLink() const { return static_cast<bool>(label()->OnClick); }
};

// The lines as one text, a line feed between them, read by line, word or character.
class MultilineLabelAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit MultilineLabelAccessible(TabcMultilineLabel *label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return shown();
        return QAccessibleWidget::text(t);
    }

    QString text(int startOffset, int endOffset) const override
    {
        return shown().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(shown().size()); }

    QRect characterRect(int offset) const override
    {
        int line = 0;
        int column = 0;
        if (!locate(offset, &line, &column))
            return {};
        const QString text = label()->DisplayedLines().at(line);
        const QFontMetrics metrics = label()->fontMetrics();
        const int left = Advance(metrics, text.left(column));
        const int right = Advance(metrics, text.left(column + 1));
        const int height = label()->LineHeight();
        return {label()->mapToGlobal(QPoint(left, line * height)), QSize(std::max(right - left, 0), height)};
    }

    int offsetAtPoint(const QPoint &point) const override
    {
        const QPoint local = label()->mapFromGlobal(point);
        const QStringList lines = label()->DisplayedLines();
        const int line = local.y() >= 0 ? local.y() / label()->LineHeight() : -1;
        if (line < 0 || line >= lines.size() || local.x() < 0)
            return -1;
        int offset = 0;
        for (int i = 0; i < line; ++i)
            offset += static_cast<int>(lines.at(i).size()) + 1;
        const QFontMetrics metrics = label()->fontMetrics();
        const QString &text = lines.at(line);
        for (int column = 0; column < text.size(); ++column) {
            if (local.x() < Advance(metrics, text.left(column + 1)))
                return offset + column;
        }
        return -1;
    }

    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int *startOffset,
                         int *endOffset) const override
    {
        return TextAtOffset(this, offset, boundary, startOffset, endOffset);
    }

    // Nothing in it can be selected, and it has no caret.
    void selection(int, int *startOffset, int *endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    void scrollToSubstring(int, int) override {}

    QString attributes(int, int *startOffset, int *endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

private:
    TabcMultilineLabel *label() const { return static_cast<TabcMultilineLabel *>(widget()); }
    QString shown() const { return label()->DisplayedLines().join(QLatin1Char('\n')); }

    // The line and column of a character offset into shown().
    bool locate(int offset, int *line, int *column) const
    {
        if (offset < 0)
            return false;
        const QStringList lines = label()->DisplayedLines();
        for (int i = 0; i < lines.size(); ++i) {
            if (offset <= lines.at(i).size()) {
                *line = i;
                *column = offset;
                return offset < lines.at(i).size() || i + 1 < lines.size();
            }
            offset -= static_cast<int>(lines.at(i).size()) + 1;
        }
        return false;
    }
};

// A one-line field (the time fields, the day list's own field). Qt's own interface for a line edit
// is not exported, so this one is typed out again: it reads as Qt's does, and it changes the field,
// its caret, its selection or the focus only where a click could reach the field, where Qt's acts
// also while a modal window blocks the field's window. What none of the program's fields has (an
// echo mode, a validator, a placeholder, read-only, IAccessible2's caret offset of -2 on Windows)
// is left out.
class LineEditAccessible : public QAccessibleWidget,
                           public QAccessibleTextInterface,
                           public QAccessibleEditableTextInterface {
public:
    explicit LineEditAccessible(QLineEdit *edit) : QAccessibleWidget(edit, QAccessible::EditableText)
    {
        // As Qt's: what listens to the text (the day list, to its own field's) is what it controls.
        addControllingSignal(QStringLiteral("textChanged(QString)"));
    }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        if (t == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value && !edit()->text().isEmpty())
            return edit()->text();
        return QAccessibleWidget::text(t);
    }

    void setText(QAccessible::Text t, const QString &text) override
    {
        if (t != QAccessible::Value)
            QAccessibleWidget::setText(t, text);
        else if (TakesInput(edit()))
            edit()->setText(text);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = true;
        s.selectableText = true;
        return s;
    }

    // The focus, which Qt's QAccessibleWidget gives also to a field in a blocked window.
    void doAction(const QString &action) override
    {
        if (TakesInput(edit()))
            QAccessibleWidget::doAction(action);
    }

    // Reading, as Qt's reads.
    QString text(int startOffset, int endOffset) const override
    {
        if (startOffset > endOffset)
            return {};
        return edit()->text().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(edit()->text().size()); }
    int cursorPosition() const override { return edit()->cursorPosition(); }
    int selectionCount() const override { return edit()->hasSelectedText() ? 1 : 0; }

    // No selection reads as -1 to -1, as Qt's does.
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        if (selectionIndex != 0)
            return;
        *startOffset = edit()->selectionStart();
        *endOffset = *startOffset + static_cast<int>(edit()->selectedText().size());
    }

    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int *startOffset,
                         int *endOffset) const override
    {
        return TextAtOffset(this, offset, boundary, startOffset, endOffset);
    }

    // The whole text is one run of the same attributes. Qt's answers an empty run at each offset,
    // and Orca, which reads a selection run by run, then reads one character of it ("25", all
    // selected, as "2").
    QString attributes(int, int *startOffset, int *endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

    // Where the character is drawn. Qt's gives its advance from the field's corner, neither
    // scrolled nor inside the frame. The field knows where its caret is, the text scrolled and
    // aligned as last painted; the characters lie at their advances from the caret's.
    QRect characterRect(int offset) const override
    {
        const QString text = edit()->text();
        if (offset < 0 || offset >= text.size())
            return {};
        const QFontMetrics metrics = edit()->fontMetrics();
        const QRect caret = edit()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        const int origin = caret.x() + CaretInset - Advance(metrics, text.left(edit()->cursorPosition()));
        const int left = origin + Advance(metrics, text.left(offset));
        const int right = origin + Advance(metrics, text.left(offset + 1));
        return {edit()->mapToGlobal(QPoint(left, caret.y())), QSize(std::max(right - left, 0), metrics.height())};
    }

    // The caret position nearest to the point, as a click there would place it.
    int offsetAtPoint(const QPoint &point) const override
    {
        return edit()->cursorPositionAt(edit()->mapFromGlobal(point));
    }

    // Changing, only where a click could.
    void setCursorPosition(int position) override
    {
        if (TakesInput(edit()))
            edit()->setCursorPosition(position);
    }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        if (selectionIndex == 0 && TakesInput(edit()))
            edit()->setSelection(startOffset, endOffset - startOffset);
    }
    void removeSelection(int selectionIndex) override
    {
        if (selectionIndex == 0 && TakesInput(edit()))
            edit()->deselect();
    }
    // The caret goes to the end and back to the start, so the whole substring is scrolled into view.
    void scrollToSubstring(int startIndex, int endIndex) override
    {
        if (!TakesInput(edit()))
            return;
        edit()->setCursorPosition(endIndex);
        edit()->setCursorPosition(startIndex);
    }

    void deleteText(int startOffset, int endOffset) override
    {
        if (TakesInput(edit()))
            edit()->setText(edit()->text().remove(startOffset, endOffset - startOffset));
    }
    void insertText(int offset, const QString &text) override
    {
        if (TakesInput(edit()))
            edit()->setText(edit()->text().insert(offset, text));
    }
    void replaceText(int startOffset, int endOffset, const QString &text) override
    {
        if (TakesInput(edit()))
            edit()->setText(edit()->text().replace(startOffset, endOffset - startOffset, text));
    }

private:
    // Qt's caret rectangle of a line edit begins this many pixels before the caret (QLineEdit's
    // cursorRect, the same from Qt 6.4 to 6.11).
    static constexpr int CaretInset = 5;

    QLineEdit *edit() const { return static_cast<QLineEdit *>(widget()); }
};

QAccessibleInterface *ToolkitAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("TForm"))
        return new FormAccessible(static_cast<TForm *>(object));
    if (className == QLatin1String("TabcPicSpeedBtn"))
        return new SpeedButtonAccessible(static_cast<TabcPicSpeedBtn *>(object));
    if (className == QLatin1String("TBitBtn"))
        return new BitBtnAccessible(static_cast<TBitBtn *>(object));
    if (className == QLatin1String("TPanel"))
        return new GraphicControlAccessible(static_cast<TPanel *>(object), QAccessible::Pane);
    if (className == QLatin1String("TabcMultilineLabel"))
        return new MultilineLabelAccessible(static_cast<TabcMultilineLabel *>(object));
    if (className == QLatin1String("TLabel"))
        return new LabelAccessible(static_cast<TLabel *>(object));
    if (className == QLatin1String("TEdit") || className == QLatin1String("TComboBoxEdit"))
        return new LineEditAccessible(static_cast<QLineEdit *>(object));
    return nullptr;
}

} // namespace

void InstallAccessibleInterfaces()
{
    QAccessible::installFactory(ToolkitAccessible);
}

bool TakesInput(const QWidget *control)
{
    if (!control->isEnabled() || !control->isVisible())
        return false;
    const QWindow *modal = QGuiApplication::modalWindow();
    const QWindow *own = control->window()->windowHandle();
    if (!modal || modal == own)
        return true;
    // The windows a modal window owns (its menus) stay usable.
    for (const QWindow *w = own ? own->transientParent() : nullptr; w; w = w->transientParent()) {
        if (w == modal)
            return true;
    }
    // A window-modal window blocks only the windows it belongs to.
    if (modal->modality() == Qt::WindowModal) {
        for (const QWindow *w = modal->transientParent(); w; w = w->transientParent()) {
            if (w == own)
                return false;
        }
        return true;
    }
    return false;
}
