// Morvik: switches the computer off at the chosen week day, hour and minute.

#include "Accessibility.h"
#include "QtTranslations.h"
#include "Resources.h"
#include "TApplication.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "WindowSystem.h"

#include <QMessageBox>
#include <QSessionManager>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void OnSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(signalPipe[1], &byte, 1);
}

// SIGTERM, SIGHUP and SIGINT end the program through its normal exit path.
void EndOnSignals()
{
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char byte;
        [[maybe_unused]] const ssize_t got = read(signalPipe[0], &byte, 1);
        if (Application)
            Application->Terminate();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGHUP, SIGINT})
        sigaction(signal, &action, nullptr);
}

// The program keeps nothing between runs, so a session manager that saves the session must not
// start it again at the next login: that would only bring up a window nobody asked for. The hint
// is given at every save, whichever kind the session manager asks for; ending at logout is agreed.
void NeverRestartedBySession()
{
    const auto never = [](QSessionManager &manager) {
        manager.setRestartHint(QSessionManager::RestartNever);
    };
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, qApp, never);
    QObject::connect(qApp, &QGuiApplication::saveStateRequest, qApp, never);
}

} // namespace

int main(int argc, char *argv[])
{
    std::optional<TQtApplication> qtApp;
    // Qt would abort with a hint to reinstall: say what is missing instead.
    if (const std::string problem = WindowSystem::Start(argc, argv, [&] { qtApp.emplace(argc, argv); });
        !problem.empty()) {
        std::fprintf(stderr, "morvik: %s\n", problem.c_str());
        return 1;
    }
    InstallAccessibleInterfaces();
    LoadQtTranslations();
    TApplication application;
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.Morvik"));
    Application->SetIcon(MainIcon());
    EndOnSignals();
    NeverRestartedBySession();

    try {
        Application->Initialize();
        Application->SetTitle(QStringLiteral("Morvik 1.01"));
        Application->CreateForm(Form1);
        Application->CreateForm(Form2);
        Application->CreateForm(Form3);
    } catch (const std::exception &e) {
        QMessageBox::critical(nullptr, QStringLiteral("Application Error"), QString::fromUtf8(e.what()));
        return 1;
    }
    const int code = Application->Run();
    return code;
}
