#include "NotificationArea.h"

#include "WindowSystem.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QSystemTrayIcon>

namespace {
const QString WatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

std::function<bool()> &Probe()
{
    static std::function<bool()> probe;
    return probe;
}
} // namespace

NotificationArea::NotificationArea(QObject *parent) : QObject(parent)
{
    WindowSystem::WatchTrayManagers(this, [this] { emit Changed(); });

    // StatusNotifierItem: the watcher comes onto the bus, or a host registers with it.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        auto *watcher = new QDBusServiceWatcher(WatcherService, bus, QDBusServiceWatcher::WatchForRegistration, this);
        connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &NotificationArea::Changed);
        bus.connect(WatcherService, QStringLiteral("/StatusNotifierWatcher"), WatcherService,
                    QStringLiteral("StatusNotifierHostRegistered"), this, SIGNAL(Changed()));
    }
}

bool NotificationArea::Present()
{
    if (Probe())
        return Probe()();
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void NotificationArea::SetProbe(std::function<bool()> probe)
{
    Probe() = std::move(probe);
}
