// A client of the desktop's session manager for the desktop tests: a program of the user's session
// that the session manager asks before the session ends. It writes one line to stdout for each
// thing it is asked and does, after the real time in milliseconds since the epoch, so a test can
// see every query it got and when.
//
//   --cancel    "unsaved work": asks for interaction and cancels the end of the session
//   --agree     lets the session end
//   --hang      never answers: its event loop stops at the question
//   --ask       asks for interaction, as to ask its user, who never answers
//   --inhibit   holds a logout inhibitor of GNOME's session manager (org.gnome.SessionManager),
//               as a GTK program with unsaved work does; agrees when asked over XSMP
//   --window    shows a window, so that a test sees it is still there
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDateTime>
#include <QSessionManager>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

namespace {

void report(const QString &line)
{
    // Line-buffered by hand: the harness reads these lines while the program runs.
    const QString stamped = QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char(' ') + line;
    std::fputs(qPrintable(stamped + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

bool holdLogoutInhibitor()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.gnome.SessionManager"), QStringLiteral("/org/gnome/SessionManager"),
        QStringLiteral("org.gnome.SessionManager"), QStringLiteral("Inhibit"));
    // Flag 1: logout, which the session manager's shutdown includes.
    call << QStringLiteral("smclient") << 0u << QStringLiteral("unsaved work") << 1u;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 30000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        report(QStringLiteral("inhibit failed ") + reply.errorMessage());
        return false;
    }
    report(QStringLiteral("inhibited %1").arg(reply.arguments().at(0).toUInt()));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    const QStringList args = app.arguments();
    const bool cancel = args.contains(QStringLiteral("--cancel"));
    const bool hang = args.contains(QStringLiteral("--hang"));
    const bool ask = args.contains(QStringLiteral("--ask"));

    int queries = 0;
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [&](QSessionManager &manager) {
        ++queries;
        // Only a client that wants to ask its user requests interaction: GNOME's session manager
        // counts every request as a program that holds up the end of the session.
        const bool interaction = (cancel || ask) && manager.allowsInteraction();
        report(QStringLiteral("query %1 interaction=%2").arg(queries).arg(interaction ? "yes" : "no"));
        if (hang || ask) {
            report(QStringLiteral("hanging"));
            for (;;)
                pause();
        }
        if (cancel && interaction) {
            // No release() before: Qt would then tell the session manager nothing was cancelled.
            manager.cancel();
            report(QStringLiteral("cancelled %1").arg(queries));
        } else {
            report(QStringLiteral("agreed %1").arg(queries));
        }
    });
    QObject::connect(&app, &QGuiApplication::saveStateRequest, &app, [](QSessionManager &manager) {
        manager.setRestartHint(QSessionManager::RestartNever);
    });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [] { report(QStringLiteral("quitting")); });

    QWidget window;
    window.setWindowTitle(QStringLiteral("smclient"));
    window.resize(200, 100);
    if (args.contains(QStringLiteral("--window")))
        window.show();

    if (args.contains(QStringLiteral("--inhibit")) && !holdLogoutInhibitor())
        return 2;
    report(QStringLiteral("ready"));
    return app.exec();
}
