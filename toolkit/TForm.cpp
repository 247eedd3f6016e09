#include "TForm.h"

#include "TApplication.h"
#include "WindowSystem.h"

#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMetaEnum>
#include <QPalette>
#include <QScreen>
#include <QWindow>

namespace {

int &SuspensionCount(TForm *form)
{
    static QHash<TForm *, int> counts;
    return counts[form];
}

void ApplyStayOnTop(TForm *form, bool on)
{
    // On the native window, so the window manager toggles _NET_WM_STATE_ABOVE in place;
    // QWidget::setWindowFlags would unmap the window.
    if (QWindow *window = form->windowHandle())
        window->setFlag(Qt::WindowStaysOnTopHint, on);
    else
        form->setWindowFlag(Qt::WindowStaysOnTopHint, on);
}

} // namespace

QPoint DesktopCenteredTopLeft(const QSize &windowSize)
{
    QRect desktop;
    if (QScreen *screen = QGuiApplication::primaryScreen())
        desktop = screen->virtualGeometry();
    const int left = std::max(0, (desktop.width() - windowSize.width()) / 2);
    const int top = std::max(0, (desktop.height() - windowSize.height()) / 2);
    return desktop.topLeft() + QPoint(left, top);
}

TForm::TForm(QWidget *parent) : QWidget(parent, Qt::Window)
{
}

void TForm::ApplyDefinition()
{
    const QString borderStyle = property("borderStyle").toString();
    const QStringList borderIcons = property("borderIcons").toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
    auto has = [&](const char *icon) { return borderIcons.contains(QLatin1String(icon)); };

    Qt::WindowFlags flags = Qt::Window;
    if (borderStyle == QLatin1String("bsNone")) {
        flags |= Qt::FramelessWindowHint;
    } else {
        // A window that cannot be minimized is a dialog to the window manager.
        if (!has("biMinimize"))
            flags = Qt::Dialog;
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (has("biSystemMenu"))
            flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if (has("biSystemMenu") && has("biMinimize"))
            flags |= Qt::WindowMinimizeButtonHint;
        if (has("biSystemMenu") && has("biMaximize"))
            flags |= Qt::WindowMaximizeButtonHint;
    }
    canMinimize = borderStyle == QLatin1String("bsNone") || (has("biSystemMenu") && has("biMinimize"));
    stayOnTop = property("formStyle").toString() == QLatin1String("fsStayOnTop");
    if (stayOnTop)
        flags |= Qt::WindowStaysOnTopHint;
    setWindowFlags(flags);

    // Neither a fixed single frame nor no frame at all can be resized.
    setFixedSize(size());

    if (property("position").toString() == QLatin1String("poDesktopCenter"))
        position = Position::DesktopCenter;

    const QByteArray role = property("accessibleRole").toString().toLatin1();
    if (!role.isEmpty()) {
        bool known = false;
        const int value = QMetaEnum::fromType<QAccessible::Role>().keyToValue(role.constData(), &known);
        if (known)
            accessibleRole = static_cast<QAccessible::Role>(value);
    }

    const QString color = property("color").toString();
    if (!color.isEmpty()) {
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor(color));
        setPalette(p);
        setAutoFillBackground(true);
    }
}

void TForm::PlaceOnFirstShow()
{
    if (placed || position != Position::DesktopCenter)
        return;
    placed = true;
    move(DesktopCenteredTopLeft(size()));
    // Set only now: the state needs the native window, which is then made where the window goes.
    if (IsOwnedForm())
        WindowSystem::SetOwnTaskbarEntry(this, false);
    if (windowFlags() & Qt::FramelessWindowHint)
        return;
    // The frame is known only once the window manager has framed the window: centre the framed
    // window as a whole, as soon as the extents arrive.
    show();
    QDeadlineTimer deadline(1000);
    while (frameGeometry().size() == size() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    move(DesktopCenteredTopLeft(frameGeometry().size()));
}

void TForm::Show()
{
    if (!placed && position == Position::DesktopCenter)
        PlaceOnFirstShow();
    else if (IsOwnedForm())
        WindowSystem::SetOwnTaskbarEntry(this, false);
    show();
}

int TForm::ShowModal()
{
    QWidget *activeBefore = QApplication::activeWindow();
    modalResult = 0;
    setWindowModality(Qt::ApplicationModal);
    int result = mrCancel;
    {
        TForm *mainForm = Application ? Application->MainForm() : nullptr;
        TopmostSuspension suspend(mainForm);
        Show();
        raise();
        activateWindow();

        QEventLoop loop;
        modalLoop = &loop;
        const auto connection = Application
            ? connect(Application, &TApplication::TerminateRequested, &loop, [this] { Close(); })
            : QMetaObject::Connection();
        if (!(Application && Application->Terminated()))
            loop.exec(QEventLoop::DialogExec);
        disconnect(connection);
        modalLoop = nullptr;

        const bool wasActive = isActiveWindow();
        hide();
        setWindowModality(Qt::NonModal);
        // Input is back on the other windows before the main window is put on top again.
        if (wasActive && activeBefore && activeBefore->isVisible()) {
            activeBefore->raise();
            activeBefore->activateWindow();
        }
    }
    return result;
}

void TForm::Close()
{
    if (modalLoop) {
        modalResult = mrCancel;
        modalLoop->exit(modalResult);
    } else {
        hide();
    }
}

bool TForm::IsOwnedForm() const
{
    // The program's one taskbar entry is the main window's; the other forms are owned windows.
    return Application && Application->MainForm() && Application->MainForm() != this;
}

void TForm::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A minimized owned window has no place on the screen to be restored from: it has an entry of
    // its own as long as it is minimized.
    if (event->type() == QEvent::WindowStateChange && canMinimize && IsOwnedForm() && isVisible()) {
        const bool minimized = windowState() & Qt::WindowMinimized;
        if (minimized != (static_cast<QWindowStateChangeEvent *>(event)->oldState() & Qt::WindowMinimized))
            WindowSystem::SetOwnTaskbarEntry(this, minimized);
    }
    // Some window managers offer to minimize any window whatever its hints say; a window without a
    // minimize button comes straight back, or a modal dialog would vanish and leave the program
    // taking no input. A window the program has hidden stays hidden: Qt may report a withdrawn
    // window as minimized once it has read the window manager's last state of it.
    if (event->type() == QEvent::WindowStateChange && !canMinimize && isVisible()
        && (windowState() & Qt::WindowMinimized)) {
        QMetaObject::invokeMethod(this, [this] {
            if (!isVisible() || !(windowState() & Qt::WindowMinimized))
                return;
            setWindowState(windowState() & ~Qt::WindowMinimized);
            show();
            raise();
            activateWindow();
        }, Qt::QueuedConnection);
    }
}

void TForm::closeEvent(QCloseEvent *event)
{
    // A close request from the window manager closes the window the same way as the program does;
    // the window object lives on for the next use.
    event->ignore();
    Close();
}

bool TForm::event(QEvent *event)
{
    // The control with the keyboard focus always shows it, as on the classic desktop, not only once
    // the keyboard has been used in this window.
    if (event->type() == QEvent::WindowActivate) {
        setAttribute(Qt::WA_KeyboardFocusChange, true);
        WindowSystem::KeepAboveAsFlagged(this);
    }
    if (event->type() == QEvent::WindowActivate && !activatedOnce) {
        activatedOnce = true;
        RunHandler(OnActivate);
    }
    return QWidget::event(event);
}

TopmostSuspension::TopmostSuspension(TForm *form) : form(form)
{
    if (!form)
        return;
    if (SuspensionCount(form)++ == 0 && form->StayOnTop())
        ApplyStayOnTop(form, false);
}

TopmostSuspension::~TopmostSuspension()
{
    if (!form)
        return;
    if (--SuspensionCount(form) == 0 && form->StayOnTop())
        ApplyStayOnTop(form, true);
}
