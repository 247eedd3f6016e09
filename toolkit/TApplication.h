#pragma once

#include <QApplication>
#include <QIcon>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <vector>

class TForm;

inline constexpr int mrCancel = 2;

// The Qt application with a last net for exceptions that unwind through Qt's own frames.
// Hints show after HintPause and go after HintHidePause, the application's defaults.
class TQtApplication : public QApplication {
public:
    static constexpr int HintPause = 500;
    static constexpr int HintHidePause = 2500;

    TQtApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;

protected:
    bool event(QEvent *event) override;

private:
    bool ShowHint(QObject *receiver, QEvent *event);
};

// The application object: title, icon, main form, minimize/restore of the program as a whole,
// ending, and the standard error box. On X11 the taskbar button belongs to the main window itself,
// so the application's window states are carried out on the main form.
class TApplication : public QObject {
    Q_OBJECT

public:
    TApplication();
    ~TApplication() override;

    void Initialize() {}

    QString Title() const { return title; }
    void SetTitle(const QString &value);

    QIcon Icon() const { return icon; }
    void SetIcon(const QIcon &value);

    // The first form created becomes the main form; forms are destroyed in reverse order at exit.
    template <typename Form> void CreateForm(Form *&reference)
    {
        reference = new Form();
        AddForm(reference);
    }
    TForm *MainForm() const { return mainForm; }

    // Shows the main form and runs the message loop until Terminate; returns the exit code.
    int Run();

    // Iconify the main form; its taskbar button stays.
    void Minimize();
    // Back from iconic or withdrawn, in normal state, focus where it was.
    void Restore();
    // The counterparts of hiding and showing the application's own window: withdraw the main form
    // (no taskbar button) and map it again.
    void HideWindow();
    void ShowWindow();
    bool IsMinimized() const;

    // Ends the program once the current handler has returned to the loop; open modal loops end too.
    void Terminate();
    bool Terminated() const { return terminated; }

    // The standard error box, which RunHandler shows for an exception that escapes a handler.
    void ShowException(const QString &message);
    void HandleException(std::exception_ptr error);

signals:
    void TerminateRequested();

private:
    void AddForm(TForm *form);

    QString title;
    QIcon icon;
    TForm *mainForm = nullptr;
    std::vector<QPointer<TForm>> forms;
    bool terminated = false;
};

extern TApplication *Application;

// Runs an event handler inside the application's net, so an exception in it reaches the standard
// error box; an empty handler does nothing. The one way a handler is run: by the controls for their
// events, and by the windows for the signals they connect themselves.
void RunHandler(const std::function<void()> &handler);

// The text of the error box: a full stop is added when the last character sorts after ".".
QString ErrorBoxText(const QString &message);
