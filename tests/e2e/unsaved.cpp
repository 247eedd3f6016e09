// A session client with unsaved work: whenever the session manager asks whether the session may
// end and lets it interact, it refuses. Each step goes as one line to the file named by argv[1].
#include <QFile>
#include <QGuiApplication>
#include <QSessionManager>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QFile log(QString::fromLocal8Bit(argv[1]));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return 2;
    auto note = [&log](const QString &line) {
        QTextStream(&log) << line << '\n';
        log.flush();
    };
    // Not restarted by a saved session, so it never outlives the test's container session.
    app.setQuitOnLastWindowClosed(false);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, [&note](QSessionManager &manager) {
        if (manager.allowsInteraction()) {
            // No release() before cancel(): Qt would then tell the manager that nothing was cancelled.
            manager.cancel();
            note(QStringLiteral("cancelled"));
        } else {
            note(QStringLiteral("asked without interaction"));
        }
    });
    QObject::connect(&app, &QGuiApplication::saveStateRequest, [](QSessionManager &manager) {
        manager.setRestartHint(QSessionManager::RestartNever);
    });
    if (app.sessionId().isEmpty()) {
        note(QStringLiteral("no session manager"));
        return 3;
    }
    note(QStringLiteral("registered ") + app.sessionId());
    return app.exec();
}
