#include "TApplication.h"

#include "ScreenFont.h"
#include "StablePaletteStyle.h"
#include "TForm.h"
#include "WindowReturn.h"
#include "WindowSystem.h"

#include <QHelpEvent>
#include <QMessageBox>
#include <QProxyStyle>
#include <QToolTip>
#include <QWindow>

#include <stdexcept>

TApplication *Application = nullptr;

namespace {
class HintTimingStyle : public StablePaletteStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_ToolTip_WakeUpDelay)
            return TQtApplication::HintPause;
        return StablePaletteStyle::styleHint(hint, option, widget, returnData);
    }
};
} // namespace

TQtApplication::TQtApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    setStyle(new HintTimingStyle);
    // The main window hides into the tray, and dialogs close while it is hidden: neither may end
    // the program.
    setQuitOnLastWindowClosed(false);
    ScreenFont::OfferSubstitutes();
}

bool TQtApplication::ShowHint(QObject *receiver, QEvent *event)
{
    // The hint belongs to the control, also when the mouse is over one of its parts (the day
    // list's text field).
    auto *widget = qobject_cast<QWidget *>(receiver);
    while (widget && widget->toolTip().isEmpty() && !widget->isWindow())
        widget = widget->parentWidget();
    if (!widget || widget->toolTip().isEmpty())
        return false;
    auto *help = static_cast<QHelpEvent *>(event);
    QToolTip::showText(help->globalPos(), widget->toolTip(), widget, {}, HintHidePause);
    return true;
}

bool TQtApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        if (event->type() == QEvent::ToolTip && ShowHint(receiver, event))
            return true;
        return QApplication::notify(receiver, event);
    } catch (...) {
        if (Application)
            Application->HandleException(std::current_exception());
        return false;
    }
}

bool TQtApplication::event(QEvent *event)
{
    // The end of the desktop session (the session manager's Die) arrives as Quit. Qt would first
    // ask every window to close and stay when one refuses, but here a close request only hides the
    // main window or ends a modal loop: end the program the way a signal does instead.
    if (event->type() == QEvent::Quit && Application) {
        Application->Terminate();
        event->accept();
        return true;
    }
    return QApplication::event(event);
}

TApplication::TApplication()
{
    Application = this;
    // Until the program sets its title, the executable's name stands in.
    title = QCoreApplication::applicationName();
}

TApplication::~TApplication()
{
    // Reverse order of creation: the about window, the error dialog, then the main window with
    // its components (the tray icon leaves the tray with it).
    for (auto it = forms.rbegin(); it != forms.rend(); ++it)
        delete it->data();
    forms.clear();
    if (Application == this)
        Application = nullptr;
}

void TApplication::SetTitle(const QString &value)
{
    title = value;
    QGuiApplication::setApplicationDisplayName(value);
}

void TApplication::SetIcon(const QIcon &value)
{
    icon = value;
    QApplication::setWindowIcon(value);
}

void TApplication::AddForm(TForm *form)
{
    if (!mainForm)
        mainForm = form;
    forms.emplace_back(form);
}

int TApplication::Run()
{
    if (terminated)
        return 0;
    if (mainForm)
        mainForm->Show();
    return QApplication::exec();
}

bool TApplication::IsMinimized() const
{
    return mainForm && (mainForm->windowState() & Qt::WindowMinimized);
}

void TApplication::Minimize()
{
    if (!mainForm || IsMinimized())
        return;
    mainForm->showMinimized();
}

void TApplication::HideWindow()
{
    // Withdrawn right after the iconify request: the window manager handles both in order, so the
    // window ends withdrawn, with no taskbar button.
    if (mainForm)
        mainForm->hide();
}

void TApplication::Restore()
{
    if (IsMinimized())
        BringBack(mainForm);
}

void TApplication::ShowWindow()
{
    BringBack(mainForm);
}

void TApplication::Terminate()
{
    terminated = true;
    emit TerminateRequested();
    QCoreApplication::exit(0);
}

QString ErrorBoxText(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void TApplication::ShowException(const QString &message)
{
    QMessageBox box(QMessageBox::Critical, title, ErrorBoxText(message), QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowIcon(icon);
    // The main window stays on top otherwise and would hide the box.
    TopmostSuspension suspend(mainForm);
    // The program's one taskbar entry is the main window's, as for its own dialogs.
    WindowSystem::SetOwnTaskbarEntry(&box, false);
    connect(this, &TApplication::TerminateRequested, &box, &QMessageBox::reject);
    box.exec();
}

void TApplication::HandleException(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        ShowException(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowException(QStringLiteral("Unknown error"));
    }
}

void RunHandler(const std::function<void()> &handler)
{
    if (!handler)
        return;
    if (!Application) {
        handler();
        return;
    }
    try {
        handler();
    } catch (...) {
        Application->HandleException(std::current_exception());
    }
}
