#include "SessionEnd.h"

#include "QtConnection.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEvent>
#include <QGuiApplication>
#include <QSessionManager>

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

std::atomic<bool> askedToSave{false};
xcb_connection_t *display = nullptr;
XIOErrorHandler earlierIOErrorHandler = nullptr;

void EndWithCode0()
{
    std::fflush(nullptr);
    _exit(0);
}

void OnExit(int status, void *)
{
    if (status != 0 && askedToSave.load() && display && xcb_connection_has_error(display))
        EndWithCode0();
}

// Xlib has one I/O error handler for all its displays. On GNOME and the other GTK desktops Qt's
// GTK platform theme opens a display of GDK's own, and GDK's handler ends the process with
// _exit(1), which passes by OnExit and says nothing: whichever connection notices the lost display
// first would decide the exit code.
int OnDisplayIOError(Display *lost)
{
    if (askedToSave.load())
        EndWithCode0();
    return earlierIOErrorHandler ? earlierIOErrorHandler(lost) : 0;
}

const QString GnomeSession = QStringLiteral("org.gnome.SessionManager");
const QString ClientPrivate = QStringLiteral("org.gnome.SessionManager.ClientPrivate");

// gnome-session 49 and later speak no XSMP: a program hears of the session's end only as a client of
// their D-Bus interface. It asks twice, QueryEndSession and then EndSession, waits for an answer to
// each, and at last sends Stop, which ends the program as XSMP's Die does.
class GnomeSessionClient : public QObject
{
    Q_OBJECT

public:
    explicit GnomeSessionClient(const QString &path) : QObject(qApp), path(path) {}

public slots:
    void queryEndSession(uint) { Agree(); }
    void endSession(uint)
    {
        askedToSave.store(true);
        Agree();
    }
    void stop()
    {
        askedToSave.store(true);
        QEvent quit(QEvent::Quit);
        QCoreApplication::sendEvent(qApp, &quit);
    }

private:
    void Agree()
    {
        QDBusMessage answer = QDBusMessage::createMethodCall(GnomeSession, path, ClientPrivate,
                                                             QStringLiteral("EndSessionResponse"));
        answer << true << QString();
        QDBusConnection::sessionBus().send(answer);
    }

    QString path;
};

void Listen(const QString &path)
{
    auto *client = new GnomeSessionClient(path);
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(GnomeSession, path, ClientPrivate, QStringLiteral("QueryEndSession"), client,
                SLOT(queryEndSession(uint)));
    bus.connect(GnomeSession, path, ClientPrivate, QStringLiteral("EndSession"), client, SLOT(endSession(uint)));
    bus.connect(GnomeSession, path, ClientPrivate, QStringLiteral("Stop"), client, SLOT(stop()));
}

// Where an XSMP session manager runs it asks the program itself (gnome-session 48 and older too,
// which would otherwise ask it twice).
void JoinGnomeSessionWithoutXsmp()
{
    if (qEnvironmentVariableIsSet("SESSION_MANAGER"))
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(GnomeSession, QStringLiteral("/org/gnome/SessionManager"),
                                                       GnomeSession, QStringLiteral("RegisterClient"));
    call << QStringLiteral("morvik") << qEnvironmentVariable("DESKTOP_AUTOSTART_ID");
    // Asks a running gnome-session only: never one the bus would start for this call.
    call.setAutoStartService(false);
    // Without a GNOME session the bus answers at once that nobody owns the name.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), qApp);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, qApp, [](QDBusPendingCallWatcher *done) {
        QDBusPendingReply<QDBusObjectPath> reply = *done;
        if (reply.isValid())
            Listen(reply.value().path());
        done->deleteLater();
    });
}

} // namespace

void EndWithTheSessionsDisplay()
{
    display = QtConnection();
    if (!display)
        return;
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, qApp, [](QSessionManager &) {
        askedToSave.store(true);
    });
    on_exit(OnExit, nullptr);
    earlierIOErrorHandler = XSetIOErrorHandler(OnDisplayIOError);
    JoinGnomeSessionWithoutXsmp();
}

#include "SessionEnd_x11.moc"
