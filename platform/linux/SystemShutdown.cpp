#include "SystemShutdown.h"

#include <QAtomicInt>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QThreadPool>

namespace {
constexpr int callTimeoutMs = 10000;
QAtomicInt requestCount;
} // namespace

void RequestShutdown()
{
    // Connecting to the bus and calling happen off the user-interface thread: a bus that accepts
    // but never answers must not freeze the program. A fresh connection per request, so a bus that
    // was missing at the first request is found at a later one.
    const QString connectionName = QStringLiteral("morvik-shutdown-%1").arg(requestCount.fetchAndAddRelaxed(1));
    QThreadPool::globalInstance()->start([connectionName] {
        {
            QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SystemBus, connectionName);
            if (bus.isConnected()) {
                QDBusMessage call = QDBusMessage::createMethodCall(
                    QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                    QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PowerOff"));
                // false: not interactive. Never a forcing variant: inhibitors are honoured.
                call << false;
                bus.call(call, QDBus::Block, callTimeoutMs);
            }
        }
        QDBusConnection::disconnectFromBus(connectionName);
    });
}
